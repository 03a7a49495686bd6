/*
 * Checks a spreadsheet sent as rows of text cells with a column mapping and turns it into staff
 * records for a new event. readImportRequest checks the request as a whole and throws on its first
 * problem; analyseRosterImport then walks the rows below the heading row, skipping ignored and
 * blank ones, flagging repeated headings, and letting ImportRowReader turn each row into a Person
 * or a RowError. Row problems become issues in RosterImportAnalysis instead of exceptions, so
 * previewImport can report them all. importRoster runs the same analysis and creates the event
 * only when no error-level issue was recorded; warnings do not block it.
 */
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
#include <variant>

namespace tavero {

namespace {

// The mapping's fields, in the order in which they are checked.
enum Field : std::size_t {
    // Each value indexes both request.columns and fieldNames, so the two must stay in the same
    // order; fieldCount sizes both.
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
// The widest row may have at most this many cells.
constexpr std::size_t maximumCells = 256;
constexpr std::size_t maximumNameLength = 300;
constexpr std::size_t maximumSupplierLength = 160;
constexpr std::size_t maximumRoleLength = 160;
constexpr std::size_t maximumShiftIDLength = 100;
// Time cells are limited in bytes, checked before they are parsed.
constexpr std::size_t maximumTimeCellBytes = 128;

// Matched against the whole folded name: "total: 42", "grand total staff 12" and "notes" match,
// while "totally" does not.
constexpr std::string_view totalOrNotePattern = R"(^(?:(?:grand )?total(?: staff)?|subtotal|notes?)(?:\s*[:=].*|\s+[0-9]+(?:\s.*)?)?$)";

std::string rowText(std::int64_t row)
{
    return std::to_string(row);
}

// A payload number: a whole JSON number (never a boolean) from -1 to the row limit.
std::int64_t integer(const Json& value, const std::string& label)
{
    // Booleans are not JSON numbers here. For example 3.0 gives 3, while 2.5, -2 and infinity are
    // refused; -1 is allowed as the "none" value for columns and the heading row.
    if (value.is_number()) {
        double number = value.get<double>();
        if (std::isfinite(number) && number == std::round(number) && number >= -1 && number <= static_cast<double>(maximumRows))
            return static_cast<std::int64_t>(number);
    }
    throw TaveroFailure("Choose a valid " + label + ".");
}

// An empty text falls through to the trim and counts as blank.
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
    // An unmapped column (-1) or one past the end of a short row reads as empty.
    if (column < 0 || static_cast<std::size_t>(column) >= row.size())
        return {};
    // get_ref cannot fail here because sheetRows has already required every cell to be a string.
    return text::trimmed(row[static_cast<std::size_t>(column)].get_ref<const std::string&>());
}

// Case and accents folded, runs of white space made one space, none at the ends.
std::string folded(std::string_view value)
{
    return text::singleSpaced(text::caseAndDiacriticFolded(value));
}

// Returns null for a missing sheet or any shape problem, so the caller gives one message; rows may
// differ in length but every cell must be a string.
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

// Every issue is counted, but at most maximumIssues are stored; firstError keeps the earliest
// error sentence for importRoster. Any level other than "error" counts as a warning.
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

// supplierCount counts distinct supplier texts exactly as stored, including the Unassigned
// substitute; issuesTruncated reports that more issues were counted than kept.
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

namespace {

// What an import request asks for, once its checks have passed.
struct ImportRequest {
    // Points into the payload, which must outlive the request.
    const Json* rows = nullptr;
    std::int64_t rowCount = 0;
    // Zero-based index of the heading row; -1 means the sheet has none.
    std::int64_t headerRow = 0;
    // -1 marks a field with no column.
    std::array<std::int64_t, fieldCount> columns {};
    bool nameFromNameColumn = false;
    // The mapped fields that are read: the name column or the two name parts, not both.
    std::vector<Field> keptFields;
    std::string defaultSupplier;
    // By spreadsheet row number.
    std::vector<bool> ignored;
    bool date1904 = false;
};

// Reads and checks the request step by step; the first problem refuses the whole request. Fills
// the analysis with what the request itself decides (name, date, equipment, ignored rows).
ImportRequest readImportRequest(const Json& payload, const std::vector<EquipmentType>& library, RosterImportAnalysis& analysis)
{
    ImportRequest request;
    // Event name, date and equipment are read first, before the sheet is looked at.
    analysis.name = TaveroStore::eventName(payload::value(payload, "name"));
    analysis.eventDate = TaveroStore::requestedEventDate(payload::value(payload, "eventDate"));
    analysis.selectedEquipment = TaveroStore::selectedEquipment(payload::value(payload, "equipmentIds"), library);

    const Json* sheet = payload::value(payload, "sheet");
    request.rows = sheetRows(sheet);
    const Json* mapping = payload::value(payload, "mapping");
    // rows is non-null only when sheet is, so the later *sheet reads are sound once this passes.
    if (!request.rows || !mapping || !mapping->is_object())
        throw TaveroFailure("The spreadsheet could not be read. Choose the file again.");
    request.rowCount = static_cast<std::int64_t>(request.rows->size());
    // width is the longest row; mapped columns are checked against it, and shorter rows read
    // missing cells as empty.
    std::size_t width = 0;
    for (const Json& row : *request.rows)
        width = std::max(width, row.size());
    if (request.rowCount > maximumRows || width > maximumCells)
        throw TaveroFailure("Import up to 20,000 staff and 256 columns per event. Split larger spreadsheets into smaller event lists.");

    // Without headerRow the first row is the heading. An empty sheet is then refused, since 0 is
    // not below rowCount 0; headerRow -1 passes for it.
    if (const Json* value = payload::value(payload, "headerRow"))
        request.headerRow = integer(*value, "heading row");
    if (request.headerRow < -1 || request.headerRow >= request.rowCount)
        throw TaveroFailure("Choose the spreadsheet row that contains your column headings.");

    // Any mapping key that is not a known field refuses the whole request.
    for (auto member = mapping->begin(); member != mapping->end(); ++member) {
        if (std::find(fieldNames.begin(), fieldNames.end(), member.key()) == fieldNames.end())
            throw TaveroFailure("This spreadsheet mapping contains an unsupported field.");
    }

    auto& columns = request.columns;
    for (std::size_t field = 0; field < fieldCount; ++field) {
        std::string fieldName(fieldNames[field]);
        // Mapping a field to -1 has the same effect as leaving it out.
        columns[field] = -1;
        auto mapped = mapping->find(fieldName);
        if (mapped == mapping->end())
            continue;
        columns[field] = integer(*mapped, fieldName + " column");
        if (columns[field] >= static_cast<std::int64_t>(width))
            throw TaveroFailure("The selected " + fieldName + " column does not exist in this sheet.");
    }

    // When a name column is mapped it wins, and the first- and last-name columns are not read.
    request.nameFromNameColumn = columns[nameField] != -1;
    if (!request.nameFromNameColumn && (columns[firstNameField] == -1 || columns[lastNameField] == -1))
        throw TaveroFailure("Choose a name column, or both first-name and last-name columns.");

    for (std::size_t field = 0; field < fieldCount; ++field) {
        // The unread name columns are left out, so they may share a column with a kept field
        // without being refused.
        bool unusedName = request.nameFromNameColumn ? (field == firstNameField || field == lastNameField) : field == nameField;
        if (!unusedName && columns[field] != -1)
            request.keptFields.push_back(static_cast<Field>(field));
    }
    const auto& keptFields = request.keptFields;
    // At most nine fields are kept, so the pairwise comparison stays small.
    for (std::size_t first = 0; first < keptFields.size(); ++first) {
        for (std::size_t second = first + 1; second < keptFields.size(); ++second) {
            if (columns[keptFields[first]] == columns[keptFields[second]])
                throw TaveroFailure("The same spreadsheet column is assigned to more than one field. Choose separate columns or set an unused field to Not included.");
        }
    }

    const Json* defaultSupplierValue = payload::value(payload, "defaultSupplier");
    if (defaultSupplierValue && !defaultSupplierValue->is_string() && !defaultSupplierValue->is_null())
        throw TaveroFailure("Enter a valid default supplier.");
    // An absent or null default supplier becomes the empty text, which means there is none.
    request.defaultSupplier = defaultSupplierValue && defaultSupplierValue->is_string()
        ? text::trimmed(defaultSupplierValue->get_ref<const std::string&>())
        : std::string();
    if (text::characterCount(request.defaultSupplier) > maximumSupplierLength)
        throw TaveroFailure("Keep the default supplier to 160 characters or fewer.");

    const Json* requiresDefaultSupplier = payload::value(*sheet, "requiresDefaultSupplier");
    // The sheet's flag counts only when it is a boolean true.
    if (requiresDefaultSupplier && requiresDefaultSupplier->is_boolean() && requiresDefaultSupplier->get<bool>() && request.defaultSupplier.empty())
        throw TaveroFailure("This export has no supplier information. Enter a default supplier before checking or creating this event.");

    request.ignored.assign(static_cast<std::size_t>(request.rowCount) + 1, false);
    if (const Json* ignoredValue = payload::value(payload, "ignoredRows")) {
        // More entries than rows cannot all be distinct rows.
        if (!ignoredValue->is_array() || static_cast<std::int64_t>(ignoredValue->size()) > request.rowCount)
            throw TaveroFailure("Choose valid spreadsheet rows to ignore.");
        for (const Json& element : *ignoredValue) {
            std::int64_t row = integer(element, "row to ignore");
            // Ignorable rows start just below the heading: with headerRow 0 the heading is row 1,
            // so rows 2 to rowCount may be ignored; a row listed twice is refused.
            if (row <= request.headerRow + 1 || row > request.rowCount || request.ignored[static_cast<std::size_t>(row)])
                throw TaveroFailure("Ignored rows must be distinct data rows below the headings, using their spreadsheet row numbers.");
            request.ignored[static_cast<std::size_t>(row)] = true;
            analysis.ignoredRows.push_back(row);
        }
        // Kept sorted for the import audit's row list.
        std::sort(analysis.ignoredRows.begin(), analysis.ignoredRows.end());
    }

    const Json* sheetName = payload::value(*sheet, "name");
    analysis.sheetName = sheetName && sheetName->is_string() ? sheetName->get<std::string>() : "spreadsheet";
    const Json* date1904Value = payload::value(*sheet, "date1904");
    request.date1904 = date1904Value && date1904Value->is_boolean() && date1904Value->get<bool>();
    return request;
}

// Recognises a data row that repeats the heading row: every non-empty heading of a name or
// supplier column is repeated, and every other mapped cell is empty or repeats its heading.
class RepeatedHeadingCheck {
public:
    // With no heading row every heading reads empty, so there are no identity headings and no row
    // is ever taken for a repeat.
    explicit RepeatedHeadingCheck(const ImportRequest& request)
    {
        const auto& columns = request.columns;
        const Json emptyRow = Json::array();
        const Json& headingRow = request.headerRow >= 0 ? (*request.rows)[static_cast<std::size_t>(request.headerRow)] : emptyRow;
        std::vector<std::int64_t> identityColumns;
        if (request.nameFromNameColumn) {
            identityColumns.push_back(columns[nameField]);
        } else {
            identityColumns.push_back(columns[firstNameField]);
            identityColumns.push_back(columns[lastNameField]);
        }
        if (columns[supplierField] != -1)
            identityColumns.push_back(columns[supplierField]);
        for (std::int64_t column : identityColumns) {
            std::string heading = cell(headingRow, column);
            if (!heading.empty())
                m_identityHeadings.emplace_back(column, folded(heading));
        }
        // Kept headings include the identity columns and ones with empty headings; an empty
        // heading only matches an empty cell.
        for (Field field : request.keptFields)
            m_keptHeadings.emplace_back(columns[field], folded(cell(headingRow, columns[field])));
    }

