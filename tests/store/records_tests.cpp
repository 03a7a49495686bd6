/*
 * These tests fix how store records become JSON file text and come back, and what the page is
 * sent. Each decoding test starts from the fixture's data file tree or from raw text. It compares
 * the message decodeStoreDataFile throws with an expected string, where an empty string means the
 * file decoded. Encoding tests build StoreData in memory, check key order, indentation and
 * left-out optionals, and require that decoding the output gives equal data; fullStoreData
 * supplies the record set several of them edit. The last group covers pageEntry for staff and
 * events, isUnassignedName and Event::enabledEquipmentIDs.
 */
#include "store/records.h"

#include "store_fixture.h"

#include <gmock/gmock.h>

using namespace tavero;
using namespace tavero::test;

TEST(StoreDataDecoding, RefusesOrAcceptsByKeyRules)
{
    // One row per rule: the edit runs on a fresh tree, and the message must match exactly,
    // including the dotted and bracketed path that names where the fault sits.
    struct Case {
        const char* description;
        std::function<void(Json&)> edit;
        std::string error; // empty: decodes
    };
    // Null and missing are told apart for required lists, while a null optional such as company or
    // currentEventId reads as absent. Unknown keys are ignored at any depth.
    const Case cases[] = {
        { "unknown keys are ignored", [](Json& root) { root["extra"] = 1; root["events"][0]["other"] = "x"; }, "" },
        { "events missing", [](Json& root) { root.erase("events"); }, "The value “events” is missing." },
        { "events null", [](Json& root) { root["events"] = nullptr; }, "The value “events” is null." },
        { "audit wrong type", [](Json& root) { root["audit"] = Json::object(); }, "The value “audit” should be an array but is an object." },
        { "version text", [](Json& root) { root["version"] = "5"; }, "The value “version” should be a whole number but is a string." },
        { "company null reads as absent", [](Json& root) { root["company"] = nullptr; }, "" },
        { "currentEventId null", [](Json& root) { root["currentEventId"] = nullptr; }, "" },
        { "event name missing", [](Json& root) { root["events"][0].erase("name"); }, "The value “events[0].name” is missing." },
        { "isDemo as number", [](Json& root) { root["events"][0]["isDemo"] = 0; }, "The value “events[0].isDemo” should be a boolean but is a whole number." },
        { "equipmentIds element", [](Json& root) { root["events"][0]["equipmentIds"] = Json::array({ "radio", 1 }); }, "The value “events[0].equipmentIds[1]” should be a string but is a whole number." },
        { "person optional null", [](Json& root) { root["events"][0]["people"][0]["clockIn"] = nullptr; }, "" },
        { "person optional wrong type", [](Json& root) { root["events"][0]["people"][0]["role"] = 3; }, "The value “events[0].people[0].role” should be a string but is a whole number." },
        { "equipment value", [](Json& root) { root["events"][0]["people"][0]["equipment"]["radio"] = "yes"; }, "The value “events[0].people[0].equipment.radio” should be a boolean but is a string." },
        { "needsName as string", [](Json& root) { root["events"][0]["people"][0]["needsName"] = "true"; }, "The value “events[0].people[0].needsName” should be a boolean but is a string." },
        { "removal without person", [](Json& root) {
              // The removal carries every key but person, so the missing person is the only fault
              // left to report.
              root["events"][0]["removedPeople"] = Json::array({ { { "id", "R" }, { "removedAt", "t" }, { "removedBy", "b" }, { "removedByUserId", "u" } } });
          }, "The value “events[0].removedPeople[0].person” is missing." },
        { "audit entry personBefore wrong type", [](Json& root) {
              root["audit"] = Json::array({ { { "id", "A" }, { "at", "t" }, { "action", "x" }, { "eventId", "E" }, { "personBefore", "x" } } });
          }, "The value “audit[0].personBefore” should be an object but is a string." },
        { "catalogue entry without icon", [](Json& root) { root["equipmentCatalog"] = Json::array({ { { "id", "radio" }, { "name", "Radio" } } }); }, "The value “equipmentCatalog[0].icon” is missing." },
        { "company without name", [](Json& root) { root["company"] = { { "id", companyID } }; }, "The value “company.name” is missing." },
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.description);
        Json root = dataFileJson();
        // One event E1 with one person P1 is added before the edit, so that paths like
        // events[0].people[0] exist for the edits to reach.
        root["events"].push_back(eventJson("E1", "Gala", Json::array({ personJson("P1", "Ann") })));
        testCase.edit(root);
        // The helper's result is compared with the case's error, where empty stands for decoding
        // without a throw.
        EXPECT_EQ(test::thrownMessage<JsonError>([&] { decodeStoreDataFile(root.dump()); }), testCase.error);
    }
}

