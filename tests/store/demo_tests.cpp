/*
 * Tests the "loadDemo" action through the CurrentEventTest fixture. Each test opens a store,
 * dispatches actions by name with JSON payloads through handle, and checks the in-memory
 * StoreData, the decoded saved file and the JSON state. The tests cover several points: a load
 * appends a fresh event with eight fixed staff rows and one audit entry; repeated loads each
 * append another event and make it current; demo staff face the same removal, equipment and
 * attendance rules as any others; and a failed save leaves both memory and file as they were.
 */
#include "store/store.h"

#include "store_fixture.h"

#include "base/uuid.h"

#include <gmock/gmock.h>
#include <set>

using namespace tavero;
using namespace tavero::test;

namespace {

// Whole-second timestamp that the demo event and its audit entry must carry. The first test adds
// 900 ms to the fixture clock and still expects exactly this value.
const char* nineThirty = "2024-05-01T09:30:00Z";

}

// Adds only a shortcut to the last stored event, which is where each loadDemo appends its event.
class DemoTest : public CurrentEventTest {
public:
    // Returns a reference into the events vector, so any later append can move it. Tests copy
    // values out, such as the id in the second test, before loading again.
    const Event& demo() { return store().data().events.back(); }
};

TEST_F(DemoTest, EightRowsFromOneClockReading)
{
    open();
    m_now += std::chrono::milliseconds(900); // the fraction of a second is dropped, never rounded up
    // The payload carries a key the action does not know, and the load still succeeds with the
    // fixed demo content.
    store().handle("loadDemo", { { "ignored", true } });

    ASSERT_EQ(store().data().events.size(), 1u);
    const Event& event = demo();
    // The id must be UUID text already in the canonical form that parsing and re-rendering give
    // back.
    EXPECT_TRUE(isUUIDText(event.id));
    EXPECT_EQ(UUID::parse(event.id)->text(), event.id);
    EXPECT_EQ(event.name, "Demo event");
    EXPECT_EQ(event.createdAt, nineThirty);
    EXPECT_TRUE(event.isDemo);
    // The optional event fields stay unset. The state checks at the end show rosterRevision and
    // equipmentIds falling back to the event id and the default three types.
    EXPECT_FALSE(event.eventDate);
    EXPECT_FALSE(event.equipmentIds);
    EXPECT_FALSE(event.rosterRevision);
    EXPECT_FALSE(event.removedPeople);
    EXPECT_EQ(store().data().currentEventId, event.id);

    // One expected row per demo staff member, in the order loadDemo must produce them. Every clock
    // time is earlier than nineThirty, and only the sixth row has clocked out.
    struct Row {
        const char* supplier;
        std::optional<std::string> clockIn, clockOut;
        std::map<std::string, bool> equipment;
    };
    // Every row's equipment map lists all three default types. Rows using none hold nothing; row 2
    // holds a radio and a headset, and row 3 a torch.
    const std::map<std::string, bool> none { { "headset", false }, { "radio", false }, { "torch", false } };
    const Row rows[] = {
        { "Brevant Security", std::nullopt, std::nullopt, none },
        { "Brevant Security", "2024-05-01T08:30:00Z", std::nullopt, { { "headset", true }, { "radio", true }, { "torch", false } } },
        { "Brevant Security", "2024-05-01T08:00:00Z", std::nullopt, { { "headset", false }, { "radio", false }, { "torch", true } } },
        { "Larkspire Events", std::nullopt, std::nullopt, none },
        { "Larkspire Events", "2024-05-01T07:00:00Z", std::nullopt, none },
        { "Larkspire Events", "2024-05-01T06:30:00Z", "2024-05-01T09:20:00Z", none },
        { "Venue Team", std::nullopt, std::nullopt, none },
        { "Venue Team", "2024-05-01T05:30:00Z", std::nullopt, none },
    };
    ASSERT_EQ(event.people.size(), 8u);
    // Ids and names are gathered into sets so that their sizes after the loop prove all eight are
    // distinct.
    std::set<std::string> ids, names;
    for (std::size_t index = 0; index < 8; ++index) {
        SCOPED_TRACE(index);
        const Person& person = event.people[index];
        EXPECT_TRUE(isUUIDText(person.id));
        ids.insert(person.id);
        names.insert(person.name);
        EXPECT_FALSE(person.name.empty());
        // A demo name must never read as an unassigned placeholder, or the staff would be treated
        // as needing a name.
        EXPECT_FALSE(isUnassignedName(person.name));
        EXPECT_EQ(person.supplier, rows[index].supplier);
        EXPECT_EQ(person.clockIn, rows[index].clockIn);
        EXPECT_EQ(person.clockOut, rows[index].clockOut);
        EXPECT_EQ(person.equipment, rows[index].equipment);
        // No shift, role or planned times are set, and needsName is unset rather than false.
        EXPECT_FALSE(person.shiftId || person.role || person.plannedStart || person.plannedEnd || person.needsName);
    }
    EXPECT_EQ(ids.size(), 8u);
    EXPECT_EQ(names.size(), 8u);

    // The whole load produces exactly one audit entry, not one per person.
    ASSERT_EQ(store().data().audit.size(), 1u);
    const AuditEntry& entry = store().data().audit[0];
    EXPECT_EQ(entry.action, "loadDemo");
    EXPECT_EQ(entry.eventId, event.id);
    EXPECT_EQ(entry.detail, "Demonstration data only");
    EXPECT_EQ(entry.at, nineThirty);
    EXPECT_EQ(entry.actor, "Sam Carter");
    EXPECT_EQ(entry.actorUserId, supervisorUserID);
    EXPECT_FALSE(entry.personId || entry.personBefore || entry.personAfter);

    // The decoded file equals memory, proving the load was saved and not only applied.
    EXPECT_EQ(decodeStoreDataFile(savedFile()), store().data());
    Json state = store().state().json();
    EXPECT_EQ(state["event"]["isDemo"], true);
    // rosterRevision is unset in the data, yet the state reports the event id in its place.
    EXPECT_EQ(state["event"]["rosterRevision"], event.id);
    // With equipmentIds unset, the state reports the default library order.
    EXPECT_EQ(state["event"]["equipmentIds"], Json::array({ "radio", "headset", "torch" }));
}

