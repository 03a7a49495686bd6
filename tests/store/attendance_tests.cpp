#include "store/store.h"

#include "store_fixture.h"

#include <gmock/gmock.h>

using namespace tavero;
using namespace tavero::test;

namespace {

const char* nineThirty = "2024-05-01T09:30:00Z";

}

class AttendanceTest : public CurrentEventTest { };

TEST_F(AttendanceTest, SetAttendanceStateTable)
{
    struct Case {
        const char* description;
        Json person;
        std::string kind;
        std::string failure;   // empty: succeeds
        bool changes;          // a successful call that saves and audits
        const char* auditAction;
    };
    Json plain = personJson("P1", "Ann");
    auto with = [&](Json edits) { Json person = plain; person.update(edits); return person; };
    const Case cases[] = {
        { "in, not signed in", plain, "in", "", true, "clockIn" },
        { "in, already in", with({ { "clockIn", "2024-05-01T08:00:00Z" } }), "in", "", false, nullptr },
        { "in, in and out", with({ { "clockIn", "2024-05-01T08:00:00Z" }, { "clockOut", "2024-05-01T09:00:00Z" } }), "in", "", false, nullptr },
        { "in, out without in", with({ { "clockOut", "2024-05-01T09:00:00Z" } }), "in", "This person has already been stood down.", false, nullptr },
        { "in, stored needsName on a real name", with({ { "needsName", true } }), "in", "Add this person's name before signing them in.", false, nullptr },
        { "in, placeholder name", with({ { "name", "TBC" } }), "in", "Add this person's name before signing them in.", false, nullptr },
        { "in, stored false beats placeholder", with({ { "name", "tbc" }, { "needsName", false } }), "in", "", true, "clockIn" },
        { "out, signed in", with({ { "clockIn", "2024-05-01T08:00:00Z" } }), "out", "", true, "clockOut" },
        { "out, signed in this very second", with({ { "clockIn", nineThirty } }), "out", "", true, "clockOut" },
        { "out, not signed in", plain, "out", "Sign this person in before standing them down.", false, nullptr },
        { "out, already out", with({ { "clockIn", "2024-05-01T08:00:00Z" }, { "clockOut", "2024-05-01T09:00:00Z" } }), "out", "", false, nullptr },
        { "out, out without in", with({ { "clockOut", "2024-05-01T09:00:00Z" } }), "out", "", false, nullptr },
        { "out, sign-in a minute ahead", with({ { "clockIn", "2024-05-01T09:31:00Z" } }), "out",
            "The sign-in time is in the future. Check the computer's date and time before standing this person down.", false, nullptr },
        { "out, unreadable sign-in", with({ { "clockIn", "yesterday" } }), "out", "", true, "clockOut" },
        { "kind in another case", plain, "In", "The staff record or attendance action could not be found.", false, nullptr },
        { "kind missing", plain, "", "The staff record or attendance action could not be found.", false, nullptr },
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.description);
        std::filesystem::remove_all(storeDirectory());
        openWith(Json::array({ testCase.person }));
        m_now = timePointFromUnixSeconds(1714555800) + std::chrono::milliseconds(700); // sub-second part must not matter
        Json payload = { { "personId", "P1" } };
        if (!testCase.kind.empty())
            payload["kind"] = testCase.kind;
        Person before = person("P1");
        EXPECT_EQ(thrownMessage<TaveroFailure>([&] { store().handle("setAttendance", payload); }), testCase.failure);
        EXPECT_EQ(std::filesystem::exists(storeDirectory() / "Tavero-data.json.bak"), testCase.changes);
        if (!testCase.changes) {
            EXPECT_EQ(person("P1"), before);
            EXPECT_EQ(auditCount(), 0u);
            continue;
        }
        ASSERT_EQ(auditCount(), 1u);
        const AuditEntry& entry = store().data().audit[0];
        EXPECT_EQ(entry.action, testCase.auditAction);
        EXPECT_EQ(entry.eventId, "E1");
        EXPECT_EQ(entry.personId, "P1");
        EXPECT_EQ(entry.at, nineThirty);
        EXPECT_EQ(entry.actor, "Sam Carter");
        EXPECT_EQ(entry.actorUserId, supervisorUserID);
        EXPECT_FALSE(entry.detail);
        EXPECT_EQ(testCase.kind == "in" ? person("P1").clockIn : person("P1").clockOut, nineThirty);
        EXPECT_EQ(decodeStoreDataFile(savedFile()), store().data());
    }
}

