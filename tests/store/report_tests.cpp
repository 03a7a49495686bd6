/*
 * These tests cover the attendance CSV that exportCSV builds for the current event. The
 * AttendanceReportTest fixture writes a data file whose current event E1 "Gala" holds the given
 * staff and removals, then opens the store. parseReport reads the CSV back field by field and
 * fails on any unquoted field, so every test also checks the quoting. The tests cover the heading
 * and column layout, status, hours and next-day values, the guard against formula text, sort
 * order, the exact supplier filter, and the refusals that leave the store untouched.
 */
#include "store_fixture.h"

using namespace tavero;
using namespace tavero::test;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

namespace {

// Every report must start with these bytes, and parseReport skips them before reading records.
const std::string byteOrderMark = "\xEF\xBB\xBF";

// Twenty columns when the default three equipment types are enabled. Indexes 7 to 9 hold
// equipment, so later column indexes shift when the enabled list changes, and the staff record id
// is always last.
const std::vector<std::string> defaultHeading = { "Event", "Name", "Supplier", "Status", "Clock in", "Clock out", "Hours worked",
    "Radio outstanding", "Headset outstanding", "Torch outstanding", "Shift ID", "Role", "Planned start", "Planned end",
    "Planned end next day", "Event date", "Roster record", "Removed at", "Removed by", "Staff record ID" };

// Reads the report back as a spreadsheet program would: quoted fields, doubled quotation marks,
// CR LF between records. Fails the test on anything the writer should never produce.
std::vector<std::vector<std::string>> parseReport(const std::string& csv)
{
    EXPECT_TRUE(csv.starts_with(byteOrderMark));
    EXPECT_TRUE(csv.ends_with("\r\n"));
    std::vector<std::vector<std::string>> rows;
    // Reading begins after the byte order mark, and the outer loop stops only when a record's CR
    // LF lands exactly on the end.
    std::size_t position = byteOrderMark.size();
    while (position < csv.size()) {
        std::vector<std::string> row;
        while (true) {
            if (csv[position] != '"') {
                ADD_FAILURE() << "unquoted field at " << position;
                return rows;
            }
            ++position;
            std::string field;
            while (true) {
                // Everything up to the next quote is literal, commas and line breaks included,
                // which is why the writer must quote every field.
                std::size_t quote = csv.find('"', position);
                if (quote == std::string::npos) {
                    ADD_FAILURE() << "unterminated field";
                    return rows;
                }
                field += csv.substr(position, quote - position);
                position = quote + 1;
                // Two quotes in a row stand for one literal quote, and scanning goes on inside the
                // same field.
                if (position < csv.size() && csv[position] == '"') {
                    field += '"';
                    ++position;
                    continue;
                }
                break;
            }
            row.push_back(field);
            // CR LF ends the record; it is checked before the comma, so a bare comma after the
            // last field counts as a fault.
            if (csv.compare(position, 2, "\r\n") == 0) {
                position += 2;
                break;
            }
            if (position >= csv.size() || csv[position] != ',') {
                ADD_FAILURE() << "no separator at " << position;
                return rows;
            }
            ++position;
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

// A removal at a fixed time by a fixed supervisor. Passing restoredAt also fills the other two
// restore fields, which turns it into a restored removal.
Json removalJson(const std::string& id, Json person, std::optional<std::string> restoredAt = std::nullopt)
{
    Json removal = { { "id", id }, { "person", std::move(person) }, { "removedAt", "2024-05-01T12:00:00Z" }, { "removedBy", "Sam Carter" },
        { "removedByUserId", supervisorUserID } };
    if (restoredAt) {
        removal["restoredAt"] = *restoredAt;
        removal["restoredBy"] = "Sam Carter";
        removal["restoredByUserId"] = supervisorUserID;
    }
    return removal;
}

}

class AttendanceReportTest : public StoreTest {
protected:
    // Opens a store whose current event "Gala" holds the given staff and removals.
    void openWithEvent(Json people, Json removals = Json(), Json extra = Json::object())
    {
        Json event = eventJson("E1", "Gala", std::move(people));
        // With no removals given, the event has no removedPeople key at all.
        if (!removals.is_null())
            event["removedPeople"] = std::move(removals);
        // Extra keys are merged last, so they can add or replace any event field.
        event.update(extra);
        Json root = dataFileJson();
        root["events"].push_back(std::move(event));
        // exportCSV needs a current event; RefusalsAndNoChange shows the refusal when it is unset.
        root["currentEventId"] = "E1";
        writeDataFile(root);
        open();
    }

    std::vector<std::vector<std::string>> exportedRows(std::optional<std::string> supplier = std::nullopt)
    {
        return parseReport(store().exportCSV(supplier).csv);
    }

    // The staff record IDs in report order.
    std::vector<std::string> exportedIDs(std::optional<std::string> supplier = std::nullopt)
    {
        std::vector<std::string> ids;
        auto rows = exportedRows(supplier);
        // Row 0 is the heading, and the staff record id is each row's last field.
        for (std::size_t index = 1; index < rows.size(); ++index)
            ids.push_back(rows[index].back());
        return ids;
    }
};

TEST_F(AttendanceReportTest, EmptyEventGivesByteOrderMarkAndHeadingOnly)
{
    openWithEvent(Json::array());
    AttendanceReport report = store().exportCSV();
    std::string heading;
    for (const std::string& name : defaultHeading)
        heading += (heading.empty() ? "\"" : ",\"") + name + "\"";
    EXPECT_EQ(report.csv, byteOrderMark + heading + "\r\n");
    EXPECT_EQ(report.eventName, "Gala");
    EXPECT_EQ(report.eventID, "E1");
    EXPECT_EQ(report.rosterRevision, "E1"); // no stored revision yet: the event's own id
    EXPECT_EQ(report.supplier, std::nullopt);
}

TEST_F(AttendanceReportTest, CarriesTheEventAndRevisionItWasBuiltFrom)
{
    Json people = Json::array({ personJson("P1", "Ann", "Crew Co") });
    openWithEvent(people, Json(), { { "rosterRevision", "REV-7" }, { "eventDate", "2024-05-01" } });
    // The supplier passed in is carried back on the report as well as used to filter.
    AttendanceReport report = store().exportCSV("Crew Co");
    EXPECT_EQ(report.eventName, "Gala");
    EXPECT_EQ(report.eventID, "E1");
    EXPECT_EQ(report.rosterRevision, "REV-7");
    EXPECT_EQ(report.supplier, "Crew Co");
}

TEST_F(AttendanceReportTest, WritesEveryColumnOfActiveAndRemovedRecords)
{
    Json ann = personJson("P1", "Ann", "Crew Co");
    // Ann is on site with radio issued, torch returned and headset never listed. The report shows
    // "Yes", "No", "No", and "No" for next day because 16:00 is after 08:00.
    ann.update({ { "clockIn", "2024-05-01T09:00:00Z" }, { "equipment", { { "radio", true }, { "torch", false } } }, { "shiftId", "S-1" },
        { "role", "Steward" }, { "plannedStart", "08:00" }, { "plannedEnd", "16:00" } });
    Json bob = personJson("P2", "Bob", "Crew Co");
    bob["equipment"] = { { "headset", true } };
    // Bob is an open removal, so his row reads "Removed" with the removal time and by. He never
    // clocked in, so his status is "Expected", and his next-day field is blank because he has no
    // planned times.
    openWithEvent(Json::array({ ann }), Json::array({ removalJson("R1", bob) }), { { "eventDate", "2024-05-01" } });

    auto rows = exportedRows();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_THAT(rows[0], ElementsAreArray(defaultHeading));
    EXPECT_THAT(rows[1],
        ElementsAre("Gala", "Ann", "Crew Co", "On site", "2024-05-01T09:00:00Z", "", "", "Yes", "No", "No", "S-1", "Steward", "08:00", "16:00",
            "No", "2024-05-01", "Active", "", "", "P1"));
    EXPECT_THAT(rows[2],
        ElementsAre("Gala", "Bob", "Crew Co", "Expected", "", "", "", "No", "Yes", "No", "", "", "", "", "", "2024-05-01", "Removed",
            "2024-05-01T12:00:00Z", "Sam Carter", "P2"));
}

TEST_F(AttendanceReportTest, EquipmentColumnsFollowTheEventsEnabledTypes)
{
    Json catalog = Json::array({ { { "id", "headset" }, { "name", "Headset" }, { "icon", "headset" } },
        { { "id", "kit-1" }, { "name", "Lanyard" }, { "icon", "tag" } }, { { "id", "kit-1" }, { "name", "Second Lanyard" }, { "icon", "tag" } } });
    Json ann = personJson("P1", "Ann");
    // torch is not chosen but is issued, so it is appended after the chosen types. kit-1 is false,
    // so its value is "No" and adds no extra column.
    ann["equipment"] = { { "torch", true }, { "kit-1", false } };
    Json root = dataFileJson();
    Json event = eventJson("E1", "Gala", Json::array({ ann }));
    event["equipmentIds"] = Json::array({ "kit-1", "headset", "kit-gone" });
    root["events"].push_back(event);
    root["currentEventId"] = "E1";
    root["equipmentCatalog"] = catalog;
    writeDataFile(root);
    open();

    auto rows = exportedRows();
    ASSERT_EQ(rows.size(), 2u);
    // The library's first entry names a type; a type the library lacks is named by its id, and an
    // item still issued stays listed after the chosen ones.
    std::vector<std::string> equipmentHeadings(rows[0].begin() + 7, rows[0].end() - 10);
    EXPECT_THAT(equipmentHeadings, ElementsAre("Lanyard outstanding", "Headset outstanding", "kit-gone outstanding", "torch outstanding"));
    std::vector<std::string> equipmentValues(rows[1].begin() + 7, rows[1].end() - 10);
    EXPECT_THAT(equipmentValues, ElementsAre("No", "No", "No", "Yes"));
    // Seven leading columns, four equipment columns and ten trailing columns.
    EXPECT_EQ(rows[0].size(), 7u + 4u + 10u);
    EXPECT_EQ(rows[1].size(), rows[0].size());
}

TEST_F(AttendanceReportTest, StatusHoursAndNextDay)
{
    struct Case {
        std::string description;
        Json fields;
        std::string status, hours, nextDay;
    };
    // Hours come from clock-out minus clock-in, written with two decimals: 8 h 15 min gives 8.25,
    // 40 min gives 0.67, and 22:00 to 06:00 across midnight gives 8.00. A missing or unreadable
    // clock-in leaves the field blank. Next day is "Yes" when planned end is at or before planned
    // start, and blank if either time is missing. A placeholder name gives "Name needed" unless
    // needsName is false, and a clock-in outranks it.
    const Case cases[] = {
        { "stood down after 8 h 15 min", { { "clockIn", "2024-05-01T09:00:00Z" }, { "clockOut", "2024-05-01T17:15:00Z" } }, "Stood down", "8.25", "" },
        { "signed in only", { { "clockIn", "2024-05-01T09:00:00Z" } }, "On site", "", "" },
        { "clock-out before clock-in", { { "clockIn", "2024-05-01T09:30:00Z" }, { "clockOut", "2024-05-01T09:00:00Z" } }, "Stood down", "'-0.50", "" }, // the guard treats the minus sign like any other
        { "rounded to two decimals", { { "clockIn", "2024-05-01T09:00:00Z" }, { "clockOut", "2024-05-01T09:40:00Z" } }, "Stood down", "0.67", "" },
        { "across midnight", { { "clockIn", "2024-05-01T22:00:00Z" }, { "clockOut", "2024-05-02T06:00:00Z" } }, "Stood down", "8.00", "" },
        { "stood down without clock-in", { { "clockOut", "2024-05-01T17:00:00Z" } }, "Stood down", "", "" },
        { "unreadable clock-in", { { "clockIn", "yesterday" }, { "clockOut", "2024-05-01T17:00:00Z" } }, "Stood down", "", "" },
        { "unnamed slot", { { "name", " TBC " } }, "Name needed", "", "" },
        { "unnamed slot named false", { { "name", "TBC" }, { "needsName", false } }, "Expected", "", "" },
        { "needs a name by flag", { { "needsName", true } }, "Name needed", "", "" },
        { "signed-in slot", { { "name", "TBC" }, { "clockIn", "2024-05-01T09:00:00Z" } }, "On site", "", "" },
        { "overnight shift", { { "plannedStart", "22:00" }, { "plannedEnd", "06:00" } }, "Expected", "", "Yes" },
        { "day shift", { { "plannedStart", "09:00" }, { "plannedEnd", "17:00" } }, "Expected", "", "No" },
        { "equal planned times", { { "plannedStart", "09:00" }, { "plannedEnd", "09:00" } }, "Expected", "", "Yes" },
        { "no planned end", { { "plannedStart", "09:00" } }, "Expected", "", "" },
        { "no planned start", { { "plannedEnd", "17:00" } }, "Expected", "", "" },
    };
    Json people = Json::array();
    for (std::size_t index = 0; index < std::size(cases); ++index) {
        Json person = personJson("P" + std::to_string(index), "Person", "Crew " + std::to_string(index));
        person.update(cases[index].fields);
        people.push_back(person);
    }
    openWithEvent(people);

    auto rows = exportedRows();
    ASSERT_EQ(rows.size(), std::size(cases) + 1);
    for (std::size_t index = 0; index < std::size(cases); ++index) {
        const Case& testCase = cases[index];
        SCOPED_TRACE(testCase.description);
        // Suppliers "Crew 0" to "Crew 15" sort numerically, so line i + 1 is case i.
        const auto& row = rows[index + 1];
        // Confirms that the row lines up with the case before any of its values are compared.
        ASSERT_EQ(row.back(), "P" + std::to_string(index));
        EXPECT_EQ(row[3], testCase.status);
        EXPECT_EQ(row[6], testCase.hours);
        EXPECT_EQ(row[14], testCase.nextDay);
    }
}

TEST_F(AttendanceReportTest, GuardsFormulasAndQuotesEveryField)
{
    struct Case {
        std::string name;
        std::string field; // as written in the file
    };
    // A leading =, +, - or @, even after spaces, a non-breaking space or a line break, gets an
    // apostrophe. So does a leading tab or a lone carriage return. A line break followed by a
    // letter, or a sign that is not first, is left alone. Quotes are doubled.
    const Case cases[] = {
        { "Ann", "\"Ann\"" },
        { "=SUM(A1:A9)", "\"'=SUM(A1:A9)\"" },
        { "+44 7700", "\"'+44 7700\"" },
        { "-1", "\"'-1\"" },
        { "@handle", "\"'@handle\"" },
        { "   =cmd", "\"'   =cmd\"" },
        { "\u00A0@x", "\"'\u00A0@x\"" },
        { "\n=x", "\"'\n=x\"" },
        { "\r\n=x", "\"'\r\n=x\"" },
        { "\tTab", "\"'\tTab\"" },
        { "\rReturn", "\"'\rReturn\"" },
        { "\r\nLine", "\"\r\nLine\"" },
        { "\nLine", "\"\nLine\"" },
        { "Ann-Marie", "\"Ann-Marie\"" },
        { "Say \"hi\"", "\"Say \"\"hi\"\"\"" },
        { "=\"x\"", "\"'=\"\"x\"\"\"" },
        { "Smith, Jo", "\"Smith, Jo\"" },
        { "", "\"\"" },
    };
    Json people = Json::array();
    for (std::size_t index = 0; index < std::size(cases); ++index)
        people.push_back(personJson("P" + std::to_string(index), cases[index].name));
    openWithEvent(people);

    std::string csv = store().exportCSV().csv;
    for (std::size_t index = 0; index < std::size(cases); ++index) {
        SCOPED_TRACE(cases[index].name);
        // The match includes the preceding CR LF and the neighbouring Gala and Crew Co fields, so
        // the expected text must start a record and sit in the Name column.
        EXPECT_NE(csv.find("\r\n\"Gala\"," + cases[index].field + ",\"Crew Co\","), std::string::npos);
    }
    auto rows = parseReport(csv);
    ASSERT_EQ(rows.size(), std::size(cases) + 1);
    // Commas and line breaks inside fields must not split a row.
    for (const auto& row : rows)
        EXPECT_EQ(row.size(), defaultHeading.size());
}

TEST_F(AttendanceReportTest, GuardAppliesToEveryColumn)
{
    Json person = personJson("=P1", "Ann", "-Crew");
    person.update({ { "role", "+Lead" }, { "shiftId", "@1" } });
    Json root = dataFileJson();
    Json event = eventJson("E1", "=Gala", Json::array({ person }));
    event["equipmentIds"] = Json::array({ "radio" });
    root["events"].push_back(event);
    root["currentEventId"] = "E1";
    root["equipmentCatalog"] = Json::array({ { { "id", "radio" }, { "name", "=Radio" }, { "icon", "radio" } } });
    writeDataFile(root);
    open();

    auto rows = exportedRows();
    ASSERT_EQ(rows.size(), 2u);
    // The guard is applied to the whole heading text, so the catalogue name's sign puts the
    // apostrophe before " outstanding" is even reached.
    EXPECT_EQ(rows[0][7], "'=Radio outstanding");
    EXPECT_EQ(rows[1][0], "'=Gala");
    EXPECT_EQ(rows[1][2], "'-Crew");
    // Only radio is enabled, so shift id and role sit at 8 and 9 rather than 10 and 11.
    EXPECT_EQ(rows[1][8], "'@1");
    EXPECT_EQ(rows[1][9], "'+Lead");
    EXPECT_EQ(rows[1].back(), "'=P1");
}

TEST_F(AttendanceReportTest, SortsBySupplierThenNameLikeAFileBrowser)
{
    // Suppliers compare without regard to case and with numbers taken by value, so Crew 2 comes
    // before Crew 10, then crew a, then Crew B. Within Crew 2, names sort the same way: ANN and
    // ann, then worker 9, then Worker 10.
    Json people = Json::array({
        personJson("crew10", "Zed", "Crew 10"),
        personJson("crewB", "Amy", "Crew B"),
        personJson("crew2-name10", "Worker 10", "Crew 2"),
        personJson("crewa", "Amy", "crew a"),
        personJson("crew2-name9", "worker 9", "Crew 2"),
        personJson("crew2-upper", "ANN", "Crew 2"),
        personJson("crew2-lower", "ann", "crew 2"), // equal to the one above: stored order kept
    });
    openWithEvent(people);
    EXPECT_THAT(exportedIDs(), ElementsAre("crew2-upper", "crew2-lower", "crew2-name9", "crew2-name10", "crew10", "crewa", "crewB"));
}

TEST_F(AttendanceReportTest, EntriesThatCompareEqualKeepTheirStoredOrder)
{
    // Enough entries that an unstable sort would visibly reorder them.
    const std::string spellings[] = { "ann", "Ann", "ANN" };
    Json people = Json::array();
    std::vector<std::string> expected;
    // Suppliers and names differ only by case, so all sixty entries compare equal, and only a
    // stable sort returns them in stored order.
    for (int index = 0; index < 60; ++index) {
        std::string id = "P" + std::to_string(index);
        people.push_back(personJson(id, spellings[index % 3], index % 2 ? "Crew" : "CREW"));
        expected.push_back(id);
    }
    openWithEvent(people);
    EXPECT_EQ(exportedIDs(), expected);
}

TEST_F(AttendanceReportTest, OpenRemovalsSortAmongStaffAndRestoredOnesAreLeftOut)
{
    Json people = Json::array({
        personJson("active-zoe", "Zoe", "Crew Co"),
        personJson("active-ann", "ann", "Crew Co"),
        personJson("restored", "Mia", "Crew Co"),
    });
    Json removals = Json::array({
        removalJson("R1", personJson("removed-ann", "Ann", "Crew Co")),
        removalJson("R2", personJson("removed-bea", "Bea", "Crew Co")),
        removalJson("R3", personJson("restored", "Mia", "Crew Co"), "2024-05-01T13:00:00Z"),
        removalJson("R4", personJson("removed-aaron", "Aaron", "A Team")),
    });
    // R4's supplier "A Team" sorts ahead of every other entry. R3 is restored, so it is left out,
    // while the active record with the same id stays.
    openWithEvent(people, removals);

    auto rows = exportedRows();
    std::vector<std::string> ids;
    std::vector<std::string> records;
    for (std::size_t index = 1; index < rows.size(); ++index) {
        ids.push_back(rows[index].back());
        // Column 16 is the roster record, either Active or Removed.
        records.push_back(rows[index][16]);
    }
    // An active record and a removal that compare equal keep the active one first.
    EXPECT_THAT(ids, ElementsAre("removed-aaron", "active-ann", "removed-ann", "removed-bea", "restored", "active-zoe"));
    EXPECT_THAT(records, ElementsAre("Removed", "Active", "Removed", "Removed", "Active", "Active"));
}

TEST_F(AttendanceReportTest, SupplierFilterMatchesExactly)
{
    const std::string longSupplier(161, 'x');
    const std::string longestSupplier(160, 'y');
    Json people = Json::array({
        personJson("P1", "Ann", "Crew Co"),
        personJson("P2", "Bob", "Other Co"),
        personJson("P3", "Cat", longSupplier),
        personJson("P4", "Dan", longestSupplier),
    });
    Json removals = Json::array({
        removalJson("R1", personJson("P5", "Eve", "Crew Co")),
        removalJson("R2", personJson("P6", "Fay", "Gone Co")),
        removalJson("R3", personJson("P7", "Gus", "Restored Co"), "2024-05-01T13:00:00Z"),
    });
    openWithEvent(people, removals);

    const std::string refused = "That supplier is not on this event. Reopen Export and choose a supplier from the list.";
    struct Case {
        std::optional<std::string> supplier;
        std::vector<std::string> ids; // empty when refused
    };
    // The filter matches exactly, so it is sensitive to case and to surrounding spaces. A supplier
    // counts if it appears on active staff or on an open removal, but not if it appears only on a
    // restored one. The empty string is refused, and so is a 161-character supplier even though it
    // is on the event, while one of 160 characters is accepted.
    const std::vector<Case> cases = {
        { std::nullopt, { "P1", "P5", "P6", "P2", "P3", "P4" } },
        { "Crew Co", { "P1", "P5" } },
        { "Gone Co", { "P6" } }, // an open removal's supplier counts
        { longestSupplier, { "P4" } },
        { "crew co", {} },
        { "Crew Co ", {} },
        { " Crew Co", {} },
        { "", {} },
        { "Restored Co", {} }, // only in a restored removal
        { "Nobody", {} },
        { longSupplier, {} }, // on the event, but longer than any supplier the page may send
    };
    for (const Case& testCase : cases) {
        // Trims the trace label so the long suppliers stay readable.
        SCOPED_TRACE(testCase.supplier.value_or("(all)").substr(0, 20));
        if (testCase.ids.empty()) {
            EXPECT_EQ(thrownMessage<TaveroFailure>([&] { store().exportCSV(testCase.supplier); }), refused);
            continue;
        }
        auto ids = exportedIDs(testCase.supplier);
        // Both lists are sorted, since this test checks only which records appear, not their
        // order.
        std::sort(ids.begin(), ids.end());
        auto expected = testCase.ids;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(ids, expected);
    }
}

TEST_F(AttendanceReportTest, RefusalsAndNoChange)
{
    Json root = dataFileJson();
    root["events"].push_back(eventJson("E1", "Gala", Json::array({ personJson("P1", "Ann") })));
    writeDataFile(root);
    open();
    // The event exists, but without currentEventId the export is refused.
    EXPECT_EQ(thrownMessage<TaveroFailure>([&] { store().exportCSV(); }), "Choose or import an event first.");

    root["currentEventId"] = "E1";
    writeDataFile(root);
    std::string bytes = readTestFile(storeDirectory() / "Tavero-data.json");
    open();
    StoreData before = store().data();
    // A successful export throws nothing, leaves the data unchanged, leaves the file's bytes as
    // they were and creates no backup file.
    EXPECT_EQ(thrownMessage<TaveroFailure>([&] { store().exportCSV(); }), "");
    EXPECT_EQ(store().data(), before);
    EXPECT_EQ(readTestFile(storeDirectory() / "Tavero-data.json"), bytes);
    EXPECT_FALSE(std::filesystem::exists(storeDirectory() / "Tavero-data.json.bak"));

    store().handle("enterStaffMode", Json::object());
    // Staff mode refuses the export, and so does being logged out, with the same message.
    EXPECT_EQ(thrownMessage<TaveroFailure>([&] { store().exportCSV(); }), "Sign in to use this action.");
    store().handle("logout", Json::object());
    EXPECT_EQ(thrownMessage<TaveroFailure>([&] { store().exportCSV(); }), "Sign in to use this action.");
}