    bool isRepeatedBy(const Json& row) const
    {
        if (m_identityHeadings.empty())
            return false;
        auto matchesHeading = [&](const Heading& heading) { return folded(cell(row, heading.first)) == heading.second; };
        // For example, with headings "Name", "Supplier", "Role", the row "NAME", "supplier", blank
        // repeats them, but "Name", "Supplier", "Chef" does not.
        return std::all_of(m_identityHeadings.begin(), m_identityHeadings.end(), matchesHeading)
            && std::all_of(m_keptHeadings.begin(), m_keptHeadings.end(), [&](const Heading& heading) {
                   return cell(row, heading.first).empty() || matchesHeading(heading);
               });
    }

private:
    // A column and its folded heading.
    using Heading = std::pair<std::int64_t, std::string>;
    std::vector<Heading> m_identityHeadings;
    std::vector<Heading> m_keptHeadings;
};

// A data row read into a staff record, with what the warnings need to know about it.
struct ImportedRow {
    Person person;
    // True when neither the row nor the default supplier gave one, so Unassigned was used.
    bool supplierMissing = false;
};

// A data row that cannot be imported: the sentence of its one error.
struct RowError {
    std::string message;
};

// Reads data rows into staff records, one run sharing one current time and one planned-time cache.
class ImportRowReader {
public:
    // Holds references, so the request and time reader must outlive it; every row shares one run
    // time and one planned-time cache.
    ImportRowReader(const ImportRequest& request, const ImportedTimeReader& times, TimePoint runTime)
        : m_request(request)
        , m_times(times)
        , m_runTime(runTime)
        , m_plannedTimes(times, request.date1904)
    {
    }

