/*
 * Drives the four roster-editing requests (addPerson, updatePerson, removePerson and
 * restorePerson) through Store::handle and checks field validation, the placeholder-name rule, the
 * order of the shared request checks, renewal of the roster revision, removal history, staff
 * limits and rollback when saving fails. Most tests load a fixture roster with openRoster or
 * openWith, send a form built by staffForm, and then compare the TaveroFailure message, the
 * in-memory StoreData, the audit trail and the saved file. Success is asserted as an empty thrown
 * message. Each table-driven test wipes storeDirectory before every case, so no case sees another
 * case's changes.
 */
#include "store/store.h"

#include "store_fixture.h"

#include "base/text.h"
#include "base/uuid.h"

#include <gmock/gmock.h>

using namespace tavero;
using namespace tavero::test;

namespace {

// Every stamp made at the fixture's current time is expected to equal this value.
// RestoreBringsTheIdenticalRecordBackOncePerRemoval advances m_now by five minutes twice and
// expects 09:35 and then 09:40, so the clock starts here.
const char* nineThirty = "2024-05-01T09:30:00Z";
// Each message is compared word for word. A stale rosterRevision produces staffChanged, while an
// empty payload or a foreign companyId produces supervisorChanged.
const std::string staffChanged = "The event or staff list changed. Reopen the staff form before saving.";
const std::string supervisorChanged = "The company or supervisor changed. Reopen the staff form before saving.";
const std::string placeholderRefused = "Enter the staff member's name rather than a placeholder.";
// The same message covers restoring an active record, an id that was never removed, a removal
// already restored, and an event with no removal history at all.
const std::string unavailableToRestore = "That removed staff record is no longer available to restore.";

// Copies person by value, so the caller's Json is untouched. Each key in edits then overwrites or
// adds to that copy, which lets a fixture row differ from personJson's defaults only where a test
// needs it.
Json with(Json person, const Json& edits)
{
    person.update(edits);
    return person;
}

// A removal record as the store writes it; restored when restoredAt is given.
Json removalJson(const std::string& id, Json person, std::optional<std::string> restoredAt = std::nullopt)
{
    // removedAt 07:00 and Kim Park mark these seeded records. Records the store writes carry
    // nineThirty and Sam Carter, so assertions can tell the two apart.
    Json removal = { { "id", id }, { "person", std::move(person) }, { "removedAt", "2024-05-01T07:00:00Z" }, { "removedBy", "Kim Park" }, { "removedByUserId", "U-KIM" } };
    // A restoredAt closes the record. Without one the record stays open and can be restored, which
    // RestoreTakesTheFirstOpenRemovalRecord relies on.
    if (restoredAt) {
        removal["restoredAt"] = *restoredAt;
        removal["restoredBy"] = "Kim Park";
        removal["restoredByUserId"] = "U-KIM";
    }
    return removal;
}

// An action name with the fields that staffForm turns into a full payload. The form is rebuilt for
// each use, so a test can send the same request twice.
struct Request {
    std::string action;
    Json fields;
};

// One request of each kind that succeeds on the roster of RosterChangeTest::openRoster().
const std::vector<Request>& oneSuccessfulRequestOfEach()
{
    // Built once and shared by the revision test and the rollback test. Eve is a new row, ANN is
    // named and not yet signed in, OUT is already stood down, and GONE has an open removal record,
    // so each request passes on a fresh openRoster.
    static const std::vector<Request> requests {
        { "addPerson", { { "name", "Eve" }, { "supplier", "Gate Crew" }, { "signIn", true } } },
        { "updatePerson", { { "personId", "ANN" }, { "name", "Ann Leigh" }, { "supplier", "Crew Co" }, { "signIn", true } } },
        { "removePerson", { { "personId", "OUT" } } },
        { "restorePerson", { { "personId", "GONE" } } },
    };
    return requests;
}

}

// Fixture for roster edits. Helpers called here without qualification, such as store(), event(),
// person(), staffForm, openWith and m_now, come from CurrentEventTest or the test namespace.
class RosterChangeTest : public CurrentEventTest {
public:
    // ANN is a complete record, SLOT an unnamed shift, IN signed in with a radio, OUT stood down;
    // GONE was removed earlier and can be restored.
    void openRoster()
    {
        // ANN's stored role and plannedEnd are the values that FieldRuleTable's "absent keeps"
        // cases expect to survive an update that leaves them out.
        Json ann = with(personJson("ANN", "Ann Lee"), { { "role", "Steward" }, { "shiftId", "S1" }, { "plannedStart", "08:00" }, { "plannedEnd", "16:00" } });
        // TBC is a placeholder name, so SLOT may keep it but cannot be signed in while it does.
        Json slot = personJson("SLOT", "TBC");
        // Signed in with no clockOut and holding a radio, IN hits both removal guards in
        // RemoveNeedsStandDownAndReturnedEquipment, one after the other.
        Json in = with(personJson("IN", "Bob"), { { "clockIn", "2024-05-01T08:00:00Z" }, { "equipment", { { "radio", true }, { "torch", false } } } });
        Json out = with(personJson("OUT", "Cat"), { { "clockIn", "2024-05-01T08:00:00Z" }, { "clockOut", "2024-05-01T09:00:00Z" } });
        // GONE has its own supplier, times and equipment, so the restore tests can show the whole
        // record comes back unchanged, not just its name.
        Json gone = with(personJson("GONE", "Dee", "Door Staff Ltd"), { { "clockIn", "2024-05-01T06:00:00Z" }, { "clockOut", "2024-05-01T06:30:00Z" }, { "equipment", { { "headset", false } } } });
        // GONE appears only in the removal history, not in people. That is why updatePerson cannot
        // find it, while restorePerson can.
        openWith(Json::array({ ann, slot, in, out }), { { "removedPeople", Json::array({ removalJson("R1", gone) }) } });
    }

