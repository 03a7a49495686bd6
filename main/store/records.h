#pragma once

#include "base/json.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavero {

struct Person {
    std::string id;
    std::string name;
    std::string supplier;
    std::optional<std::string> clockIn;
    std::optional<std::string> clockOut;
    std::map<std::string, bool> equipment;
    std::optional<std::string> shiftId;
    std::optional<std::string> role;
    std::optional<std::string> plannedStart;
    std::optional<std::string> plannedEnd;
    std::optional<bool> needsName;

    // A new staff record with its own id and every default equipment type not issued.
    static Person newRecord(std::string name, std::string supplier);

    // A slot still waiting for a person: the stored flag wins, else the name decides.
    bool requiresName() const;
    bool isSignedIn() const { return clockIn.has_value(); }
    bool isStoodDown() const { return clockOut.has_value(); }

    // The staff entry sent to the page.
    void writeDictionary(JsonTextWriter& writer) const;

    bool operator==(const Person&) const = default;
};

struct RemovedPerson {
    std::string id;
    Person person;
    std::string removedAt;
    std::string removedBy;
    std::string removedByUserId;
    std::optional<std::string> restoredAt;
    std::optional<std::string> restoredBy;
    std::optional<std::string> restoredByUserId;

    bool isOpen() const { return !restoredAt.has_value(); }
    // The removal entry sent to the page.
    void writeDictionary(JsonTextWriter& writer) const;

    bool operator==(const RemovedPerson&) const = default;
};

struct Event {
    std::string id;
    std::string name;
    std::string createdAt;
    std::vector<Person> people;
    bool isDemo = false;
    std::optional<std::string> eventDate;
    std::optional<std::vector<std::string>> equipmentIds;
    std::optional<std::string> rosterRevision;
    std::optional<std::vector<RemovedPerson>> removedPeople;

    // The equipment shown as enabled: the chosen list (or the default one), then every other type
    // still issued to someone, so an item switched off stays listed until it is returned.
    std::vector<std::string> enabledEquipmentIDs() const;
    // The active staff record with this id, or nullptr; removed staff are never found.
    Person* findPerson(std::string_view personID);
    const Person* findPerson(std::string_view personID) const;
    // The revision the page must quote; the event's own id before the roster first changes.
    const std::string& currentRosterRevision() const { return rosterRevision ? *rosterRevision : id; }
    // The event entry sent to the page: in full with its staff (and removals), or in brief.
    void writeDictionary(JsonTextWriter& writer, bool full, bool includeRemoved) const;

    bool operator==(const Event&) const = default;
};

struct AuditEntry {
    std::string id;
    std::string at;
    std::string action;
    std::string eventId;
    std::optional<std::string> personId;
    std::optional<std::string> detail;
    std::optional<std::string> actor;
    std::optional<std::string> actorUserId;
    std::optional<Person> personBefore;
    std::optional<Person> personAfter;

    bool operator==(const AuditEntry&) const = default;
};

struct EquipmentType {
    std::string id;
    std::string name;
    std::string icon;

    Json dictionary() const;

    bool operator==(const EquipmentType&) const = default;
};

struct LocalCompany {
    std::string id;
    std::string name;

    bool operator==(const LocalCompany&) const = default;
};

struct StoreData {
    std::int64_t version = 5;
    std::optional<std::string> currentEventId;
    std::vector<Event> events;
    std::vector<AuditEntry> audit;
    std::optional<std::vector<EquipmentType>> equipmentCatalog;
    std::optional<LocalCompany> company;

    // The company's equipment library: the stored catalogue, or the built-in one.
    const std::vector<EquipmentType>& equipmentLibrary() const;

    bool operator==(const StoreData&) const = default;
};

// The verified member the workspace hands to the store; never written to the data file.
struct TaveroRemoteIdentity {
    std::string companyID;
    std::string companyName;
    std::string userID;
    std::string name;
    std::string email;
    std::string role;

    bool operator==(const TaveroRemoteIdentity&) const = default;
};

extern const std::vector<EquipmentType> defaultEquipmentTypes;
extern const std::vector<std::string> defaultEquipmentIDs;

// Whether a name is a stand-in for a shift slot that still needs a person.
bool isUnassignedName(std::string_view name);

// The data file's JSON form.
Json encodeStoreData(const StoreData& data);
// The data file's text: writePrettyJson(encodeStoreData(data)), written without the tree. Text that
// is not valid UTF-8 is refused with a JsonError.
std::string encodeStoreDataFile(const StoreData& data);
// The records of the data file's text, read without a tree in between. Decoding is strict and
// throws JsonError naming the offending value.
StoreData decodeStoreDataFile(std::string_view bytes);

Json encodePerson(const Person& person);

}
