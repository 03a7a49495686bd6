/*
 * Tests for PositionScheduleReader::convert, which turns weekly position-schedule sheets into one
 * sheet per event and day, each listing its shifts. An input sheet holds title rows naming the
 * week's start date, a heading row of Name plus seven day columns, and data rows with the event in
 * column 0 and shift text in the day cells. An output sheet begins with outputHeading. Each of its
 * rows holds the staff name, an empty supplier, the start and end times, the 1-based source row
 * and the shift's original text. The tests cover the date and heading checks, the refusal
 * sentences, the group and shift limits, the shift pattern case by case, linear reading time, and
 * the path from SpreadsheetReader chosen by the file name.
 */
#include "import/position_schedule_reader.h"

#include "import/spreadsheet_reader.h"

#include "html_test_support.h"
#include "support/environment.h"
#include "support/thread_cpu_time.h"

#include <gmock/gmock.h>

using namespace tavero;
using test::htmlSheetErrorOf;
using Row = ImportedSheet::Row;
using Rows = std::vector<Row>;

namespace {

// The title row carries the week start date. Its second cell suffices, as the tests below show the
// title may span cells and rows.
const Row titleRow { "Staff schedule", "Week starting Monday, January 6, 2025" };
const Row headingRow { "Name", "Mon Jan 6", "Tue Jan 7", "Wed Jan 8", "Thu Jan 9", "Fri Jan 10", "Sat Jan 11", "Sun Jan 12" };
// The heading row of every converted sheet; the supplier column stays empty and the sheet is
// flagged to need a default supplier.
const Row outputHeading { "Name", "Supplier", "Planned start", "Planned end", "Source row", "Original shift entry" };

// The sentence for a populated cell in which no shift matches at all; it is also the refusal when
// a cell holds more than 20,000 shifts.
const std::string noShiftMessage = "One of this schedule’s populated cells has no readable staff name and time range. Please check the source spreadsheet rather than leaving that shift out.";

// A schedule sheet: the title row, the heading row, then the data rows.
ImportedSheet week(Rows dataRows, Row title = titleRow, Row heading = headingRow)
{
    // The title is source row 1 and the heading row 2, so the first data row is source row 3,
    // which is why the expected source rows start at "3".
    ImportedSheet sheet;
    sheet.name = "Table 1";
    sheet.rows = { std::move(title), std::move(heading) };
    sheet.rows.insert(sheet.rows.end(), dataRows.begin(), dataRows.end());
    return sheet;
}

// A data row with one filled day column (1 is Monday).
Row dayRow(std::string event, std::size_t day, std::string cell)
{
    // Eight cells: the event, then Monday at index 1 through Sunday at index 7. The other day
    // cells stay empty and are skipped as blank.
    Row row(8);
    row[0] = std::move(event);
    row[day] = std::move(cell);
    return row;
}

// A single cell and no heading row, used to show that one unreadable sheet refuses the whole
// conversion.
ImportedSheet oneCellSheet(std::string cell)
{
    ImportedSheet sheet;
    sheet.rows = { { std::move(cell) } };
    return sheet;
}

// Returns the HTML refusal sentence, or "(no error)" when conversion succeeds, as the tables
// expect.
std::string refusalOf(const std::vector<ImportedSheet>& sheets)
{
    return htmlSheetErrorOf([&] { PositionScheduleReader::convert(sheets); });
}

// Builds long cells and many shifts, e.g. repeated("Ann 9:00-17:00\n", 20'000) for the per-cell
// limit.
std::string repeated(std::string_view piece, std::size_t count)
{
    std::string result;
    for (std::size_t index = 0; index < count; ++index)
        result += piece;
    return result;
}

}