    // Builds the form from the stored name and supplier, so a case changes only what it passes,
    // and the fields merged last override those two. Role, shift and planned times are left out,
    // which FieldRuleTable shows the store treats as keeping the stored values.
    Json updateForm(const std::string& personID, Json fields = Json::object())
    {
        return staffForm(with({ { "personId", personID }, { "name", person(personID).name }, { "supplier", person(personID).supplier } }, fields));
    }

    // Audit entries are appended, so back() is the entry written by the most recent successful
    // request.
    const AuditEntry& lastAudit() { return store().data().audit.back(); }
};

TEST_F(RosterChangeTest, FieldRuleTable)
{
    struct Case {
        const char* description;
        std::string key;
        std::optional<Json> value; // absent: the key is left out of the form
        std::string failure;       // empty: succeeds and the staff entry shows `shown` under key
        // nullptr means the field is expected to be cleared. Only success cases set this member.
        Json shown = nullptr;
    };
    const std::string e300(300 * 3, 'x');
    // 300 user-perceived characters but 600 code points. Because this case succeeds while 301
    // plain letters fail, the limit is not counted in code points.
    std::string accented300;
    for (int index = 0; index < 300; ++index)
        accented300 += "e\u0301"; // one user-perceived character, two code points
    // The pattern across cases: a wrong JSON type gives "Enter a valid ..."; blank text, overlong
    // text or control characters give the length message; a blank optional field clears to null;
    // and surrounding whitespace is trimmed before checking.
    const Case cases[] = {
        { "name absent", "name", std::nullopt, "Enter a valid staff name." },
        { "name null", "name", Json(nullptr), "Enter a valid staff name." },
        { "name a number", "name", Json(5), "Enter a valid staff name." },
        { "name blank", "name", Json(" \n\t"), "Enter a staff name of up to 300 characters." },
        { "name 301 characters", "name", Json(std::string(301, 'a')), "Enter a staff name of up to 300 characters." },
        { "name with a tab inside", "name", Json("Ann\tLee"), "Enter a staff name of up to 300 characters." },
        { "name 300 characters", "name", Json(std::string(300, 'a')), "", Json(std::string(300, 'a')) },
        { "name 300 accented characters", "name", Json(accented300), "", Json(accented300) },
        { "name trimmed", "name", Json("  Ann Leigh\n"), "", Json("Ann Leigh") },
        { "supplier absent", "supplier", std::nullopt, "Enter a valid supplier." },
        { "supplier null", "supplier", Json(nullptr), "Enter a valid supplier." },
        { "supplier blank", "supplier", Json("   "), "Enter a supplier of up to 160 characters." },
        { "supplier 161 characters", "supplier", Json(std::string(161, 's')), "Enter a supplier of up to 160 characters." },
        { "supplier 160 characters", "supplier", Json(std::string(160, 's')), "", Json(std::string(160, 's')) },
        { "role absent keeps the stored role", "role", std::nullopt, "", Json("Steward") },
        { "role null clears", "role", Json(nullptr), "", Json(nullptr) },
        { "role blank clears", "role", Json("  "), "", Json(nullptr) },
        { "role trimmed", "role", Json(" Chief steward "), "", Json("Chief steward") },
        { "role 161 characters", "role", Json(std::string(161, 'r')), "Enter a role of up to 160 characters, or leave it blank." },
        { "role with a bell", "role", Json("Lead\a"), "Enter a role of up to 160 characters, or leave it blank." },
        { "role a boolean", "role", Json(true), "Enter a valid role." },
        { "shift ID 100 characters", "shiftId", Json(std::string(100, 'i')), "", Json(std::string(100, 'i')) },
        { "shift ID 101 characters", "shiftId", Json(std::string(101, 'i')), "Enter a shift ID of up to 100 characters, or leave it blank." },
        { "shift ID an array", "shiftId", Json::array(), "Enter a valid shift ID." },
        { "planned start 23:59", "plannedStart", Json("23:59"), "", Json("23:59") },
        { "planned start 00:00 trimmed", "plannedStart", Json(" 00:00 "), "", Json("00:00") },
        { "planned start 24:00", "plannedStart", Json("24:00"), "For planned start, use HH:mm, such as 09:00, or leave it blank." },
        { "planned start 9:00", "plannedStart", Json("9:00"), "For planned start, use HH:mm, such as 09:00, or leave it blank." },
        { "planned start 12:60", "plannedStart", Json("12:60"), "For planned start, use HH:mm, such as 09:00, or leave it blank." },
        { "planned start six characters", "plannedStart", Json("09:000"), "Enter a planned start of up to 5 characters, or leave it blank." },
        { "planned start blank clears", "plannedStart", Json(""), "", Json(nullptr) },
        { "planned end absent keeps", "plannedEnd", std::nullopt, "", Json("16:00") },
        { "planned end in other digits", "plannedEnd", Json("\u0661\u0662:\u0663\u0660"), "For planned end, use HH:mm, such as 09:00, or leave it blank." },
        { "planned end a number", "plannedEnd", Json(1600), "Enter a valid planned end." },
    };
    // Each case starts from a wiped store directory and a freshly loaded roster, so the one audit
    // entry a success writes cannot leak into the next case's count.
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.description);
        std::filesystem::remove_all(storeDirectory());
        openRoster();
        Json form = updateForm("ANN");
        // The key is erased first, so the "absent" cases really omit it rather than send the value
        // updateForm copied in.
        form.erase(testCase.key);
        if (testCase.value)
            form[testCase.key] = *testCase.value;
        // Captured so a failure can be shown to leave the roster revision, and not just the audit
        // trail, unchanged.
        std::string revision = event().currentRosterRevision();
        EXPECT_EQ(thrownMessage<TaveroFailure>([&] { store().handle("updatePerson", form); }), testCase.failure);
        if (!testCase.failure.empty()) {
            EXPECT_EQ(auditCount(), 0u);
            EXPECT_EQ(event().currentRosterRevision(), revision);
            continue;
        }
        // Checks the entry as the page shows it, not the raw Person, so trimming and clearing to
        // null are seen in their shown form.
        EXPECT_EQ(pageEntry(person("ANN"))[testCase.key], testCase.shown);
        EXPECT_EQ(auditCount(), 1u);
    }
}

