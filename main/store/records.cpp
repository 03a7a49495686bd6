/*
 * Turns the store's records into JSON in three ways: a Json tree for the data file
 * (encodeStoreData and its helpers), the same file text streamed straight to a JsonTextWriter
 * (encodeStoreDataFile), and the entries the page receives (the writeDictionary methods). The file
 * forms leave absent optional members out. The page forms write them as null and fill in derived
 * values: the enabled equipment list, requiresName and currentRosterRevision. Both streamed forms
 * emit each object's keys in sorted order, so a key added to a record must go in its sorted place
 * in every writer. The default equipment lists feed new staff records, the enabled list and the
 * library fallback.
 */
#include "store/records.h"

#include "base/text.h"
#include "base/uuid.h"

#include <algorithm>
#include <array>
#include <numeric>
#include <set>
#include <unordered_set>
#include <utility>

namespace tavero {

// The built-in library that equipmentLibrary returns when the store has no catalogue of its own;
// its ids are those of defaultEquipmentIDs, in the same order.
const std::vector<EquipmentType> defaultEquipmentTypes {
    { "radio", "Radio", "radio" },
    { "headset", "Headset", "headset" },
    { "torch", "Torch", "torch" },
};

// The ids every new staff record starts with, each marked not issued, and the enabled list of an
// event with no stored equipmentIds.
const std::vector<std::string> defaultEquipmentIDs { "radio", "headset", "torch" };

namespace {

// A member the page always receives: the text, or null.
void writeNullable(JsonTextWriter& writer, std::string_view key, const std::optional<std::string>& value)
{
    writer.key(key);
    if (value)
        writer.string(*value);
    else
        writer.null();
}

// Shared by the page and file writers; std::map walks its keys in sorted byte order, so the
// equipment members already come out in the key order the file needs.
void writeEquipment(JsonTextWriter& writer, const std::map<std::string, bool>& equipment)
{
    writer.beginObject();
    for (const auto& [type, issued] : equipment)
        writer.member(type, issued);
    writer.endObject();
}

// Leaves the key out entirely when the value is absent, unlike writeNullable, so the tree holds no
// nulls for these members.
void putOptional(Json& object, const char* key, const std::optional<std::string>& value)
{
    if (value)
        object[key] = *value;
}

Json encodeRemovedPerson(const RemovedPerson& removal)
{
    Json object = Json::object();
    object["id"] = removal.id;
    object["person"] = encodePerson(removal.person);
    object["removedAt"] = removal.removedAt;
    object["removedBy"] = removal.removedBy;
    object["removedByUserId"] = removal.removedByUserId;
    putOptional(object, "restoredAt", removal.restoredAt);
    putOptional(object, "restoredBy", removal.restoredBy);
    putOptional(object, "restoredByUserId", removal.restoredByUserId);
    return object;
}

// Writes equipmentIds only as stored, not the enabled list the page sees, and leaves removedPeople
// out when the event has none, so an empty list and a missing one stay distinct.
Json encodeEvent(const Event& event)
{
    Json object = Json::object();
    object["id"] = event.id;
    object["name"] = event.name;
    object["createdAt"] = event.createdAt;
    Json people = Json::array();
    for (const Person& person : event.people)
        people.push_back(encodePerson(person));
    object["people"] = std::move(people);
    object["isDemo"] = event.isDemo;
    putOptional(object, "eventDate", event.eventDate);
    if (event.equipmentIds)
        object["equipmentIds"] = *event.equipmentIds;
    putOptional(object, "rosterRevision", event.rosterRevision);
    if (event.removedPeople) {
        Json removals = Json::array();
        for (const RemovedPerson& removal : *event.removedPeople)
            removals.push_back(encodeRemovedPerson(removal));
        object["removedPeople"] = std::move(removals);
    }
    return object;
}

// The before and after snapshots go through encodePerson, the same form as live staff records.
Json encodeAuditEntry(const AuditEntry& entry)
{
    Json object = Json::object();
    object["id"] = entry.id;
    object["at"] = entry.at;
    object["action"] = entry.action;
    object["eventId"] = entry.eventId;
    putOptional(object, "personId", entry.personId);
    putOptional(object, "detail", entry.detail);
    putOptional(object, "actor", entry.actor);
    putOptional(object, "actorUserId", entry.actorUserId);
    if (entry.personBefore)
        object["personBefore"] = encodePerson(*entry.personBefore);
    if (entry.personAfter)
        object["personAfter"] = encodePerson(*entry.personAfter);
    return object;
}

}

// needsName is written only when stored; requiresName's fallback to the name is never written into
// the file.
Json encodePerson(const Person& person)
{
    Json object = Json::object();
    object["id"] = person.id;
    object["name"] = person.name;
    object["supplier"] = person.supplier;
    putOptional(object, "clockIn", person.clockIn);
    putOptional(object, "clockOut", person.clockOut);
    object["equipment"] = Json::object();
    for (const auto& [type, issued] : person.equipment)
        object["equipment"][type] = issued;
    putOptional(object, "shiftId", person.shiftId);
    putOptional(object, "role", person.role);
    putOptional(object, "plannedStart", person.plannedStart);
    putOptional(object, "plannedEnd", person.plannedEnd);
    if (person.needsName)
        object["needsName"] = *person.needsName;
    return object;
}

void Person::writeDictionary(JsonTextWriter& writer) const
{
    writer.beginObject();
    writeNullable(writer, "clockIn", clockIn);
    writeNullable(writer, "clockOut", clockOut);
    writer.key("equipment");
    writeEquipment(writer, equipment);
    writer.member("id", id);
    writer.member("name", name);
    writer.member("needsName", requiresName());
    writeNullable(writer, "plannedEnd", plannedEnd);
    writeNullable(writer, "plannedStart", plannedStart);
    writeNullable(writer, "role", role);
    writeNullable(writer, "shiftId", shiftId);
    writer.member("supplier", supplier);
    writer.endObject();
}

Person Person::newRecord(std::string name, std::string supplier)
{
    Person person;
    person.id = newUUIDText();
    person.name = std::move(name);
    person.supplier = std::move(supplier);
    for (const std::string& type : defaultEquipmentIDs)
        person.equipment[type] = false;
    return person;
}

bool Person::requiresName() const
{
    // A stored false keeps a record named "Unknown" from being flagged; only an absent flag falls
    // back to isUnassignedName.
    return needsName ? *needsName : isUnassignedName(name);
}

// The restoration members are always present, null while the removal is open.
void RemovedPerson::writeDictionary(JsonTextWriter& writer) const
{
    writer.beginObject();
    writer.member("id", id);
    writer.key("person");
    person.writeDictionary(writer);
    writer.member("removedAt", removedAt);
    writer.member("removedBy", removedBy);
    writer.member("removedByUserId", removedByUserId);
    writeNullable(writer, "restoredAt", restoredAt);
    writeNullable(writer, "restoredBy", restoredBy);
    writeNullable(writer, "restoredByUserId", restoredByUserId);
    writer.endObject();
}

Person* Event::findPerson(std::string_view personID)
{
    // Forwards to the const overload so there is one search; the cast only removes the const that
    // std::as_const added, since this overload is reached through a non-const Event.
    return const_cast<Person*>(std::as_const(*this).findPerson(personID));
}

const Person* Event::findPerson(std::string_view personID) const
{
    // A linear search of people only, so the first record with a matching id wins and records in
    // removedPeople are never returned.
    auto found = std::find_if(people.begin(), people.end(), [&](const Person& person) { return person.id == personID; });
    return found == people.end() ? nullptr : &*found;
}

std::vector<std::string> Event::enabledEquipmentIDs() const
{
    // The issued types, once each, in code point order (views compare bytes as unsigned, which is
    // code point order for UTF-8 text); views keep this small beside the staff's own maps.
    std::vector<std::string_view> issued;
    for (const Person& person : people) {
        for (const auto& [type, isIssued] : person.equipment) {
            if (isIssued)
                issued.push_back(type);
        }
    }
    std::sort(issued.begin(), issued.end());
    // std::unique drops only adjacent repeats, hence the sort before it.
    issued.erase(std::unique(issued.begin(), issued.end()), issued.end());

    // The chosen list is copied in its own order, untouched; only issued types outside it are
    // appended.
    const std::vector<std::string>& chosen = equipmentIds ? *equipmentIds : defaultEquipmentIDs;
    std::unordered_set<std::string_view> listed(chosen.begin(), chosen.end());
    std::vector<std::string> enabled;
    enabled.reserve(chosen.size() + issued.size());
    enabled.insert(enabled.end(), chosen.begin(), chosen.end());
    // For example, with no stored list and staff holding torch and vest, issued is {torch, vest};
    // torch is already listed, so the result is radio, headset, torch, vest.
    for (std::string_view type : issued) {
        if (!listed.contains(type))
            enabled.emplace_back(type);
    }
    return enabled;
}

// In brief (full false) neither people nor removedPeople is written and includeRemoved has no
// effect; with both set, removedPeople is an empty array when the event has none. rosterRevision
// is always written, falling back to the event id.
void Event::writeDictionary(JsonTextWriter& writer, bool full, bool includeRemoved) const
{
    writer.beginObject();
    writer.member("createdAt", createdAt);
    writer.key("equipmentIds");
    writer.beginArray();
    // The enabled list, not the stored equipmentIds, so the page still sees items that are
    // switched off but still issued.
    for (const std::string& type : enabledEquipmentIDs())
        writer.string(type);
    writer.endArray();
    writeNullable(writer, "eventDate", eventDate);
    writer.member("id", id);
    writer.member("isDemo", isDemo);
    writer.member("name", name);
    if (full) {
        writer.key("people");
        writer.beginArray();
        for (const Person& person : people)
            person.writeDictionary(writer);
        writer.endArray();
        if (includeRemoved) {
            writer.key("removedPeople");
            writer.beginArray();
            if (removedPeople) {
                for (const RemovedPerson& removal : *removedPeople)
                    removal.writeDictionary(writer);
            }
            writer.endArray();
        }
    }
    writer.member("rosterRevision", currentRosterRevision());
    writer.endObject();
}

Json EquipmentType::dictionary() const
{
    return Json { { "id", id }, { "name", name }, { "icon", icon } };
}

const std::vector<EquipmentType>& StoreData::equipmentLibrary() const
{
    return equipmentCatalog ? *equipmentCatalog : defaultEquipmentTypes;
}

bool isUnassignedName(std::string_view name)
{
    static const std::array<std::string_view, 9> placeholders {
        "unnamed", "name needed", "tbc", "tba", "vacant", "unassigned", "unknown", "to be confirmed", "to be advised"
    };
    // Only an exact match after trimming and lowercasing counts: "  TBC " becomes "tbc" and
    // matches, but "TBC driver" does not.
    std::string folded = text::lowercased(text::trimmed(name));
    return std::find(placeholders.begin(), placeholders.end(), folded) != placeholders.end();
}

// A member added here needs the same member, under the same omission rule, in
// encodeStoreDataFile's writers, whose text must equal this tree's pretty form.
Json encodeStoreData(const StoreData& data)
{
    Json root = Json::object();
    root["version"] = data.version;
    putOptional(root, "currentEventId", data.currentEventId);
    Json events = Json::array();
    for (const Event& event : data.events)
        events.push_back(encodeEvent(event));
    root["events"] = std::move(events);
    Json audit = Json::array();
    for (const AuditEntry& entry : data.audit)
        audit.push_back(encodeAuditEntry(entry));
    root["audit"] = std::move(audit);
    // The catalogue and company are written only when stored, so a store using the built-in
    // library keeps no copy of it.
    if (data.equipmentCatalog) {
        Json catalog = Json::array();
        for (const EquipmentType& type : *data.equipmentCatalog)
            catalog.push_back(type.dictionary());
        root["equipmentCatalog"] = std::move(catalog);
    }
    if (data.company)
        root["company"] = Json { { "id", data.company->id }, { "name", data.company->name } };
    return root;
}

namespace {

// The data file is written straight from the records, each object's keys in sorted order, so it
// reads exactly as writePrettyJson(encodeStoreData(data)) without building that tree.

void writeOptional(JsonTextWriter& writer, std::string_view key, const std::optional<std::string>& value)
{
    // An absent value writes no key, matching putOptional in the tree form.
    if (value)
        writer.member(key, *value);
}

// The same key set as encodePerson, in sorted order; needsName appears only when stored, unlike
// Person::writeDictionary.
void writePerson(JsonTextWriter& writer, const Person& person)
{
    writer.beginObject();
    writeOptional(writer, "clockIn", person.clockIn);
    writeOptional(writer, "clockOut", person.clockOut);
    writer.key("equipment");
    writeEquipment(writer, person.equipment);
    writer.member("id", person.id);
    writer.member("name", person.name);
    if (person.needsName)
        writer.member("needsName", *person.needsName);
    writeOptional(writer, "plannedEnd", person.plannedEnd);
    writeOptional(writer, "plannedStart", person.plannedStart);
    writeOptional(writer, "role", person.role);
    writeOptional(writer, "shiftId", person.shiftId);
    writer.member("supplier", person.supplier);
    writer.endObject();
}

void writeRemovedPerson(JsonTextWriter& writer, const RemovedPerson& removal)
{
    writer.beginObject();
    writer.member("id", removal.id);
    writer.key("person");
    writePerson(writer, removal.person);
    writer.member("removedAt", removal.removedAt);
    writer.member("removedBy", removal.removedBy);
    writer.member("removedByUserId", removal.removedByUserId);
    writeOptional(writer, "restoredAt", removal.restoredAt);
    writeOptional(writer, "restoredBy", removal.restoredBy);
    writeOptional(writer, "restoredByUserId", removal.restoredByUserId);
    writer.endObject();
}

// Stored equipmentIds, not the enabled list, and removedPeople only when present, as in
// encodeEvent.
void writeEvent(JsonTextWriter& writer, const Event& event)
{
    writer.beginObject();
    writer.member("createdAt", event.createdAt);
    if (event.equipmentIds) {
        writer.key("equipmentIds");
        writer.beginArray();
        for (const std::string& type : *event.equipmentIds)
            writer.string(type);
        writer.endArray();
    }
    writeOptional(writer, "eventDate", event.eventDate);
    writer.member("id", event.id);
    writer.member("isDemo", event.isDemo);
    writer.member("name", event.name);
    writer.key("people");
    writer.beginArray();
    for (const Person& person : event.people)
        writePerson(writer, person);
    writer.endArray();
    if (event.removedPeople) {
        writer.key("removedPeople");
        writer.beginArray();
        for (const RemovedPerson& removal : *event.removedPeople)
            writeRemovedPerson(writer, removal);
        writer.endArray();
    }
    writeOptional(writer, "rosterRevision", event.rosterRevision);
    writer.endObject();
}

// Keys in sorted order, so personAfter comes before personBefore.
void writeAuditEntry(JsonTextWriter& writer, const AuditEntry& entry)
{
    writer.beginObject();
    writer.member("action", entry.action);
    writeOptional(writer, "actor", entry.actor);
    writeOptional(writer, "actorUserId", entry.actorUserId);
    writer.member("at", entry.at);
    writeOptional(writer, "detail", entry.detail);
    writer.member("eventId", entry.eventId);
    writer.member("id", entry.id);
    if (entry.personAfter) {
        writer.key("personAfter");
        writePerson(writer, *entry.personAfter);
    }
    if (entry.personBefore) {
        writer.key("personBefore");
        writePerson(writer, *entry.personBefore);
    }
    writeOptional(writer, "personId", entry.personId);
    writer.endObject();
}

}

std::string encodeStoreDataFile(const StoreData& data)
{
    // The reservation below counts one slot for the file plus each audit entry and each staff
    // record: 10 entries and events of 3 and 4 staff give 384 × 18 = 6912 bytes. It is only a size
    // hint; the text grows past it as needed.
    std::string out;
    // Room for the usual size of an entry, so the text is seldom moved while it grows.
    out.reserve(384 * (data.audit.size() + std::accumulate(data.events.begin(), data.events.end(), std::size_t { 1 },
        [](std::size_t count, const Event& event) { return count + event.people.size(); })));
    JsonTextWriter writer(out, 2, false);
    // Top-level keys in sorted order: audit, company, currentEventId, equipmentCatalog, events,
    // version.
    writer.beginObject();
    writer.key("audit");
    writer.beginArray();
    for (const AuditEntry& entry : data.audit)
        writeAuditEntry(writer, entry);
    writer.endArray();
    if (data.company) {
        writer.key("company");
        writer.beginObject();
        writer.member("id", data.company->id);
        writer.member("name", data.company->name);
        writer.endObject();
    }
    writeOptional(writer, "currentEventId", data.currentEventId);
    if (data.equipmentCatalog) {
        writer.key("equipmentCatalog");
        writer.beginArray();
        for (const EquipmentType& type : *data.equipmentCatalog) {
            writer.beginObject();
            writer.member("icon", type.icon);
            writer.member("id", type.id);
            writer.member("name", type.name);
            writer.endObject();
        }
        writer.endArray();
    }
    writer.key("events");
    writer.beginArray();
    for (const Event& event : data.events)
        writeEvent(writer, event);
    writer.endArray();
    // Written with integer, and last because it sorts last.
    writer.key("version");
    writer.integer(data.version);
    writer.endObject();
    return out;
}


}
