/*
 * Tests the store's roster import. analyseRosterImport either throws a TaveroFailure whose message
 * names the first unusable part of a payload, or returns an analysis of people, issues and counts.
 * The helpers build payloads from string rows under one eight-column heading row. A mapping sends
 * each field to its zero-based column, and spreadsheet rows in messages are counted from 1. Later
 * tests go through handle with previewImport and importRoster. They check that a preview changes
 * nothing, that an import adds and saves the current event with an audit entry, and what refusals
 * leave behind.
 */
#include "store/roster_import.h"
#include "store_fixture.h"

#include <functional>

using namespace tavero;
using namespace tavero::test;

namespace {

using Rows = std::vector<std::vector<std::string>>;

// Turns each row into a JSON array of its cells, so a row with no cells becomes an empty array.
// Cells stay strings; the first test shows a number cell is refused.
Json rowsJson(const Rows& rows)
{
    // Starting from an explicit array sends an empty Rows as [] rather than leaving "rows" without
    // an array, the same shape the "no rows" case builds by hand.
    Json result = Json::array();
    for (const auto& row : rows)
        result.push_back(row);
    return result;
}

// Columns of the sheets below: name, supplier, clock in, clock out, shift ID, role, planned start, planned end.
Json fullMapping()
{
    // Zero-based indices in the order of fullHeadings, so every field of the standard sheet is
    // mapped and index 8 is already past its width, as the "column past the width" case uses.
    return Json { { "name", 0 }, { "supplier", 1 }, { "clockIn", 2 }, { "clockOut", 3 }, { "shiftId", 4 }, { "role", 5 }, { "plannedStart", 6 },
        { "plannedEnd", 7 } };
}

// The widest row in these sheets, so mapped columns 2 to 7 exist even when the data rows below
// hold only two cells.
const Rows fullHeadings { { "Name", "Supplier", "In", "Out", "Shift", "Role", "Start", "End" } };

// Leaves out headerRow, so the first row is taken as headings. The sheet name "Roster" reappears
// in the audit detail of the import test, and removing it there switches that text to
// "spreadsheet".
Json importPayload(const Rows& rows, Json mapping = fullMapping())
{
    return Json {
        { "name", "Summer Fair" },
        { "sheet", { { "name", "Roster" }, { "rows", rowsJson(rows) } } },
        { "mapping", std::move(mapping) },
    };
}

// Copies the standard heading row and appends the data rows after it, so the first data row is
// reported as row 2.
Rows withHeadings(const Rows& dataRows)
{
    Rows rows = fullHeadings;
    rows.insert(rows.end(), dataRows.begin(), dataRows.end());
    return rows;
}

// Collects the message text of each issue in order, letting tests compare whole issue lists as
// plain strings.
std::vector<std::string> messages(const Json& issues)
{
    std::vector<std::string> result;
    for (const Json& issue : issues)
        result.push_back(issue["message"].get<std::string>());
    return result;
}

// Fixture whose helpers call analyseRosterImport directly rather than through handle.
class RosterImportTest : public StoreTest {
protected:
    // Each test starts with a freshly opened store; calling open again later reads back what was
    // saved.
    void SetUp() override { open(); }

    RosterImportAnalysis analyse(const Json& payload) { return store().analyseRosterImport(payload); }

    // Folds both outcomes into one string so table cases compare one value: "accepted" whenever
    // analysis returns, whatever issues it holds, otherwise the refusal message.
    std::string refusal(const Json& payload)
    {
        try {
            store().analyseRosterImport(payload);
            return "accepted";
        } catch (const TaveroFailure& failure) {
            return failure.message();
        }
    }