TEST_F(AttendanceTest, SetAttendanceNeedsEventAndKnownPerson)
{
    writeDataFile(dataFileJson());
    open();
    EXPECT_EQ(thrownMessage<TaveroFailure>([&] { store().handle("setAttendance", { { "personId", "P1" }, { "kind", "in" } }); }), "Choose or import an event first.");
    openWith(Json::array({ personJson("P1", "Ann") }));
    for (Json payload : { Json { { "personId", "P9" }, { "kind", "in" } }, Json { { "personId", 1 }, { "kind", "in" } }, Json { { "kind", "in" } } })
        EXPECT_EQ(thrownMessage<TaveroFailure>([&] { store().handle("setAttendance", payload); }), "The staff record or attendance action could not be found.");
}

TEST_F(AttendanceTest, StaffCheckInIsRecordedAsStaffCheckIn)
{
    openWith(Json::array({ personJson("P1", "Ann") }));
    store().handle("enterStaffMode", Json::object());
    store().handle("setAttendance", { { "personId", "P1" }, { "kind", "in" } });
    ASSERT_EQ(auditCount(), 1u);
    EXPECT_EQ(store().data().audit[0].actor, "Staff check-in");
    EXPECT_FALSE(store().data().audit[0].actorUserId);
}

TEST_F(AttendanceTest, FailedSaveRollsBackMemoryAndAudit)
{
    openWith(Json::array({ personJson("P1", "Ann"), personJson("P2", "Bob") }));
    store().handle("setAttendance", { { "personId", "P1" }, { "kind", "in" } });
    std::string saved = savedFile();
    StoreData before = store().data();
    std::filesystem::remove(storeDirectory() / "Tavero-data.json.bak");
    std::filesystem::create_directory(storeDirectory() / "Tavero-data.json.bak");

    EXPECT_THAT(thrownMessage<TaveroFailure>([&] { store().handle("setAttendance", { { "personId", "P2" }, { "kind", "in" } }); }),
        ::testing::StartsWith("Your change was not saved. Check that the computer has free disk space and that the Tavero data folder is writable. "));
    EXPECT_EQ(store().data(), before);
    EXPECT_EQ(savedFile(), saved);

    std::filesystem::remove(storeDirectory() / "Tavero-data.json.bak");
    store().handle("setAttendance", { { "personId", "P2" }, { "kind", "in" } });
    EXPECT_EQ(auditCount(), 2u);
    EXPECT_EQ(decodeStoreDataFile(savedFile()), store().data());
}

TEST_F(AttendanceTest, AssignNameChecksInOrder)
{
    struct Case {
        const char* description;
        std::function<Json(AttendanceTest&)> payload;
        std::string failure;
    };
    const std::string staffChanged = "The event or staff list changed. Reopen the staff form before saving.";
    const std::string supervisorChanged = "The company or supervisor changed. Reopen the staff form before saving.";
    const std::string badName = "Enter the staff member's name, using 300 characters or fewer.";
    const Case cases[] = {
        { "unsupported key first", [](auto& t) { return t.staffForm({ { "personId", "P1" }, { "name", "Ann" }, { "supplier", "x" }, { "signIn", 1 } }); }, "This staff request contains unsupported details." },
        { "empty payload", [](auto&) { return Json::object(); }, supervisorChanged },
        { "other company", [](auto& t) { return t.staffForm({ { "companyId", otherCompanyID } }); }, supervisorChanged },
        { "other actor", [](auto& t) { return t.staffForm({ { "actorUserId", "someone" } }); }, supervisorChanged },
        { "stale revision", [](auto& t) { return t.staffForm({ { "rosterRevision", "OLD" }, { "signIn", 1 } }); }, staffChanged },
        { "other event", [](auto& t) { return t.staffForm({ { "eventId", "E2" } }); }, staffChanged },
        { "numeric sign-in before slot lookup", [](auto& t) { return t.staffForm({ { "personId", "NOPE" }, { "signIn", 1 } }); }, "Choose whether to sign this staff member in." },
        { "null sign-in", [](auto& t) { return t.staffForm({ { "personId", "P1" }, { "signIn", nullptr } }); }, "Choose whether to sign this staff member in." },
        { "unknown slot", [](auto& t) { return t.staffForm({ { "personId", "NOPE" }, { "name", "Ann" } }); }, "That shift slot could not be found." },
        { "named person", [](auto& t) { return t.staffForm({ { "personId", "NAMED" }, { "name", "Ann" } }); }, "A name can only be added to an unassigned shift before sign-in." },
        { "slot already signed in", [](auto& t) { return t.staffForm({ { "personId", "IN" }, { "name", "Ann" } }); }, "A name can only be added to an unassigned shift before sign-in." },
        { "placeholder name", [](auto& t) { return t.staffForm({ { "personId", "P1" }, { "name", "  vacant " } }); }, badName },
        { "blank name", [](auto& t) { return t.staffForm({ { "personId", "P1" }, { "name", " \n" } }); }, badName },
        { "name not text", [](auto& t) { return t.staffForm({ { "personId", "P1" }, { "name", 5 } }); }, badName },
        { "tab inside", [](auto& t) { return t.staffForm({ { "personId", "P1" }, { "name", "Ann\tLee" } }); }, badName },
        { "301 characters", [](auto& t) { return t.staffForm({ { "personId", "P1" }, { "name", std::string(301, 'a') } }); }, badName },
        { "300 characters", [](auto& t) { return t.staffForm({ { "personId", "P1" }, { "name", std::string(300, 'a') } }); }, "" },
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.description);
        std::filesystem::remove_all(storeDirectory());
        Json slot = personJson("P1", "Name needed");
        Json named = personJson("NAMED", "Bob");
        Json signedIn = personJson("IN", "TBA");
        signedIn["clockIn"] = "2024-05-01T08:00:00Z";
        openWith(Json::array({ slot, named, signedIn }));
        EXPECT_EQ(thrownMessage<TaveroFailure>([&] { store().handle("assignName", testCase.payload(*this)); }), testCase.failure);
        EXPECT_EQ(auditCount(), testCase.failure.empty() ? 1u : 0u);
    }
}

