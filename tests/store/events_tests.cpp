/*
 * Tests the store actions that create, select, rename and reset events and manage the equipment
 * library, plus the static validators for event dates, names and selected equipment. EventsTest
 * dispatches actions by name and returns either the resulting JSON state or, through failure, the
 * message of the thrown TaveroFailure. Results are checked against StoreData in memory and the
 * data file decoded from disk. Refusal tests snapshot data and file first and expect both
 * unchanged. breakSaving turns later saves into failures, so tests can prove either that a path
 * wrote nothing or that a failed save rolled memory back.
 */
#include "store/store.h"

#include "base/uuid.h"
#include "store_fixture.h"

#include <gmock/gmock.h>

using namespace tavero;
using namespace tavero::test;
using ::testing::StartsWith;

namespace {

// With its defaults, this is one staff row that createEvent accepts.
Json staffRow(const std::string& name = "Ann Lee", const std::string& supplier = "Crew Co")
{
    return Json { { "name", name }, { "supplier", supplier } };
}

// A valid createEvent payload with only a name and people, no date and no equipment. Each refusal
// case therefore edits just the field it tests.
Json createPayload(Json people = Json::array({ staffRow() }))
{
    Json payload = { { "name", "Harbour Gala" }, { "people", std::move(people) } };
    return payload;
}

// Builds a library of size entries with distinct ids kit-0, kit-1 and so on. The 50-type limit can
// then be reached through the data file instead of through many addEquipment calls.
Json libraryJson(std::size_t size)
{
    Json library = Json::array();
    for (std::size_t index = 0; index < size; ++index)
        library.push_back({ { "id", "kit-" + std::to_string(index) }, { "name", "Item " + std::to_string(index) }, { "icon", "equipment" } });
    return library;
}

// Replaces the person's whole equipment map with the given one.
Json withEquipment(Json person, Json equipment)
{
    person["equipment"] = std::move(equipment);
    return person;
}

// The store saves under this name in storeDirectory(). breakSaving blocks the same name with
// ".bak" appended.
const std::string dataFileName = "Tavero-data.json";

}

class EventsTest : public StoreTest {
protected:
    Json handle(const std::string& action, const Json& payload) { return store().handle(action, payload).json(); }
    // Returns the message of the TaveroFailure the action throws. The tests compare it with an
    // empty string to assert that an action went through.
    std::string failure(const std::string& action, const Json& payload)
    {
        return thrownMessage<TaveroFailure>([&] { store().handle(action, payload); });
    }
    bool dataFileExists() const { return std::filesystem::exists(storeDirectory() / dataFileName); }
    // Decodes the file on disk so tests can compare what was saved with what is in memory.
    StoreData savedData() const { return decodeStoreDataFile(readTestFile(storeDirectory() / dataFileName)); }

    // Two saved events, the second current; its two staff hold a radio, a removed one a torch.
    void writeTwoEvents()
    {
        Json root = dataFileJson();
        // P1 and P2 hold a radio; P1's headset is returned and P3 has no map at all. This makes "2
        // staff" the radio count in SetEventEquipmentRefusals.
        Json held = Json::array({ withEquipment(personJson("P1", "Ann"), { { "radio", true }, { "headset", false } }),
            withEquipment(personJson("P2", "Bob"), { { "radio", true } }), personJson("P3", "Cat") });
        Json second = eventJson("E2", "Second", held);
        // P9 is in removedPeople and still holds a torch.
        // SwitchingOffWaitsForReturnsButIgnoresRemovedStaff relies on that torch not counting.
        second["removedPeople"] = Json::array({ { { "id", "R1" }, { "person", withEquipment(personJson("P9", "Zed"), { { "torch", true } }) },
            { "removedAt", "2024-05-01T08:00:00Z" }, { "removedBy", "Sam Carter" }, { "removedByUserId", supervisorUserID } } });
        root["events"] = Json::array({ eventJson("E1", "First"), second });
        // E2 is current, so actions without an eventId act on E2.
        root["currentEventId"] = "E2";
        writeDataFile(root);
    }

    // After a first save, a folder at the backup path makes every later save fail.
    void breakSaving() { std::filesystem::create_directory(storeDirectory() / "Tavero-data.json.bak"); }
};

