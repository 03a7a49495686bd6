/*
 * Builds the attendance CSV for the store's current event once the caller is authorized. Active
 * staff and open removals become rows, optionally narrowed to one supplier that must appear among
 * them, and are sorted by supplier then name with the localized comparison. One column per enabled
 * equipment type sits between the fixed columns, named from the equipment library. The text starts
 * with a UTF-8 byte order mark, ends every line with CR LF, quotes every field and puts an
 * apostrophe in front of values that look like formulas.
 */
#include "store/report.h"

#include "base/text.h"
#include "base/time.h"
#include "store/store.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <unordered_map>

namespace tavero {

namespace {

// Counted in characters by text::characterCount, not bytes; a longer supplier is refused even if
// staff carry it.
constexpr std::size_t maximumSupplierLength = 160;

struct ReportEntry {
    const Person* person;
    const RemovedPerson* removal; // absent for an active staff record
};

std::string statusText(const Person& person)
{
    // Checked first, so a record with both times reads "Stood down"; the name check applies only
    // before clock-in.
    if (person.clockOut)
        return "Stood down";
    if (person.clockIn)
        return "On site";
    if (person.requiresName())
        return "Name needed";
    return "Expected";
}

std::string hoursWorked(const Person& person)
{
    if (!person.clockIn || !person.clockOut)
        return "";
    auto clockIn = parseTimestamp(*person.clockIn);
    auto clockOut = parseTimestamp(*person.clockOut);
    if (!clockIn || !clockOut)
        return "";
    // For example, 08:00 to 16:30 gives 8.5, written "8.50"; a clock-out before the clock-in gives
    // a negative figure.
    double hours = std::chrono::duration<double, std::ratio<3600>>(*clockOut - *clockIn).count();
    // Two decimals with a point whatever the process locale.
    char buffer[64];
    auto written = std::to_chars(buffer, buffer + sizeof buffer, hours, std::chars_format::fixed, 2);
    return std::string(buffer, written.ptr);
}

std::string plannedEndNextDay(const Person& person)
{
    if (!person.plannedStart || !person.plannedEnd)
        return "";
    // Compares the texts, which for zero-padded "HH:mm" is clock order, so 22:00 to 06:00 gives
    // "Yes", and equal start and end also give "Yes".
    return *person.plannedStart < *person.plannedEnd ? "No" : "Yes";
}

// Spreadsheet programs run a cell that starts like a formula; an apostrophe in front makes it
// plain text. A CR LF pair is one line break and does not count as a leading carriage return.
bool looksLikeFormula(const std::string& value)
{
    std::string trimmedValue = text::trimmed(value);
    // For example, " =SUM(A1)" trims to a leading '=' and gets the apostrophe.
    if (!trimmedValue.empty() && std::string_view("=+-@").find(trimmedValue.front()) != std::string_view::npos)
        return true;
    if (value.starts_with('\t'))
        return true;
    return value.starts_with('\r') && !value.starts_with("\r\n");
}

std::string csvField(const std::string& value)
{
    // A quote inside is doubled, so a"b becomes "a""b"; the apostrophe goes in front of the
    // untrimmed value.
    std::string field = "\"";
    if (looksLikeFormula(value))
        field += '\'';
    for (char character : value) {
        if (character == '"')
            field += '"';
        field += character;
    }
    field += '"';
    return field;
}

std::string csvLine(const std::vector<std::string>& values)
{
    std::string line;
    for (std::size_t index = 0; index < values.size(); ++index) {
        if (index > 0)
            line += ',';
        line += csvField(values[index]);
    }
    return line;
}

}

AttendanceReport TaveroStore::exportCSV(const std::optional<std::string>& supplier) const
{
    authorize("exportCSV");
    const Event* event = &requireCurrentEvent();

    // The first library entry with an id names it, as a search from the start would find.
    std::unordered_map<std::string_view, const EquipmentType*> library;
    // emplace leaves an existing key alone, which is what keeps the first entry.
    for (const EquipmentType& type : m_data.equipmentLibrary())
        library.emplace(type.id, &type);
    // Each column's id and name; an id the library does not know names itself.
    struct Column {
        // Points into enabled, which is const and never resized, so the pointer stays valid while
        // rows are built.
        const std::string* id;
        std::string_view name;
    };
    const std::vector<std::string> enabled = event->enabledEquipmentIDs();
    std::vector<Column> equipment;
    equipment.reserve(enabled.size());
    for (const std::string& id : enabled) {
        auto type = library.find(id);
        equipment.push_back(type != library.end() ? Column { &id, type->second->name } : Column { &id, id });
    }

    std::vector<ReportEntry> entries;
    for (const Person& person : event->people)
        entries.push_back({ &person, nullptr });
    if (event->removedPeople) {
        for (const RemovedPerson& removal : *event->removedPeople) {
            // Restored removals are left out; open ones come after all active records.
            if (removal.isOpen())
                entries.push_back({ &removal.person, &removal });
        }
    }

    if (supplier) {
        // An empty name, one over the limit, or one no row carries is refused before filtering, so
        // a filtered report always has at least one row.
        bool known = !supplier->empty() && text::characterCount(*supplier) <= maximumSupplierLength
            && std::any_of(entries.begin(), entries.end(), [&](const ReportEntry& entry) { return entry.person->supplier == *supplier; });
        if (!known)
            throw TaveroFailure("That supplier is not on this event. Reopen Export and choose a supplier from the list.");
        std::erase_if(entries, [&](const ReportEntry& entry) { return entry.person->supplier != *supplier; });
    }

    // Active records come before open removals, so the stable sort keeps an active entry ahead
    // of a removal with the same supplier and name.
    std::stable_sort(entries.begin(), entries.end(), [](const ReportEntry& left, const ReportEntry& right) {
        int bySupplier = text::compareLocalizedStandard(left.person->supplier, right.person->supplier);
        if (bySupplier != 0)
            return bySupplier < 0;
        return text::compareLocalizedStandard(left.person->name, right.person->name) < 0;
    });

    std::vector<std::string> heading = { "Event", "Name", "Supplier", "Status", "Clock in", "Clock out", "Hours worked" };
    for (const Column& type : equipment)
        heading.push_back(std::string(type.name) + " outstanding");
    heading.insert(heading.end(),
        { "Shift ID", "Role", "Planned start", "Planned end", "Planned end next day", "Event date", "Roster record", "Removed at", "Removed by",
            "Staff record ID" });

    std::string csv = "\xEF\xBB\xBF" + csvLine(heading) + "\r\n";
    for (const ReportEntry& entry : entries) {
        const Person& person = *entry.person;
        std::vector<std::string> values = { event->name, person.name, person.supplier, statusText(person), person.clockIn.value_or(""),
            person.clockOut.value_or(""), hoursWorked(person) };
        for (const Column& type : equipment) {
            auto issued = person.equipment.find(*type.id);
            // Yes means the item is still issued; a type missing from the person's map counts as
            // No.
            values.push_back(issued != person.equipment.end() && issued->second ? "Yes" : "No");
        }
        values.insert(values.end(),
            { person.shiftId.value_or(""), person.role.value_or(""), person.plannedStart.value_or(""), person.plannedEnd.value_or(""),
                plannedEndNextDay(person), event->eventDate.value_or(""), entry.removal ? "Removed" : "Active",
                entry.removal ? entry.removal->removedAt : "", entry.removal ? entry.removal->removedBy : "", person.id });
        csv += csvLine(values) + "\r\n";
    }

    // Carries the supplier as asked, absent for the whole event, and the revision current at
    // export.
    return AttendanceReport { std::move(csv), event->name, supplier, event->id, event->currentRosterRevision() };
}

}
