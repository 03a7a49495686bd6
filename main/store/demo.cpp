/*
 * Builds a fixed demonstration event from eight staff rows and makes it the current event inside
 * one mutate call, which also records an audit entry. Every clock-in and clock-out time is
 * measured back from a single clock reading.
 */
#include "store/store.h"

#include "base/uuid.h"

#include <array>
#include <chrono>

namespace tavero {

namespace {

struct DemoRow {
    std::string_view name;
    std::string_view supplier;
};

// Row order matters: loadDemo picks rows by index, so the rows at indices 1 and 2 get equipment
// and the row at index 5 clocks out.
constexpr std::array<DemoRow, 8> demoRows { {
    { "Amara Osei", "Brevant Security" },
    { "Callum Reid", "Brevant Security" },
    { "Priya Nair", "Brevant Security" },
    { "Jonah Whitfield", "Larkspire Events" },
    { "Elena Marsh", "Larkspire Events" },
    { "Tobias Grant", "Larkspire Events" },
    { "Noor Haddad", "Venue Team" },
    { "Freya Lindqvist", "Venue Team" },
} };

}

JsonTextObject TaveroStore::loadDemo()
{
    // One clock reading, so the rows' times keep their spacing however long the build takes.
    TimePoint start = m_clock();
    // Each offset counts back from start; for example, index 4 clocks in 1800 × 5 = 9000 seconds,
    // two and a half hours, before it.
    auto secondsBefore = [&](long long seconds) { return formatTimestamp(start - std::chrono::seconds(seconds)); };
    return mutate([&] {
        Event event;
        event.id = newUUIDText();
        event.name = "Demo event";
        event.createdAt = formatTimestamp(start);
        event.isDemo = true;
        for (std::size_t index = 0; index < demoRows.size(); ++index) {
            Person person = Person::newRecord(std::string(demoRows[index].name), std::string(demoRows[index].supplier));
            // Every third row is still to arrive; the others came in half an hour apart.
            if (index % 3 != 0)
                person.clockIn = secondsBefore(1800 * static_cast<long long>(index + 1));
            // Index 5 clocked in 10,800 seconds back (5 % 3 != 0), so its clock-out ten minutes
            // before start falls after its clock-in.
            if (index == 5)
                person.clockOut = secondsBefore(600);
            event.people.push_back(std::move(person));
        }
        event.people[1].equipment["radio"] = true;
        event.people[1].equipment["headset"] = true;
        event.people[2].equipment["torch"] = true;

        // The id is copied first because event is moved from on the next line.
        std::string eventID = event.id;
        m_data.events.push_back(std::move(event));
        m_data.currentEventId = eventID;
        appendAudit("loadDemo", eventID, std::nullopt, "Demonstration data only");
    });
}

}
