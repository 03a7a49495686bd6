/*
 * Carries out the staff actions on the current event: signing a person in, standing them down,
 * naming an unassigned shift slot, and issuing or returning equipment. Each action first checks
 * the request and the person's state, throwing TaveroFailure with a message for the user. It then
 * makes its change inside mutate, together with an audit entry. Naming also goes through
 * rosterMutationIndex, which ties the request to the signed-in supervisor, company, event and
 * roster revision.
 */
#include "store/payload.h"
#include "store/store.h"

#include "base/text.h"
#include "base/uuid.h"

#include <algorithm>

namespace tavero {

namespace {

// A missing personId gives null, which callers report as not found.
Person* findPerson(Event& event, const std::optional<std::string>& personID)
{
    return personID ? event.findPerson(*personID) : nullptr;
}

// The limit is counted with text::characterCount after the name is trimmed, not in bytes.
constexpr std::size_t maximumNameLength = 300;

}

JsonTextObject TaveroStore::setAttendance(const Json& payload)
{
    Event* event = &requireCurrentEvent();
    static const char* notFound = "The staff record or attendance action could not be found.";
    Person* person = findPerson(*event, payload::text(payload, "personId"));
    if (!person)
        throw TaveroFailure(notFound);
    auto kind = payload::text(payload, "kind");
    // A missing kind, or any kind other than "in" or "out", gets the same not-found message as an
    // unknown person.
    if (kind != "in" && kind != "out")
        throw TaveroFailure(notFound);
    std::string personID = person->id;

    if (*kind == "in") {
        if (person->requiresName())
            throw TaveroFailure("Add this person's name before signing them in.");
        // Signing in someone already signed in returns the current state with no change or audit
        // entry, so a repeated request changes nothing.
        if (person->isSignedIn())
            return state();
        if (person->isStoodDown())
            throw TaveroFailure("This person has already been stood down.");
        return mutate([&] {
            person->clockIn = now();
            appendAudit("clockIn", event->id, personID);
        });
    }

    // Standing down someone already stood down likewise returns the state unchanged. This test
    // comes before the signed-in test.
    if (person->isStoodDown())
        return state();
    if (!person->isSignedIn())
        throw TaveroFailure("Sign this person in before standing them down.");
    // A clock-in that does not parse skips this check. A clock-in later than m_clock() is refused
    // before any change is made.
    auto signedInAt = parseTimestamp(*person->clockIn);
    if (signedInAt && *signedInAt > m_clock())
        throw TaveroFailure("The sign-in time is in the future. Check the computer's date and time before standing this person down.");
    return mutate([&] {
        person->clockOut = now();
        appendAudit("clockOut", event->id, personID);
    });
}

JsonTextObject TaveroStore::assignName(const Json& payload)
{
    // Any key outside this list refuses the whole request before the identity checks run.
    if (!payload::hasOnlyKeys(payload, { "companyId", "actorUserId", "eventId", "rosterRevision", "personId", "name", "signIn" }))
        throw TaveroFailure("This staff request contains unsupported details.");
    // The supervisor, company, event and roster revision are checked before the slot is looked up.
    Event& event = m_data.events[rosterMutationIndex(payload)];
    // This is read before the slot lookup, so a non-boolean signIn is reported ahead of a missing
    // slot.
    bool signIn = requestedSignIn(payload);
    Person* person = findPerson(event, payload::text(payload, "personId"));
    if (!person)
        throw TaveroFailure("That shift slot could not be found.");
    if (!person->requiresName() || person->isSignedIn() || person->isStoodDown())
        throw TaveroFailure("A name can only be added to an unassigned shift before sign-in.");
    // The name is trimmed first, so a name of only spaces becomes empty and is refused.
    std::string name = text::trimmed(payload::text(payload, "name").value_or(""));
    if (name.empty() || text::characterCount(name) > maximumNameLength || text::containsControlCharacter(name) || isUnassignedName(name))
        throw TaveroFailure("Enter the staff member's name, using 300 characters or fewer.");

    std::string personID = person->id;
    return mutate([&] {
        person->name = name;
        person->needsName = false;
        // A new revision makes any form opened against the old one fail rosterMutationIndex.
        event.rosterRevision = newUUIDText();
        appendAudit("assignName", event.id, personID, name);
        // The naming and the optional sign-in happen in one mutate, each with its own audit entry.
        // The state test above already ruled out a person who is signed in or stood down.
        if (signIn) {
            person->clockIn = now();
            appendAudit("clockIn", event.id, personID);
        }
    });
}

JsonTextObject TaveroStore::toggleEquipment(const Json& payload)
{
    Event* event = &requireCurrentEvent();
    static const char* notFound = "The staff record or equipment item could not be found.";
    Person* person = findPerson(*event, payload::text(payload, "personId"));
    if (!person)
        throw TaveroFailure(notFound);
    auto equipmentID = payload::text(payload, "equipment");
    const auto& library = m_data.equipmentLibrary();
    // An equipment id that is missing, or absent from the library, gets the same message as an
    // unknown person.
    if (!equipmentID || std::none_of(library.begin(), library.end(), [&](const EquipmentType& type) { return type.id == *equipmentID; }))
        throw TaveroFailure(notFound);

    auto held = person->equipment.find(*equipmentID);
    // No entry, or a false entry, means the item is not held, so this call issues it. A true entry
    // means it is returned.
    bool issue = held == person->equipment.end() || !held->second;
    // Returning has no checks, so an item can come back after stand-down or after the event stops
    // enabling it.
    if (issue) {
        auto enabled = event->enabledEquipmentIDs();
        if (std::find(enabled.begin(), enabled.end(), *equipmentID) == enabled.end())
            throw TaveroFailure("This equipment is not active for this event.");
        if (!person->isSignedIn() || person->isStoodDown())
            throw TaveroFailure("Equipment can be issued while this person is signed in. Outstanding equipment can be returned after they are stood down.");
    }
    std::string personID = person->id;
    return mutate([&] {
        // A returned item keeps its key with the value false rather than being erased.
        person->equipment[*equipmentID] = issue;
        appendAudit(issue ? "equipmentIssued" : "equipmentReturned", event->id, personID, *equipmentID);
    });
}

std::size_t TaveroStore::rosterMutationIndex(const Json& payload) const
{
    static const char* supervisorChanged = "The company or supervisor changed. Reopen the staff form before saving.";
    // The request must come in supervisor mode, with an identity and a non-empty payload.
    if (m_mode != StoreMode::supervisor || !m_identity || payload::isEmpty(payload))
        throw TaveroFailure(supervisorChanged);
    if (!payload::textEquals(payload, "companyId", m_identity->companyID) || !payload::textEquals(payload, "actorUserId", m_identity->userID))
        throw TaveroFailure(supervisorChanged);
    const Event* event = &requireCurrentEvent();
    // A different current event and a changed roster revision both give this same message.
    if (!payload::textEquals(payload, "eventId", event->id) || !payload::textEquals(payload, "rosterRevision", event->currentRosterRevision()))
        throw TaveroFailure("The event or staff list changed. Reopen the staff form before saving.");
    // The current event is taken to be an element of m_data.events, so the pointer difference is
    // its index. The third event, for example, gives 2.
    return static_cast<std::size_t>(event - m_data.events.data());
}

bool TaveroStore::requestedSignIn(const Json& payload)
{
    // A payload that is not an object, or that has no signIn key, means no sign-in. A present
    // signIn that is not a boolean is refused.
    if (!payload.is_object())
        return false;
    auto found = payload.find("signIn");
    if (found == payload.end())
        return false;
    if (!found->is_boolean())
        throw TaveroFailure("Choose whether to sign this staff member in.");
    return found->get<bool>();
}

// These are the same name and state checks as sign-in in setAttendance, except that a person
// already signed in is refused here instead of being returned unchanged.
void TaveroStore::validateSignIn(const Person& person)
{
    if (person.requiresName())
        throw TaveroFailure("Add this person's name before signing them in.");
    if (person.isSignedIn() || person.isStoodDown())
        throw TaveroFailure("This person has already signed in or been stood down. Reopen their staff entry to check their attendance.");
}

}
