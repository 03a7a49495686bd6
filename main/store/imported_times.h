#pragma once

#include "base/text.h"
#include "base/time.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>

U_NAMESPACE_BEGIN
class Calendar;
U_NAMESPACE_END

namespace tavero {

// A clock or date cell read from a spreadsheet. timeOnly: the cell gave only a time of day, which
// was placed on the base date.
struct ImportedTime {
    TimePoint date;
    bool timeOnly = false;
};

// Why a planned-time cell cannot be used: the sentence that follows the row and field.
struct PlannedTimeProblem {
    std::string sentence;
    bool operator==(const PlannedTimeProblem&) const = default;
};

// "HH:mm" of a planned-time cell, nothing for a blank one, or the problem with it.
using PlannedTime = std::variant<std::optional<std::string>, PlannedTimeProblem>;

// The whole text as the C-locale strtod reads it (no white space around it; hexadecimal,
// infinity and NaN included), whatever locale the process runs in.
std::optional<double> numberValue(std::string_view text);

// Reads the clock, date and planned-time cells of imported spreadsheets in the Gregorian calendar
// of the time zone that was current when the reader was made.
class ImportedTimeReader {
public:
    // The clock gives the base date of planned times read from clock cells.
    explicit ImportedTimeReader(Clock clock);
    ~ImportedTimeReader();
    ImportedTimeReader(const ImportedTimeReader&) = delete;
    ImportedTimeReader& operator=(const ImportedTimeReader&) = delete;

    // Reads a trimmed, non-empty spreadsheet cell as an instant: store timestamps, ISO 8601 with a
    // fraction, clock times on the base date, serial day numbers in the sheet's date system, and
    // day-first dates with times. Absent when nothing reads it.
    std::optional<ImportedTime> parseImportedDate(std::string_view text, TimePoint baseDate, bool date1904) const;
    PlannedTime plannedTime(std::string_view text, bool date1904) const;
    // The same wall time one calendar day later.
    std::optional<TimePoint> addingCalendarDay(TimePoint instant) const;

private:
    struct Readers;
    Readers& readers() const;

    Clock m_clock;
    std::unique_ptr<icu::Calendar> m_calendar;
    // Made on first use and kept: the compiled pattern and ten formatters are costly per cell.
    mutable std::unique_ptr<Readers> m_readers;
};

// Reads the planned-time cells of one analysis, converting each distinct cell text once; every row
// still gets its own row number and field in a refusal.
class PlannedTimeCache {
public:
    PlannedTimeCache(const ImportedTimeReader& reader, bool date1904);

    std::optional<std::string> checkedPlannedTime(const std::string& text, std::int64_t row, std::string_view field);

private:
    const ImportedTimeReader& m_reader;
    bool m_date1904;
    std::unordered_map<std::string, PlannedTime> m_entries;
};

}
