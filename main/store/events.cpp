/*
 * Validates request payloads for events and the equipment library, then applies each change to the
 * store's data inside mutate along with an audit entry. Every check runs before mutate is called,
 * so a TaveroFailure from a validator stops the operation before mutate is reached. Typed-in
 * rosters go through readStaffRows, which turns each row into a Person with StaffRowReader.
 * Equipment choices are checked against the library and returned in library order. Several
 * operations act on the event named by currentEventId, which createEvent, selectEvent and
 * resetWorkspace set or clear.
 */
#include "store/store.h"

#include "base/text.h"
#include "base/time.h"
#include "base/uuid.h"
#include "store/payload.h"

#include <algorithm>
#include <set>
#include <unordered_map>
#include <unordered_set>

namespace tavero {

namespace {

// Lengths are counted in characters with text::characterCount, and the failure messages below
// spell these numbers out as literal text.
constexpr std::size_t maximumEventNameLength = 160;
constexpr std::size_t maximumEquipmentNameLength = 40;
constexpr std::size_t maximumEquipmentTypes = 50;

// The only icon names addEquipment accepts; any other requested icon falls back to "equipment".
constexpr std::string_view equipmentIconNames[] = {
    "equipment", "radio", "headset", "torch", "high-vis", "tie", "jacket", "shirt", "trousers", "boots",
    "gloves", "cap", "raincoat", "helmet", "goggles", "ear-defenders", "body-camera", "phone", "tablet",
    "earpiece", "megaphone", "keys", "lanyard", "id-badge", "wristband", "first-aid", "defibrillator",
    "fire-extinguisher", "cone", "barrier", "clipboard", "whistle", "bottle", "backpack", "battery", "charger",
    "umbrella",
};

// One row of a typed-in roster; messages name the row by its 1-based number.
class StaffRowReader {
public:
    // The row is held by reference, so the reader must not outlive the Json it reads.
    StaffRowReader(const Json& row, std::size_t number)
        : m_row(row)
        , m_prefix("Staff row " + std::to_string(number))
    {
    }

    // The trimmed text; empty when absent, null or blank and not required.
    std::string text(std::string_view key, std::string_view label, std::size_t limit, bool required) const
    {
        // A present value that is neither a string nor null is refused even for an optional field.
        // A missing key, a null or a whitespace-only string all give empty text, which fails only
        // when required. The length limit applies to the trimmed text.
        const Json* value = payload::value(m_row, key);
        if (value && !value->is_string() && !value->is_null())
            fail(": enter a valid " + std::string(label) + ".");
        std::string trimmedText = value && value->is_string() ? text::trimmed(value->get_ref<const std::string&>()) : std::string();
        if (required && trimmedText.empty())
            fail(": enter a " + std::string(label) + ".");
        if (text::characterCount(trimmedText) > limit)
            fail(": keep the " + std::string(label) + " to " + std::to_string(limit) + " characters or fewer.");
        return trimmedText;
    }

    // Blank text becomes nullopt, so an optional field never stores an empty string.
    std::optional<std::string> optionalText(std::string_view key, std::string_view label, std::size_t limit) const
    {
        std::string value = text(key, label, limit, false);
        if (value.empty())
            return std::nullopt;
        return value;
    }

    // The limit of 5 characters exactly fits "HH:mm"; longer text fails on length before the
    // format is checked.
    std::optional<std::string> plannedTime(std::string_view key, std::string_view label) const
    {
        std::optional<std::string> value = optionalText(key, label, 5);
        if (value && !payload::isPlannedTime(*value))
            fail(", " + std::string(label) + ": use HH:mm, such as 09:00, or leave it blank.");
        return value;
    }