TEST_F(RosterChangeTest, KeptTimeMustStillBeValid)
{
    // The stored plannedEnd "8pm" does not fit HH:mm. Leaving plannedEnd out keeps the stored
    // value, and the update below is still refused, so kept values are checked again.
    openWith(Json::array({ with(personJson("P1", "Ann"), { { "plannedEnd", "8pm" } }) }));
    EXPECT_EQ(thrownMessage<TaveroFailure>([&] { store().handle("updatePerson", staffForm({ { "personId", "P1" }, { "name", "Ann" }, { "supplier", "Crew Co" } })); }),
        "For planned end, use HH:mm, such as 09:00, or leave it blank.");
    // Sending null clears the bad value, and only then does the update go through.
    store().handle("updatePerson", staffForm({ { "personId", "P1" }, { "name", "Ann" }, { "supplier", "Crew Co" }, { "plannedEnd", nullptr } }));
    EXPECT_FALSE(person("P1").plannedEnd);
}

TEST_F(RosterChangeTest, PlaceholderRule)
{
    struct Case {
        const char* description;
        std::string action;
        std::string personID; // for updatePerson
        std::string name;
        std::string failure;
        // The needsName value expected on the record after a successful case.
        bool needsName = false;
    };
    // A slot may keep a placeholder in any letter case, and it then stays a slot. A slot given a
    // real name stops being one. A placeholder is refused on a named record, on a new record, and
    // on CLEARED, whose stored needsName false outranks its placeholder name.
    const Case cases[] = {
        { "slot keeps its placeholder in other letters", "updatePerson", "SLOT", "  tbc ", "", true },
        { "slot given another placeholder", "updatePerson", "SLOT", "vacant", placeholderRefused },
        { "slot named", "updatePerson", "SLOT", "Dan Wu", "", false },
        { "flagged slot keeps its real-looking name", "updatePerson", "FLAGGED", "Door 3", "", false },
        { "flagged slot given a placeholder", "updatePerson", "FLAGGED", "Unknown", placeholderRefused },
        { "named person given a placeholder", "updatePerson", "ANN", "TBA", placeholderRefused },
        { "stored false is not a slot", "updatePerson", "CLEARED", "TBC", placeholderRefused },
        { "new record with a placeholder", "addPerson", "", "tbc", placeholderRefused },
        { "new record named", "addPerson", "", "Eve", "", false },
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.description);
        std::filesystem::remove_all(storeDirectory());
        // SLOT gets no needsName edit and counts as a slot by its name alone. FLAGGED is a slot by
        // its flag even though its name looks real.
        openWith(Json::array({ personJson("ANN", "Ann Lee"), personJson("SLOT", "TBC"), with(personJson("FLAGGED", "Door 3"), { { "needsName", true } }),
            with(personJson("CLEARED", "TBC"), { { "needsName", false } }) }));
        Json form = staffForm({ { "name", testCase.name }, { "supplier", "Gate Crew" } });
        if (!testCase.personID.empty())
            form["personId"] = testCase.personID;
        EXPECT_EQ(thrownMessage<TaveroFailure>([&] { store().handle(testCase.action, form); }), testCase.failure);
        if (!testCase.failure.empty()) {
            EXPECT_EQ(auditCount(), 0u);
            continue;
        }
        // addPerson appends, so the new record is the last one in people.
        const Person& changed = testCase.personID.empty() ? event().people.back() : person(testCase.personID);
        // The stored name is the trimmed input, so "  tbc " is kept as "tbc", not replaced by the
        // earlier "TBC".
        EXPECT_EQ(changed.name, text::trimmed(testCase.name));
        EXPECT_EQ(changed.supplier, "Gate Crew");
        EXPECT_EQ(changed.needsName, testCase.needsName);
    }
}