TEST_F(EventsTest, CreateEventBuildsTheEventItsStaffAndTheAuditEntry)
{
    open();
    // Values carry padding and unknown keys. The second row gives blank or null forms of every
    // optional field, so the test covers both trimming and the mapping of empty values to unset.
    Json payload = {
        { "name", "  Harbour Gala \n" },
        { "eventDate", " 2024-02-29 " },
        { "equipmentIds", Json::array({ "torch", "radio" }) },
        { "ignored", true },
        { "people", Json::array({
                        { { "name", " Ann Lee " }, { "supplier", " Crew Co " }, { "role", " Steward " }, { "shiftId", "S-1" },
                            { "plannedStart", "00:00" }, { "plannedEnd", "23:59" }, { "extra", 5 } },
                        { { "name", "Bob Ray" }, { "supplier", "Guard Ltd" }, { "role", "  " }, { "shiftId", nullptr }, { "plannedStart", "" }, { "plannedEnd", nullptr } },
                    }) },
    };
    Json state = handle("createEvent", payload);

    ASSERT_EQ(store().data().events.size(), 1u);
    const Event& event = store().data().events[0];
    EXPECT_TRUE(isUUIDText(event.id));
    EXPECT_EQ(event.id, UUID::parse(event.id)->text()); // upper case
    EXPECT_EQ(event.name, "Harbour Gala");
    // Timestamps come from the fixture clock, with no fraction of a second.
    EXPECT_EQ(event.createdAt, "2024-05-01T09:30:00Z");
    EXPECT_FALSE(event.isDemo);
    EXPECT_EQ(event.eventDate, "2024-02-29");
    // Given torch then radio, the event stores radio then torch, which is library order, not
    // payload order.
    EXPECT_EQ(event.equipmentIds, (std::vector<std::string> { "radio", "torch" }));
    EXPECT_FALSE(event.rosterRevision);
    EXPECT_FALSE(event.removedPeople);
    EXPECT_EQ(store().data().currentEventId, event.id);

    ASSERT_EQ(event.people.size(), 2u);
    const Person& ann = event.people[0];
    EXPECT_TRUE(isUUIDText(ann.id));
    EXPECT_EQ(ann.name, "Ann Lee");
    EXPECT_EQ(ann.supplier, "Crew Co");
    EXPECT_EQ(ann.role, "Steward");
    EXPECT_EQ(ann.shiftId, "S-1");
    EXPECT_EQ(ann.plannedStart, "00:00");
    EXPECT_EQ(ann.plannedEnd, "23:59");
    EXPECT_FALSE(ann.clockIn);
    EXPECT_FALSE(ann.clockOut);
    // The map covers all three default types, including headset, which was not selected for the
    // event. Every entry starts as not issued.
    EXPECT_EQ(ann.equipment, (std::map<std::string, bool> { { "headset", false }, { "radio", false }, { "torch", false } }));
    // needsName is stored as an explicit false, not left unset.
    EXPECT_EQ(ann.needsName, false);
    const Person& bob = event.people[1];
    // A blank role, a null shiftId, an empty plannedStart and a null plannedEnd all end up unset.
    EXPECT_FALSE(bob.role);
    EXPECT_FALSE(bob.shiftId);
    EXPECT_FALSE(bob.plannedStart);
    EXPECT_FALSE(bob.plannedEnd);
    EXPECT_NE(ann.id, bob.id);

    ASSERT_EQ(store().data().audit.size(), 1u);
    const AuditEntry& entry = store().data().audit[0];
    EXPECT_TRUE(isUUIDText(entry.id));
    EXPECT_EQ(entry.at, "2024-05-01T09:30:00Z");
    EXPECT_EQ(entry.action, "createEvent");
    EXPECT_EQ(entry.eventId, event.id);
    // The detail is the trimmed event name followed by the staff count.
    EXPECT_EQ(entry.detail, "Harbour Gala; 2 staff entered manually");
    EXPECT_EQ(entry.actor, "Sam Carter");
    EXPECT_EQ(entry.actorUserId, supervisorUserID);
    EXPECT_FALSE(entry.personId);
    EXPECT_FALSE(entry.personBefore);

    EXPECT_EQ(savedData(), store().data());
    EXPECT_EQ(state["currentEventId"], event.id);
    EXPECT_EQ(state["event"]["people"].size(), 2u);
}

TEST_F(EventsTest, CreateEventOptionalFieldsTable)
{
    struct Case {
        const char* description;
        Json payload;
        std::optional<std::string> eventDate;
        std::vector<std::string> equipmentIds;
        std::size_t staff;
        std::string detail;
    };
    // The selection stored when the payload has no equipmentIds key.
    const std::vector<std::string> defaults { "radio", "headset", "torch" };
    // With no people key at all the event is created with 0 staff, whereas an empty people array
    // is refused in the next test.
    Json noPeople = { { "name", "Empty" } };
    Json nullDate = createPayload();
    nullDate["eventDate"] = nullptr;
    Json blankDate = createPayload();
    blankDate["eventDate"] = " \t ";
    Json noEquipment = createPayload();
    noEquipment["equipmentIds"] = Json::array();
    // Ten x's plus 290 pairs of e and a combining accent. That is 590 code points and 880 UTF-8
    // bytes, but 300 user-perceived characters, exactly the staff name limit, so the name is
    // accepted.
    Json combiningName = createPayload(Json::array({ staffRow(std::string(10, 'x') + [] {
        std::string accents;
        for (int index = 0; index < 290; ++index)
            accents += "e\u0301";
        return accents;
    }()) }));
    const Case cases[] = {
        { "no people key", noPeople, std::nullopt, defaults, 0, "Empty; 0 staff entered manually" },
        { "null date", nullDate, std::nullopt, defaults, 1, "Harbour Gala; 1 staff entered manually" },
        { "blank date", blankDate, std::nullopt, defaults, 1, "Harbour Gala; 1 staff entered manually" },
        { "no equipment", noEquipment, std::nullopt, {}, 1, "Harbour Gala; 1 staff entered manually" },
        { "300 user-perceived characters", combiningName, std::nullopt, defaults, 1, "Harbour Gala; 1 staff entered manually" },
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.description);
        // Each case starts from an empty folder, so events[0] is always the event just created.
        std::filesystem::remove_all(storeDirectory());
        open();
        handle("createEvent", testCase.payload);
        ASSERT_EQ(store().data().events.size(), 1u);
        const Event& event = store().data().events[0];
        EXPECT_EQ(event.eventDate, testCase.eventDate);
        EXPECT_EQ(event.equipmentIds, testCase.equipmentIds);
        EXPECT_EQ(event.people.size(), testCase.staff);
        EXPECT_EQ(store().data().audit.back().detail, testCase.detail);
        EXPECT_EQ(savedData(), store().data());
    }
}