    // Every message starts with the row prefix; for example, row 3 with no supplier gives "Staff
    // row 3: enter a supplier.".
    [[noreturn]] void fail(const std::string& rest) const { throw TaveroFailure(m_prefix + rest); }

private:
    const Json& m_row;
    std::string m_prefix;
};

// The name is read and checked against placeholders before any other field, so that failure is
// reported first. needsName is cleared because a name that passed that check was given.
Person readStaffRow(const Json& row, std::size_t number)
{
    StaffRowReader reader(row, number);
    std::string name = reader.text("name", "staff name", 300, true);
    if (isUnassignedName(name))
        reader.fail(": enter the staff member's name rather than a placeholder.");
    Person person = Person::newRecord(std::move(name), reader.text("supplier", "supplier", 160, true));
    person.role = reader.optionalText("role", "role", 160);
    person.shiftId = reader.optionalText("shiftId", "shift ID", 100);
    person.plannedStart = reader.plannedTime("plannedStart", "planned start");
    person.plannedEnd = reader.plannedTime("plannedEnd", "planned end");
    person.needsName = false;
    return person;
}

// A missing people key gives an empty roster, but a present one must be an array of 1 to
// maximumPeoplePerEvent objects. Rows are numbered from the vector's size plus one as each is
// read, so the first row is 1.
std::vector<Person> readStaffRows(const Json* value)
{
    if (!value)
        return {};
    bool valid = value->is_array() && !value->empty() && value->size() <= TaveroStore::maximumPeoplePerEvent
        && std::all_of(value->begin(), value->end(), [](const Json& row) { return row.is_object(); });
    if (!valid)
        throw TaveroFailure("Add between 1 and 20,000 staff before creating this event.");
    std::vector<Person> people;
    people.reserve(value->size());
    for (const Json& row : *value)
        people.push_back(readStaffRow(row, people.size() + 1));
    return people;
}

}

// Missing, non-string and blank values all give the same "Enter a name" failure.
std::string TaveroStore::eventName(const Json* value)
{
    std::string name = value && value->is_string() ? text::trimmed(value->get_ref<const std::string&>()) : std::string();
    if (name.empty())
        throw TaveroFailure("Enter a name for the event.");
    if (text::characterCount(name) > maximumEventNameLength)
        throw TaveroFailure("Keep the event name to 160 characters or fewer.");
    return name;
}

// Stricter than normalizedEventDate: a value that is neither a string nor null is refused rather
// than read as no date.
std::optional<std::string> TaveroStore::requestedEventDate(const Json* value)
{
    if (value && !value->is_string() && !value->is_null())
        throw TaveroFailure("Choose a valid event date.");
    return normalizedEventDate(value);
}

// Missing, non-string or blank values give no date. Otherwise the trimmed text must parse as a
// calendar date and is kept as typed, without reformatting.
std::optional<std::string> TaveroStore::normalizedEventDate(const Json* value)
{
    if (!value || !value->is_string())
        return std::nullopt;
    std::string date = text::trimmed(value->get_ref<const std::string&>());
    if (date.empty())
        return std::nullopt;
    if (!parseCalendarDate(date))
        throw TaveroFailure("Choose a valid event date.");
    return date;
}

// A missing list means defaultEquipmentIDs. A present one must be an array of distinct library
// ids, and one bad or repeated id refuses the whole list. For example, ["b","a"] with library
// order a, b, c returns ["a","b"].
std::vector<std::string> TaveroStore::selectedEquipment(const Json* value, const std::vector<EquipmentType>& library)
{
    if (!value)
        return defaultEquipmentIDs;
    // One failure is built up front and thrown for every kind of bad input, so callers always see
    // the same message.
    const TaveroFailure refusal("Choose equipment from the equipment library.");
    if (!value->is_array())
        throw refusal;
    std::unordered_set<std::string_view> libraryIDs;
    for (const EquipmentType& type : library)
        libraryIDs.insert(type.id);
    std::set<std::string> chosen;
    for (const Json& element : *value) {
        if (!element.is_string())
            throw refusal;
        const auto& id = element.get_ref<const std::string&>();
        if (!libraryIDs.contains(id) || !chosen.insert(id).second)
            throw refusal;
    }
    std::vector<std::string> selection;
    for (const EquipmentType& type : library) {
        if (chosen.contains(type.id))
            selection.push_back(type.id);
    }
    return selection;
}

JsonTextObject TaveroStore::addEquipment(const Json& payload)
{
    // Duplicates are found by comparing names folded for case and diacritics, so "Radio" and
    // "radio" count as the same type.
    std::string name = text::trimmed(payload::text(payload, "name").value_or(""));
    if (name.empty() || text::characterCount(name) > maximumEquipmentNameLength)
        throw TaveroFailure("Enter an equipment name of up to 40 characters.");
    // Only a stored catalog is counted; when none is stored yet, this check passes without looking
    // at equipmentLibrary().
    if (m_data.equipmentCatalog && m_data.equipmentCatalog->size() >= maximumEquipmentTypes)
        throw TaveroFailure("The library can hold up to 50 equipment types.");
    const auto& library = m_data.equipmentLibrary();
    std::string foldedName = text::caseAndDiacriticFolded(name);
    if (std::any_of(library.begin(), library.end(), [&](const EquipmentType& type) { return text::caseAndDiacriticFolded(type.name) == foldedName; }))
        throw TaveroFailure("That equipment type is already in the library.");

    std::string icon = "equipment";
    if (auto requested = payload::text(payload, "icon"); requested && std::ranges::find(equipmentIconNames, *requested) != std::end(equipmentIconNames))
        icon = *requested;

    return mutate([&] {
        // The current library is copied and extended, and the whole copy becomes the stored
        // catalog; each new type's id is "kit-" plus a fresh UUID.
        std::vector<EquipmentType> extended = m_data.equipmentLibrary();
        extended.push_back({ "kit-" + newUUIDText(), name, icon });
        m_data.equipmentCatalog = std::move(extended);
        // With no current event, the audit entry is recorded against an empty event id.
        appendAudit("addEquipment", m_data.currentEventId.value_or(""), std::nullopt, name);
    });
}

JsonTextObject TaveroStore::setEventEquipment(const Json& payload)
{
    const Event* event = &requireCurrentEvent();
    const Json* requested = payload::value(payload, "equipmentIds");
    if (!requested)
        throw TaveroFailure("Choose the equipment for this event.");
    const auto& library = m_data.equipmentLibrary();
    std::vector<std::string> selection = selectedEquipment(requested, library);

    // Counted in one pass over the staff: the library and the issued ids may both be long.
    std::unordered_set<std::string_view> selected(selection.begin(), selection.end());
    std::unordered_map<std::string_view, std::size_t> holders;
    // Only types flagged true are counted, so entries set to false do not block switching a type
    // off.
    for (const Person& person : event->people) {
        for (const auto& [type, issued] : person.equipment) {
            if (issued)
                ++holders[type];
        }
    }
    // The loop walks the library, so selected names come out in library order. A deselected type
    // held by anyone refuses the change; for example, one held by 2 staff gives "… is still issued
    // to 2 staff".
    std::string selectedNames;
    for (const EquipmentType& type : library) {
        if (selected.contains(type.id)) {
            selectedNames += (selectedNames.empty() ? "" : ", ") + type.name;
            continue;
        }
        auto held = holders.find(type.id);
        if (held != holders.end())
            throw TaveroFailure(type.name + " is still issued to " + std::to_string(held->second) + " staff. Record its return before switching it off.");
    }

    // selection is moved into the event here, so it must not be read after this call.
    return mutate([&] {
        Event& current = *currentEvent();
        current.equipmentIds = std::move(selection);
        appendAudit("setEventEquipment", current.id, std::nullopt, selectedNames);
    });
}

// With no current event, nothing changes and no audit entry is written. Otherwise only
// currentEventId is cleared; the events stay in m_data.events.
JsonTextObject TaveroStore::resetWorkspace(const Json&)
{
    if (!m_data.currentEventId)
        return state();
    return mutate([&] {
        std::string previousEventID = *m_data.currentEventId;
        m_data.currentEventId.reset();
        appendAudit("resetWorkspace", previousEventID, std::nullopt, "Returned to the default page; saved events retained");
    });
}

// The name, date, equipment and staff are validated in that order before mutate, so the first
// failure reported follows that order. The new event becomes the current one.
JsonTextObject TaveroStore::createEvent(const Json& payload)
{
    std::string name = eventName(payload::value(payload, "name"));
    std::optional<std::string> eventDate = requestedEventDate(payload::value(payload, "eventDate"));
    std::vector<std::string> equipment = selectedEquipment(payload::value(payload, "equipmentIds"), m_data.equipmentLibrary());
    std::vector<Person> people = readStaffRows(payload::value(payload, "people"));

    return mutate([&] {
        Event event;
        event.id = newUUIDText();
        event.name = name;
        event.createdAt = now();
        event.people = std::move(people);
        event.isDemo = false;
        event.eventDate = std::move(eventDate);
        event.equipmentIds = std::move(equipment);
        // The detail text is built before the event is moved into the list; afterwards the id is
        // read back through currentEventId because event is then moved from.
        std::string detail = event.name + "; " + std::to_string(event.people.size()) + " staff entered manually";
        m_data.currentEventId = event.id;
        m_data.events.push_back(std::move(event));
        appendAudit("createEvent", *m_data.currentEventId, std::nullopt, std::move(detail));
    });
}

// Choosing the event that is already current returns state() without calling mutate. A real switch
// writes no audit entry.
JsonTextObject TaveroStore::selectEvent(const Json& payload)
{
    std::optional<std::string> eventID = payload::text(payload, "eventId");
    bool known = eventID && std::ranges::any_of(m_data.events, [&](const Event& event) { return event.id == *eventID; });
    if (!known)
        throw TaveroFailure("That event could not be found.");
    if (m_data.currentEventId == eventID)
        return state();
    return mutate([&] { m_data.currentEventId = eventID; });
}

// The name is validated before the current event is required, so a bad name is reported even when
// no event is open.
JsonTextObject TaveroStore::updateEventName(const Json& payload)
{
    std::string name = eventName(payload::value(payload, "name"));
    requireCurrentEvent();
    return mutate([&] {
        Event& event = *currentEvent();
        event.name = name;
        appendAudit("renameEvent", event.id, std::nullopt, name);
    });
}

}