TEST_F(RosterChangeTest, AddPersonAppendsANewRecordAndSignsItIn)
{
    openRoster();
    std::string revision = event().currentRosterRevision();
    store().handle("addPerson", staffForm({ { "name", " Dan Wu " }, { "supplier", "Gate Crew" }, { "role", "Runner" }, { "shiftId", "S9" },
        { "plannedStart", "10:00" }, { "plannedEnd", nullptr }, { "signIn", true } }));

    // Four openRoster rows plus the new one. GONE does not count because it is only in the
    // history.
    ASSERT_EQ(event().people.size(), 5u);
    const Person& added = event().people.back();
    EXPECT_TRUE(isUUIDText(added.id));
    // The id parses as a UUID and prints back to the same text, so it is stored in its canonical
    // form.
    EXPECT_EQ(UUID::parse(added.id)->text(), added.id);
    EXPECT_EQ(added.name, "Dan Wu");
    EXPECT_EQ(added.supplier, "Gate Crew");
    EXPECT_EQ(added.role, "Runner");
    EXPECT_EQ(added.shiftId, "S9");
    EXPECT_EQ(added.plannedStart, "10:00");
    EXPECT_FALSE(added.plannedEnd);
    EXPECT_EQ(added.needsName, false);
    EXPECT_EQ(added.clockIn, nineThirty);
    EXPECT_FALSE(added.clockOut);
    // A new record starts with headset, radio and torch all present and set to false.
    EXPECT_EQ(added.equipment, (std::map<std::string, bool> { { "headset", false }, { "radio", false }, { "torch", false } }));
    EXPECT_NE(event().currentRosterRevision(), revision);
    // Any successful edit replaces the roster revision with a fresh UUID, which is what makes
    // older forms stale.
    EXPECT_TRUE(isUUIDText(event().currentRosterRevision()));

    // Signing in on add writes two entries in order: addPerson with the full record after the
    // change, then a bare clockIn entry with no detail and no record snapshot.
    ASSERT_EQ(auditCount(), 2u);
    const AuditEntry& entry = store().data().audit[0];
    EXPECT_EQ(entry.action, "addPerson");
    EXPECT_EQ(entry.eventId, "E1");
    EXPECT_EQ(entry.personId, added.id);
    EXPECT_EQ(entry.detail, "Dan Wu; Gate Crew");
    EXPECT_EQ(entry.actor, "Sam Carter");
    EXPECT_EQ(entry.actorUserId, supervisorUserID);
    EXPECT_FALSE(entry.personBefore);
    EXPECT_EQ(entry.personAfter, added);
    const AuditEntry& signIn = store().data().audit[1];
    EXPECT_EQ(signIn.action, "clockIn");
    EXPECT_EQ(signIn.personId, added.id);
    EXPECT_FALSE(signIn.detail);
    EXPECT_FALSE(signIn.personAfter);
    EXPECT_EQ(decodeStoreDataFile(savedFile()), store().data());

    // With signIn false there is no clockIn and no second audit entry, so the count rises by one
    // only.
    store().handle("addPerson", staffForm({ { "name", "Eve" }, { "supplier", "Gate Crew" }, { "signIn", false } }));
    EXPECT_FALSE(event().people.back().clockIn);
    EXPECT_EQ(auditCount(), 3u);
}