TEST_F(EventsTest, CreateEventRefusalsChangeNothing)
{
    struct Case {
        const char* description;
        std::function<void(Json&)> edit;
        std::string message;
    };
    // Returns a reference so the edit changes the payload in place.
    auto row = [](Json& payload, std::size_t index) -> Json& { return payload["people"][index]; };
    // One message covers every people value that is not an array of 1 to 20,000 objects. That
    // includes an empty array, null, an object and an array holding a text row.
    const std::string tooManyStaff = "Add between 1 and 20,000 staff before creating this event.";
    const std::string library = "Choose equipment from the equipment library.";
    // Pairs such as "name checked before date" pin the order of checks: event name, date,
    // equipment, the shape of the whole people array, then each row in turn. Within a row, the
    // name comes before the supplier. A length over the limit is reported before the format, so
    // "09:000" has six characters and gets the length message rather than the HH:mm one.
    const Case cases[] = {
        { "no name", [](Json& payload) { payload.erase("name"); }, "Enter a name for the event." },
        { "blank name", [](Json& payload) { payload["name"] = " \n "; }, "Enter a name for the event." },
        { "name not text", [](Json& payload) { payload["name"] = 7; }, "Enter a name for the event." },
        { "name of 161", [](Json& payload) { payload["name"] = std::string(161, 'n'); }, "Keep the event name to 160 characters or fewer." },
        { "name checked before date", [](Json& payload) { payload.erase("name"); payload["eventDate"] = 5; }, "Enter a name for the event." },
        { "date a number", [](Json& payload) { payload["eventDate"] = 20240229; }, "Choose a valid event date." },
        { "date an array", [](Json& payload) { payload["eventDate"] = Json::array(); }, "Choose a valid event date." },
        { "29 February of a common year", [](Json& payload) { payload["eventDate"] = "2025-02-29"; }, "Choose a valid event date." },
        { "date checked before equipment", [](Json& payload) { payload["eventDate"] = "x"; payload["equipmentIds"] = nullptr; }, "Choose a valid event date." },
        { "equipment null", [](Json& payload) { payload["equipmentIds"] = nullptr; }, library },
        { "equipment not an array", [](Json& payload) { payload["equipmentIds"] = "radio"; }, library },
        { "equipment repeated", [](Json& payload) { payload["equipmentIds"] = Json::array({ "radio", "radio" }); }, library },
        { "equipment unknown", [](Json& payload) { payload["equipmentIds"] = Json::array({ "radio", "kit-unknown" }); }, library },
        { "equipment id not text", [](Json& payload) { payload["equipmentIds"] = Json::array({ 1 }); }, library },
        { "equipment in another case", [](Json& payload) { payload["equipmentIds"] = Json::array({ "Radio" }); }, library },
        { "equipment checked before staff", [](Json& payload) { payload["equipmentIds"] = nullptr; payload["people"] = Json::array(); }, library },
        { "people empty", [](Json& payload) { payload["people"] = Json::array(); }, tooManyStaff },
        { "people null", [](Json& payload) { payload["people"] = nullptr; }, tooManyStaff },
        { "people an object", [](Json& payload) { payload["people"] = staffRow(); }, tooManyStaff },
        { "a row that is text", [](Json& payload) { payload["people"].push_back("Bob Ray"); }, tooManyStaff },
        { "a bad row after a text row", [](Json& payload) { payload["people"] = Json::array({ { { "name", 5 } }, "x" }); }, tooManyStaff },
        { "20,001 rows", [](Json& payload) { payload["people"] = Json::array(); for (int index = 0; index < 20001; ++index) payload["people"].push_back(staffRow()); }, tooManyStaff },
        { "name a number", [&](Json& payload) { row(payload, 0)["name"] = 12; }, "Staff row 1: enter a valid staff name." },
        { "name missing", [&](Json& payload) { row(payload, 0).erase("name"); }, "Staff row 1: enter a staff name." },
        { "name null", [&](Json& payload) { row(payload, 0)["name"] = nullptr; }, "Staff row 1: enter a staff name." },
        { "name of 301", [&](Json& payload) { row(payload, 0)["name"] = std::string(301, 'a'); }, "Staff row 1: keep the staff name to 300 characters or fewer." },
        { "placeholder name", [&](Json& payload) { payload["people"].push_back(staffRow("to be confirmed")); }, "Staff row 2: enter the staff member's name rather than a placeholder." },
        { "placeholder in capitals", [&](Json& payload) { row(payload, 0)["name"] = "  TBC "; }, "Staff row 1: enter the staff member's name rather than a placeholder." },
        { "supplier missing", [&](Json& payload) { row(payload, 0).erase("supplier"); }, "Staff row 1: enter a supplier." },
        { "supplier blank", [&](Json& payload) { row(payload, 0)["supplier"] = "\t"; }, "Staff row 1: enter a supplier." },
        { "supplier a boolean", [&](Json& payload) { row(payload, 0)["supplier"] = true; }, "Staff row 1: enter a valid supplier." },
        { "supplier of 161", [&](Json& payload) { row(payload, 0)["supplier"] = std::string(161, 's'); }, "Staff row 1: keep the supplier to 160 characters or fewer." },
        { "role of 161", [&](Json& payload) { row(payload, 0)["role"] = std::string(161, 'r'); }, "Staff row 1: keep the role to 160 characters or fewer." },
        { "role an object", [&](Json& payload) { row(payload, 0)["role"] = Json::object(); }, "Staff row 1: enter a valid role." },
        { "shift ID of 101", [&](Json& payload) { row(payload, 0)["shiftId"] = std::string(101, '1'); }, "Staff row 1: keep the shift ID to 100 characters or fewer." },
        { "shift ID a number", [&](Json& payload) { row(payload, 0)["shiftId"] = 4; }, "Staff row 1: enter a valid shift ID." },
        { "start 24:00", [&](Json& payload) { row(payload, 0)["plannedStart"] = "24:00"; }, "Staff row 1, planned start: use HH:mm, such as 09:00, or leave it blank." },
        { "start 9:00", [&](Json& payload) { row(payload, 0)["plannedStart"] = "9:00"; }, "Staff row 1, planned start: use HH:mm, such as 09:00, or leave it blank." },
        { "start 09.00", [&](Json& payload) { row(payload, 0)["plannedStart"] = "09.00"; }, "Staff row 1, planned start: use HH:mm, such as 09:00, or leave it blank." },
        { "start with full-width digits", [&](Json& payload) { row(payload, 0)["plannedStart"] = "０９:００"; }, "Staff row 1, planned start: use HH:mm, such as 09:00, or leave it blank." },
        { "start 09:000 is too long", [&](Json& payload) { row(payload, 0)["plannedStart"] = "09:000"; }, "Staff row 1: keep the planned start to 5 characters or fewer." },
        { "start a number", [&](Json& payload) { row(payload, 0)["plannedStart"] = 900; }, "Staff row 1: enter a valid planned start." },
        { "end 12:60", [&](Json& payload) { row(payload, 0)["plannedEnd"] = "12:60"; }, "Staff row 1, planned end: use HH:mm, such as 09:00, or leave it blank." },
        { "end too long", [&](Json& payload) { row(payload, 0)["plannedEnd"] = "17:00 h"; }, "Staff row 1: keep the planned end to 5 characters or fewer." },
        { "first fault of a row wins", [&](Json& payload) { row(payload, 0)["name"] = "TBA"; row(payload, 0).erase("supplier"); }, "Staff row 1: enter the staff member's name rather than a placeholder." },
        { "first faulty row wins", [&](Json& payload) { row(payload, 0)["plannedEnd"] = "25:00"; payload["people"].push_back(staffRow("", "")); }, "Staff row 1, planned end: use HH:mm, such as 09:00, or leave it blank." },
    };
    // Starts from a written file so the test can later check it byte for byte.
    writeDataFile(dataFileJson());
    open();
    std::string fileBefore = readTestFile(storeDirectory() / dataFileName);
    StoreData before = store().data();
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.description);
        Json payload = createPayload();
        testCase.edit(payload);
        EXPECT_EQ(failure("createEvent", payload), testCase.message);
        EXPECT_EQ(store().data(), before);
    }
    EXPECT_EQ(readTestFile(storeDirectory() / dataFileName), fileBefore);
    // Not even a backup file appears, so no refusal reached any writing.
    EXPECT_FALSE(std::filesystem::exists(storeDirectory() / "Tavero-data.json.bak"));
}