TEST_F(DemoTest, EachLoadAddsAnotherEventAndMakesItCurrent)
{
    // Starts with one imported event so the test can show that loads leave it untouched and append
    // after it.
    openWith(Json::array({ personJson("P1", "Ann") }));
    Event original = event();
    store().handle("loadDemo", Json::object());
    std::string first = demo().id;
    store().handle("loadDemo", Json::object());
    const auto& events = store().data().events;
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0], original);
    EXPECT_EQ(events[1].id, first);
    EXPECT_EQ(events[1].name, "Demo event");
    EXPECT_NE(events[2].id, first);
    EXPECT_EQ(events[2].name, "Demo event");
    EXPECT_EQ(store().data().currentEventId, events[2].id);
    // Each load generates new person ids, so two demos never share staff ids.
    EXPECT_NE(events[1].people[0].id, events[2].people[0].id);
    // openWith adds no audit entry, so the two entries come one from each load.
    EXPECT_EQ(store().data().audit.size(), 2u);
    // The state lists the latest demo first, though it is last in the stored vector.
    EXPECT_EQ(store().state()["events"][0]["id"], events[2].id);
}

TEST_F(DemoTest, DemoStaffBehaveLikeAnyOthers)
{
    open();
    store().handle("loadDemo", Json::object());
    std::vector<std::string> rowIDs;
    for (const Person& person : demo().people)
        rowIDs.push_back(person.id);
    // Maps the 1-based row number of the first test's table to that person's id. For example,
    // id(2) is the Brevant row clocked in with a radio and a headset.
    auto id = [&](std::size_t row) { return rowIDs[row - 1]; };
    auto staffForm = [&](Json fields) {
        // removePerson needs the company, actor, event and roster revision. The revision is read
        // from demo() on every call, so no stale value is sent after earlier actions.
        fields.update({ { "companyId", companyID }, { "actorUserId", supervisorUserID }, { "eventId", demo().id }, { "rosterRevision", demo().currentRosterRevision() } });
        return fields;
    };

    // Row 2 has a clock-in and no clock-out, so attendance is the first reason removal is refused.
    EXPECT_EQ(thrownMessage<TaveroFailure>([&] { store().handle("removePerson", staffForm({ { "personId", id(2) } })); }), "Stand this person down before removing them from the staff list.");
    // After clocking out, the only remaining refusal is the radio and headset row 2 still holds.
    store().handle("setAttendance", { { "personId", id(2) }, { "kind", "out" } });
    EXPECT_EQ(thrownMessage<TaveroFailure>([&] { store().handle("removePerson", staffForm({ { "personId", id(2) } })); }),
        "Return this person's outstanding equipment before removing them from the staff list.");
    // Each toggle returns one held item. Once both are returned, removal goes through, shown by
    // the empty message.
    store().handle("toggleEquipment", { { "personId", id(2) }, { "equipment", "radio" } });
    store().handle("toggleEquipment", { { "personId", id(2) }, { "equipment", "headset" } });
    EXPECT_EQ(thrownMessage<TaveroFailure>([&] { store().handle("removePerson", staffForm({ { "personId", id(2) } })); }), "");

    // Selecting only radio and headset would switch off the torch, which row 3 still holds.
    Json radioAndHeadsetOnly = { { "equipmentIds", Json::array({ "radio", "headset" }) } };
    EXPECT_EQ(thrownMessage<TaveroFailure>([&] { store().handle("setEventEquipment", radioAndHeadsetOnly); }),
        "Torch is still issued to 1 staff. Record its return before switching it off.");
    // Returning row 3's torch leaves no holder, so the same switch-off now succeeds.
    store().handle("toggleEquipment", { { "personId", id(3) }, { "equipment", "torch" } });
    EXPECT_EQ(thrownMessage<TaveroFailure>([&] { store().handle("setEventEquipment", radioAndHeadsetOnly); }), "");

    std::size_t entries = store().data().audit.size();
    // Row 6 already has both clock times, and these two calls must add no audit entry. Row 1 has
    // neither time, and clocking it in adds exactly one entry.
    store().handle("setAttendance", { { "personId", id(6) }, { "kind", "in" } });
    store().handle("setAttendance", { { "personId", id(6) }, { "kind", "out" } });
    EXPECT_EQ(store().data().audit.size(), entries);
    store().handle("setAttendance", { { "personId", id(1) }, { "kind", "in" } });
    EXPECT_EQ(store().data().audit.size(), entries + 1);
}

TEST_F(DemoTest, FailedSaveLeavesNoDemoEvent)
{
    openWith(Json::array({ personJson("P1", "Ann") }));
    std::string saved = savedFile();
    StoreData before = store().data();
    // A directory where the backup file would go makes the save step fail.
    std::filesystem::create_directory(storeDirectory() / "Tavero-data.json.bak");
    EXPECT_THAT(thrownMessage<TaveroFailure>([&] { store().handle("loadDemo", Json::object()); }),
        ::testing::StartsWith("Your change was not saved. Check that the computer has free disk space and that the Tavero data folder is writable. "));
    // Memory must match the snapshot exactly, so neither the demo event nor its audit entry
    // survives the failed save.
    EXPECT_EQ(store().data(), before);
    EXPECT_EQ(savedFile(), saved);
}