TEST_F(RosterChangeTest, UpdatePersonEditsInPlaceAndRecordsBeforeAndAfter)
{
    openRoster();
    Person before = person("IN");
    store().handle("updatePerson", updateForm("IN", { { "name", "Bobby" }, { "role", "Lead" } }));

    // Index 2 is where IN sat in openRoster, so the update edits the record in place and does not
    // move it.
    const Person& after = event().people[2];
    EXPECT_EQ(after.id, "IN");
    EXPECT_EQ(after.name, "Bobby");
    EXPECT_EQ(after.role, "Lead");
    EXPECT_EQ(after.needsName, false);
    EXPECT_EQ(after.clockIn, before.clockIn);
    EXPECT_EQ(after.equipment, before.equipment);
    ASSERT_EQ(auditCount(), 1u);
    EXPECT_EQ(lastAudit().action, "updatePerson");
    EXPECT_EQ(lastAudit().personId, "IN");
    // Detail shows "old → new" for both name and supplier, even when the supplier did not change.
    EXPECT_EQ(lastAudit().detail, "Bob → Bobby; Crew Co → Crew Co");
    EXPECT_EQ(lastAudit().personBefore, before);
    EXPECT_EQ(lastAudit().personAfter, after);
}

// Signing in through updatePerson is allowed only for a named person who has not yet signed in or
// been stood down.
TEST_F(RosterChangeTest, UpdatePersonWithSignIn)
{
    struct Case {
        const char* description;
        std::string personID;
        std::string failure;
    };
    const Case cases[] = {
        { "named, not signed in", "ANN", "" },
        { "already signed in", "IN", "This person has already signed in or been stood down. Reopen their staff entry to check their attendance." },
        { "stood down", "OUT", "This person has already signed in or been stood down. Reopen their staff entry to check their attendance." },
        { "slot keeping its placeholder", "SLOT", "Add this person's name before signing them in." },
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.description);
        std::filesystem::remove_all(storeDirectory());
        openRoster();
        Person before = person(testCase.personID);
        EXPECT_EQ(thrownMessage<TaveroFailure>([&] { store().handle("updatePerson", updateForm(testCase.personID, { { "signIn", true } })); }), testCase.failure);
        if (!testCase.failure.empty()) {
            // A refused sign-in also drops the name and role edits in the same form, because the
            // whole record is compared.
            EXPECT_EQ(person(testCase.personID), before);
            EXPECT_EQ(auditCount(), 0u);
            continue;
        }
        EXPECT_EQ(person(testCase.personID).clockIn, nineThirty);
        ASSERT_EQ(auditCount(), 2u);
        // The updatePerson entry's snapshot already includes the clockIn, and the separate clockIn
        // entry follows it.
        EXPECT_EQ(store().data().audit[0].personAfter->clockIn, nineThirty);
        EXPECT_EQ(store().data().audit[1].action, "clockIn");
        EXPECT_EQ(store().data().audit[1].personId, testCase.personID);
    }
}

// The cases are listed in the order the checks run. Each payload passes every earlier check and
// fails exactly one: unsupported keys, then company or supervisor, then roster revision, then the
// signIn type, then the person id, then whether the record exists or can be restored.
TEST_F(RosterChangeTest, CommonChecksInOrder)
{
    struct Case {
        const char* description;
        std::string action;
        // The payload takes the fixture, so it can call updateForm after openRoster has loaded the
        // record it reads.
        std::function<Json(RosterChangeTest&)> payload;
        std::string failure;
    };
    const std::string unsupported = "This staff request contains unsupported details.";
    const std::string chooseSignIn = "Choose whether to sign this staff member in.";
    const std::string chooseRecord = "Choose a valid staff record.";
    const std::string notFound = "That staff record could not be found.";
    const Case cases[] = {
        { "add with a person id", "addPerson", [](auto& t) { return t.staffForm({ { "personId", "ANN" }, { "name", "Eve" }, { "supplier", "x" } }); }, unsupported },
        { "update with equipment", "updatePerson", [](auto& t) { return t.updateForm("ANN", { { "equipment", Json::object() } }); }, unsupported },
        { "remove with sign-in", "removePerson", [](auto& t) { return t.staffForm({ { "personId", "OUT" }, { "signIn", false } }); }, unsupported },
        { "restore with a name", "restorePerson", [](auto& t) { return t.staffForm({ { "personId", "GONE" }, { "name", "Dee" } }); }, unsupported },
        { "unsupported key before the form check", "removePerson", [](auto&) { return Json { { "clockIn", "x" } }; }, unsupported },
        { "empty payload", "addPerson", [](auto&) { return Json::object(); }, supervisorChanged },
        { "other company", "removePerson", [](auto& t) { return t.staffForm({ { "personId", "OUT" }, { "companyId", otherCompanyID } }); }, supervisorChanged },
        { "stale revision", "updatePerson", [](auto& t) { return t.updateForm("ANN", { { "rosterRevision", "OLD" } }); }, staffChanged },
        { "sign-in as a number", "addPerson", [](auto& t) { return t.staffForm({ { "name", "Eve" }, { "supplier", "x" }, { "signIn", 1 } }); }, chooseSignIn },
        { "sign-in as text", "updatePerson", [](auto& t) { return t.updateForm("ANN", { { "signIn", "true" } }); }, chooseSignIn },
        { "sign-in null, before the record is chosen", "updatePerson", [](auto& t) { return t.staffForm({ { "signIn", nullptr } }); }, chooseSignIn },
        { "update without a person id", "updatePerson", [](auto& t) { return t.staffForm({ { "name", "Eve" }, { "supplier", "x" } }); }, chooseRecord },
        { "remove with a numeric person id", "removePerson", [](auto& t) { return t.staffForm({ { "personId", 7 } }); }, chooseRecord },
        { "restore without a person id", "restorePerson", [](auto& t) { return t.staffForm(Json::object()); }, chooseRecord },
        { "update of an unknown record", "updatePerson", [](auto& t) { return t.staffForm({ { "personId", "NOPE" }, { "name", "Eve" }, { "supplier", "x" } }); }, notFound },
        { "update of a removed record", "updatePerson", [](auto& t) { return t.staffForm({ { "personId", "GONE" }, { "name", "Eve" }, { "supplier", "x" } }); }, notFound },
        { "remove of an unknown record", "removePerson", [](auto& t) { return t.staffForm({ { "personId", "NOPE" } }); }, notFound },
        { "restore of an active record", "restorePerson", [](auto& t) { return t.staffForm({ { "personId", "ANN" } }); }, unavailableToRestore },
        { "restore of a record never removed", "restorePerson", [](auto& t) { return t.staffForm({ { "personId", "NOPE" } }); }, unavailableToRestore },
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.description);
        std::filesystem::remove_all(storeDirectory());
        openRoster();
        StoreData before = store().data();
        EXPECT_EQ(thrownMessage<TaveroFailure>([&] { store().handle(testCase.action, testCase.payload(*this)); }), testCase.failure);
        // A refused request leaves the entire StoreData equal, and no backup file appears beside
        // the data file.
        EXPECT_EQ(store().data(), before);
        EXPECT_FALSE(std::filesystem::exists(storeDirectory() / "Tavero-data.json.bak"));
    }
}