TEST_F(EventsTest, CreateEventAcceptsTwentyThousandStaff)
{
    open();
    Json people = Json::array();
    for (int index = 0; index < 20000; ++index)
        people.push_back(staffRow("Person " + std::to_string(index)));
    handle("createEvent", createPayload(std::move(people)));
    ASSERT_EQ(store().data().events.size(), 1u);
    EXPECT_EQ(store().data().events[0].people.size(), 20000u);
    EXPECT_EQ(store().data().events[0].people.back().name, "Person 19999");
    // The detail shows the count as a plain number, without the comma used in the refusal message.
    EXPECT_EQ(store().data().audit.back().detail, "Harbour Gala; 20000 staff entered manually");
}

TEST_F(EventsTest, NewEventsAreAppendedAndBecomeCurrent)
{
    writeTwoEvents();
    open();
    Json state = handle("createEvent", createPayload());
    ASSERT_EQ(store().data().events.size(), 3u);
    // Existing events keep their places, and the new one lands after them at index 2.
    EXPECT_EQ(store().data().events[0].id, "E1");
    EXPECT_EQ(store().data().currentEventId, store().data().events[2].id);
    // The state lists the newest event first.
    EXPECT_EQ(state["events"][0]["id"], store().data().events[2].id);
}

TEST(EventValidators, EventDateTable)
{
    struct Case {
        Json value; // discarded when missing
        bool missing;
        std::string outcome; // the date, "(none)" or "refused"
    };
    // Leap years follow the Gregorian rules: 2000 is divisible by 400 and has 29 February, while
    // 1900 and 1500 are divisible by 100 only and do not. Year 0000 is refused and 0001 is
    // accepted. Only four-digit years and two-digit months and days in ASCII are accepted, with
    // surrounding whitespace trimmed. The createEvent table expects a number or array date to be
    // refused, yet here non-text values give no date.
    const Case cases[] = {
        { "2024-02-29", false, "2024-02-29" },
        { "2025-02-29", false, "refused" },
        { "2000-02-29", false, "2000-02-29" },
        { "1900-02-29", false, "refused" },
        { "2025-02-28", false, "2025-02-28" },
        { "2025-02-30", false, "refused" },
        { "2025-04-30", false, "2025-04-30" },
        { "2025-04-31", false, "refused" },
        { "2025-12-31", false, "2025-12-31" },
        { "2025-13-01", false, "refused" },
        { "2025-00-10", false, "refused" },
        { "2025-01-00", false, "refused" },
        { "0000-01-01", false, "refused" },
        { "0001-01-01", false, "0001-01-01" },
        { "1500-02-29", false, "refused" }, // the Gregorian rules throughout, also before 1582
        { "1582-10-10", false, "1582-10-10" },
        { "2025-2-3", false, "refused" },
        { "25-02-03", false, "refused" },
        { "2025/02/03", false, "refused" },
        { "12025-02-03", false, "refused" },
        { "2025-02-03T00:00", false, "refused" },
        { "+025-02-03", false, "refused" },
        { "２０２５-０２-０３", false, "refused" },
        { "03-02-2025", false, "refused" },
        { " 2025-12-31\n", false, "2025-12-31" },
        { "", false, "(none)" },
        { " \t\n", false, "(none)" },
        { nullptr, false, "(none)" },
        { 20250203, false, "(none)" },
        { Json::array({ "2025-02-03" }), false, "(none)" },
        { nullptr, true, "(none)" },
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.value.dump());
        std::string outcome;
        try {
            // A null pointer stands for an absent key, which differs from a JSON null value. Both
            // give no date.
            outcome = TaveroStore::normalizedEventDate(testCase.missing ? nullptr : &testCase.value).value_or("(none)");
        } catch (const TaveroFailure& failure) {
            // Every refused date carries this one message.
            EXPECT_EQ(failure.message(), "Choose a valid event date.");
            outcome = "refused";
        }
        EXPECT_EQ(outcome, testCase.outcome);
    }
}