// Event names are trimmed, so " Front Gate " in row 3 and "Front Gate" in row 6 make one group.
// Empty rows and blank cells are skipped. Names have runs of white space collapsed to single
// spaces.
TEST(PositionScheduleReader, GroupsShiftsByEventAndDay)
{
    Row gate(8);
    gate[0] = " Front Gate ";
    // Two shifts in one cell. The second shift's original text starts right after the first match,
    // so it keeps the leading "\n".
    gate[1] = "Ann Lee 09:00 - 17:00\nBob\nStone 10:00–18:00 (8h)";
    gate[7] = "Cy 7:30—15:30";
    Rows data {
        gate,
        dayRow("Bar", 1, "Dee 12:00-20:00 (7.5h)"),
        {},
        dayRow("Front Gate", 1, "  Eve   Ray 08:00-16:00 "),
        dayRow("", 3, " \n "),
    };
    // The expected order puts both Monday groups before the Sunday one, although the Sunday cell
    // is on an earlier row than Bar, so groups are ordered by day before row.
    auto sheets = PositionScheduleReader::convert({ week(data) });

    struct Expected {
        std::string name;
        std::string eventName;
        std::string eventDate;
        Rows shifts;
    };
    const Expected expected[] = {
        { "Front Gate · Mon 6 Jan 2025", "Front Gate", "2025-01-06",
            { { "Ann Lee", "", "09:00", "17:00", "3", "Ann Lee 09:00 - 17:00" },
                { "Bob Stone", "", "10:00", "18:00", "3", "\nBob\nStone 10:00–18:00 (8h)" },
                { "Eve Ray", "", "08:00", "16:00", "6", "Eve   Ray 08:00-16:00" } } },
        { "Bar · Mon 6 Jan 2025", "Bar", "2025-01-06", { { "Dee", "", "12:00", "20:00", "4", "Dee 12:00-20:00 (7.5h)" } } },
        { "Front Gate · Sun 12 Jan 2025", "Front Gate", "2025-01-12", { { "Cy", "", "7:30", "15:30", "3", "Cy 7:30—15:30" } } },
    };
    ASSERT_EQ(sheets.size(), std::size(expected));
    for (std::size_t index = 0; index < sheets.size(); ++index) {
        const ImportedSheet& sheet = sheets[index];
        const Expected& want = expected[index];
        EXPECT_EQ(sheet.name, want.name);
        EXPECT_EQ(sheet.eventName, want.eventName);
        EXPECT_EQ(sheet.eventDate, want.eventDate);
        // Every group needs a default supplier, since the export has no supplier column.
        EXPECT_TRUE(sheet.requiresDefaultSupplier);
        EXPECT_FALSE(sheet.date1904.has_value());
        Rows rows { outputHeading };
        rows.insert(rows.end(), want.shifts.begin(), want.shifts.end());
        EXPECT_EQ(sheet.rows, rows) << want.name;
    }
    // The notice counts this group's shifts: 3 for Front Gate on Monday, from rows 3 and 6.
    EXPECT_EQ(sheets[0].importNotice,
        "Position schedule: only the 3 assigned shift(s) for this event on Mon 6 Jan 2025 are included. Other dates and blank event rows are "
        "excluded. This export has no supplier column; enter a default supplier below. Planned hours do not sign staff in.");
    // The JSON form of the converted sheet is expected to hold six entries.
    EXPECT_EQ(sheets[0].toJson().size(), 6u);
}

TEST(PositionScheduleReader, ReadsTheWeekFromTheTitleAndChecksEveryDayHeading)
{
    struct Case {
        const char* name;
        Rows titleRows;
        Row heading;
        std::string expected; // the first sheet's date, or the refusal
    };
    const std::string weekStartMessage = "The week’s start date could not be confirmed. Please export a fresh position schedule with its title and dates.";
    const std::string headingsMessage = "The schedule’s day headings do not match its week start date. Please export a fresh copy.";
    // Days one later than the title's week, so the first day heading disagrees with the start date
    // and is refused.
    Row shiftedHeading { "Name", "Tue Jan 7", "Wed Jan 8", "Thu Jan 9", "Fri Jan 10", "Sat Jan 11", "Sun Jan 12", "Mon Jan 13" };
    // Case, surrounding spaces and a comma are tolerated in headings; "Name" is matched trimmed
    // and in any case.
    Row spelledHeading { " name ", "MON JAN 6", "Tue, Jan 7", "wed jan 8", "Thu Jan 9", "Fri Jan 10", "Sat Jan 11", "Sun Jan 12" };
    Row paddedHeading = headingRow;
    // A zero-padded day is refused in a heading, while the title accepts "January 06".
    paddedHeading[1] = "Mon Jan 06";
    // Headings carry no year, so this case checks that Dec 31 is followed by Jan 1 in the week
    // that starts on 29 December 2025.
    Row yearEnd { "Name", "Mon Dec 29", "Tue Dec 30", "Wed Dec 31", "Thu Jan 1", "Fri Jan 2", "Sat Jan 3", "Sun Jan 4" };
    const Case cases[] = {
        { "single-digit day", { titleRow }, headingRow, "2025-01-06" },
        { "two-digit day", { { "Week starting Monday, January 06, 2025" } }, headingRow, "2025-01-06" },
        { "title over several rows and cells", { { "Staff" }, { "week", "STARTING Monday,", "January 6, 2025 (all venues)" } }, headingRow, "2025-01-06" },
        { "headings in other letter case and punctuation", { titleRow }, spelledHeading, "2025-01-06" },
        { "a week across the new year", { { "Week starting Monday, December 29, 2025" } }, yearEnd, "2025-12-29" },
        { "headings that start on the wrong weekday", { titleRow }, shiftedHeading, headingsMessage },
        { "a zero-padded day heading", { titleRow }, paddedHeading, headingsMessage },
        { "no title", { { "Staff schedule" } }, headingRow, weekStartMessage },
        { "no rows above the heading", {}, headingRow, weekStartMessage },
        { "a title date that does not read", { { "Week starting Someday, January 6, 2025" } }, headingRow, weekStartMessage },
        { "a title date that does not exist", { { "Week starting Monday, February 30, 2025" } }, headingRow, weekStartMessage },
    };
    // Each case adds one Monday shift, so a successful case yields the Monday date as the first
    // sheet's eventDate.
    for (const Case& testCase : cases) {
        ImportedSheet sheet;
        sheet.rows = testCase.titleRows;
        sheet.rows.push_back(testCase.heading);
        sheet.rows.push_back(dayRow("Gate", 1, "Ann 9:00-17:00"));
        std::string outcome;
        try {
            // The outcome is the date or the caught refusal sentence, compared against one
            // expected string.
            outcome = PositionScheduleReader::convert({ sheet }).at(0).eventDate.value_or("(none)");
        } catch (const HTMLSheetError& error) {
            outcome = error.message();
        }
        EXPECT_EQ(outcome, testCase.expected) << testCase.name;
    }
}