TEST_F(RosterChangeTest, EverySuccessRenewsTheRevisionSoTheSameFormIsRefused)
{
    for (const auto& testCase : oneSuccessfulRequestOfEach()) {
        SCOPED_TRACE(testCase.action);
        std::filesystem::remove_all(storeDirectory());
        openRoster();
        Json form = staffForm(testCase.fields);
        // The test expects staffForm to stamp the initial revision E1, so the second handle below
        // resends a revision that is now stale.
        EXPECT_EQ(form["rosterRevision"], "E1");
        store().handle(testCase.action, form);
        ASSERT_TRUE(event().rosterRevision);
        // The renewed revision is also published in state(), which is where a reopened form would
        // pick it up.
        EXPECT_EQ(store().state()["event"]["rosterRevision"], *event().rosterRevision);
        StoreData afterFirst = store().data();
        // The identical form is refused as stale, and nothing changes, not even the revision.
        EXPECT_EQ(thrownMessage<TaveroFailure>([&] { store().handle(testCase.action, form); }), staffChanged);
        EXPECT_EQ(store().data(), afterFirst);
    }
}

// Removal needs the person stood down first and all their equipment returned second. The checks
// run in that order, as the two messages show.
TEST_F(RosterChangeTest, RemoveNeedsStandDownAndReturnedEquipment)
{
    openRoster();
    EXPECT_EQ(thrownMessage<TaveroFailure>([&] { store().handle("removePerson", staffForm({ { "personId", "IN" } })); }), "Stand this person down before removing them from the staff list.");
    // Standing IN down and returning the radio each add one audit entry, which gives the count of
    // 2 below.
    store().handle("setAttendance", { { "personId", "IN" }, { "kind", "out" } });
    EXPECT_EQ(thrownMessage<TaveroFailure>([&] { store().handle("removePerson", staffForm({ { "personId", "IN" } })); }),
        "Return this person's outstanding equipment before removing them from the staff list.");
    store().handle("toggleEquipment", { { "personId", "IN" }, { "equipment", "radio" } });
    EXPECT_EQ(auditCount(), 2u);

    Person bob = person("IN");
    store().handle("removePerson", staffForm({ { "personId", "IN" } }));
    EXPECT_EQ(event().findPerson("IN"), nullptr);
    // R1 from the fixture plus the new record. The removed Person is kept whole inside it, not
    // just its id.
    ASSERT_EQ(event().removedPeople->size(), 2u);
    const RemovedPerson& removal = event().removedPeople->back();
    EXPECT_TRUE(isUUIDText(removal.id));
    EXPECT_EQ(removal.person, bob);
    EXPECT_EQ(removal.removedAt, nineThirty);
    EXPECT_EQ(removal.removedBy, "Sam Carter");
    EXPECT_EQ(removal.removedByUserId, supervisorUserID);
    EXPECT_TRUE(removal.isOpen());
    EXPECT_FALSE(removal.restoredBy);
    EXPECT_EQ(lastAudit().action, "removePerson");
    EXPECT_EQ(lastAudit().personId, "IN");
    // The audit entry keeps the record before removal and has no record after it.
    EXPECT_EQ(lastAudit().detail, "Bob; Crew Co; retained in removed staff history");
    EXPECT_EQ(lastAudit().personBefore, bob);
    EXPECT_FALSE(lastAudit().personAfter);
    EXPECT_EQ(decodeStoreDataFile(savedFile()), store().data());
}