TEST(EventValidators, EventNameTable)
{
    struct Case {
        Json value;
        bool missing;
        std::string outcome;
    };
    const std::string empty = "Enter a name for the event.";
    const std::string tooLong = "Keep the event name to 160 characters or fewer.";
    std::string flags;
    // 160 flags make 1,280 bytes but count as 160 characters, exactly at the limit. Appending an x
    // gives 161, which is refused.
    for (int index = 0; index < 160; ++index)
        flags += "\U0001F1EC\U0001F1E7"; // one user-perceived character, eight bytes
    // Trimming comes before the length check, so 160 g's padded with spaces pass. A no-break space
    // and an em space count as whitespace, which leaves an empty name. Any non-text value gets the
    // empty-name message.
    const Case cases[] = {
        { " Gala\n", false, "Gala" },
        { std::string(160, 'g'), false, std::string(160, 'g') },
        { std::string(161, 'g'), false, tooLong },
        { flags, false, flags },
        { flags + "x", false, tooLong },
        { " " + std::string(160, 'g') + " ", false, std::string(160, 'g') },
        { "\u00A0\u2003", false, empty },
        { "", false, empty },
        { nullptr, false, empty },
        { 12, false, empty },
        { nullptr, true, empty },
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.value.dump());
        std::string outcome;
        try {
            outcome = TaveroStore::eventName(testCase.missing ? nullptr : &testCase.value);
        } catch (const TaveroFailure& failure) {
            outcome = failure.message();
        }
        EXPECT_EQ(outcome, testCase.outcome);
    }
}

TEST(EventValidators, SelectedEquipmentFollowsTheGivenLibrary)
{
    std::vector<EquipmentType> library = defaultEquipmentTypes;
    // kit-A is appended after the defaults, so it sorts last in library order.
    library.push_back({ "kit-A", "Vest", "high-vis" });
    auto selected = [&](const Json* value) { return TaveroStore::selectedEquipment(value, library); };
    Json chosen = Json::array({ "kit-A", "torch", "radio" });
    // The result follows library order: radio, torch, then kit-A, whatever order the payload gave.
    EXPECT_EQ(selected(&chosen), (std::vector<std::string> { "radio", "torch", "kit-A" }));
    // An absent selection yields the three default ids only, not kit-A, even though kit-A is in
    // this library.
    EXPECT_EQ(selected(nullptr), (std::vector<std::string> { "radio", "headset", "torch" }));
    Json unknownToDefaults = Json::array({ "kit-A" });
    // The same id is refused when the library passed in lacks it, so validity depends on the
    // library argument alone.
    EXPECT_THROW(TaveroStore::selectedEquipment(&unknownToDefaults, defaultEquipmentTypes), TaveroFailure);
}

// Where clocks go forward at midnight, that day's midnight never happens; the date is still real.
TEST_F(EventsTest, DateWhoseMidnightIsSkippedIsAccepted)
{
    struct Case {
        const char* zone;
        const char* date;
    };
    const Case cases[] = {
        { "America/Sao_Paulo", "2018-11-04" },
        { "America/Santiago", "2022-09-11" },
        { "Asia/Beirut", "2023-03-26" },
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.zone);
        TimeZoneGuard zone(testCase.zone);
        std::filesystem::remove_all(storeDirectory());
        open();
        Json payload = createPayload();
        payload["eventDate"] = testCase.date;
        handle("createEvent", payload);
        // The stored date equals the input, with no shift to a neighbouring day.
        EXPECT_EQ(store().data().events.at(0).eventDate, testCase.date);
    }
}

TEST_F(EventsTest, SelectEventMovesTheCurrentEventWithoutAnAuditEntry)
{
    writeTwoEvents();
    open();
    Json state = handle("selectEvent", { { "eventId", "E1" } });
    EXPECT_EQ(store().data().currentEventId, "E1");
    EXPECT_EQ(state["event"]["id"], "E1");
    EXPECT_TRUE(store().data().audit.empty());
    EXPECT_EQ(savedData().currentEventId, "E1");
}

TEST_F(EventsTest, SelectEventRefusesUnknownEvents)
{
    writeTwoEvents();
    open();
    // Lookup is exact and case-sensitive. A numeric id, a missing key and a payload that is not an
    // object all get the same message.
    for (const Json& payload : { Json { { "eventId", "E9" } }, Json { { "eventId", "e1" } }, Json { { "eventId", 1 } }, Json::object(), Json("E1") })
        EXPECT_EQ(failure("selectEvent", payload), "That event could not be found.") << payload.dump();
    EXPECT_EQ(store().data().currentEventId, "E2");
}

