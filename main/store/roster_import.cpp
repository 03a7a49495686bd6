#include "store/roster_import.h"

#include "base/text.h"
#include "base/uuid.h"
#include "store/imported_times.h"
#include "store/payload.h"
#include "store/store.h"

#include <array>
#include <cmath>
#include <set>
#include <unordered_set>

namespace tavero {

namespace {

// The mapping's fields, in the order in which they are checked.
enum Field : std::size_t {
    nameField,
    firstNameField,
    lastNameField,
    supplierField,
    clockInField,
    clockOutField,
    shiftIdField,
    roleField,
    plannedStartField,
    plannedEndField,
    fieldCount,
};

constexpr std::array<std::string_view, fieldCount> fieldNames {
    "name", "firstName", "lastName", "supplier", "clockIn", "clockOut", "shiftId", "role", "plannedStart", "plannedEnd"
};

// A little above the staff limit, so that headings and a few ignored rows still fit.
constexpr std::int64_t maximumRows = 20100;
constexpr std::size_t maximumCells = 256;
constexpr std::size_t maximumNameLength = 300;
constexpr std::size_t maximumSupplierLength = 160;
constexpr std::size_t maximumRoleLength = 160;
constexpr std::size_t maximumShiftIDLength = 100;
constexpr std::size_t maximumTimeCellBytes = 128;

constexpr std::string_view totalOrNotePattern = R"(^(?:(?:grand )?total(?: staff)?|subtotal|notes?)(?:\s*[:=].*|\s+[0-9]+(?:\s.*)?)?$)";

std::string rowText(std::int64_t row)
{
    return std::to_string(row);
}

// A payload number: a whole JSON number (never a boolean) from -1 to the row limit.
std::int64_t integer(const Json& value, const std::string& label)
{
    if (value.is_number()) {
        double number = value.get<double>();
        if (std::isfinite(number) && number == std::round(number) && number >= -1 && number <= static_cast<double>(maximumRows))
            return static_cast<std::int64_t>(number);
    }
    throw TaveroFailure("Choose a valid " + label + ".");
}

bool isBlank(const std::string& text)
{
    // Most cells start with a visible ASCII character; only the others need the Unicode trim.
    if (!text.empty() && static_cast<unsigned char>(text.front()) > ' ' && static_cast<unsigned char>(text.front()) < 0x7F)
        return false;
    return text::trimmed(text).empty();
}

// The trimmed cell, or the empty text for a column outside the row (or not mapped).
std::string cell(const Json& row, std::int64_t column)
{
    if (column < 0 || static_cast<std::size_t>(column) >= row.size())
        return {};
    return text::trimmed(row[static_cast<std::size_t>(column)].get_ref<const std::string&>());
}

// Case and accents folded, runs of white space made one space, none at the ends.
std::string folded(std::string_view value)
{
    std::string foldedText = text::caseAndDiacriticFolded(value);
    std::string result;
    result.reserve(foldedText.size());
    bool pendingSpace = false;
    text::forEachCodePoint(foldedText, [&](std::int32_t codePoint, std::size_t start, std::size_t end) {
        if (text::isWhiteSpace(codePoint)) {
            pendingSpace = !result.empty();
            return true;
        }
        if (pendingSpace)
            result += ' ';
        pendingSpace = false;
        result.append(foldedText, start, end - start);
        return true;
    });
    return result;
}

const Json* sheetRows(const Json* sheet)
{
    if (!sheet || !sheet->is_object())
        return nullptr;
    const Json* rows = payload::value(*sheet, "rows");
    if (!rows || !rows->is_array())
        return nullptr;
    for (const Json& row : *rows) {
        if (!row.is_array())
            return nullptr;
        for (const Json& value : row) {
            if (!value.is_string())
                return nullptr;
        }
    }
    return rows;
}

Json optionalText(const std::optional<std::string>& value)
{
    return value ? Json(*value) : Json(nullptr);
}

}

void RosterImportAnalysis::addIssue(std::int64_t row, std::string_view level, std::string message, bool canIgnore)
{
    if (level == "error") {
        ++errorCount;
        if (!firstError)
            firstError = message;
    } else {
        ++warningCount;
    }
    if (issues.size() >= maximumIssues)
        return;
    issues.push_back(Json { { "row", row }, { "level", level }, { "message", std::move(message) }, { "canIgnore", canIgnore } });
}

Json RosterImportAnalysis::dictionary() const
{
    std::set<std::string_view> suppliers;
    for (const Person& person : people)
        suppliers.insert(person.supplier);
    return Json {
        { "staffCount", people.size() },
        { "supplierCount", suppliers.size() },
        { "placeholderCount", placeholderCount },
        { "duplicateCount", duplicateCount },
        { "ignoredRows", ignoredRows },
        { "issues", issues },
        { "errorCount", errorCount },
        { "warningCount", warningCount },
        { "peopleSample", peopleSample },
        { "issuesTruncated", static_cast<std::int64_t>(issues.size()) < errorCount + warningCount },
    };
}

RosterImportAnalysis TaveroStore::analyseRosterImport(const Json& payload) const
{
    RosterImportAnalysis analysis;

    // The payload, checked step by step; the first problem refuses the whole request.
    analysis.name = eventName(payload::value(payload, "name"));
    const Json* eventDate = payload::value(payload, "eventDate");
    if (eventDate && !eventDate->is_string() && !eventDate->is_null())
        throw TaveroFailure("Choose a valid event date.");
    analysis.eventDate = normalizedEventDate(eventDate);
    analysis.selectedEquipment = selectedEquipment(payload::value(payload, "equipmentIds"), m_data.equipmentLibrary());

    const Json* sheet = payload::value(payload, "sheet");
    const Json* rowsValue = sheetRows(sheet);
    const Json* mapping = payload::value(payload, "mapping");
    if (!rowsValue || !mapping || !mapping->is_object())
        throw TaveroFailure("The spreadsheet could not be read. Choose the file again.");
    const Json& rows = *rowsValue;
    const auto rowCount = static_cast<std::int64_t>(rows.size());
    std::size_t width = 0;
    for (const Json& row : rows)
        width = std::max(width, row.size());
    if (rowCount > maximumRows || width > maximumCells)
        throw TaveroFailure("Import up to 20,000 staff and 256 columns per event. Split larger spreadsheets into smaller event lists.");

    std::int64_t headerRow = 0;
    if (const Json* value = payload::value(payload, "headerRow"))
        headerRow = integer(*value, "heading row");
    if (headerRow < -1 || headerRow >= rowCount)
        throw TaveroFailure("Choose the spreadsheet row that contains your column headings.");

    for (auto member = mapping->begin(); member != mapping->end(); ++member) {
        if (std::find(fieldNames.begin(), fieldNames.end(), member.key()) == fieldNames.end())
            throw TaveroFailure("This spreadsheet mapping contains an unsupported field.");
    }

    std::array<std::int64_t, fieldCount> columns;
    for (std::size_t field = 0; field < fieldCount; ++field) {
        std::string fieldName(fieldNames[field]);
        columns[field] = -1;
        auto mapped = mapping->find(fieldName);
        if (mapped == mapping->end())
            continue;
        columns[field] = integer(*mapped, fieldName + " column");
        if (columns[field] >= static_cast<std::int64_t>(width))
            throw TaveroFailure("The selected " + fieldName + " column does not exist in this sheet.");
    }

    bool nameFromNameColumn = columns[nameField] != -1;
    if (!nameFromNameColumn && (columns[firstNameField] == -1 || columns[lastNameField] == -1))
        throw TaveroFailure("Choose a name column, or both first-name and last-name columns.");

    std::vector<Field> keptFields;
    for (std::size_t field = 0; field < fieldCount; ++field) {
        bool unusedName = nameFromNameColumn ? (field == firstNameField || field == lastNameField) : field == nameField;
        if (!unusedName && columns[field] != -1)
            keptFields.push_back(static_cast<Field>(field));
    }
    for (std::size_t first = 0; first < keptFields.size(); ++first) {
        for (std::size_t second = first + 1; second < keptFields.size(); ++second) {
            if (columns[keptFields[first]] == columns[keptFields[second]])
                throw TaveroFailure("The same spreadsheet column is assigned to more than one field. Choose separate columns or set an unused field to Not included.");
        }
    }

    const Json* defaultSupplierValue = payload::value(payload, "defaultSupplier");
    if (defaultSupplierValue && !defaultSupplierValue->is_string() && !defaultSupplierValue->is_null())
        throw TaveroFailure("Enter a valid default supplier.");
    std::string defaultSupplier = defaultSupplierValue && defaultSupplierValue->is_string()
        ? text::trimmed(defaultSupplierValue->get_ref<const std::string&>())
        : std::string();
    if (text::characterCount(defaultSupplier) > maximumSupplierLength)
        throw TaveroFailure("Keep the default supplier to 160 characters or fewer.");

    const Json* requiresDefaultSupplier = payload::value(*sheet, "requiresDefaultSupplier");
    if (requiresDefaultSupplier && requiresDefaultSupplier->is_boolean() && requiresDefaultSupplier->get<bool>() && defaultSupplier.empty())
        throw TaveroFailure("This export has no supplier information. Enter a default supplier before checking or creating this event.");

    std::vector<bool> ignored(static_cast<std::size_t>(rowCount) + 1, false);
    if (const Json* ignoredValue = payload::value(payload, "ignoredRows")) {
        if (!ignoredValue->is_array() || static_cast<std::int64_t>(ignoredValue->size()) > rowCount)
            throw TaveroFailure("Choose valid spreadsheet rows to ignore.");
        for (const Json& element : *ignoredValue) {
            std::int64_t row = integer(element, "row to ignore");
            if (row <= headerRow + 1 || row > rowCount || ignored[static_cast<std::size_t>(row)])
                throw TaveroFailure("Ignored rows must be distinct data rows below the headings, using their spreadsheet row numbers.");
            ignored[static_cast<std::size_t>(row)] = true;
            analysis.ignoredRows.push_back(row);
        }
        std::sort(analysis.ignoredRows.begin(), analysis.ignoredRows.end());
    }

    const Json emptyRow = Json::array();
    const Json& headingRow = headerRow >= 0 ? rows[static_cast<std::size_t>(headerRow)] : emptyRow;
    std::vector<std::int64_t> identityColumns;
    if (nameFromNameColumn) {
        identityColumns.push_back(columns[nameField]);
    } else {
        identityColumns.push_back(columns[firstNameField]);
        identityColumns.push_back(columns[lastNameField]);
    }
    if (columns[supplierField] != -1)
        identityColumns.push_back(columns[supplierField]);
    std::vector<std::pair<std::int64_t, std::string>> headingIdentityColumns;
    for (std::int64_t column : identityColumns) {
        std::string heading = cell(headingRow, column);
        if (!heading.empty())
            headingIdentityColumns.emplace_back(column, folded(heading));
    }
    std::vector<std::pair<std::int64_t, std::string>> keptHeadings;
    for (Field field : keptFields)
        keptHeadings.emplace_back(columns[field], folded(cell(headingRow, columns[field])));

    const Json* sheetName = payload::value(*sheet, "name");
    analysis.sheetName = sheetName && sheetName->is_string() ? sheetName->get<std::string>() : "spreadsheet";
    const Json* date1904Value = payload::value(*sheet, "date1904");
    bool date1904 = date1904Value && date1904Value->is_boolean() && date1904Value->get<bool>();

    // One run: one current time for every clock-in cell, one cache, one compiled pattern.
    const TimePoint runTime = m_clock();
    PlannedTimeCache plannedTimes(*this, date1904);
    std::unordered_set<std::string> seenKeys;
    const text::RegularExpression totalOrNote(totalOrNotePattern, true);

    analysis.people.reserve(static_cast<std::size_t>(std::max<std::int64_t>(rowCount - headerRow - 1, 0)));
    for (std::int64_t index = headerRow + 1; index < rowCount; ++index) {
        const Json& row = rows[static_cast<std::size_t>(index)];
        const std::int64_t rowNumber = index + 1;
        const std::string number = rowText(rowNumber);
        if (ignored[static_cast<std::size_t>(rowNumber)])
            continue;
        if (std::all_of(row.begin(), row.end(), [](const Json& value) { return isBlank(value.get_ref<const std::string&>()); }))
            continue;

        if (!headingIdentityColumns.empty()) {
            auto matchesHeading = [&](const std::pair<std::int64_t, std::string>& heading) { return folded(cell(row, heading.first)) == heading.second; };
            bool repeatsHeadings = std::all_of(headingIdentityColumns.begin(), headingIdentityColumns.end(), matchesHeading)
                && std::all_of(keptHeadings.begin(), keptHeadings.end(), [&](const auto& heading) {
                       return cell(row, heading.first).empty() || matchesHeading(heading);
                   });
            if (repeatsHeadings) {
                analysis.addIssue(rowNumber, "error", "Row " + number + " repeats the column headings. Ignore this row or choose the correct heading row.", true);
                continue;
            }
        }

        std::string name;
        if (nameFromNameColumn) {
            name = cell(row, columns[nameField]);
        } else {
            std::string firstName = cell(row, columns[firstNameField]);
            std::string lastName = cell(row, columns[lastNameField]);
            name = firstName.empty() || lastName.empty() ? firstName + lastName : firstName + " " + lastName;
        }
        std::string shiftID = cell(row, columns[shiftIdField]);
        std::string supplierCell = cell(row, columns[supplierField]);
        std::string supplier = supplierCell.empty() ? defaultSupplier : supplierCell;
        if (name.empty() && !shiftID.empty() && !supplier.empty())
            name = "Unnamed";
        bool supplierMissing = supplier.empty();
        if (supplierMissing)
            supplier = "Unassigned";
        std::string role = cell(row, columns[roleField]);
        std::string clockInCell = cell(row, columns[clockInField]);
        std::string clockOutCell = cell(row, columns[clockOutField]);

        // The row checks, in order; the first failure is the row's one error.
        auto refuse = [&](std::string message) { analysis.addIssue(rowNumber, "error", std::move(message), true); };
        if (name.empty()) {
            refuse("Row " + number + " has data but no staff name. Add a name or explicitly ignore this row.");
            continue;
        }
        if (text::characterCount(name) > maximumNameLength) {
            refuse("The name in row " + number + " is unusually long. Check the selected name column.");
            continue;
        }
        if (text::characterCount(supplier) > maximumSupplierLength) {
            refuse("Row " + number + ": keep the supplier to 160 characters or fewer.");
            continue;
        }
        if (text::characterCount(role) > maximumRoleLength) {
            refuse("Row " + number + ": keep the role to 160 characters or fewer.");
            continue;
        }
        if (text::characterCount(shiftID) > maximumShiftIDLength) {
            refuse("Row " + number + ": keep the shift ID to 100 characters or fewer.");
            continue;
        }
        if (clockInCell.size() > maximumTimeCellBytes || clockOutCell.size() > maximumTimeCellBytes) {
            refuse("Row " + number + ": an attendance time cell is too long. Use HH:mm or a date and time.");
            continue;
        }
        std::optional<ImportedTime> clockIn;
        if (!clockInCell.empty()) {
            clockIn = parseImportedDate(clockInCell, runTime, date1904);
            if (!clockIn) {
                refuse("Row " + number + ", clock in: ‘" + clockInCell + "’ is not a recognised time. Use HH:mm, a date and time, or leave it blank.");
                continue;
            }
        }
        std::optional<TimePoint> clockOut;
        if (!clockOutCell.empty()) {
            if (!clockIn) {
                refuse("Row " + number + " has a clock-out time but no clock-in time.");
                continue;
            }
            auto parsed = parseImportedDate(clockOutCell, clockIn->date, date1904);
            std::optional<TimePoint> instant;
            if (parsed)
                instant = parsed->date;
            // A time of day before the clock-in is the next morning of a night shift.
            if (parsed && parsed->timeOnly && parsed->date < clockIn->date)
                instant = addingCalendarDay(parsed->date);
            if (!instant) {
                refuse("Row " + number + ", clock out: ‘" + clockOutCell + "’ is not a recognised time. Use HH:mm, a date and time, or leave it blank.");
                continue;
            }
            if (*instant < clockIn->date) {
                refuse("Row " + number + " has a clock-out date before its clock-in date. Correct the dates before importing.");
                continue;
            }
            clockOut = instant;
        }
        bool placeholder = isUnassignedName(name);
        if (placeholder && (clockIn || clockOut)) {
            refuse("Row " + number + " has recorded attendance but no staff name. Add the person's name before importing those times.");
            continue;
        }
        std::optional<std::string> plannedStart;
        std::optional<std::string> plannedEnd;
        try {
            plannedStart = plannedTimes.checkedPlannedTime(cell(row, columns[plannedStartField]), rowNumber, "planned start");
            plannedEnd = plannedTimes.checkedPlannedTime(cell(row, columns[plannedEndField]), rowNumber, "planned end");
        } catch (const TaveroFailure& refusal) {
            refuse(refusal.message());
            continue;
        }

        std::string foldedName = folded(name);
        if (placeholder) {
            ++analysis.placeholderCount;
            analysis.addIssue(rowNumber, "warning", "Row " + number + " is an unnamed shift slot. It will be kept and must be named before sign-in.", true);
        } else if (!seenKeys.insert(foldedName + '\n' + folded(supplier)).second) {
            // Folded texts hold no line break, so the joined key is unambiguous.
            ++analysis.duplicateCount;
            analysis.addIssue(rowNumber, "warning",
                "Row " + number + " shares a staff name and supplier with an earlier row. Both shift slots will be kept; check the shift IDs and planned hours.", true);
        }
        if (supplierMissing)
            analysis.addIssue(rowNumber, "warning", "Row " + number + " has no supplier. It will be grouped under Unassigned unless you enter a default supplier.", true);
        if (totalOrNote.matchesWhole(foldedName))
            analysis.addIssue(rowNumber, "warning", "Row " + number + " looks like a total or note. Check that it is a staff or shift row, or explicitly ignore it.", true);

        Person person;
        person.id = newUUIDText();
        person.name = std::move(name);
        person.supplier = std::move(supplier);
        if (clockIn)
            person.clockIn = formatTimestamp(clockIn->date);
        if (clockOut)
            person.clockOut = formatTimestamp(*clockOut);
        person.equipment = { { "radio", false }, { "headset", false }, { "torch", false } };
        if (!shiftID.empty())
            person.shiftId = shiftID;
        if (!role.empty())
            person.role = std::move(role);
        person.plannedStart = std::move(plannedStart);
        person.plannedEnd = std::move(plannedEnd);
        person.needsName = placeholder;

        if (analysis.peopleSample.size() < RosterImportAnalysis::maximumSampleEntries) {
            analysis.peopleSample.push_back(Json {
                { "row", rowNumber },
                { "name", person.name },
                { "supplier", person.supplier },
                { "shiftId", shiftID },
                { "plannedStart", optionalText(person.plannedStart) },
                { "plannedEnd", optionalText(person.plannedEnd) },
                { "clockIn", optionalText(person.clockIn) },
                { "clockOut", optionalText(person.clockOut) },
                { "needsName", placeholder },
            });
        }
        analysis.people.push_back(std::move(person));
    }

    if (analysis.people.empty() && analysis.errorCount == 0)
        analysis.addIssue(0, "error", "No staff names were found below the selected heading row.", false);
    if (analysis.people.size() > maximumPeoplePerEvent)
        analysis.addIssue(0, "error", "Import up to 20,000 staff per event. Split this spreadsheet into smaller event lists.", false);
    return analysis;
}

Json TaveroStore::previewImport(const Json& payload)
{
    RosterImportAnalysis analysis = analyseRosterImport(payload);
    Json result = state();
    result["importPreview"] = analysis.dictionary();
    return result;
}

Json TaveroStore::importRoster(const Json& payload)
{
    RosterImportAnalysis analysis = analyseRosterImport(payload);
    if (analysis.errorCount != 0)
        throw TaveroFailure(analysis.firstError.value_or("Review the spreadsheet problems before importing."));

    const std::size_t staffCount = analysis.people.size();
    Json result = mutate([&] {
        Event event;
        event.id = newUUIDText();
        event.name = analysis.name;
        event.createdAt = now();
        event.people = std::move(analysis.people);
        event.isDemo = false;
        event.eventDate = analysis.eventDate;
        event.equipmentIds = analysis.selectedEquipment;

        std::string ignoredRows;
        for (std::int64_t row : analysis.ignoredRows)
            ignoredRows += (ignoredRows.empty() ? "" : ", ") + rowText(row);
        std::string detail = std::to_string(staffCount) + " rows from " + analysis.sheetName + "; duplicate-name rows preserved: "
            + std::to_string(analysis.duplicateCount) + "; explicitly ignored spreadsheet rows: " + ignoredRows;

        std::string eventID = event.id;
        m_data.events.push_back(std::move(event));
        m_data.currentEventId = eventID;
        appendAudit("importRoster", eventID, std::nullopt, std::move(detail));
    });
    if (analysis.warningCount >= 1) {
        result["warning"] = "Imported " + std::to_string(staffCount) + " staff or shift slots. " + std::to_string(analysis.warningCount)
            + " spreadsheet checks need attention; duplicate shifts and unnamed allocations were kept. Review suppliers, names and planned hours before sign-in.";
    }
    return result;
}

}