TEST_F(RosterChangeTest, RemovalCreatesTheHistoryWhenThereIsNone)
{
    openWith(Json::array({ personJson("P1", "Ann"), personJson("P2", "Bob") }));
    // An event starts with no removal history. Restoring from an event without history gives the
    // same message as any other restore that is not possible.
    EXPECT_FALSE(event().removedPeople);
    EXPECT_EQ(thrownMessage<TaveroFailure>([&] { store().handle("restorePerson", staffForm({ { "personId", "P1" } })); }), unavailableToRestore);
    // The first removal creates the history with one record, which is also visible in state().
    store().handle("removePerson", staffForm({ { "personId", "P1" } }));
    ASSERT_TRUE(event().removedPeople);
    EXPECT_EQ(event().removedPeople->size(), 1u);
    EXPECT_EQ(store().state()["event"]["removedPeople"][0]["person"]["id"], "P1");
}

TEST_F(RosterChangeTest, RestoreBringsTheIdenticalRecordBackOncePerRemoval)
{
    openRoster();
    Person dee = (*event().removedPeople)[0].person;
    store().handle("restorePerson", staffForm({ { "personId", "GONE" } }));
    // The restored record is appended to people and equals the stored copy, including attendance
    // and equipment.
    EXPECT_EQ(event().people.back(), dee);
    const RemovedPerson& first = (*event().removedPeople)[0];
    EXPECT_EQ(first.restoredAt, nineThirty);
    EXPECT_EQ(first.restoredBy, "Sam Carter");
    EXPECT_EQ(first.restoredByUserId, supervisorUserID);
    // Restoring adds restore stamps to the removal record and leaves the original remover's stamps
    // in place.
    EXPECT_EQ(first.removedBy, "Kim Park");
    EXPECT_EQ(lastAudit().action, "restorePerson");
    EXPECT_EQ(lastAudit().personId, "GONE");
    EXPECT_EQ(lastAudit().detail, "Dee; original attendance and equipment retained");
    EXPECT_FALSE(lastAudit().personBefore);
    EXPECT_EQ(lastAudit().personAfter, dee);

    // Once restored, the removal record is closed, so a second restore without a new removal is
    // refused.
    EXPECT_EQ(thrownMessage<TaveroFailure>([&] { store().handle("restorePerson", staffForm({ { "personId", "GONE" } })); }), unavailableToRestore);

    // A second cycle leaves a second removal record, and both carry their stamps.
    m_now += std::chrono::minutes(5);
    // The removed GONE is no longer in people, so the update below cannot find it.
    store().handle("removePerson", staffForm({ { "personId", "GONE" } }));
    EXPECT_EQ(thrownMessage<TaveroFailure>([&] { store().handle("updatePerson", staffForm({ { "personId", "GONE" }, { "name", "Dee" }, { "supplier", "x" } })); }),
        "That staff record could not be found.");
    m_now += std::chrono::minutes(5);
    store().handle("restorePerson", staffForm({ { "personId", "GONE" } }));
    EXPECT_EQ(event().people.back(), dee);
    const auto& history = *event().removedPeople;
    ASSERT_EQ(history.size(), 2u);
    EXPECT_NE(history[0].id, history[1].id);
    EXPECT_EQ(history[0].restoredAt, nineThirty);
    // Each step is stamped at the advanced clock: removal at +5 minutes and restore at +10 minutes
    // from nineThirty.
    EXPECT_EQ(history[1].removedAt, "2024-05-01T09:35:00Z");
    EXPECT_EQ(history[1].restoredAt, "2024-05-01T09:40:00Z");
    EXPECT_EQ(history[1].restoredByUserId, supervisorUserID);
    EXPECT_EQ(store().state()["event"]["removedPeople"].size(), 2u);
    // One entry each for restore, remove and restore. The two refused requests add nothing.
    EXPECT_EQ(auditCount(), 3u);

    // What was saved opens again: the history passes the load checks.
    open();
    // open() reloads from disk, so the two-record history must pass the load checks.
    EXPECT_EQ(store().data().events[0].removedPeople->size(), 2u);
}