TEST_F(EventsTest, NoOpPathsSaveNothing)
{
    struct Case {
        const char* description;
        const char* action;
        Json payload;
        std::optional<std::string> currentEventId;
    };
    const Case cases[] = {
        { "selecting the current event", "selectEvent", { { "eventId", "E2" } }, "E2" },
        { "resetting without a current event", "resetWorkspace", Json::object(), std::nullopt },
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.description);
        Json root = dataFileJson();
        root["events"] = Json::array({ eventJson("E1", "First"), eventJson("E2", "Second") });
        // The second case leaves currentEventId absent, so there is no event to leave.
        if (testCase.currentEventId)
            root["currentEventId"] = *testCase.currentEventId;
        std::filesystem::remove_all(storeDirectory());
        writeDataFile(root);
        open();
        // Were anything saved, the failing backup would show it.
        breakSaving();
        Json state = handle(testCase.action, testCase.payload);
        EXPECT_EQ(store().data().currentEventId, testCase.currentEventId);
        EXPECT_TRUE(store().data().audit.empty());
        // The file still matches what the test wrote, so nothing was saved.
        EXPECT_EQ(readTestFile(storeDirectory() / dataFileName), writePrettyJson(root));
        // The state reports null when there is no current event.
        EXPECT_EQ(state["currentEventId"], testCase.currentEventId ? Json(*testCase.currentEventId) : Json(nullptr));
    }
}

TEST_F(EventsTest, UpdateEventNameRenamesAndAuditsEvenWhenUnchanged)
{
    writeTwoEvents();
    open();
    // The padded name trims to E2's present name, yet the rename is still recorded, under action
    // "renameEvent".
    Json state = handle("updateEventName", { { "name", "  Second  " } });
    EXPECT_EQ(state["event"]["name"], "Second");
    ASSERT_EQ(store().data().audit.size(), 1u);
    EXPECT_EQ(store().data().audit[0].action, "renameEvent");
    EXPECT_EQ(store().data().audit[0].eventId, "E2");
    EXPECT_EQ(store().data().audit[0].detail, "Second");

    handle("updateEventName", { { "name", "Harbour Final" } });
    EXPECT_EQ(store().data().events[1].name, "Harbour Final");
    // Only the current event E2 is renamed.
    EXPECT_EQ(store().data().events[0].name, "First");
    EXPECT_EQ(store().data().audit.size(), 2u);
    EXPECT_EQ(savedData(), store().data());
}

TEST_F(EventsTest, UpdateEventNameChecksTheNameBeforeTheEvent)
{
    Json root = dataFileJson();
    root["events"] = Json::array({ eventJson("E1", "First") });
    writeDataFile(root);
    open();
    EXPECT_EQ(failure("updateEventName", { { "name", std::string(161, 'n') } }), "Keep the event name to 160 characters or fewer.");
    EXPECT_EQ(failure("updateEventName", { { "name", nullptr } }), "Enter a name for the event.");
    EXPECT_EQ(failure("updateEventName", { { "name", "Fine" } }), "Choose or import an event first.");
    EXPECT_EQ(store().data().events[0].name, "First");
    EXPECT_TRUE(store().data().audit.empty());
}

TEST_F(EventsTest, ResetWorkspaceLeavesTheEventAndKeepsIt)
{
    writeTwoEvents();
    open();
    // The eventId in the payload plays no part. The audit entry names E2, the event that was
    // current.
    Json state = handle("resetWorkspace", { { "eventId", "E1" } });
    EXPECT_FALSE(store().data().currentEventId);
    // The state has no current event, but both events remain in its list.
    EXPECT_TRUE(state["event"].is_null());
    EXPECT_EQ(state["events"].size(), 2u);
    ASSERT_EQ(store().data().audit.size(), 1u);
    const AuditEntry& entry = store().data().audit[0];
    EXPECT_EQ(entry.action, "resetWorkspace");
    EXPECT_EQ(entry.eventId, "E2");
    EXPECT_EQ(entry.detail, "Returned to the default page; saved events retained");
    EXPECT_EQ(savedData(), store().data());
}

TEST_F(EventsTest, AddEquipmentAppendsAKitTypeToTheLibrary)
{
    struct Case {
        Json icon;
        bool missing;
        std::string stored;
    };
    // An icon name in the expected set is stored as given. A different case, leading space,
    // unknown name, non-text value or missing key is stored as "equipment".
    const Case cases[] = {
        { "umbrella", false, "umbrella" },
        { "ear-defenders", false, "ear-defenders" },
        { "equipment", false, "equipment" },
        { "Umbrella", false, "equipment" },
        { " torch", false, "equipment" },
        { "sword", false, "equipment" },
        { 3, false, "equipment" },
        { nullptr, true, "equipment" },
    };
    open();
    std::size_t count = 0;
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.icon.dump());
        // Each case adds one more type, so after case n the library holds 3 + n entries.
        std::string name = "Kit " + std::to_string(++count);
        Json payload = { { "name", "  " + name + "\n" } };
        if (!testCase.missing)
            payload["icon"] = testCase.icon;
        Json state = handle("addEquipment", payload);
        const auto& library = *store().data().equipmentCatalog;
        ASSERT_EQ(library.size(), 3 + count);
        // The three default types stay first and unchanged.
        EXPECT_EQ(std::vector<EquipmentType>(library.begin(), library.begin() + 3), defaultEquipmentTypes);
        const EquipmentType& added = library.back();
        // The id is "kit-" followed by UUID text in canonical form.
        EXPECT_EQ(added.id.substr(0, 4), "kit-");
        EXPECT_TRUE(isUUIDText(added.id.substr(4)));
        EXPECT_EQ(added.id.substr(4), UUID::parse(added.id.substr(4))->text());
        EXPECT_EQ(added.name, name);
        EXPECT_EQ(added.icon, testCase.stored);
        EXPECT_EQ(state["equipmentCatalog"].back(), Json({ { "id", added.id }, { "name", name }, { "icon", testCase.stored } }));
        const AuditEntry& entry = store().data().audit.back();
        EXPECT_EQ(entry.action, "addEquipment");
        // With no current event, the audit entry's eventId is an empty string.
        EXPECT_EQ(entry.eventId, "");
        EXPECT_EQ(entry.detail, name);
    }
    EXPECT_EQ(savedData(), store().data());
}