TEST(StoreDataDecoding, ReadsTextAsItsTreeWouldBeRead)
{
    // The file is read as the parser goes, but the answer is the tree's: a key given twice counts
    // with its last value, and the first fault in the records' own order is named, wherever it
    // stands in the text.
    auto withPerson = [](const std::string& person) {
        // Builds a minimal valid file whose one event lists the given text verbatim as its people
        // array, so each case varies only the staff entries.
        return R"({"version":5,"audit":[],"events":[{"id":"E1","name":"Gala","createdAt":"t","isDemo":false,"people":[)" + person + "]}]}";
    };
    // The person keys used by most cases. Those cases also append an equipment object, since the
    // "two refused staff members" case shows that a bare id fails.
    const std::string ann = R"("id":"P1","name":"Ann","supplier":"Crew")";
    struct Case {
        const char* description;
        std::string text;
        std::string error; // empty: decodes
        // Runs only when decoding succeeded, to look at the value a repeated key left behind.
        std::function<void(const StoreData&)> check = [](const StoreData&) {};
    };
    // The order in which faults are found follows the records, not the text. "events":{} comes
    // first in the text, but the version fault is reported. Equipment keys are checked in sorted
    // order, so "alpha" is named before "zeta". A syntax error anywhere outranks any record fault,
    // 5.0 counts as a whole number, and a value past the record's range reports "too large".
    const Case cases[] = {
        { "a wrong value given again rightly", withPerson("{" + ann + R"(,"equipment":{},"role":1,"role":"Usher"})"), "",
            [](const StoreData& data) { EXPECT_EQ(data.events[0].people[0].role, "Usher"); } },
        { "an optional value given again as null", withPerson("{" + ann + R"(,"equipment":{},"role":"Usher","role":null})"), "",
            [](const StoreData& data) { EXPECT_FALSE(data.events[0].people[0].role); } },
        { "a right value given again wrongly", withPerson("{" + ann + R"(,"equipment":{},"role":"Usher","role":2})"),
            "The value “events[0].people[0].role” should be a string but is a whole number." },
        { "a list given again as null", R"({"version":5,"audit":[],"events":[{"id":"E1","name":"Gala","createdAt":"t","isDemo":false,"people":[],"removedPeople":[],"removedPeople":null}]})", "",
            [](const StoreData& data) { EXPECT_FALSE(data.events[0].removedPeople); } },
        { "an equipment entry given again", withPerson("{" + ann + R"(,"equipment":{"radio":"yes","radio":true}})"), "",
            [](const StoreData& data) { EXPECT_EQ(data.events[0].people[0].equipment, (std::map<std::string, bool> { { "radio", true } })); } },
        { "of two faults in the text, the one checked first", R"({"events":{},"audit":[],"version":"5"})",
            "The value “version” should be a whole number but is a string." },
        { "of two refused equipment entries, the smaller key", withPerson("{" + ann + R"(,"equipment":{"zeta":1,"alpha":[]}})"),
            "The value “events[0].people[0].equipment.alpha” should be a boolean but is an array." },
        { "of two refused staff members, the first", withPerson(R"({"id":"P1"},7)"), "The value “events[0].people[0].name” is missing." },
        { "a staff member that is not an object", withPerson(R"(7,{"id":"P1"})"), "“events[0].people[0]” should be an object but is a whole number." },
        { "a fault in the records, then text that is not JSON", R"({"version":"5","events":[],"audit":[])", "The data is not valid JSON." },
        { "a value no record lists, nested deep", withPerson("{" + ann + R"(,"equipment":{},"notes":{"a":[1,{"b":{"id":7}}]}})"), "" },
        { "a whole number written with a fraction", R"({"version":5.0,"events":[],"audit":[]})", "" },
        { "a version too large for the record", R"({"version":18446744073709551615,"events":[],"audit":[]})", "The value “version” is too large." },
        { "the data as a list", "[]", "The data should be an object but is an array." },
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.description);
        StoreData data;
        EXPECT_EQ(test::thrownMessage<JsonError>([&] { data = decodeStoreDataFile(testCase.text); }), testCase.error);
        // On failure, data keeps its default value, so the check would test nothing useful.
        if (testCase.error.empty())
            testCase.check(data);
    }
}

