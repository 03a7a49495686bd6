/*
 * Handles the staff form requests that add, edit, remove and restore people on an event's roster.
 * Each public method starts with rosterFormEvent, which refuses keys outside the action's allowed
 * set and picks the event by rosterMutationIndex. Every check that can throw runs before mutate is
 * called. Inside mutate each change writes a fresh rosterRevision and appends audit entries
 * carrying the person before and/or after the change. rosterPerson builds the edited record from
 * the form, starting from a copy of the existing record when editing, so details the payload
 * leaves out stay as they were.
 */
#include "store/payload.h"
#include "store/store.h"

#include "base/text.h"
#include "base/uuid.h"

#include <algorithm>

namespace tavero {

namespace {

// A form text's payload key, the label used in its error messages, its limit in characters as
// counted by text::characterCount, and whether a value must be given.
struct TextField {
    std::string_view key;
    std::string_view label;
    std::size_t limit;
    bool required;
};

constexpr TextField nameField { "name", "staff name", 300, true };
constexpr TextField supplierField { "supplier", "supplier", 160, true };
constexpr TextField roleField { "role", "role", 160, false };
constexpr TextField shiftField { "shiftId", "shift ID", 100, false };
// Five characters is exactly the length of an HH:mm time; the format itself is checked by
// readTimeField.
constexpr TextField plannedStartField { "plannedStart", "planned start", 5, false };
constexpr TextField plannedEndField { "plannedEnd", "planned end", 5, false };

// One text of the staff form, trimmed and checked. A missing optional key keeps the previous
// value; null or blank clears it.
std::optional<std::string> readTextField(const Json& payload, const TextField& field, const std::optional<std::string>& previous)
{
    auto invalid = [&] { return TaveroFailure("Enter a valid " + std::string(field.label) + "."); };
    const Json* found = payload::value(payload, field.key);
    if (!found) {
        if (field.required)
            throw invalid();
        return previous;
    }
    // Strings are accepted, and null only for optional fields; a number, or null for a required
    // field, is refused.
    if (!(found->is_string() || (found->is_null() && !field.required)))
        throw invalid();
    // Null becomes the empty text here, so null and blank take the same path through the checks
    // below.
    std::string value = text::trimmed(found->is_string() ? found->get_ref<const std::string&>() : std::string());
    // For example, a required name of only spaces trims to empty and fails, and a 161-character
    // role fails its 160 limit.
    if ((value.empty() && field.required) || text::characterCount(value) > field.limit || text::containsControlCharacter(value)) {
        throw TaveroFailure("Enter a " + std::string(field.label) + " of up to " + std::to_string(field.limit) + " characters"
            + (field.required ? "" : ", or leave it blank") + ".");
    }
    // An optional field left blank clears the value to nullopt rather than storing an empty text.
    if (value.empty())
        return std::nullopt;
    return value;
}

std::optional<std::string> readTimeField(const Json& payload, const TextField& field, const std::optional<std::string>& previous)
{
    // A previous value kept because the key was missing is passed through the HH:mm check as well.
    auto value = readTextField(payload, field, previous);
    if (value && !payload::isPlannedTime(*value))
        throw TaveroFailure("For " + std::string(field.label) + ", use HH:mm, such as 09:00, or leave it blank.");
    return value;
}

// updatePerson allows the addPerson keys plus personId; any other action name gets the narrow set
// that only names the record.
bool hasAllowedKeys(std::string_view action, const Json& payload)
{
    if (action == "addPerson")
        return payload::hasOnlyKeys(payload, { "companyId", "actorUserId", "eventId", "rosterRevision", "name", "supplier", "role", "shiftId", "plannedStart", "plannedEnd", "signIn" });
    if (action == "updatePerson")
        return payload::hasOnlyKeys(payload, { "companyId", "actorUserId", "eventId", "rosterRevision", "name", "supplier", "role", "shiftId", "plannedStart", "plannedEnd", "signIn", "personId" });
    return payload::hasOnlyKeys(payload, { "companyId", "actorUserId", "eventId", "rosterRevision", "personId" });
}

// True when any equipment entry has a true second value.
bool holdsEquipment(const Person& person)
{
    return std::any_of(person.equipment.begin(), person.equipment.end(), [](const auto& item) { return item.second; });
}

}

// Name and supplier are required on every add and edit, so the dereferences are sound: a required
// field either throws or returns a non-empty text.
Person TaveroStore::rosterPerson(const Json& payload, const Person* existing)
{
    std::string name = *readTextField(payload, nameField, std::nullopt);
    std::string supplier = *readTextField(payload, supplierField, std::nullopt);

    // A slot may keep its own placeholder while other details are edited, but nobody is given one.
    bool keepsPlaceholder = false;
    if (isUnassignedName(name)) {
        // The placeholder is kept only when editing a record that requires a name and the
        // submitted name equals its current name, compared after trimming and lowercasing.
        keepsPlaceholder = existing && existing->requiresName() && text::lowercased(name) == text::lowercased(text::trimmed(existing->name));
        if (!keepsPlaceholder)
            throw TaveroFailure("Enter the staff member's name rather than a placeholder.");
    }

    // Editing copies the existing record, so attendance, equipment and other fields not on the
    // form are kept; adding starts from Person::newRecord with empty texts that are overwritten
    // next.
    Person person = existing ? *existing : Person::newRecord({}, {});
    person.name = std::move(name);
    person.supplier = std::move(supplier);
    // Giving a real name always clears needsName, which is how a placeholder slot gets named.
    person.needsName = keepsPlaceholder;

    // Existing values are passed as the previous value, so a missing optional key keeps them; on
    // add they start unset.
    person.role = readTextField(payload, roleField, existing ? existing->role : std::nullopt);
    person.shiftId = readTextField(payload, shiftField, existing ? existing->shiftId : std::nullopt);
    person.plannedStart = readTimeField(payload, plannedStartField, existing ? existing->plannedStart : std::nullopt);
    person.plannedEnd = readTimeField(payload, plannedEndField, existing ? existing->plannedEnd : std::nullopt);
    return person;
}

// Returns a reference into m_data.events; the key check runs before the event is looked up.
Event& TaveroStore::rosterFormEvent(std::string_view action, const Json& payload)
{
    if (!hasAllowedKeys(action, payload))
        throw TaveroFailure("This staff request contains unsupported details.");
    return m_data.events[rosterMutationIndex(payload)];
}

namespace {

// A personId that payload::text does not yield as text is refused the same way as a missing one.
std::string requestedPersonID(const Json& payload)
{
    auto personID = payload::text(payload, "personId");
    if (!personID)
        throw TaveroFailure("Choose a valid staff record.");
    return *personID;
}

}

// The staff limit is checked before the record is built, and sign-in is validated and stamped on
// the local copy, so any refusal throws before mutate.
JsonTextObject TaveroStore::addPerson(const Json& payload)
{
    Event& event = rosterFormEvent("addPerson", payload);
    bool signIn = requestedSignIn(payload);
    if (event.people.size() >= maximumPeoplePerEvent)
        throw TaveroFailure("This event can hold up to 20,000 staff. Start another event before adding more.");
    Person added = rosterPerson(payload, nullptr);
    if (signIn) {
        validateSignIn(added);
        added.clockIn = now();
    }
    // The clockIn audit entry, when requested, follows the addPerson entry for the same person.
    return mutate([&] {
        event.people.push_back(added);
        event.rosterRevision = newUUIDText();
        // appendAudit returns the new entry, so its personAfter snapshot is set in place.
        appendAudit("addPerson", event.id, added.id, added.name + "; " + added.supplier).personAfter = added;
        if (signIn)
            appendAudit("clockIn", event.id, added.id);
    });
}

// person points into event.people; the edit is built on a separate copy and only swapped in inside
// mutate.
JsonTextObject TaveroStore::updatePerson(const Json& payload)
{
    Event& event = rosterFormEvent("updatePerson", payload);
    bool signIn = requestedSignIn(payload);
    std::string personID = requestedPersonID(payload);
    Person* person = event.findPerson(personID);
    if (!person)
        throw TaveroFailure("That staff record could not be found.");
    Person edited = rosterPerson(payload, person);
    if (signIn) {
        validateSignIn(edited);
        edited.clockIn = now();
    }
    return mutate([&] {
        // std::exchange installs the edited record and hands back the old one, which becomes the
        // audit's before snapshot.
        Person before = std::exchange(*person, edited);
        event.rosterRevision = newUUIDText();
        // For example "Sam → Sam Lee; Crew A → Crew A", recording both texts even when unchanged.
        std::string detail = before.name + " → " + edited.name + "; " + before.supplier + " → " + edited.supplier;
        AuditEntry& entry = appendAudit("updatePerson", event.id, edited.id, std::move(detail));
        entry.personBefore = std::move(before);
        entry.personAfter = edited;
        if (signIn)
            appendAudit("clockIn", event.id, edited.id);
    });
}

// Refuses removal while the person is signed in and not stood down, while any equipment is held,
// or when the removal history is full.
JsonTextObject TaveroStore::removePerson(const Json& payload)
{
    Event& event = rosterFormEvent("removePerson", payload);
    std::string personID = requestedPersonID(payload);
    auto found = std::find_if(event.people.begin(), event.people.end(), [&](const Person& person) { return person.id == personID; });
    if (found == event.people.end())
        throw TaveroFailure("That staff record could not be found.");
    if (found->isSignedIn() && !found->isStoodDown())
        throw TaveroFailure("Stand this person down before removing them from the staff list.");
    if (holdsEquipment(*found))
        throw TaveroFailure("Return this person's outstanding equipment before removing them from the staff list.");
    // An absent removedPeople counts as empty; restored entries stay in it and still count toward
    // the limit.
    if (event.removedPeople && event.removedPeople->size() >= maximumRemovalsPerEvent)
        throw TaveroFailure("This event has reached its retained staff-history limit. Start another event; existing history has been kept.");
    return mutate([&] {
        // The removal holds its own copy of the person with the time and acting identity; the
        // three trailing fields start empty.
        RemovedPerson removal { newUUIDText(), *found, now(), m_identity->name, m_identity->userID, {}, {}, {} };
        if (!event.removedPeople)
            event.removedPeople.emplace();
        event.removedPeople->push_back(removal);
        // The audit reads from the local removal copy, because found no longer refers to this
        // person after the erase.
        event.people.erase(found);
        event.rosterRevision = newUUIDText();
        const Person& removed = removal.person;
        appendAudit("removePerson", event.id, removed.id, removed.name + "; " + removed.supplier + "; retained in removed staff history")
            .personBefore = removed;
    });
}

// A record is restorable only when no active person already has its id and an open removal with
// that id exists.
JsonTextObject TaveroStore::restorePerson(const Json& payload)
{
    Event& event = rosterFormEvent("restorePerson", payload);
    std::string personID = requestedPersonID(payload);
    if (event.people.size() >= maximumPeoplePerEvent)
        throw TaveroFailure("This event can hold up to 20,000 staff. Remove an eligible row before restoring this one.");
    // Both kinds of unavailability share one message.
    static const char* unavailable = "That removed staff record is no longer available to restore.";
    if (event.findPerson(personID) || !event.removedPeople)
        throw TaveroFailure(unavailable);
    auto removal = std::find_if(event.removedPeople->begin(), event.removedPeople->end(),
        [&](const RemovedPerson& candidate) { return candidate.isOpen() && candidate.person.id == personID; });
    if (removal == event.removedPeople->end())
        throw TaveroFailure(unavailable);
    return mutate([&] {
        // people and removedPeople are separate containers, so pushing here leaves the removal
        // iterator valid for the stamps that follow.
        event.people.push_back(removal->person);
        removal->restoredAt = now();
        removal->restoredBy = m_identity->name;
        removal->restoredByUserId = m_identity->userID;
        event.rosterRevision = newUUIDText();
        const Person& restored = removal->person;
        appendAudit("restorePerson", event.id, restored.id, restored.name + "; original attendance and equipment retained").personAfter = restored;
    });
}

}