TEST_F(EventsTest, AddEquipmentNamesTheCurrentEventInItsAuditEntry)
{
    writeTwoEvents();
    open();
    handle("addEquipment", { { "name", "Vest" } });
    EXPECT_EQ(store().data().audit.back().eventId, "E2");
    // Adding to the library does not change the current event's selection, which stays unset.
    EXPECT_EQ(store().data().events[1].equipmentIds, std::nullopt);
}

TEST_F(EventsTest, AddEquipmentRefusals)
{
    struct Case {
        const char* description;
        Json payload;
        std::string message;
    };
    // One message covers a missing, blank, non-text or over-40-character name.
    const std::string badName = "Enter an equipment name of up to 40 characters.";
    const std::string duplicate = "That equipment type is already in the library.";
    // Duplicate checks ignore letter case, accents in precomposed or decomposed form, and
    // surrounding spaces. They apply to added types as well as defaults.
    const Case cases[] = {
        { "no name", Json::object(), badName },
        { "blank name", { { "name", "  " } }, badName },
        { "name not text", { { "name", 5 } }, badName },
        { "name of 41", { { "name", std::string(41, 'k') } }, badName },
        { "same name", { { "name", "Radio" } }, duplicate },
        { "other letter case", { { "name", "rADIO" } }, duplicate },
        { "accents", { { "name", "Hèadsét" } }, duplicate },
        { "decomposed accents", { { "name", "To\u0301rch" } }, duplicate },
        { "an added type in capitals", { { "name", "HIGH-VIS VEST" } }, duplicate },
        { "surrounding space", { { "name", " torch " } }, duplicate },
    };
    open();
    // Added first so the "an added type in capitals" case has a type to collide with.
    handle("addEquipment", { { "name", "High-vis vest" }, { "icon", "high-vis" } });
    StoreData before = store().data();
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.description);
        EXPECT_EQ(failure("addEquipment", testCase.payload), testCase.message);
        EXPECT_EQ(store().data(), before);
    }
    // A name of exactly 40 characters is accepted.
    EXPECT_EQ(thrownMessage<TaveroFailure>([&] { handle("addEquipment", { { "name", std::string(40, 'k') } }); }), "");
}

TEST_F(EventsTest, LibraryHoldsAtMostFiftyTypes)
{
    Json root = dataFileJson();
    // The file's catalog of 49 types is the whole library, so one addition reaches 50.
    root["equipmentCatalog"] = libraryJson(49);
    writeDataFile(root);
    open();
    handle("addEquipment", { { "name", "Fiftieth" } });
    EXPECT_EQ(store().data().equipmentCatalog->size(), 50u);
    EXPECT_EQ(failure("addEquipment", { { "name", "Fifty-first" } }), "The library can hold up to 50 equipment types.");
    // The name is checked first.
    EXPECT_EQ(failure("addEquipment", { { "name", "" } }), "Enter an equipment name of up to 40 characters.");
    EXPECT_EQ(store().data().equipmentCatalog->size(), 50u);

    // A file already holding 60 types still opens; the limit only blocks further additions.
    root["equipmentCatalog"] = libraryJson(60);
    writeDataFile(root);
    open();
    EXPECT_EQ(failure("addEquipment", { { "name", "More" } }), "The library can hold up to 50 equipment types.");
}

TEST_F(EventsTest, SetEventEquipmentStoresTheSelectionInLibraryOrder)
{
    writeTwoEvents();
    open();
    handle("addEquipment", { { "name", "Vest" } });
    // The new type's id is read from the end of the library.
    std::string vest = store().data().equipmentLibrary().back().id;
    Json state = handle("setEventEquipment", { { "equipmentIds", Json::array({ vest, "headset", "radio" }) } });
    // Given vest, headset, radio, the event stores library order: radio, headset, then the added
    // vest.
    EXPECT_EQ(store().data().events[1].equipmentIds, (std::vector<std::string> { "radio", "headset", vest }));
    EXPECT_EQ(state["event"]["equipmentIds"], Json::array({ "radio", "headset", vest }));
    const AuditEntry& entry = store().data().audit.back();
    EXPECT_EQ(entry.action, "setEventEquipment");
    EXPECT_EQ(entry.eventId, "E2");
    // The detail lists type names in the stored order, joined by ", ".
    EXPECT_EQ(entry.detail, "Radio, Headset, Vest");

    // An unchanged selection is still written and audited.
    handle("setEventEquipment", { { "equipmentIds", Json::array({ "radio", "headset", vest }) } });
    // Three entries: the addEquipment and the two selections.
    EXPECT_EQ(store().data().audit.size(), 3u);
    EXPECT_EQ(savedData(), store().data());
}