TEST(StoreDataDecoding, RefusesTextThatIsNotJSON)
{
    EXPECT_THROW(decodeStoreDataFile("{\"version\": 5"), JsonError);
    // "[]" is valid JSON but is not an object, so shape faults and syntax faults throw the same
    // exception type.
    EXPECT_THROW(decodeStoreDataFile("[]"), JsonError);
}

TEST(StoreDataEncoding, WritesSortedPrettyJSONWithoutAbsentOptionals)
{
    StoreData data;
    data.company = LocalCompany { companyID, "Harbour Events" };
    // Positional order, as in the other tests: id, name, createdAt, people, isDemo, then the
    // optional eventDate, equipmentIds, rosterRevision and removedPeople, left empty here.
    Event event { "E1", "Gala", "2024-05-01T08:00:00Z", {}, false, {}, {}, {}, {} };
    event.people.push_back(Person { "P1", "Ann", "Crew Co", {}, {}, { { "radio", true }, { "kit-X", false } }, {}, {}, {}, {}, {} });
    data.events.push_back(event);
    std::string bytes = encodeStoreDataFile(data);

    // Top-level keys must come out in alphabetical order, whatever order the fields are declared
    // in.
    EXPECT_LT(bytes.find("\"audit\""), bytes.find("\"company\""));
    EXPECT_LT(bytes.find("\"company\""), bytes.find("\"events\""));
    EXPECT_LT(bytes.find("\"events\""), bytes.find("\"version\""));
    // version was never set, yet the file shows 5 under a two-space indent, so 5 is the default
    // the record starts with.
    EXPECT_NE(bytes.find("\n  \"version\": 5"), std::string::npos);
    // Every unset optional is left out of the text rather than written as null, so no "null" may
    // appear anywhere.
    for (const char* absent : { "currentEventId", "equipmentCatalog", "clockIn", "shiftId", "needsName", "removedPeople", "rosterRevision", "eventDate", "null" })
        EXPECT_EQ(bytes.find(absent), std::string::npos) << absent;
    EXPECT_EQ(decodeStoreDataFile(bytes), data);
}

TEST(StoreDataEncoding, RoundTripsEveryField)
{
    StoreData data;
    data.version = 5;
    data.currentEventId = "E1";
    data.company = LocalCompany { companyID, "Harbour Events" };
    data.equipmentCatalog = std::vector<EquipmentType> { { "radio", "Radio", "radio" }, { "kit-1", "Vest", "vest" } };
    Person person { "P1", "Ann", "Crew Co", "2024-05-01T09:00:00Z", "2024-05-01T17:00:00Z", { { "radio", true } }, "S1", "Usher", "09:00", "17:00", false };
    // Removal order: id, person, removedAt, removedBy, removedByUserId, then the three restore
    // fields.
    RemovedPerson removal { "R1", person, "2024-05-01T10:00:00Z", "Sam", "U1", "2024-05-01T11:00:00Z", "Sam", "U1" };
    data.events.push_back(Event { "E1", "Gala", "2024-05-01T08:00:00Z", { person }, true, "2024-05-01", std::vector<std::string> { "radio" }, "REV", std::vector<RemovedPerson> { removal } });
    // The last two fields are the person before and after, filled here so both nested person
    // objects go through the round trip.
    data.audit.push_back(AuditEntry { "A1", "2024-05-01T09:00:00Z", "updatePerson", "E1", "P1", "detail", "Sam", "U1", person, person });
    EXPECT_EQ(decodeStoreDataFile(encodeStoreDataFile(data)), data);
}

