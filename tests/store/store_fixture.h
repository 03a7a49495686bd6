#pragma once

#include "base/json.h"
#include "store/store.h"
#include "support/environment.h"
#include "support/thrown_message.h"

#include <functional>
#include <gmock/gmock.h>
#include <memory>
#include <stdexcept>

namespace tavero::test {

inline constexpr const char* companyID = "0f8fad5b-d9cb-469f-a165-70867728950e";
inline constexpr const char* otherCompanyID = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
inline constexpr const char* supervisorUserID = "16FD2706-8BAF-433B-82EB-8C7FADA847DA";

inline TaveroRemoteIdentity supervisorIdentity(std::string role = "supervisor")
{
    return { companyID, "Harbour Events", supervisorUserID, "Sam Carter", "sam@example.com", std::move(role) };
}

// A data file as the store writes it, with one company and whatever events the test adds.
inline Json dataFileJson(int version = 5)
{
    return Json {
        { "version", version },
        { "events", Json::array() },
        { "audit", Json::array() },
        { "company", { { "id", companyID }, { "name", "Harbour Events" } } },
    };
}

// A record's entry for the page, as the page reads it.
template<typename Record, typename... Options>
Json pageEntry(const Record& record, Options... options)
{
    std::string text;
    JsonTextWriter writer(text, 0, true);
    record.writeDictionary(writer, options...);
    return parseJson(text);
}

inline Json personJson(const std::string& id, const std::string& name, const std::string& supplier = "Crew Co")
{
    return Json { { "id", id }, { "name", name }, { "supplier", supplier }, { "equipment", Json::object() } };
}

inline Json eventJson(const std::string& id, const std::string& name, Json people = Json::array())
{
    return Json { { "id", id }, { "name", name }, { "createdAt", "2024-05-01T08:00:00Z" }, { "people", std::move(people) }, { "isDemo", false } };
}

// A store in its own temporary folder, with the clock pinned.
class StoreTest : public ::testing::Test {
protected:
    std::filesystem::path storeDirectory() const { return m_directory.path() / "Companies" / companyID; }

    void writeDataFile(const Json& root)
    {
        std::filesystem::create_directories(storeDirectory());
        writeTestFile(storeDirectory() / "Tavero-data.json", writePrettyJson(root));
    }

    TaveroStore& open(TaveroRemoteIdentity identity = supervisorIdentity())
    {
        m_store = std::make_unique<TaveroStore>(storeDirectory(), std::move(identity), [this] { return m_now; });
        return *m_store;
    }

    TaveroStore& store() { return *m_store; }

    TemporaryDirectory m_directory;
    TimePoint m_now = timePointFromUnixSeconds(1714555800); // 2024-05-01T09:30:00Z
    std::unique_ptr<TaveroStore> m_store;
};

// A store whose current event "E1" holds the given staff, with staff forms that match it.
class CurrentEventTest : public StoreTest {
public:
    // Each staff member is given as its stored JSON; eventEdits are merged into the event.
    void openWith(Json people, Json eventEdits = Json::object())
    {
        Json root = dataFileJson();
        Json event = eventJson("E1", "Gala", std::move(people));
        event.update(eventEdits);
        root["events"].push_back(event);
        root["currentEventId"] = "E1";
        writeDataFile(root);
        open();
    }

    const Event& event() { return store().data().events[0]; }

    const Person& person(const std::string& id)
    {
        for (const Person& candidate : event().people) {
            if (candidate.id == id)
                return candidate;
        }
        throw std::runtime_error("no person " + id);
    }

    // A staff form opened now: the signed-in member, the current event and its roster revision.
    Json staffForm(Json fields)
    {
        Json form = { { "companyId", companyID }, { "actorUserId", supervisorUserID }, { "eventId", "E1" }, { "rosterRevision", event().currentRosterRevision() } };
        form.update(fields);
        return form;
    }

    std::size_t auditCount() { return store().data().audit.size(); }
    std::string savedFile() { return readTestFile(storeDirectory() / "Tavero-data.json"); }
};

}