TEST_F(EventsTest, SetEventEquipmentRefusals)
{
    struct Case {
        const char* description;
        Json payload;
        std::string message;
    };
    const std::string library = "Choose equipment from the equipment library.";
    const std::string radioIssued = "Radio is still issued to 2 staff. Record its return before switching it off.";
    // A missing key or a payload that is not an object gets a different message from a null or bad
    // list. The empty selection is refused only because P1 and P2 still hold radios.
    const Case cases[] = {
        { "no key", Json::object(), "Choose the equipment for this event." },
        { "payload not an object", Json::array({ "radio" }), "Choose the equipment for this event." },
        { "null", { { "equipmentIds", nullptr } }, library },
        { "repeated", { { "equipmentIds", Json::array({ "radio", "radio" }) } }, library },
        { "unknown", { { "equipmentIds", Json::array({ "radio", "kit-x" }) } }, library },
        { "radio dropped while two hold it", { { "equipmentIds", Json::array({ "headset", "torch" }) } }, radioIssued },
        { "nothing selected", { { "equipmentIds", Json::array() } }, radioIssued },
    };
    writeTwoEvents();
    open();
    StoreData before = store().data();
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.description);
        EXPECT_EQ(failure("setEventEquipment", testCase.payload), testCase.message);
        EXPECT_EQ(store().data(), before);
    }
}

TEST_F(EventsTest, SwitchingOffWaitsForReturnsButIgnoresRemovedStaff)
{
    writeTwoEvents();
    open();
    // The removed staff member still holds a torch; only active staff count.
    handle("setEventEquipment", { { "equipmentIds", Json::array({ "radio" }) } });
    EXPECT_EQ(store().data().events[1].equipmentIds, std::vector<std::string> { "radio" });
    EXPECT_EQ(store().data().audit.back().detail, "Radio");

    Json root = dataFileJson();
    // P1 holds a torch, and P2 holds both a radio and a torch.
    Json people = Json::array({ withEquipment(personJson("P1", "Ann"), { { "radio", false }, { "torch", true } }),
        withEquipment(personJson("P2", "Bob"), { { "radio", true }, { "torch", true } }) });
    root["events"] = Json::array({ eventJson("E1", "First", people) });
    root["currentEventId"] = "E1";
    writeDataFile(root);
    open();
    // The first type in library order that is still issued is named.
    EXPECT_EQ(failure("setEventEquipment", { { "equipmentIds", Json::array({ "headset" }) } }),
        "Radio is still issued to 1 staff. Record its return before switching it off.");
    // Keeping only radio switches off the torch, which P1 and P2 both hold.
    EXPECT_EQ(failure("setEventEquipment", { { "equipmentIds", Json::array({ "radio" }) } }),
        "Torch is still issued to 2 staff. Record its return before switching it off.");

    // With every item returned, an empty selection is accepted and the audit detail is an empty
    // string.
    root["events"][0]["people"][1]["equipment"]["radio"] = false;
    root["events"][0]["people"][0]["equipment"]["torch"] = false;
    root["events"][0]["people"][1]["equipment"]["torch"] = false;
    writeDataFile(root);
    open();
    handle("setEventEquipment", { { "equipmentIds", Json::array() } });
    EXPECT_EQ(store().data().events[0].equipmentIds, std::vector<std::string> {});
    EXPECT_EQ(store().data().audit.back().detail, "");
}

TEST_F(EventsTest, SetEventEquipmentNeedsACurrentEventFirst)
{
    Json root = dataFileJson();
    root["events"] = Json::array({ eventJson("E1", "First") });
    writeDataFile(root);
    open();
    // There is no current event, so this message wins over the library message a null selection
    // would otherwise get.
    EXPECT_EQ(failure("setEventEquipment", { { "equipmentIds", nullptr } }), "Choose or import an event first.");
}

TEST_F(EventsTest, FailedSaveLeavesMemoryAsBefore)
{
    struct Case {
        const char* action;
        Json payload;
    };
    const Case cases[] = {
        { "createEvent", createPayload() },
        { "selectEvent", { { "eventId", "E1" } } },
        { "updateEventName", { { "name", "Renamed" } } },
        { "resetWorkspace", Json::object() },
        { "addEquipment", { { "name", "Vest" } } },
        { "setEventEquipment", { { "equipmentIds", Json::array({ "radio", "headset" }) } } },
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.action);
        std::filesystem::remove_all(storeDirectory());
        writeTwoEvents();
        open();
        std::string fileBefore = readTestFile(storeDirectory() / dataFileName);
        StoreData before = store().data();
        // The backup path is blocked only after the snapshot, so the first save has already
        // happened.
        breakSaving();
        EXPECT_THAT(failure(testCase.action, testCase.payload), StartsWith("Your change was not saved."));
        EXPECT_EQ(store().data(), before);
        // The file on disk is also unchanged byte for byte.
        EXPECT_EQ(readTestFile(storeDirectory() / dataFileName), fileBefore);
    }
}

TEST_F(EventsTest, StaffCheckInMayNotChangeEvents)
{
    writeTwoEvents();
    open();
    // In staff mode, every event and library action is refused with the sign-in message before its
    // payload is looked at. selectEvent, for instance, gets no eventId here but does not report a
    // missing event.
    handle("enterStaffMode", Json::object());
    for (const char* action : { "createEvent", "selectEvent", "updateEventName", "resetWorkspace", "addEquipment", "setEventEquipment" })
        EXPECT_EQ(failure(action, createPayload()), "Sign in to use this action.") << action;
}