// Records with every optional field set, every kind of record present, and text that needs
// escaping or is not ASCII.
StoreData fullStoreData()
{
    // The same string serves as a person name, an event name and an audit detail, so each kind of
    // record must escape it.
    const std::string awkward = "Zoë \"Q\" \\ / \n\t\r\b\f \x01\x1F 東京 🎪";
    // The keys differ only by case in one pair, and one is not ASCII and one holds a quote, which
    // tests both key sorting and key escaping.
    Person person { "P1", awkward, "Crew Co ✓", "2024-05-01T09:00:00Z", "2024-05-01T17:00:00Z",
        { { "radio", true }, { "kit-É", false }, { "Kit-a", true }, { "k\"y", false } }, "S1", "Usher", "09:00", "17:00", false };
    Person other { "P2", "TBC", "Night Owls", {}, {}, {}, {}, {}, {}, {}, true };
    // An open removal with no restore fields, set beside a restored one that has all three.
    RemovedPerson open { "R1", other, "2024-05-01T10:00:00Z", "Sam", "U1", {}, {}, {} };
    RemovedPerson restored { "R2", person, "2024-05-01T10:00:00Z", "Sam", "U1", "2024-05-01T11:00:00Z", "Sam \"B\"", "U1" };

    StoreData data;
    // A version other than the default shows that the stored value is kept, not rewritten.
    data.version = 4;
    data.currentEventId = "E1";
    data.company = LocalCompany { companyID, "Harbour / Events é" };
    data.equipmentCatalog = std::vector<EquipmentType> { { "radio", "Radio", "radio" }, { "kit-É", "Vest\n", "vest" } };
    data.events.push_back(Event { "E1", awkward, "2024-05-01T08:00:00Z", { person, other }, true, "2024-05-01",
        std::vector<std::string> { "radio", "kit-É" }, "REV", std::vector<RemovedPerson> { open, restored } });
    data.events.push_back(Event { "E2", "Plain", "2024-05-02T08:00:00Z", {}, false, {}, {}, {}, {} });
    data.audit.push_back(AuditEntry { "A1", "2024-05-01T09:00:00Z", "updatePerson", "E1", "P1", awkward, "Sam", "U1", person, other });
    // An audit entry with only its four leading fields, so absent optionals inside audit entries
    // are covered too.
    data.audit.push_back(AuditEntry { "A2", "2024-05-01T09:00:00Z", "clockIn", "E1", {}, {}, {}, {}, {}, {} });
    return data;
}