TEST_F(AttendanceTest, AssignNameWithSignInWritesTwoEntriesInOneSave)
{
    openWith(Json::array({ personJson("P1", "Unnamed") }));
    std::string original = savedFile();
    store().handle("assignName", staffForm({ { "personId", "P1" }, { "name", "  Ann Lee " }, { "signIn", true } }));
    const Person& named = person("P1");
    EXPECT_EQ(named.name, "Ann Lee");
    EXPECT_EQ(named.needsName, false);
    EXPECT_EQ(named.clockIn, nineThirty);
    ASSERT_EQ(auditCount(), 2u);
    EXPECT_EQ(store().data().audit[0].action, "assignName");
    EXPECT_EQ(store().data().audit[0].detail, "Ann Lee");
    EXPECT_EQ(store().data().audit[1].action, "clockIn");
    // A second save would have put the first one's output into the backup.
    EXPECT_EQ(readTestFile(storeDirectory() / "Tavero-data.json.bak"), original);
    EXPECT_EQ(decodeStoreDataFile(savedFile()), store().data());
}

TEST_F(AttendanceTest, AssignNameRenewsTheRosterRevision)
{
    openWith(Json::array({ personJson("P1", "Unnamed"), personJson("P2", "TBC") }));
    EXPECT_FALSE(store().data().events[0].rosterRevision);
    Json first = staffForm({ { "personId", "P1" }, { "name", "Ann" } });
    EXPECT_EQ(first["rosterRevision"], "E1"); // never stored: the event id serves
    Json second = staffForm({ { "personId", "P2" }, { "name", "Bob" } });
    store().handle("assignName", first);
    EXPECT_FALSE(person("P1").clockIn);
    ASSERT_TRUE(store().data().events[0].rosterRevision);
    EXPECT_EQ(store().data().events[0].rosterRevision->size(), 36u);
    EXPECT_EQ(thrownMessage<TaveroFailure>([&] { store().handle("assignName", second); }), "The event or staff list changed. Reopen the staff form before saving.");
}

TEST_F(AttendanceTest, AssignNameIsSupervisorOnly)
{
    openWith(Json::array({ personJson("P1", "Unnamed") }));
    Json form = staffForm({ { "personId", "P1" }, { "name", "Ann" } });
    store().handle("enterStaffMode", Json::object());
    EXPECT_EQ(thrownMessage<TaveroFailure>([&] { store().handle("assignName", form); }), "Sign in to use this action.");
}