    // The issues of a one-data-row sheet below the standard headings.
    Json rowIssues(const std::vector<std::string>& row) { return analyse(importPayload(withHeadings({ row }))).issues; }
};

TEST_F(RosterImportTest, RefusesInvalidPayloadsStepByStep)
{
    // Messages shared by several cases below; comparisons are exact, so any change of wording
    // breaks them.
    const std::string unreadable = "The spreadsheet could not be read. Choose the file again.";
    const std::string tooLarge = "Import up to 20,000 staff and 256 columns per event. Split larger spreadsheets into smaller event lists.";
    const std::string headingRow = "Choose the spreadsheet row that contains your column headings.";
    const std::string ignoredRange = "Ignored rows must be distinct data rows below the headings, using their spreadsheet row numbers.";
    const std::string sameColumn = "The same spreadsheet column is assigned to more than one field. Choose separate columns or set an unused field to Not included.";
    // A description printed on failure, the change applied to a fresh payload, and the expected
    // refusal or "accepted".
    struct Case {
        std::string description;
        std::function<void(Json&)> change;
        std::string message;
    };
    // A blank name is reported even when the sheet is missing too, so the name is checked first.
    // headerRow is a zero-based row index where -1 means no heading row and a whole float such as
    // 1.0 is accepted; with the two rows here, 2 is past the end. A 256-cell row passes and 257
    // fails, and a null eventDate counts as absent.
    const Case cases[] = {
        { "valid", [](Json&) {}, "accepted" },
        { "no name", [](Json& payload) { payload.erase("name"); }, "Enter a name for the event." },
        { "name checked before sheet", [](Json& payload) { payload["name"] = " "; payload.erase("sheet"); }, "Enter a name for the event." },
        { "date of wrong kind", [](Json& payload) { payload["eventDate"] = 20240501; }, "Choose a valid event date." },
        { "impossible date", [](Json& payload) { payload["eventDate"] = "2025-02-30"; }, "Choose a valid event date." },
        { "null date", [](Json& payload) { payload["eventDate"] = nullptr; }, "accepted" },
        { "repeated equipment", [](Json& payload) { payload["equipmentIds"] = { "radio", "radio" }; }, "Choose equipment from the equipment library." },
        { "no sheet", [](Json& payload) { payload.erase("sheet"); }, unreadable },
        { "sheet not a map", [](Json& payload) { payload["sheet"] = Json::array(); }, unreadable },
        { "rows missing", [](Json& payload) { payload["sheet"].erase("rows"); }, unreadable },
        { "row not an array", [](Json& payload) { payload["sheet"]["rows"].push_back("Ann"); }, unreadable },
        { "number cell", [](Json& payload) { payload["sheet"]["rows"][1][2] = 0.5; }, unreadable },
        { "no mapping", [](Json& payload) { payload.erase("mapping"); }, unreadable },
        { "mapping not a map", [](Json& payload) { payload["mapping"] = Json::array({ 0 }); }, unreadable },
        { "257 cells", [](Json& payload) { payload["sheet"]["rows"][1] = std::vector<std::string>(257, "x"); }, tooLarge },
        { "256 cells", [](Json& payload) { payload["sheet"]["rows"][1] = std::vector<std::string>(256, "x"); }, "accepted" },
        { "heading row fraction", [](Json& payload) { payload["headerRow"] = 0.5; }, "Choose a valid heading row." },
        { "heading row text", [](Json& payload) { payload["headerRow"] = "0"; }, "Choose a valid heading row." },
        { "heading row flag", [](Json& payload) { payload["headerRow"] = false; }, "Choose a valid heading row." },
        { "heading row -2", [](Json& payload) { payload["headerRow"] = -2; }, "Choose a valid heading row." },
        { "heading row past the rows", [](Json& payload) { payload["headerRow"] = 2; }, headingRow },
        { "heading row whole as float", [](Json& payload) { payload["headerRow"] = 1.0; }, "accepted" },
        { "no rows", [](Json& payload) { payload["sheet"]["rows"] = Json::array(); }, headingRow },
        { "no rows without headings leave no column",
            [](Json& payload) {
                // With no rows and no heading row the sheet has width 0, so even column 0 for name
                // does not exist. The same empty sheet with headings is refused earlier for
                // lacking a heading row.
                payload["sheet"]["rows"] = Json::array();
                payload["headerRow"] = -1;
            },
            "The selected name column does not exist in this sheet." },
        { "unknown field", [](Json& payload) { payload["mapping"]["email"] = 8; }, "This spreadsheet mapping contains an unsupported field." },
        { "name column fraction", [](Json& payload) { payload["mapping"]["name"] = 1.5; }, "Choose a valid name column." },
        { "name column flag", [](Json& payload) { payload["mapping"]["name"] = true; }, "Choose a valid name column." },
        { "name column text", [](Json& payload) { payload["mapping"]["name"] = "0"; }, "Choose a valid name column." },
        { "column past the width", [](Json& payload) { payload["mapping"]["clockIn"] = 8; }, "The selected clockIn column does not exist in this sheet." },
        { "first failing field decides",
            [](Json& payload) {
                // Role also holds text, but only the supplier's out-of-range column is reported,
                // so one failure ends the mapping check.
                payload["mapping"]["role"] = "x";
                payload["mapping"]["supplier"] = 40;
            },
            "The selected supplier column does not exist in this sheet." },
        { "first name alone",
            [](Json& payload) { payload["mapping"] = Json { { "firstName", 0 } }; }, "Choose a name column, or both first-name and last-name columns." },
        { "name mapped to -1",
            [](Json& payload) { payload["mapping"]["name"] = -1; }, "Choose a name column, or both first-name and last-name columns." },
        { "name and supplier together", [](Json& payload) { payload["mapping"]["supplier"] = 0; }, sameColumn },
        { "unused first and last names may share",
            [](Json& payload) {
                // Name and supplier already hold columns 0 and 1. First and last name may reuse
                // them because a mapped name column leaves them unused, while name and supplier on
                // one column is refused.
                payload["mapping"]["firstName"] = 0;
                payload["mapping"]["lastName"] = 1;
            },
            "accepted" },
        { "default supplier of wrong kind", [](Json& payload) { payload["defaultSupplier"] = 3; }, "Enter a valid default supplier." },
        { "long default supplier", [](Json& payload) { payload["defaultSupplier"] = std::string(161, 's'); }, "Keep the default supplier to 160 characters or fewer." },
        { "160-character default supplier", [](Json& payload) { payload["defaultSupplier"] = " " + std::string(160, 's') + " "; }, "accepted" },
        { "export without suppliers",
            [](Json& payload) { payload["sheet"]["requiresDefaultSupplier"] = true; },
            "This export has no supplier information. Enter a default supplier before checking or creating this event." },
        { "export with a default supplier",
            [](Json& payload) {
                // The sheet flag only demands a default supplier; once one is given the same
                // payload passes. Spaces around a default supplier do not count toward its
                // 160-character limit, as the padded case shows.
                payload["sheet"]["requiresDefaultSupplier"] = true;
                payload["defaultSupplier"] = "Crew Co";
            },
            "accepted" },
        { "ignored rows not an array", [](Json& payload) { payload["ignoredRows"] = 2; }, "Choose valid spreadsheet rows to ignore." },
        { "more ignored rows than rows", [](Json& payload) { payload["ignoredRows"] = { 2, 2, 2 }; }, "Choose valid spreadsheet rows to ignore." },
        { "ignored row fraction", [](Json& payload) { payload["ignoredRows"] = { 2.5 }; }, "Choose a valid row to ignore." },
        { "ignoring the heading row", [](Json& payload) { payload["ignoredRows"] = { 1 }; }, ignoredRange },
        { "ignoring past the end", [](Json& payload) { payload["ignoredRows"] = { 3 }; }, ignoredRange },
        { "ignoring twice", [](Json& payload) { payload["sheet"]["rows"].push_back({ "Bo" }); payload["ignoredRows"] = { 2, 2 }; }, ignoredRange },
    };
    // Each case starts from a new one-data-row payload, so changes never carry over. For ignored
    // rows, {2, 2, 2} is refused by count, having more entries than the sheet's two rows, before
    // repeats are looked at. "Ignoring twice" adds a row so the count passes and the repeat itself
    // is refused. Row 1 is the heading row and row 3 does not exist, so both fall outside the data
    // range.
    for (const auto& testCase : cases) {
        Json payload = importPayload(withHeadings({ { "Ann Lee", "Crew Co" } }));
        testCase.change(payload);
        // The streamed description names the failing case.
        EXPECT_EQ(refusal(payload), testCase.message) << testCase.description;
    }
}

// The limit here is on rows, not staff. Every row reads "Ann", the same as the heading cell, so
// the 20,099 rows below count as repeated headings, as the next test shows for matching rows.
// 20,100 rows pass, and one more is refused with the same message as an over-wide row.
TEST_F(RosterImportTest, LimitsTheSheetTo20100Rows)
{
    Rows rows(20100, std::vector<std::string> { "Ann" });
    EXPECT_EQ(refusal(importPayload(rows, { { "name", 0 } })), "accepted");
    rows.push_back({ "Bo" });
    EXPECT_EQ(refusal(importPayload(rows, { { "name", 0 } })),
        "Import up to 20,000 staff and 256 columns per event. Split larger spreadsheets into smaller event lists.");
}

TEST_F(RosterImportTest, ReportsRepeatedHeadingsAcrossCaseAccentsAndSpacing)
{
    // Headings match across case, accents and spacing: "Staff  Name", "STAFF NAME" and " staff
    // name " fold together, as do "rôle" and "Role". Only mapped columns are compared, so "extra
    // text" in the unmapped Notes column still leaves row 3 a repeat. Blank or missing mapped
    // cells, as in rows 3 and 5, do not count as differences.
    Json payload = importPayload({
                                     { "Staff  Name", "Supplier", "Role", "Notes" },
                                     { "STAFF NAME", "supplier", "rôle", "" },
                                     { " staff name ", "Súpplier", "", "extra text" },
                                     { "Staff Name", "Supplier", "Steward", "" },
                                     { "Staff Name", "Supplier" },
                                 },
        { { "name", 0 }, { "supplier", 1 }, { "role", 2 } });
    auto analysis = analyse(payload);
    EXPECT_EQ(messages(analysis.issues),
        (std::vector<std::string> {
            "Row 2 repeats the column headings. Ignore this row or choose the correct heading row.",
            "Row 3 repeats the column headings. Ignore this row or choose the correct heading row.",
            "Row 5 repeats the column headings. Ignore this row or choose the correct heading row.",
        }));
    ASSERT_EQ(analysis.people.size(), 1u); // a different text in a mapped column makes it data
    EXPECT_EQ(analysis.people[0].role, "Steward");

    // With headerRow -1 no row is a heading, so all five rows become people, the first named
    // "Staff  Name", and no error is raised.
    payload["headerRow"] = -1;
    auto withoutHeadings = analyse(payload);
    EXPECT_EQ(withoutHeadings.errorCount, 0);
    EXPECT_EQ(withoutHeadings.people.size(), 5u);
}

TEST_F(RosterImportTest, ChecksEachRowInOrderAndKeepsTheFirstFailure)
{
    // Limits traced here: names up to 300 characters, supplier and role 160, shift ID 100,
    // attendance cells 128. Each case exceeds one of them by a single character.
    const std::string longName(301, 'n');
    struct Case {
        std::vector<std::string> row;
        std::string message;
    };
    // Each row sits alone at row 2 and yields exactly one error, so a failed row never collects a
    // second one. A 301-character name is reported though "soon" is also unreadable, and "soon" is
    // reported before the ambiguous planned start. The first two rows, blank-named without a shift
    // ID or without a supplier, are errors; the warnings test keeps a blank name with both as an
    // unnamed slot. A placeholder such as " TBC " fails once attendance times are present.
    const Case cases[] = {
        { { "", "Crew Co", "", "", "", "Steward" }, "Row 2 has data but no staff name. Add a name or explicitly ignore this row." },
        { { "", "", "", "", "S1" }, "Row 2 has data but no staff name. Add a name or explicitly ignore this row." },
        { { "", "Crew Co", "9:00", "", "S1" },
            "Row 2 has recorded attendance but no staff name. Add the person's name before importing those times." },
        { { "tbc", "Crew Co", "", "17:00" }, "Row 2 has a clock-out time but no clock-in time." },
        { { " TBC ", "Crew Co", "9:00" }, "Row 2 has recorded attendance but no staff name. Add the person's name before importing those times." },
        { { longName, "Crew Co", "soon" }, "The name in row 2 is unusually long. Check the selected name column." },
        { { "Ann", std::string(161, 's') }, "Row 2: keep the supplier to 160 characters or fewer." },
        { { "Ann", "Crew Co", "", "", "", std::string(161, 'r') }, "Row 2: keep the role to 160 characters or fewer." },
        { { "Ann", "Crew Co", "", "", std::string(101, 'x') }, "Row 2: keep the shift ID to 100 characters or fewer." },
        { { "Ann", "Crew Co", "", std::string(129, '1') }, "Row 2: an attendance time cell is too long. Use HH:mm or a date and time." },
        { { "Ann", "Crew Co", "soon", "17:00", "", "", "18" },
            "Row 2, clock in: ‘soon’ is not a recognised time. Use HH:mm, a date and time, or leave it blank." },
        { { "Ann", "Crew Co", "930" }, "Row 2, clock in: ‘930’ is not a recognised time. Use HH:mm, a date and time, or leave it blank." },
        { { "Ann", "Crew Co", "", "later" }, "Row 2 has a clock-out time but no clock-in time." },
        { { "Ann", "Crew Co", "9:00", "later" },
            "Row 2, clock out: ‘later’ is not a recognised time. Use HH:mm, a date and time, or leave it blank." },
        { { "Ann", "Crew Co", "1/5/2024 22:00", "1/5/2024 06:00" },
            "Row 2 has a clock-out date before its clock-in date. Correct the dates before importing." },
        { { "Ann", "Crew Co", "", "", "", "", "18", "6pm" }, "Row 2, planned start: ‘18’ is ambiguous. Use HH:mm, such as 18:00, or an Excel time cell." },
        { { "Ann", "Crew Co", "", "", "", "", "9:00", "6pm" }, "Row 2, planned end: ‘6pm’ is not a recognised time. Use HH:mm or an Excel time cell." },
    };
    // Rows with only a clock-out fail on the missing clock-in, so "later" is not reported as
    // unreadable there. Dates given with the times are not moved to a later day, so 22:00 to 06:00
    // on one date is an error. Planned times accept only HH:mm or an Excel time cell, so "18" and
    // "6pm" fail.
    for (const auto& testCase : cases) {
        Json issues = rowIssues(testCase.row);
        ASSERT_EQ(issues.size(), 1u) << testCase.message;
        // Every row issue carries its spreadsheet row, level "error" and canIgnore true, unlike
        // sheet-wide issues that use row 0 and cannot be ignored.
        EXPECT_EQ(issues[0], (Json { { "row", 2 }, { "level", "error" }, { "message", testCase.message }, { "canIgnore", true } }));
    }
}

TEST_F(RosterImportTest, PutsAnEarlierClockOutTimeOnTheNextDay)
{
    // Bare times land on 2024-05-01 here, and an earlier clock-out moves to the next day: 22:00
    // then 06:00 gives the 1st at 22:00 to the 2nd at 06:00. "1/5/2024" is read day first.
    // 45413.375 is taken as an Excel serial whose 0.375 of a day is 9:00, equal to the clock-out,
    // which stays on the same day. For planned times, 0.75 of a day is 18:00 and 24:00 becomes
    // 00:00.
    auto analysis = analyse(importPayload(withHeadings({
        { "Ann", "Crew Co", "22:00", "06:00" },
        { "Bo", "Crew Co", "1/5/2024 22:00", "2/5/2024 06:00" },
        { "Cy", "Crew Co", "45413.375", "9:00" }, // equal instants pass
        { "Di", "Crew Co", "09:15", "", "", "", "0.75", "24:00" },
    })));
    EXPECT_EQ(analysis.errorCount, 0);
    ASSERT_EQ(analysis.people.size(), 4u);
    EXPECT_EQ(analysis.people[0].clockIn, "2024-05-01T22:00:00Z");
    EXPECT_EQ(analysis.people[0].clockOut, "2024-05-02T06:00:00Z");
    EXPECT_EQ(analysis.people[1].clockOut, "2024-05-02T06:00:00Z");
    EXPECT_EQ(analysis.people[2].clockIn, "2024-05-01T09:00:00Z");
    EXPECT_EQ(analysis.people[2].clockOut, "2024-05-01T09:00:00Z");
    EXPECT_EQ(analysis.people[3].clockIn, "2024-05-01T09:15:00Z");
    // A blank clock-out stays empty rather than taking any default.
    EXPECT_EQ(analysis.people[3].clockOut, std::nullopt);
    EXPECT_EQ(analysis.people[3].plannedStart, "18:00");
    EXPECT_EQ(analysis.people[3].plannedEnd, "00:00");
}

TEST_F(RosterImportTest, WarnsAboutPlaceholdersDuplicatesMissingSuppliersAndTotals)
{
    // Rows run 2 to 16 in order. Duplicates compare name and supplier folded for case, accents and
    // spacing: row 3 repeats row 2, row 4 has another supplier, and row 9 repeats row 8 with both
    // suppliers blank. "TBC", "tbc" and the blank name with supplier and shift ID are unnamed
    // slots, not compared as duplicates. Totals and notes are matched as whole words, so "Totally
    // Booked" and "Notebook" pass unflagged.
    auto analysis = analyse(importPayload(withHeadings({
        { "Zoë  Smith", "Crew Co" },
        { "zoe smith", "CREW CO" },
        { "Zoe Smith", "Other Crew" },
        { "TBC", "Crew Co" },
        { "tbc", "Crew Co" },
        { "", "Crew Co", "", "", "S9" },
        { "Al Ray" },
        { "AL RAY" },
        { "Grand total: 312", "Crew Co" },
        { "TOTAL STAFF 40", "Crew Co" },
        { "Subtotal 12 staff", "Crew Co" },
        { "Notes", "Crew Co" },
        { "note = bring ID", "Crew Co" },
        { "Totally Booked", "Crew Co" },
        { "Notebook", "Crew Co" },
    })));
    // All twelve checks are warnings, so every row, flagged or not, stays in people.
    EXPECT_EQ(analysis.errorCount, 0);
    EXPECT_EQ(messages(analysis.issues),
        (std::vector<std::string> {
            "Row 3 shares a staff name and supplier with an earlier row. Both shift slots will be kept; check the shift IDs and planned hours.",
            "Row 5 is an unnamed shift slot. It will be kept and must be named before sign-in.",
            "Row 6 is an unnamed shift slot. It will be kept and must be named before sign-in.",
            "Row 7 is an unnamed shift slot. It will be kept and must be named before sign-in.",
            "Row 8 has no supplier. It will be grouped under Unassigned unless you enter a default supplier.",
            "Row 9 shares a staff name and supplier with an earlier row. Both shift slots will be kept; check the shift IDs and planned hours.",
            "Row 9 has no supplier. It will be grouped under Unassigned unless you enter a default supplier.",
            "Row 10 looks like a total or note. Check that it is a staff or shift row, or explicitly ignore it.",
            "Row 11 looks like a total or note. Check that it is a staff or shift row, or explicitly ignore it.",
            "Row 12 looks like a total or note. Check that it is a staff or shift row, or explicitly ignore it.",
            "Row 13 looks like a total or note. Check that it is a staff or shift row, or explicitly ignore it.",
            "Row 14 looks like a total or note. Check that it is a staff or shift row, or explicitly ignore it.",
        }));
    // Three unnamed slots at rows 5 to 7, and two duplicates at rows 3 and 9. warningCount equals
    // the twelve listed issues, row 9 adding two.
    EXPECT_EQ(analysis.placeholderCount, 3);
    EXPECT_EQ(analysis.duplicateCount, 2);
    EXPECT_EQ(analysis.warningCount, 12);
    ASSERT_EQ(analysis.people.size(), 15u);
    // people[5] is row 7, the blank-named row, given the name "Unnamed" with its shift ID kept.
    // people[6] is row 8, whose blank supplier became "Unassigned".
    EXPECT_EQ(analysis.people[5].name, "Unnamed");
    EXPECT_EQ(analysis.people[5].needsName, true);
    EXPECT_EQ(analysis.people[5].shiftId, "S9");
    EXPECT_EQ(analysis.people[3].needsName, true);
    EXPECT_EQ(analysis.people[0].needsName, false);
    EXPECT_EQ(analysis.people[6].supplier, "Unassigned");

    auto preview = analysis.dictionary();
    // supplierCount counts supplier texts exactly, unlike the folded duplicate match.
    EXPECT_EQ(preview["supplierCount"], 4); // Crew Co, CREW CO, Other Crew and Unassigned are distinct texts
}

TEST_F(RosterImportTest, DefaultSupplierFillsBlankSupplierCells)
{
    // The default supplier is trimmed and fills only blank supplier cells, the unnamed slot's
    // included, while "Own Crew" is kept. Filled rows raise no missing-supplier warning.
    Json payload = importPayload(withHeadings({ { "Ann" }, { "", "", "", "", "S2" }, { "Bo", "Own Crew" } }));
    payload["defaultSupplier"] = "  Agency  ";
    auto analysis = analyse(payload);
    EXPECT_EQ(analysis.warningCount, 1); // only the unnamed slot
    ASSERT_EQ(analysis.people.size(), 3u);
    EXPECT_EQ(analysis.people[0].supplier, "Agency");
    EXPECT_EQ(analysis.people[1].name, "Unnamed");
    EXPECT_EQ(analysis.people[1].supplier, "Agency");
    EXPECT_EQ(analysis.people[2].supplier, "Own Crew");
}

TEST_F(RosterImportTest, BuildsNamesFromFirstAndLastNameColumns)
{
    // First and last names join with one space, and a blank or whitespace-only part is dropped: ""
    // with "Moss" gives "Moss", "Cy" with " " gives "Cy".
    auto analysis = analyse(importPayload({ { "First", "Last", "Supplier" }, { "Ann", "Lee", "Crew" }, { "", "Moss", "Crew" }, { "Cy", " ", "Crew" } },
        { { "firstName", 0 }, { "lastName", 1 }, { "supplier", 2 } }));
    ASSERT_EQ(analysis.people.size(), 3u);
    EXPECT_EQ(analysis.people[0].name, "Ann Lee");
    EXPECT_EQ(analysis.people[1].name, "Moss");
    EXPECT_EQ(analysis.people[2].name, "Cy");
}

TEST_F(RosterImportTest, SkipsBlankAndIgnoredRowsAndReportsSheetsWithoutStaff)
{
    // Rows 2 and 3 are skipped as blank, a non-breaking space counting as blank. Row 4 would fail
    // on "soon" but is ignored, so its checks never run and row 5 is the only person.
    Json payload = importPayload(withHeadings({ { " ", "\u00A0" }, {}, { "Ann", "Crew", "soon" }, { "Bo", "Crew" } }));
    payload["ignoredRows"] = { 4 };
    auto analysis = analyse(payload);
    EXPECT_EQ(analysis.errorCount, 0);
    EXPECT_EQ(analysis.ignoredRows, (std::vector<std::int64_t> { 4 }));
    ASSERT_EQ(analysis.people.size(), 1u);
    EXPECT_EQ(analysis.people[0].name, "Bo");
    EXPECT_EQ(analysis.peopleSample[0]["row"], 5);

    // Sheet-wide issue, at row 0 and not ignorable, raised when no staff remain below the heading
    // row.
    const Json noStaff { { "row", 0 }, { "level", "error" }, { "message", "No staff names were found below the selected heading row." }, { "canIgnore", false } };
    EXPECT_EQ(analyse(importPayload(fullHeadings)).issues, Json::array({ noStaff }));
    payload["ignoredRows"] = { 5 };
    // Ignoring row 5 instead leaves only the failing row 4. Its error is reported, and no no-staff
    // issue is added on top.
    auto onlyFailures = analyse(payload); // the failing row is reported, without the no-staff issue
    EXPECT_EQ(messages(onlyFailures.issues),
        std::vector<std::string> { "Row 4, clock in: ‘soon’ is not a recognised time. Use HH:mm, a date and time, or leave it blank." });

    Json withoutHeadings = importPayload({ { "Ann" }, { "Bo" } }, { { "name", 0 } });
    withoutHeadings["headerRow"] = -1;
    // Without headings, ignored row numbers still count spreadsheet rows from 1, so 1 removes
    // "Ann".
    withoutHeadings["ignoredRows"] = { 1 };
    auto all = analyse(withoutHeadings);
    ASSERT_EQ(all.people.size(), 1u);
    EXPECT_EQ(all.people[0].name, "Bo");
}

TEST_F(RosterImportTest, KeepsTheFirstHundredIssuesAndTheFullCounts)
{
    // 150 rows with an unreadable clock-in fill rows 2 to 151, and a total row at 152 raises the
    // one warning.
    Rows dataRows;
    for (int index = 0; index < 150; ++index)
        dataRows.push_back({ "Person " + std::to_string(index), "Crew", "never" });
    dataRows.push_back({ "Total", "Crew" });
    Json payload = importPayload(withHeadings(dataRows));
    // The preview keeps the first 100 issues, the 100th being row 101. errorCount and warningCount
    // keep the full totals, and issuesTruncated marks the cut. staffCount is 1 because only the
    // total row produced a person.
    auto preview = store().handle("previewImport", payload)["importPreview"];
    EXPECT_EQ(preview["issues"].size(), 100u);
    EXPECT_EQ(preview["issues"][99]["row"], 101);
    EXPECT_EQ(preview["errorCount"], 150);
    EXPECT_EQ(preview["warningCount"], 1);
    EXPECT_EQ(preview["issuesTruncated"], true);
    EXPECT_EQ(preview["staffCount"], 1);

    // An import with any error is refused with the first error's message and leaves no event and
    // no saved file.
    try {
        store().handle("importRoster", payload);
        ADD_FAILURE() << "imported a sheet with errors";
    } catch (const TaveroFailure& failure) {
        EXPECT_EQ(failure.message(), "Row 2, clock in: ‘never’ is not a recognised time. Use HH:mm, a date and time, or leave it blank.");
    }
    EXPECT_TRUE(store().data().events.empty());
    EXPECT_FALSE(std::filesystem::exists(store().fileURL()));
}

TEST_F(RosterImportTest, PreviewAnswersTheStateWithTheImportPreviewAndChangesNothing)
{
    Json payload = importPayload(withHeadings({ { "Ann Lee", "Crew Co", "9:00", "", "S1", "Steward", "08:30", "17:00" } }));
    // The preview answers with the whole state: no current event, supervisor mode and the
    // importPreview block. Events, audit and the store file stay unchanged, and the sample shows
    // the bare 9:00 clock-in resolved to a full timestamp.
    Json state = store().handle("previewImport", payload).json();
    EXPECT_EQ(state["event"], nullptr);
    EXPECT_EQ(state["session"]["mode"], "supervisor");
    EXPECT_EQ(state["importPreview"],
        (Json {
            { "staffCount", 1 },
            { "supplierCount", 1 },
            { "placeholderCount", 0 },
            { "duplicateCount", 0 },
            { "ignoredRows", Json::array() },
            { "issues", Json::array() },
            { "errorCount", 0 },
            { "warningCount", 0 },
            { "issuesTruncated", false },
            { "peopleSample",
                Json::array({ Json {
                    { "row", 2 },
                    { "name", "Ann Lee" },
                    { "supplier", "Crew Co" },
                    { "shiftId", "S1" },
                    { "plannedStart", "08:30" },
                    { "plannedEnd", "17:00" },
                    { "clockIn", "2024-05-01T09:00:00Z" },
                    { "clockOut", nullptr },
                    { "needsName", false },
                } }) },
        }));
    EXPECT_TRUE(store().data().events.empty());
    EXPECT_TRUE(store().data().audit.empty());
    EXPECT_FALSE(std::filesystem::exists(store().fileURL()));
}

TEST_F(RosterImportTest, SampleHoldsTheFirstTenStaffRecords)
{
    Rows dataRows;
    for (int index = 0; index < 12; ++index)
        dataRows.push_back({ "Person " + std::to_string(index), "Crew" });
    auto analysis = analyse(importPayload(withHeadings(dataRows)));
    // peopleSample stops at ten entries while people keeps all twelve; a blank shift ID shows in
    // the sample as an empty string.
    ASSERT_EQ(analysis.peopleSample.size(), 10u);
    EXPECT_EQ(analysis.peopleSample[9]["name"], "Person 9");
    EXPECT_EQ(analysis.peopleSample[9]["shiftId"], "");
    EXPECT_EQ(analysis.people.size(), 12u);
}

TEST_F(RosterImportTest, ImportCreatesTheCurrentEventWithItsAuditEntry)
{
    // Row 3 duplicates row 2 after case folding and is kept. Rows 4 and 5 are ignored, so two
    // people are imported, and the one duplicate warning gives the count of 1 in state.warning.
    Json payload = importPayload(withHeadings({
        { "Ann Lee", "Crew Co", "", "", "S1", "Steward", "08:30", "17:00" },
        { "ann lee", "Crew Co" },
        { "Bo Chan", "Crew Co" },
        { "Cy", "Crew Co" },
    }));
    // The surrounding spaces are trimmed before the date is stored.
    payload["eventDate"] = " 2024-05-01 ";
    payload["equipmentIds"] = { "torch" };
    payload["ignoredRows"] = { 5, 4 };
    Json state = store().handle("importRoster", payload).json();

    ASSERT_EQ(store().data().events.size(), 1u);
    const Event& event = store().data().events[0];
    EXPECT_EQ(store().data().currentEventId, event.id);
    EXPECT_EQ(event.name, "Summer Fair");
    EXPECT_EQ(event.createdAt, "2024-05-01T09:30:00Z");
    EXPECT_EQ(event.eventDate, "2024-05-01");
    EXPECT_EQ(event.equipmentIds, (std::vector<std::string> { "torch" }));
    EXPECT_FALSE(event.isDemo);
    EXPECT_FALSE(event.rosterRevision);
    EXPECT_FALSE(event.removedPeople);
    ASSERT_EQ(event.people.size(), 2u);
    // Each imported person gets an equipment map with every key false, torch included alongside
    // radio and headset.
    EXPECT_EQ(event.people[0].equipment, (std::map<std::string, bool> { { "radio", false }, { "headset", false }, { "torch", false } }));
    EXPECT_EQ(event.people[0].shiftId, "S1");
    EXPECT_EQ(event.people[0].role, "Steward");
    // Blank shift ID and role cells are stored as absent, not as empty strings.
    EXPECT_EQ(event.people[1].shiftId, std::nullopt);
    EXPECT_EQ(event.people[1].role, std::nullopt);
    EXPECT_EQ(event.people[1].needsName, false);
    EXPECT_EQ(state["event"]["id"], event.id);
    EXPECT_EQ(state["warning"],
        "Imported 2 staff or shift slots. 1 spreadsheet checks need attention; duplicate shifts and unnamed allocations were kept. Review suppliers, names and planned hours before sign-in.");

    ASSERT_EQ(store().data().audit.size(), 1u);
    const AuditEntry& entry = store().data().audit[0];
    EXPECT_EQ(entry.action, "importRoster");
    EXPECT_EQ(entry.eventId, event.id);
    // The detail lists ignored rows in ascending order, 4, 5, though they were given as 5, 4.
    EXPECT_EQ(entry.detail, "2 rows from Roster; duplicate-name rows preserved: 1; explicitly ignored spreadsheet rows: 4, 5");
    EXPECT_EQ(entry.actor, "Sam Carter");
    EXPECT_FALSE(entry.personId);

    // Saved: a fresh store reads the event back.
    open();
    // Reopening reads the saved file, so the import was written out.
    EXPECT_EQ(store().data().events.size(), 1u);
}

TEST_F(RosterImportTest, CleanImportCarriesNoWarningAndAddsANewEvent)
{
    // With the sheet name removed, the audit detail says "spreadsheet". Importing the same payload
    // twice adds a second event, and that event becomes current.
    Json payload = importPayload(withHeadings({ { "Ann Lee", "Crew Co" } }));
    payload["sheet"].erase("name");
    store().handle("importRoster", payload);
    Json state = store().handle("importRoster", payload).json();
    // An import with no issues sets no warning key at all.
    EXPECT_FALSE(state.contains("warning"));
    ASSERT_EQ(store().data().events.size(), 2u);
    EXPECT_EQ(store().data().currentEventId, store().data().events[1].id);
    // Without equipmentIds the event takes defaultEquipmentIDs.
    EXPECT_EQ(store().data().events[1].equipmentIds, defaultEquipmentIDs);
    EXPECT_EQ(store().data().audit[1].detail, "1 rows from spreadsheet; duplicate-name rows preserved: 0; explicitly ignored spreadsheet rows: ");
}

TEST_F(RosterImportTest, FailedSaveLeavesNoImportBehind)
{
    Json payload = importPayload(withHeadings({ { "Ann Lee", "Crew Co" } }));
    store().handle("importRoster", payload);
    // Creating a directory at the backup path makes the second import's save fail. The store must
    // still hold only the first event, its one audit entry and its current event.
    std::filesystem::create_directories(store().backupURL());
    EXPECT_THROW(store().handle("importRoster", payload), TaveroFailure);
    EXPECT_EQ(store().data().events.size(), 1u);
    EXPECT_EQ(store().data().audit.size(), 1u);
    EXPECT_EQ(store().data().currentEventId, store().data().events[0].id);
}

TEST_F(RosterImportTest, RefusesMoreThan20000StaffRecords)
{
    // 20,001 distinctly named rows, with no heading row and a default supplier, so no duplicate or
    // missing-supplier warnings arise.
    Rows rows;
    for (int index = 0; index < 20001; ++index)
        rows.push_back({ "Person " + std::to_string(index) });
    Json payload = importPayload(rows, { { "name", 0 } });
    payload["headerRow"] = -1;
    payload["defaultSupplier"] = "Crew";
    // Going over 20,000 staff is not a refusal. Analysis returns every person and records one
    // sheet-wide error, at row 0 and not ignorable, as the last issue and as firstError.
    auto analysis = analyse(payload);
    EXPECT_EQ(analysis.people.size(), 20001u);
    EXPECT_EQ(analysis.warningCount, 0);
    EXPECT_EQ(analysis.firstError, "Import up to 20,000 staff per event. Split this spreadsheet into smaller event lists.");
    EXPECT_EQ(analysis.errorCount, 1);
    EXPECT_EQ(analysis.issues.back(), (Json { { "row", 0 }, { "level", "error" }, { "message", *analysis.firstError }, { "canIgnore", false } }));
}

TEST_F(RosterImportTest, StaffCheckInCannotImport)
{
    Json payload = importPayload(withHeadings({ { "Ann Lee", "Crew Co" } }));
    // After an import the store enters staff mode, where both preview and import are refused.
    store().handle("importRoster", payload);
    store().handle("enterStaffMode", Json::object());
    EXPECT_THROW(store().handle("previewImport", payload), TaveroFailure);
    EXPECT_THROW(store().handle("importRoster", payload), TaveroFailure);
}

}