TEST(StoreDataEncoding, FileTextIsThePrettyTextOfTheTree)
{
    struct Case {
        const char* description;
        std::function<void(StoreData&)> edit;
    };
    const Case cases[] = {
        { "every field set", [](StoreData&) {} },
        { "optional fields absent", [](StoreData& data) {
              data.currentEventId.reset();
              data.company.reset();
              data.equipmentCatalog.reset();
              for (Event& event : data.events) {
                  event.eventDate.reset();
                  event.equipmentIds.reset();
                  event.rosterRevision.reset();
                  event.removedPeople.reset();
                  for (Person& person : event.people)
                      person = Person { person.id, person.name, person.supplier, {}, {}, person.equipment, {}, {}, {}, {}, {} };
              }
              for (AuditEntry& entry : data.audit)
                  entry = AuditEntry { entry.id, entry.at, entry.action, entry.eventId, {}, {}, {}, {}, {}, {} };
          } },
        { "empty lists and maps", [](StoreData& data) {
              // emplace makes these lists present but empty, which must stay distinct from absent
              // after the round trip.
              data.equipmentCatalog.emplace();
              data.events[0].equipmentIds.emplace();
              data.events[0].removedPeople.emplace();
              data.events[0].people[0].equipment.clear();
              // Shrinking to one person drops P2, so the test also covers an event with a single
              // staff member.
              data.events[0].people.resize(1);
          } },
        { "nothing at all", [](StoreData& data) { data = StoreData {}; } },
        { "negative version", [](StoreData& data) { data.version = -12; } },
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.description);
        StoreData data = fullStoreData();
        testCase.edit(data);
        std::string bytes = encodeStoreDataFile(data);
        // The file text must be byte for byte the pretty printer's rendering of encodeStoreData's
        // tree, so there is no second writer that could drift from it.
        EXPECT_EQ(bytes, writePrettyJson(encodeStoreData(data)));
        EXPECT_EQ(decodeStoreDataFile(bytes), data);
    }
}

TEST(StoreDataEncoding, RefusesTextThatIsNotUTF8Anywhere)
{
    const std::string broken = "Gala \xC3";
    struct Case {
        const char* description;
        std::function<void(StoreData&)> edit;
    };
    // Each case plants bytes in a different kind of record. All must give the same refusal, so the
    // check reaches nested people, map keys, the company and the catalogue.
    const Case cases[] = {
        { "event name", [&](StoreData& data) { data.events[0].name = broken; } },
        { "equipment key", [&](StoreData& data) { data.events[0].people[0].equipment[broken] = true; } },
        { "removed person", [&](StoreData& data) { (*data.events[0].removedPeople)[1].person.role = broken; } },
        { "audit person after", [&](StoreData& data) { data.audit[0].personAfter->supplier = broken; } },
        { "audit detail", [&](StoreData& data) { data.audit[0].detail = "\xFF"; } },
        { "company name", [&](StoreData& data) { data.company->name = broken; } },
        { "catalogue icon", [&](StoreData& data) { (*data.equipmentCatalog)[0].icon = "\xED\xA0\x80"; } },
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.description);
        StoreData data = fullStoreData();
        testCase.edit(data);
        EXPECT_EQ(thrownMessage<JsonError>([&] { encodeStoreDataFile(data); }), "Text that is not valid UTF-8 cannot be written as JSON.");
    }
}

TEST(PageEntries, PersonEntryHasElevenKeysAndDerivedNeedsName)
{
    // The name is padded and needsName is unset, so the flag has to come from the name.
    Person person { "P1", "  TBC ", "Crew Co", {}, {}, { { "gone-type", true } }, {}, {}, {}, {}, {} };
    Json entry = pageEntry(person);
    EXPECT_EQ(entry.size(), 11u);
    EXPECT_EQ(entry["needsName"], true);
    // Absent optionals show up as null rather than being left out, which keeps the entry at eleven
    // keys every time.
    EXPECT_TRUE(entry["clockIn"].is_null());
    EXPECT_TRUE(entry["plannedEnd"].is_null());
    // An equipment key that matches no known type is passed through unchanged.
    EXPECT_EQ(entry["equipment"], Json({ { "gone-type", true } }));
    person.needsName = false;
    // An explicit false wins over the flag derived from the name.
    EXPECT_EQ(pageEntry(person)["needsName"], false);
}

TEST(PageEntries, PlaceholderNames)
{
    // Matching ignores case and surrounding whitespace, including a trailing newline.
    for (const char* placeholder : { "unnamed", "Name Needed", " TBC ", "tba", "VACANT", "Unassigned", "unknown", "To Be Confirmed", "to be advised\n" })
        EXPECT_TRUE(isUnassignedName(placeholder)) << placeholder;
    // The empty string, trailing punctuation, partial phrases and changed inner spacing do not
    // count as placeholders.
    for (const char* name : { "", "Ann", "tbc.", "to be", "t b c", "nameneeded" })
        EXPECT_FALSE(isUnassignedName(name)) << name;
}