TEST_F(AttendanceTest, EquipmentRules)
{
    Json in = personJson("IN", "Ann");
    in["clockIn"] = "2024-05-01T08:00:00Z";
    Json out = personJson("OUT", "Bob");
    out["clockIn"] = "2024-05-01T08:00:00Z";
    out["clockOut"] = "2024-05-01T09:00:00Z";
    out["equipment"] = { { "radio", true } };
    Json waiting = personJson("WAIT", "Cat");
    Json edits = { { "equipmentIds", Json::array({ "radio", "headset" }) } };
    struct Case {
        const char* description;
        std::string personID, equipment;
        std::string failure;
        const char* auditAction;
    };
    const Case cases[] = {
        { "issue to signed-in", "IN", "radio", "", "equipmentIssued" },
        { "type not in library", "IN", "kit-unknown", "The staff record or equipment item could not be found.", nullptr },
        { "unknown person", "NOPE", "radio", "The staff record or equipment item could not be found.", nullptr },
        { "type not enabled", "IN", "torch", "This equipment is not active for this event.", nullptr },
        { "issue before sign-in", "WAIT", "radio", "Equipment can be issued while this person is signed in. Outstanding equipment can be returned after they are stood down.", nullptr },
        { "return after stand-down", "OUT", "radio", "", "equipmentReturned" },
        { "issue after stand-down", "OUT", "headset", "Equipment can be issued while this person is signed in. Outstanding equipment can be returned after they are stood down.", nullptr },
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.description);
        std::filesystem::remove_all(storeDirectory());
        openWith(Json::array({ in, out, waiting }), edits);
        EXPECT_EQ(thrownMessage<TaveroFailure>([&] { store().handle("toggleEquipment", { { "personId", testCase.personID }, { "equipment", testCase.equipment } }); }), testCase.failure);
        if (!testCase.auditAction) {
            EXPECT_EQ(auditCount(), 0u);
            continue;
        }
        ASSERT_EQ(auditCount(), 1u);
        EXPECT_EQ(store().data().audit[0].action, testCase.auditAction);
        EXPECT_EQ(store().data().audit[0].detail, testCase.equipment);
        EXPECT_EQ(person(testCase.personID).equipment.at(testCase.equipment), std::string(testCase.auditAction) == "equipmentIssued");
    }
}

TEST_F(AttendanceTest, ReturnedItemKeepsItsKeyAndCanBeIssuedAgain)
{
    Json in = personJson("IN", "Ann");
    in["clockIn"] = "2024-05-01T08:00:00Z";
    openWith(Json::array({ in }));
    Json payload = { { "personId", "IN" }, { "equipment", "torch" } };
    store().handle("toggleEquipment", payload);
    store().handle("toggleEquipment", payload);
    EXPECT_EQ(person("IN").equipment, (std::map<std::string, bool> { { "torch", false } }));
    store().handle("toggleEquipment", payload);
    EXPECT_EQ(person("IN").equipment.at("torch"), true);
    EXPECT_EQ(auditCount(), 3u);
    EXPECT_EQ(store().data().events[0].rosterRevision, std::nullopt);
}

TEST(SharedStaffChecks, RequestedSignInAndValidateSignIn)
{
    EXPECT_FALSE(TaveroStore::requestedSignIn(Json::object()));
    EXPECT_TRUE(TaveroStore::requestedSignIn({ { "signIn", true } }));
    EXPECT_FALSE(TaveroStore::requestedSignIn({ { "signIn", false } }));
    for (Json value : { Json(0), Json(1), Json("true"), Json(nullptr), Json::array(), Json::object() }) {
        try {
            TaveroStore::requestedSignIn({ { "signIn", value } });
            ADD_FAILURE() << value.dump();
        } catch (const TaveroFailure& failure) {
            EXPECT_EQ(failure.message(), "Choose whether to sign this staff member in.");
        }
    }
    Person slot { "P1", "unknown", "s", {}, {}, {}, {}, {}, {}, {}, {} };
    EXPECT_EQ(thrownMessage<TaveroFailure>([&] { TaveroStore::validateSignIn(slot); }), "Add this person's name before signing them in.");
    slot.needsName = false;
    EXPECT_EQ(thrownMessage<TaveroFailure>([&] { TaveroStore::validateSignIn(slot); }), "");
    slot.clockOut = "t";
    EXPECT_EQ(thrownMessage<TaveroFailure>([&] { TaveroStore::validateSignIn(slot); }), "This person has already signed in or been stood down. Reopen their staff entry to check their attendance.");
}
