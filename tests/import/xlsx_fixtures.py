#!/usr/bin/python3
"""Writes the xlsx fixtures in tests/fixtures with python3-openpyxl (installed by scripts/setup).

Run once from the repository root when a fixture has to change; the files are committed, and
xlsx_reader_tests.cpp checks the rows it reads against the values written here.
"""
import datetime

import openpyxl
from openpyxl.chart import BarChart, Reference
from openpyxl.utils.datetime import CALENDAR_MAC_1904

FIXTURES = "tests/fixtures"


def roster():
    book = openpyxl.Workbook()
    staff = book.active
    staff.title = "Staff"
    staff.append(["Name", "Supplier", "Start", "Hours", "Radio"])
    staff.append(["Zoë Ångström", "Acme Crew", datetime.date(2024, 7, 5), 7.5, True])
    staff.append(["Дмитрий Иванов", "Night Owls", datetime.datetime(2024, 7, 6, 18, 30), 0.1, False])
    staff["B5"] = "Acme Crew"
    staff["D5"] = 12
    chart = book.create_chartsheet("Chart")
    bars = BarChart()
    bars.add_data(Reference(staff, min_col=4, min_row=1, max_row=3), titles_from_data=True)
    chart.add_chart(bars)
    shifts = book.create_sheet("Shifts")
    shifts["A1"] = "Gate"
    shifts["C2"] = "Late"
    book.save(f"{FIXTURES}/xlsx_openpyxl_roster.xlsx")


def mac_epoch():
    book = openpyxl.Workbook()
    book.epoch = CALENDAR_MAC_1904
    book.active.title = "Dates"
    book.active.append([datetime.date(2024, 7, 5)])
    book.save(f"{FIXTURES}/xlsx_openpyxl_1904.xlsx")


def formula_without_result():
    # openpyxl saves formulas without their results, as a program that never calculated them.
    book = openpyxl.Workbook()
    book.active.title = "Totals"
    book.active.append([1, 2])
    book.active.append(["=A1+B1"])
    book.save(f"{FIXTURES}/xlsx_openpyxl_formula.xlsx")


roster()
mac_epoch()
formula_without_result()