// Each of these cells is refused rather than dropped, so no shift is silently lost.
TEST(PositionScheduleReader, RefusesCellsItCannotReadCompletely)
{
    struct Case {
        const char* name;
        Row row;
        std::string message;
    };
    // The 2 in dayRow puts the cell in Tuesday's column, so these refusals do not depend on the
    // first day column.
    const Case cases[] = {
        { "a name without a time", dayRow("Gate", 2, "Ann Lee"), noShiftMessage },
        { "a time without a name after a shift", dayRow("Gate", 2, "Ann 9:00-17:00\n10:00-18:00"), "A scheduled time has no staff name. Please check the source spreadsheet." },
        { "a trailing note", dayRow("Gate", 2, "Ann 9:00-17:00 bring ID"), "There is unmatched text after a scheduled shift. Please check the source spreadsheet." },
        { "a malformed hours note", dayRow("Gate", 2, "Ann 9:00-17:00 (8 hours)"), "There is unmatched text after a scheduled shift. Please check the source spreadsheet." },
        { "a filled cell without an event", dayRow(" ", 2, "Ann 9:00-17:00"), "A scheduled shift has no event/position name. Please check the source spreadsheet." },
        { "a three-digit hour does not start a time", dayRow("Gate", 2, "Ann 109:00-17:00"), noShiftMessage },
    };
    for (const Case& testCase : cases)
        EXPECT_EQ(refusalOf({ week({ testCase.row }) }), testCase.message) << testCase.name;
}

TEST(PositionScheduleReader, RefusesLayoutsThatAreNotAWeek)
{
    struct Case {
        const char* name;
        std::vector<ImportedSheet> sheets;
        std::string message;
    };
    const std::string layoutMessage = "This position schedule has an unfamiliar heading layout. Please export a fresh event/day staff list.";
    // Drops the Sunday heading, leaving Name and six days, which the reader rejects as a layout.
    Row sixDays(headingRow.begin(), headingRow.end() - 1);
    // A sheet with no rows, a six-day heading and a second sheet without a heading each refuse the
    // whole conversion. A week with no shift at all has its own sentence, even when rows like {
    // "Bar" } are shorter than the heading.
    const Case cases[] = {
        { "a sheet without rows", { ImportedSheet {} }, layoutMessage },
        { "six day columns", { week({ dayRow("Gate", 1, "Ann 9:00-17:00") }, titleRow, sixDays) }, layoutMessage },
        { "one good sheet and one without a heading", { week({ dayRow("Gate", 1, "Ann 9:00-17:00") }), oneCellSheet("x") }, layoutMessage },
        { "no shift in the whole week", { week({ dayRow("Gate", 1, ""), { "Bar" } }) },
            "This position schedule contains no assigned staff shifts for the displayed week. Please check the export’s date range." },
    };
    for (const Case& testCase : cases)
        EXPECT_EQ(refusalOf(testCase.sheets), testCase.message) << testCase.name;
}