TEST(PageEntries, EnabledEquipmentKeepsChosenListThenIssuedTypes)
{
    struct Case {
        const char* description;
        std::optional<std::vector<std::string>> chosen;
        std::vector<std::map<std::string, bool>> staffEquipment;
        std::vector<std::string> expected;
    };
    // With no chosen list, the default three are used. Types staff hold with true are then
    // appended once each, in sorted order. A false entry adds nothing, and repeats in the chosen
    // list are kept as given.
    const Case cases[] = {
        { "default list", {}, {}, { "radio", "headset", "torch" } },
        { "added types appended once, sorted", {}, { { { "kit-B", true }, { "torch", true } }, { { "kit-B", true }, { "kit-A", true } } }, { "radio", "headset", "torch", "kit-A", "kit-B" } },
        { "only chosen", std::vector<std::string> { "headset" }, { { { "radio", false } } }, { "headset" } },
        { "switched off but still issued", std::vector<std::string> { "headset" }, { { { "radio", true } } }, { "headset", "radio" } },
        { "repeats in the chosen list kept", std::vector<std::string> { "radio", "radio" }, {}, { "radio", "radio" } },
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.description);
        Event event;
        event.equipmentIds = testCase.chosen;
        for (const auto& equipment : testCase.staffEquipment)
            event.people.push_back(Person { "P" + std::to_string(event.people.size()), "n", "s", {}, {}, equipment, {}, {}, {}, {}, {} });
        EXPECT_EQ(event.enabledEquipmentIDs(), testCase.expected);
    }
}

TEST(PageEntries, RemovedStaffDoNotEnableEquipment)
{
    Event event;
    Person held { "P1", "Ann", "s", {}, {}, { { "kit-Z", true } }, {}, {}, {}, {}, {} };
    event.removedPeople = std::vector<RemovedPerson> { { "R1", held, "t", "b", "u", {}, {}, {} } };
    // The removed person holds kit-Z, yet the result is still the default list, so only active
    // staff can add types.
    EXPECT_EQ(event.enabledEquipmentIDs(), defaultEquipmentIDs);
}

TEST(PageEntries, EventEntryKeysDependOnFullAndIncludeRemoved)
{
    Event event { "E1", "Gala", "2024-05-01T08:00:00Z", {}, false, {}, {}, {}, {} };
    // The brief form has seven keys. rosterRevision falls back to the event id when none is
    // stored, and people are left out.
    Json brief = pageEntry(event, false, true);
    EXPECT_EQ(brief.size(), 7u);
    EXPECT_EQ(brief["rosterRevision"], "E1");
    EXPECT_TRUE(brief["eventDate"].is_null());
    EXPECT_FALSE(brief.contains("people"));

    Json full = pageEntry(event, true, false);
    EXPECT_TRUE(full.contains("people"));
    EXPECT_FALSE(full.contains("removedPeople"));

    Json withRemovals = pageEntry(event, true, true);
    // Asking for removals with none stored gives an empty array, not null.
    EXPECT_EQ(withRemovals["removedPeople"], Json::array());

    event.rosterRevision = "REV";
    Person person { "P1", "Ann", "s", {}, {}, {}, {}, {}, {}, {}, {} };
    event.removedPeople = std::vector<RemovedPerson> { { "R1", person, "t", "b", "u", {}, {}, {} } };
    withRemovals = pageEntry(event, true, true);
    EXPECT_EQ(withRemovals["rosterRevision"], "REV");
    ASSERT_EQ(withRemovals["removedPeople"].size(), 1u);
    const Json& removal = withRemovals["removedPeople"][0];
    // A removal entry has eight keys, with unset restore fields as null. Its nested person is a
    // full page entry, so needsName is derived as false for "Ann".
    EXPECT_EQ(removal.size(), 8u);
    EXPECT_TRUE(removal["restoredAt"].is_null());
    EXPECT_EQ(removal["person"]["needsName"], false);
}