    // The row checks, in order; the first failure is the row's one error.
    std::variant<ImportedRow, RowError> read(const Json& row, std::int64_t rowNumber)
    {
        const auto& columns = m_request.columns;
        const std::string number = rowText(rowNumber);
        std::string name;
        if (m_request.nameFromNameColumn) {
            name = cell(row, columns[nameField]);
        } else {
            std::string firstName = cell(row, columns[firstNameField]);
            std::string lastName = cell(row, columns[lastNameField]);
            // The parts are joined with a space only when both are present; "Ana" with an empty
            // last name gives "Ana".
            name = firstName.empty() || lastName.empty() ? firstName + lastName : firstName + " " + lastName;
        }
        std::string shiftID = cell(row, columns[shiftIdField]);
        std::string supplierCell = cell(row, columns[supplierField]);
        std::string supplier = supplierCell.empty() ? m_request.defaultSupplier : supplierCell;
        // A row with no name but a shift ID and a supplier (the default counts) is named Unnamed
        // rather than refused.
        if (name.empty() && !shiftID.empty() && !supplier.empty())
            name = "Unnamed";
        // Recorded before Unassigned is substituted, so the warning still sees the gap.
        bool supplierMissing = supplier.empty();
        if (supplierMissing)
            supplier = "Unassigned";
        std::string role = cell(row, columns[roleField]);
        std::string clockInCell = cell(row, columns[clockInField]);
        std::string clockOutCell = cell(row, columns[clockOutField]);

        if (name.empty())
            return RowError { "Row " + number + " has data but no staff name. Add a name or explicitly ignore this row." };
        if (text::characterCount(name) > maximumNameLength)
            return RowError { "The name in row " + number + " is unusually long. Check the selected name column." };
        if (text::characterCount(supplier) > maximumSupplierLength)
            return RowError { "Row " + number + ": keep the supplier to 160 characters or fewer." };
        if (text::characterCount(role) > maximumRoleLength)
            return RowError { "Row " + number + ": keep the role to 160 characters or fewer." };
        if (text::characterCount(shiftID) > maximumShiftIDLength)
            return RowError { "Row " + number + ": keep the shift ID to 100 characters or fewer." };
        // Unlike the text limits above, this one counts bytes.
        if (clockInCell.size() > maximumTimeCellBytes || clockOutCell.size() > maximumTimeCellBytes)
            return RowError { "Row " + number + ": an attendance time cell is too long. Use HH:mm or a date and time." };
        std::optional<ImportedTime> clockIn;
        if (!clockInCell.empty()) {
            // A clock-in is read against the run time; the clock-out is read against the
            // clock-in's date, so a bare time lands on that day.
            clockIn = m_times.parseImportedDate(clockInCell, m_runTime, m_request.date1904);
            if (!clockIn)
                return RowError { "Row " + number + ", clock in: ‘" + clockInCell + "’ is not a recognised time. Use HH:mm, a date and time, or leave it blank." };
        }
        std::optional<TimePoint> clockOut;
        if (!clockOutCell.empty()) {
            if (!clockIn)
                return RowError { "Row " + number + " has a clock-out time but no clock-in time." };
            auto parsed = m_times.parseImportedDate(clockOutCell, clockIn->date, m_request.date1904);
            std::optional<TimePoint> instant;
            if (parsed)
                instant = parsed->date;
            // A time of day before the clock-in is the next morning of a night shift.
            if (parsed && parsed->timeOnly && parsed->date < clockIn->date)
                instant = m_times.addingCalendarDay(parsed->date);
            if (!instant)
                return RowError { "Row " + number + ", clock out: ‘" + clockOutCell + "’ is not a recognised time. Use HH:mm, a date and time, or leave it blank." };
            if (*instant < clockIn->date)
                return RowError { "Row " + number + " has a clock-out date before its clock-in date. Correct the dates before importing." };
            clockOut = instant;
        }
        bool placeholder = isUnassignedName(name);
        if (placeholder && (clockIn || clockOut))
            return RowError { "Row " + number + " has recorded attendance but no staff name. Add the person's name before importing those times." };
        std::optional<std::string> plannedStart;
        std::optional<std::string> plannedEnd;
        // Planned-time refusals are turned into this row's error, so analysis continues with the
        // next row.
        try {
            plannedStart = m_plannedTimes.checkedPlannedTime(cell(row, columns[plannedStartField]), rowNumber, "planned start");
            plannedEnd = m_plannedTimes.checkedPlannedTime(cell(row, columns[plannedEndField]), rowNumber, "planned end");
        } catch (const TaveroFailure& refusal) {
            return RowError { refusal.message() };
        }

        ImportedRow imported { Person::newRecord(std::move(name), std::move(supplier)), supplierMissing };
        Person& person = imported.person;
        if (clockIn)
            person.clockIn = formatTimestamp(clockIn->date);
        if (clockOut)
            person.clockOut = formatTimestamp(*clockOut);
        // Empty shift IDs and roles stay unset instead of becoming empty texts.
        if (!shiftID.empty())
            person.shiftId = std::move(shiftID);
        if (!role.empty())
            person.role = std::move(role);
        person.plannedStart = std::move(plannedStart);
        person.plannedEnd = std::move(plannedEnd);
        // Always set here, which analyseRosterImport relies on when it dereferences needsName.
        person.needsName = placeholder;
        return imported;
    }

private:
    const ImportRequest& m_request;
    const ImportedTimeReader& m_times;
    const TimePoint m_runTime;
    PlannedTimeCache m_plannedTimes;
};

}

// Only reads the store, so previewImport and importRoster can share it.
RosterImportAnalysis TaveroStore::analyseRosterImport(const Json& payload) const
{
    RosterImportAnalysis analysis;
    const ImportRequest request = readImportRequest(payload, m_data.equipmentLibrary(), analysis);
    const RepeatedHeadingCheck repeatedHeadings(request);
    // The clock is read once, so every row is parsed against the same instant.
    ImportRowReader reader(request, *m_importedTimes, m_clock());
    std::unordered_set<std::string> seenKeys;
    const text::RegularExpression totalOrNote(totalOrNotePattern, true);

    // With headerRow -1 this reserves rowCount; with the heading on the last row it reserves none.
    analysis.people.reserve(static_cast<std::size_t>(std::max<std::int64_t>(request.rowCount - request.headerRow - 1, 0)));
    // index is zero-based; rowNumber is the 1-based spreadsheet number used in messages and
    // ignored.
    for (std::int64_t index = request.headerRow + 1; index < request.rowCount; ++index) {
        const Json& row = (*request.rows)[static_cast<std::size_t>(index)];
        const std::int64_t rowNumber = index + 1;
        const std::string number = rowText(rowNumber);
        if (request.ignored[static_cast<std::size_t>(rowNumber)])
            continue;
        // Rows with only blank cells, or no cells, are skipped without any issue.
        if (std::all_of(row.begin(), row.end(), [](const Json& value) { return isBlank(value.get_ref<const std::string&>()); }))
            continue;
        if (repeatedHeadings.isRepeatedBy(row)) {
            analysis.addIssue(rowNumber, "error", "Row " + number + " repeats the column headings. Ignore this row or choose the correct heading row.", true);
            continue;
        }

        auto outcome = reader.read(row, rowNumber);
        if (auto* error = std::get_if<RowError>(&outcome)) {
            analysis.addIssue(rowNumber, "error", std::move(error->message), true);
            continue;
        }
        auto& [person, supplierMissing] = std::get<ImportedRow>(outcome);
        const bool placeholder = *person.needsName;

        std::string foldedName = folded(person.name);
        // Placeholders skip the duplicate check, so several unnamed slots from one supplier are
        // not reported as duplicates.
        if (placeholder) {
            ++analysis.placeholderCount;
            analysis.addIssue(rowNumber, "warning", "Row " + number + " is an unnamed shift slot. It will be kept and must be named before sign-in.", true);
        } else if (!seenKeys.insert(foldedName + '\n' + folded(person.supplier)).second) {
            // Folded texts hold no line break, so the joined key is unambiguous.
            ++analysis.duplicateCount;
            // The first row with a name and supplier is not flagged; each later row sharing its
            // folded key is.
            analysis.addIssue(rowNumber, "warning",
                "Row " + number + " shares a staff name and supplier with an earlier row. Both shift slots will be kept; check the shift IDs and planned hours.", true);
        }
        if (supplierMissing)
            analysis.addIssue(rowNumber, "warning", "Row " + number + " has no supplier. It will be grouped under Unassigned unless you enter a default supplier.", true);
        // The total-or-note check runs on every kept row, placeholders included.
        if (totalOrNote.matchesWhole(foldedName))
            analysis.addIssue(rowNumber, "warning", "Row " + number + " looks like a total or note. Check that it is a staff or shift row, or explicitly ignore it.", true);

        // The sample holds only the first maximumSampleEntries kept rows.
        if (analysis.peopleSample.size() < RosterImportAnalysis::maximumSampleEntries) {
            analysis.peopleSample.push_back(Json {
                { "row", rowNumber },
                { "name", person.name },
                { "supplier", person.supplier },
                { "shiftId", person.shiftId.value_or("") },
                { "plannedStart", optionalText(person.plannedStart) },
                { "plannedEnd", optionalText(person.plannedEnd) },
                { "clockIn", optionalText(person.clockIn) },
                { "clockOut", optionalText(person.clockOut) },
                { "needsName", placeholder },
            });
        }
        // Moved only after the sample has copied what it needs.
        analysis.people.push_back(std::move(person));
    }

    // Reported only when no other error explains the empty result.
    if (analysis.people.empty() && analysis.errorCount == 0)
        analysis.addIssue(0, "error", "No staff names were found below the selected heading row.", false);
    // Checked at the end because the row limit leaves room for more than the staff limit.
    if (analysis.people.size() > maximumPeoplePerEvent)
        analysis.addIssue(0, "error", "Import up to 20,000 staff per event. Split this spreadsheet into smaller event lists.", false);
    return analysis;
}

// Does not call mutate; the preview is attached to the current state.
JsonTextObject TaveroStore::previewImport(const Json& payload)
{
    RosterImportAnalysis analysis = analyseRosterImport(payload);
    JsonTextObject result = state();
    result.set("importPreview", analysis.dictionary());
    return result;
}

JsonTextObject TaveroStore::importRoster(const Json& payload)
{
    RosterImportAnalysis analysis = analyseRosterImport(payload);
    // Any error refuses the import, using the earliest error's sentence when one was stored.
    if (analysis.errorCount != 0)
        throw TaveroFailure(analysis.firstError.value_or("Review the spreadsheet problems before importing."));

    // Taken before the people are moved into the event.
    const std::size_t staffCount = analysis.people.size();
    JsonTextObject result = mutate([&] {
        // The new event becomes the current event inside the same mutation.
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

        // Copied before the event is moved into the store.
        std::string eventID = event.id;
        m_data.events.push_back(std::move(event));
        m_data.currentEventId = eventID;
        appendAudit("importRoster", eventID, std::nullopt, std::move(detail));
    });
    if (analysis.warningCount >= 1) {
        result.set("warning", "Imported " + std::to_string(staffCount) + " staff or shift slots. " + std::to_string(analysis.warningCount)
            + " spreadsheet checks need attention; duplicate shifts and unnamed allocations were kept. Review suppliers, names and planned hours before sign-in.");
    }
    return result;
}

}