TEST(PositionScheduleReader, KeepsItsGroupAndShiftLimits)
{
    struct Case {
        const char* name;
        Rows data;
        std::string message;
    };
    // Distinct event names, all on Monday, so each row is its own event/day group; 101 exceeds the
    // 100-group limit.
    auto eventRows = [](std::size_t count) {
        Rows rows;
        for (std::size_t index = 0; index < count; ++index)
            rows.push_back(dayRow("Event " + std::to_string(index), 1, "Ann 9:00-17:00"));
        return rows;
    };
    // Ends in a line break, so repeated shifts sit on separate lines and the cell ends in white
    // space, which is accepted.
    const std::string shift = "Ann 9:00-17:00\n";
    const Case cases[] = {
        { "100 event/day groups", eventRows(100), "(no error)" },
        { "101 event/day groups", eventRows(101), "This schedule has more than 100 event/day groups. Please export a smaller date range." },
        { "20,000 shifts in one cell", { dayRow("Gate", 1, repeated(shift, 20'000)) }, "(no error)" },
        { "20,001 shifts in one cell", { dayRow("Gate", 1, repeated(shift, 20'001)) }, noShiftMessage },
        { "20,000 shifts in one group", { dayRow("Gate", 1, repeated(shift, 10'000)), dayRow("Gate", 1, repeated(shift, 10'000)) }, "(no error)" },
        { "20,001 shifts in one group", { dayRow("Gate", 1, repeated(shift, 10'000)), dayRow("Gate", 1, repeated(shift, 10'001)) },
            "This event has more than 20,000 shifts. Please export a smaller roster." },
    };
    for (const Case& testCase : cases)
        EXPECT_EQ(refusalOf({ week(testCase.data) }), testCase.message) << testCase.name;

    // The same event on two days is two groups; a second table adds to the first table's groups.
    auto sheets = PositionScheduleReader::convert({ week({ dayRow("Gate", 1, "Ann 9:00-17:00"), dayRow("Gate", 2, "Ann 9:00-17:00") }),
        week({ dayRow("Gate", 2, "Bob 9:00-17:00") }) });
    // Tuesday's group merges the second table's shift with the first table's, giving a heading
    // plus 2 shifts = 3 rows.
    ASSERT_EQ(sheets.size(), 2u);
    EXPECT_EQ(sheets[1].name, "Gate · Tue 7 Jan 2025");
    EXPECT_EQ(sheets[1].rows.size(), 3u);
}

// The lazy name takes the shortest text before a time that no ASCII digit precedes. In "Ann
// 109:00" every split puts a digit before the time, so nothing matches, while "Room12:00" gives
// name "Room". Text left after the last match that matches nowhere is trailing text. Leftover that
// matches with a name of white space only, as in "\n10:00-18:00", has no staff name.
TEST(PositionScheduleReader, MatchesShiftsAsTheShiftPatternDoes)
{
    // Each cell's shifts (or refusal) as the regular expression
    // (?s)(.+?)(?<![0-9])([0-9]{1,2}:[0-9]{2})\s*[-–—]\s*([0-9]{1,2}:[0-9]{2})(?:\s*\([0-9]+(?:\.[0-9]+)?h\))?
    // matched them, case-insensitively and with ICU's \s (the Unicode White_Space property).
    struct Shift {
        std::string name;
        std::string start;
        std::string end;
        std::string original;
    };
    struct Case {
        const char* name;
        std::string cell;
        std::vector<Shift> shifts;
        std::string message;
    };
    const std::string trailingTextMessage = "There is unmatched text after a scheduled shift. Please check the source spreadsheet.";
    const std::string staffNameMessage = "A scheduled time has no staff name. Please check the source spreadsheet.";
    // Only hyphen, en dash and em dash separate times, and only ASCII digits count. White space
    // follows the Unicode White_Space property: no-break, ideographic and line-separator spaces
    // count, while zero-width space, byte order mark and U+001F do not.
    const Case cases[] = {
        { "plain", "Ann 9:00-17:00", { { "Ann", "9:00", "17:00", "Ann 9:00-17:00" } }, "(no error)" },
        { "two-digit hours", "Ann 09:00-17:00", { { "Ann", "09:00", "17:00", "Ann 09:00-17:00" } }, "(no error)" },
        { "spaces around the dash", "Ann Lee 09:00 - 17:00", { { "Ann Lee", "09:00", "17:00", "Ann Lee 09:00 - 17:00" } }, "(no error)" },
        { "line breaks around the dash", "Ann 9:00\n-\n17:00", { { "Ann", "9:00", "17:00", "Ann 9:00\n-\n17:00" } }, "(no error)" },
        { "en dash", "Ann 10:00\xE2\x80\x93" "18:00", { { "Ann", "10:00", "18:00", "Ann 10:00\xE2\x80\x93" "18:00" } }, "(no error)" },
        { "em dash", "Cy 7:30\xE2\x80\x94" "15:30", { { "Cy", "7:30", "15:30", "Cy 7:30\xE2\x80\x94" "15:30" } }, "(no error)" },
        { "figure dash is not a dash", "Ann 9:00\xE2\x80\x92" "17:00", {}, noShiftMessage },
        { "minus sign is not a dash", "Ann 9:00\xE2\x88\x92" "17:00", {}, noShiftMessage },
        { "two dashes", "Ann 9:00--17:00", {}, noShiftMessage },
        { "spaced double dash", "Ann 9:00 - - 17:00", {}, noShiftMessage },
        { "no name", "9:00-17:00", {}, noShiftMessage },
        { "one-letter name glued to the time", "A9:00-17:00", { { "A", "9:00", "17:00", "A9:00-17:00" } }, "(no error)" },
        { "name glued with a hyphen", "Ann-9:00-17:00", { { "Ann-", "9:00", "17:00", "Ann-9:00-17:00" } }, "(no error)" },
        { "dash as the whole name", "- 9:00-17:00", { { "-", "9:00", "17:00", "- 9:00-17:00" } }, "(no error)" },
        { "three-digit hour", "Ann 109:00-17:00", {}, noShiftMessage },
        { "digit before the time", "Room 12 9:00-17:00", { { "Room 12", "9:00", "17:00", "Room 12 9:00-17:00" } }, "(no error)" },
        { "digit glued before the time", "Room12:00-13:00", { { "Room", "12:00", "13:00", "Room12:00-13:00" } }, "(no error)" },
        { "three-digit minutes", "Ann 12:345-13:00", {}, noShiftMessage },
        { "extra digit after the end", "Ann 9:00-17:005", {}, trailingTextMessage },
        { "one-digit end minutes", "Ann 9:00-17:0", {}, noShiftMessage },
        { "three-digit end hour", "Ann 9:00-117:00", {}, noShiftMessage },
        { "hours note", "Dee 12:00-20:00 (7.5h)", { { "Dee", "12:00", "20:00", "Dee 12:00-20:00 (7.5h)" } }, "(no error)" },
        { "hours note upper case", "Dee 12:00-20:00 (8H)", { { "Dee", "12:00", "20:00", "Dee 12:00-20:00 (8H)" } }, "(no error)" },
        { "hours note glued", "Dee 12:00-20:00(8h)", { { "Dee", "12:00", "20:00", "Dee 12:00-20:00(8h)" } }, "(no error)" },
        { "hours note after a line break", "Dee 12:00-20:00\n (8h)", { { "Dee", "12:00", "20:00", "Dee 12:00-20:00\n (8h)" } }, "(no error)" },
        { "hours note with a space inside", "Dee 12:00-20:00 ( 8h)", {}, trailingTextMessage },
        { "hours note with a space before h", "Dee 12:00-20:00 (8 h)", {}, trailingTextMessage },
        { "hours note without fraction digits", "Dee 12:00-20:00 (8.h)", {}, trailingTextMessage },
        { "hours note without whole digits", "Dee 12:00-20:00 (.5h)", {}, trailingTextMessage },
        { "hours note with two fractions", "Dee 12:00-20:00 (8.5.5h)", {}, trailingTextMessage },
        { "hours note without h", "Dee 12:00-20:00 (8)", {}, trailingTextMessage },
        { "hours note in words", "Ann 9:00-17:00 (8 hours)", {}, trailingTextMessage },
        { "two hours notes", "Dee 12:00-20:00 (8h) (8h)", {}, trailingTextMessage },
        { "hours note then a shift", "Dee 12:00-20:00 (8h) Eve 1:00-2:00", { { "Dee", "12:00", "20:00", "Dee 12:00-20:00 (8h)" }, { "Eve", "1:00", "2:00", " Eve 1:00-2:00" } }, "(no error)" },
        { "two shifts on two lines", "Ann Lee 09:00 - 17:00\nBob\nStone 10:00\xE2\x80\x93" "18:00 (8h)", { { "Ann Lee", "09:00", "17:00", "Ann Lee 09:00 - 17:00" }, { "Bob Stone", "10:00", "18:00", "\nBob\nStone 10:00\xE2\x80\x93" "18:00 (8h)" } }, "(no error)" },
        { "two shifts on one line", "Ann 9:00-17:00 Bob 10:00-18:00", { { "Ann", "9:00", "17:00", "Ann 9:00-17:00" }, { "Bob", "10:00", "18:00", " Bob 10:00-18:00" } }, "(no error)" },
        { "a lone time inside the name", "Ann 9:00 Bob 10:00-18:00", { { "Ann 9:00 Bob", "10:00", "18:00", "Ann 9:00 Bob 10:00-18:00" } }, "(no error)" },
        { "a time range inside a time range", "Ann 9:00-10:00-11:00", {}, trailingTextMessage },
        { "a second time without a name", "Ann 9:00-17:00\n10:00-18:00", {}, staffNameMessage },
        { "a second time without a name but spaces", "Ann 9:00-17:00 \n 10:00-18:00 (8h)", {}, staffNameMessage },
        { "trailing note", "Ann 9:00-17:00 bring ID", {}, trailingTextMessage },
        { "name only", "Ann Lee", {}, noShiftMessage },
        { "times without ranges", "9:00 9:00 9:00", {}, noShiftMessage },
        { "range then nothing but a colon", "Ann 9:00-:00", {}, noShiftMessage },
        { "tab and carriage return", "Ann\t9:00\t-\r\n17:00", { { "Ann", "9:00", "17:00", "Ann\t9:00\t-\r\n17:00" } }, "(no error)" },
        { "vertical tab and form feed", "Ann\x0B" "9:00\x0B-\x0C" "17:00", { { "Ann", "9:00", "17:00", "Ann\x0B" "9:00\x0B-\x0C" "17:00" } }, "(no error)" },
        { "next line character", "Ann\xC2\x85" "9:00\xC2\x85-\xC2\x85" "17:00", { { "Ann", "9:00", "17:00", "Ann\xC2\x85" "9:00\xC2\x85-\xC2\x85" "17:00" } }, "(no error)" },
        { "no-break space", "Ann\xC2\xA0" "9:00\xC2\xA0-\xC2\xA0" "17:00\xC2\xA0(8h)", { { "Ann", "9:00", "17:00", "Ann\xC2\xA0" "9:00\xC2\xA0-\xC2\xA0" "17:00\xC2\xA0(8h)" } }, "(no error)" },
        { "em space and ideographic space", "Ann\xE2\x80\x83" "9:00\xE3\x80\x80-\xE3\x80\x80" "17:00", { { "Ann", "9:00", "17:00", "Ann\xE2\x80\x83" "9:00\xE3\x80\x80-\xE3\x80\x80" "17:00" } }, "(no error)" },
        { "ogham space and narrow space", "Ann\xE1\x9A\x80" "9:00\xE1\x9A\x80\xE2\x80\x93\xE2\x80\xAF" "17:00\xE2\x81\x9F(1h)", { { "Ann", "9:00", "17:00", "Ann\xE1\x9A\x80" "9:00\xE1\x9A\x80\xE2\x80\x93\xE2\x80\xAF" "17:00\xE2\x81\x9F(1h)" } }, "(no error)" },
        { "line and paragraph separators", "Ann\xE2\x80\xA8" "9:00\xE2\x80\xA9-\xE2\x80\xA8" "17:00", { { "Ann", "9:00", "17:00", "Ann\xE2\x80\xA8" "9:00\xE2\x80\xA9-\xE2\x80\xA8" "17:00" } }, "(no error)" },
        { "zero-width space is not white space", "Ann 9:00\xE2\x80\x8B-17:00", {}, noShiftMessage },
        { "byte order mark is not white space", "Ann 9:00-\xEF\xBB\xBF" "17:00", {}, noShiftMessage },
        { "mongolian vowel separator is not white space", "Ann 9:00\xE1\xA0\x8E-17:00", {}, noShiftMessage },
        { "information separator is not white space", "Ann 9:00\x1F-17:00", {}, noShiftMessage },
        { "arabic-indic digits", "Ann \xD9\xA9:\xD9\xA0\xD9\xA0-\xD9\xA1\xD9\xA7:\xD9\xA0\xD9\xA0", {}, noShiftMessage },
        { "fullwidth digits", "Ann \xEF\xBC\x99:\xEF\xBC\x90\xEF\xBC\x90-\xEF\xBC\x91\xEF\xBC\x97:\xEF\xBC\x90\xEF\xBC\x90", {}, noShiftMessage },
        { "superscript digit before the time", "Ann\xC2\xB2" "9:00-17:00", { { "Ann\xC2\xB2", "9:00", "17:00", "Ann\xC2\xB2" "9:00-17:00" } }, "(no error)" },
        { "accented name glued to the time", "Zo\xC3\xAB" "9:00-17:00", { { "Zo\xC3\xAB", "9:00", "17:00", "Zo\xC3\xAB" "9:00-17:00" } }, "(no error)" },
        { "emoji name", "\xF0\x9F\x98\x80 9:00-17:00", { { "\xF0\x9F\x98\x80", "9:00", "17:00", "\xF0\x9F\x98\x80 9:00-17:00" } }, "(no error)" },
        { "fullwidth colon", "Ann 9\xEF\xBC\x9A" "00-17:00", {}, noShiftMessage },
        { "name with many spaces", "  Eve   Ray 08:00-16:00 ", { { "Eve Ray", "08:00", "16:00", "Eve   Ray 08:00-16:00" } }, "(no error)" },
        { "shift then spaces then shift", "Ann 9:00-17:00          Bob 1:00-2:00", { { "Ann", "9:00", "17:00", "Ann 9:00-17:00" }, { "Bob", "1:00", "2:00", "          Bob 1:00-2:00" } }, "(no error)" },
        { "time then spaces without a dash", "0:00          0:00          Ann 1:00-2:00", { { "0:00 0:00 Ann", "1:00", "2:00", "0:00          0:00          Ann 1:00-2:00" } }, "(no error)" },
        { "hours note then trailing text", "Ann 9:00-17:00 (8h) x", {}, trailingTextMessage },
        { "hours note half open", "Ann 9:00-17:00 (8h", {}, trailingTextMessage },
        { "many digits in the hours note", "Ann 9:00-17:00 (1234567890.0987654321h)", { { "Ann", "9:00", "17:00", "Ann 9:00-17:00 (1234567890.0987654321h)" } }, "(no error)" },
        { "parenthesis without a note", "Ann 9:00-17:00 ()", {}, trailingTextMessage },
        { "name made of a time", "9:00 9:00-17:00", { { "9:00", "9:00", "17:00", "9:00 9:00-17:00" } }, "(no error)" },
        { "name of digits and a colon", "1:2 9:00-17:00", { { "1:2", "9:00", "17:00", "1:2 9:00-17:00" } }, "(no error)" },
        { "times back to back", "Ann 9:00-17:009:00-17:00", {}, trailingTextMessage },
        { "times back to back with a letter", "Ann 9:00-17:00a9:00-17:00", { { "Ann", "9:00", "17:00", "Ann 9:00-17:00" }, { "a", "9:00", "17:00", "a9:00-17:00" } }, "(no error)" },
        { "times with a parenthesised note between", "Ann 9:00-17:00 (8h)Bob 9:00-17:00 (8h)", { { "Ann", "9:00", "17:00", "Ann 9:00-17:00 (8h)" }, { "Bob", "9:00", "17:00", "Bob 9:00-17:00 (8h)" } }, "(no error)" },
        { "upper-case everything", "ANN 9:00-17:00 (8H)", { { "ANN", "9:00", "17:00", "ANN 9:00-17:00 (8H)" } }, "(no error)" },
        { "line break inside the name", "Ann\nLee\r\n9:00-17:00", { { "Ann Lee", "9:00", "17:00", "Ann\nLee\r\n9:00-17:00" } }, "(no error)" },
        { "only a dash and times", "-9:00-17:00", { { "-", "9:00", "17:00", "-9:00-17:00" } }, "(no error)" },
        { "two-digit start with one-digit end", "Ann 23:59-0:00", { { "Ann", "23:59", "0:00", "Ann 23:59-0:00" } }, "(no error)" },
        { "leading zero hour", "Ann 00:00-00:00", { { "Ann", "00:00", "00:00", "Ann 00:00-00:00" } }, "(no error)" },
    };
    for (const Case& testCase : cases) {
        const std::vector<ImportedSheet> sheets { week({ dayRow("Gate", 1, testCase.cell) }) };
        EXPECT_EQ(refusalOf(sheets), testCase.message) << testCase.name;
        if (!testCase.shifts.empty()) {
            Rows rows { outputHeading };
            for (const Shift& shift : testCase.shifts)
                rows.push_back({ shift.name, "", shift.start, shift.end, "3", shift.original });
            // Converts again to compare rows, only for cases that are expected to succeed.
            EXPECT_EQ(PositionScheduleReader::convert(sheets).at(0).rows, rows) << testCase.name;
        }
    }
}

// The bound of 64 sits between the linear factor of 16 and the quadratic factor of 256, so timing
// noise cannot pass a quadratic reader.
TEST(PositionScheduleReader, ReadsLongCellsInLinearTime)
{
    // Sixteen times the cell costs about sixteen times the CPU time. Searching for a shift from
    // every start of the text instead of where the last one ended tries every end against every
    // start, which costs 256 times as much.
    struct Case {
        const char* name;
        // Builds the cell for a scale of 1 or 16; a captureless lambda converts to this function
        // pointer.
        std::string (*cell)(std::size_t scale);
        std::string message;
    };
    const Case cases[] = {
        { "letters", [](std::size_t scale) { return std::string(16'000 * scale, 'a'); }, noShiftMessage },
        { "words", [](std::size_t scale) { return repeated("Ann Lee ", 8'192 * scale); }, noShiftMessage },
        { "a long run of white space inside", [](std::size_t scale) { return "Ann" + std::string(65'536 * scale, ' ') + "Lee"; }, noShiftMessage },
        { "times without ranges", [](std::size_t scale) { return repeated("9:00 ", 12'800 * scale); }, noShiftMessage },
        { "a long name before one shift", [](std::size_t scale) { return repeated("Ann Lee ", 8'192 * scale) + "9:00-17:00"; }, "(no error)" },
        { "times followed by long runs of white space",
            [](std::size_t scale) { return repeated("0:00" + std::string(1'000, ' '), 64 * scale) + "Ann 9:00-17:00"; }, "(no error)" },
    };
    for (const Case& testCase : cases) {
        auto timedConversion = [&](std::size_t scale) {
            // The sheet is built outside the timed call, so only the conversion is measured.
            const std::vector<ImportedSheet> sheets { week({ dayRow("Gate", 1, testCase.cell(scale)) }) };
            return test::threadCPUTime([&] { EXPECT_EQ(refusalOf(sheets), testCase.message) << testCase.name << " x" << scale; });
        };
        auto small = timedConversion(1);
        // The sixteenfold input; the refusal is still checked at this size inside the timing.
        auto large = timedConversion(16);
        ASSERT_LT(test::growth(small, large), 64) << testCase.name;
    }
}

TEST(PositionScheduleReader, IsReachedFromExportsNamedAsWeekSchedulesByPosition)
{
    // A br in a cell becomes a line break, so the original text is "Ann Lee\n09:00 - 17:00" and
    // the name still reads as "Ann Lee".
    const std::string page = "<html><body><table>"
                             "<tr><td colspan=8>Week starting Monday, January 6, 2025</td></tr>"
                             "<tr><th>Name</th><th>Mon Jan 6</th><th>Tue Jan 7</th><th>Wed Jan 8</th><th>Thu Jan 9</th><th>Fri Jan 10</th>"
                             "<th>Sat Jan 11</th><th>Sun Jan 12</th></tr>"
                             "<tr><td>Front Gate</td><td>Ann Lee<br>09:00 - 17:00</td><td></td><td></td><td></td><td></td><td></td><td></td></tr>"
                             "</table></body></html>";
    test::TemporaryDirectory folder;
    // The file name, not the content, sends the page to this reader; "(3)" after it is still
    // recognised.
    test::writeTestFile(folder / "Week Schedule By Position (3).xls", page);
    auto sheets = SpreadsheetReader::read(folder / "Week Schedule By Position (3).xls");
    ASSERT_EQ(sheets.size(), 1u);
    EXPECT_EQ(sheets[0].name, "Front Gate · Mon 6 Jan 2025");
    EXPECT_EQ(sheets[0].rows, (Rows { outputHeading, { "Ann Lee", "", "09:00", "17:00", "3", "Ann Lee\n09:00 - 17:00" } }));

    // The same page under another name is a weekly calendar, which is refused.
    test::writeTestFile(folder / "Week.xls", page);
    EXPECT_EQ(htmlSheetErrorOf([&] { SpreadsheetReader::read(folder / "Week.xls"); }),
        "This is a weekly calendar, rather than a staff list for one event. Use the WeekScheduleByPosition export, or export an event/day staff list.");

    // A page so named that is not a week is refused rather than read as a plain table.
    test::writeTestFile(folder / "weekschedulebyposition.xls", "<table><tr><td>Name</td><td>Role</td></tr></table>");
    EXPECT_EQ(htmlSheetErrorOf([&] { SpreadsheetReader::read(folder / "weekschedulebyposition.xls"); }),
        "This position schedule has an unfamiliar heading layout. Please export a fresh event/day staff list.");
}