TEST_F(RosterChangeTest, RestoreTakesTheFirstOpenRemovalRecord)
{
    Json dee = personJson("GONE", "Dee");
    openWith(Json::array({ personJson("P1", "Ann") }),
        { { "removedPeople", Json::array({ removalJson("R1", with(dee, { { "role", "old" } }), "2024-05-01T07:30:00Z"), removalJson("R2", with(dee, { { "role", "newer" } })) }) } });
    store().handle("restorePerson", staffForm({ { "personId", "GONE" } }));
    EXPECT_EQ(person("GONE").role, "newer");
    EXPECT_EQ((*event().removedPeople)[0].restoredAt, "2024-05-01T07:30:00Z");
    EXPECT_EQ((*event().removedPeople)[1].restoredAt, nineThirty);
}

TEST_F(RosterChangeTest, StaffAndHistoryLimits)
{
    Json people = Json::array();
    for (int index = 0; index < 20000; ++index)
        people.push_back(personJson("P" + std::to_string(index), "Person " + std::to_string(index)));
    openWith(people, { { "removedPeople", Json::array({ removalJson("R1", personJson("GONE", "Dee")) }) } });

    // At 20,000 rows, add and restore are refused, each with its own advice.
    EXPECT_EQ(thrownMessage<TaveroFailure>([&] { store().handle("addPerson", staffForm({ { "name", "Eve" }, { "supplier", "x" } })); }),
        "This event can hold up to 20,000 staff. Start another event before adding more.");
    EXPECT_EQ(thrownMessage<TaveroFailure>([&] { store().handle("restorePerson", staffForm({ { "personId", "GONE" } })); }),
        "This event can hold up to 20,000 staff. Remove an eligible row before restoring this one.");
    // Update and remove still work at the cap. Removing P1 drops the roster to 19,999, which lets
    // the restore of GONE bring it back to exactly 20,000.
    EXPECT_EQ(thrownMessage<TaveroFailure>([&] { store().handle("updatePerson", staffForm({ { "personId", "P0" }, { "name", "Ann" }, { "supplier", "x" } })); }), "");
    EXPECT_EQ(thrownMessage<TaveroFailure>([&] { store().handle("removePerson", staffForm({ { "personId", "P1" } })); }), "");
    EXPECT_EQ(thrownMessage<TaveroFailure>([&] { store().handle("restorePerson", staffForm({ { "personId", "GONE" } })); }), "");
    EXPECT_EQ(event().people.size(), 20000u);

    Json removals = Json::array();
    for (int index = 0; index < 20000; ++index)
        removals.push_back(removalJson("R" + std::to_string(index), personJson("OLD" + std::to_string(index), "Old"), "2024-05-01T07:30:00Z"));
    std::filesystem::remove_all(storeDirectory());
    openWith(Json::array({ personJson("P1", "Ann"), personJson("P2", "Bob") }), { { "removedPeople", removals } });
    EXPECT_EQ(thrownMessage<TaveroFailure>([&] { store().handle("removePerson", staffForm({ { "personId", "P1" } })); }),
        "This event has reached its retained staff-history limit. Start another event; existing history has been kept.");
    // The refused removal leaves P1 in place.
    EXPECT_EQ(event().people.size(), 2u);
}

TEST_F(RosterChangeTest, FailedSaveRollsBackEveryChange)
{
    for (const auto& testCase : oneSuccessfulRequestOfEach()) {
        SCOPED_TRACE(testCase.action);
        std::filesystem::remove_all(storeDirectory());
        openRoster();
        // A directory at the backup path makes the save fail for every action.
        std::filesystem::create_directory(storeDirectory() / "Tavero-data.json.bak");
        std::string saved = savedFile();
        StoreData before = store().data();
        Json fields = testCase.fields;
        EXPECT_THAT(thrownMessage<TaveroFailure>([&] { store().handle(testCase.action, staffForm(fields)); }),
            ::testing::StartsWith("Your change was not saved. Check that the computer has free disk space and that the Tavero data folder is writable. "));
        // Both the in-memory data and the file on disk match their state before the request.
        EXPECT_EQ(store().data(), before);
        EXPECT_EQ(savedFile(), saved);

        std::filesystem::remove(storeDirectory() / "Tavero-data.json.bak");
        // The same form now succeeds. This shows the failed attempt also rolled back the roster
        // revision, because a renewed revision would have made the form stale.
        EXPECT_EQ(thrownMessage<TaveroFailure>([&] { store().handle(testCase.action, staffForm(fields)); }), "");
        EXPECT_EQ(decodeStoreDataFile(savedFile()), store().data());
    }
}

TEST_F(RosterChangeTest, StaffCheckInCannotChangeTheRoster)
{
    openRoster();
    Json form = staffForm({ { "personId", "OUT" } });
    // In staff check-in mode, all four roster actions are refused with the same sign-in message,
    // even with an otherwise valid form.
    store().handle("enterStaffMode", Json::object());
    for (const char* action : { "addPerson", "updatePerson", "removePerson", "restorePerson" })
        EXPECT_EQ(thrownMessage<TaveroFailure>([&] { store().handle(action, form); }), "Sign in to use this action.") << action;
}
