#!/usr/bin/python3
"""Writes the legacy .xls fixtures in tests/fixtures with python3-xlwt (installed by scripts/setup).

Run once from the repository root when a fixture has to change; the files are committed, and
legacy_excel_reader_tests.cpp checks the rows it reads against the values written here.
"""
import datetime
import sys

import xlwt

FIXTURES = "tests/fixtures"


def roster():
    book = xlwt.Workbook(encoding="utf-8")
    staff = book.add_sheet("Staff")
    date_style = xlwt.easyxf(num_format_str="yyyy-mm-dd")
    rows = [
        ["Name", "Supplier", "Start", "Hours", "Radio"],
        ["Zoë Ångström", "Acme Crew", datetime.date(2024, 7, 5), 7.5, True],
        ["Дмитрий Иванов", "Night Owls", datetime.date(2024, 7, 6), 8, False],
        ["李小龍", "", None, -0.25, None],
    ]
    for row_index, row in enumerate(rows):
        for column, value in enumerate(row):
            if value is None:
                continue
            if isinstance(value, datetime.date):
                staff.write(row_index, column, value, date_style)
            else:
                staff.write(row_index, column, value)
    # A skipped row, then a cell further right.
    staff.write(5, 3, 1234567)
    staff.write(5, 0, "after gap")

    hidden = book.add_sheet("Notes")
    hidden.write(0, 0, "Radios charged overnight")
    hidden.write(1, 1, 0.0001)
    hidden.write(2, 0, 1e-05)
    hidden.visibility = 1

    book.add_sheet("Empty")
    book.save(f"{FIXTURES}/legacy_excel_xlwt_roster.xls")


def large(path):
    # Big enough (over 7 MB) that the container needs DIFAT sectors; not committed.
    book = xlwt.Workbook(encoding="utf-8")
    sheet = book.add_sheet("Large")
    for row in range(20000):
        for column in range(12):
            sheet.write(row, column, f"row {row} column {column} " + "x" * 14)
    book.save(path)


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "--large":
        large(sys.argv[2])
    else:
        roster()
