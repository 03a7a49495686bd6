/*
 * Reads an .xlsx archive through the unzip tool: the listing is split into member names, then the
 * workbook, its relationships and any shared strings are parsed, and each sheet whose relationship
 * targets an internal worksheet part is parsed into rows. One PartParser streams every part, so
 * its running byte total spans the whole workbook, and one output budget is shared by all the
 * worksheets. Sheets come out in the order the workbook lists them.
 */
#include "import/xlsx_workbook.h"

#include "import/spreadsheet_file.h"
#include "import/unzip_tool.h"
#include "import/xlsx_worksheet.h"

#include "base/text.h"

#include <set>

namespace tavero {

namespace {

// The total for all parts of one workbook, summed across every parse call on one PartParser.
constexpr std::size_t maximumExtractedBytes = 100'663'296;

const char* const workbookPart = "xl/workbook.xml";
const char* const relationshipsPart = "xl/_rels/workbook.xml.rels";
const char* const sharedStringsPart = "xl/sharedStrings.xml";

// Parses parts as the unzip tool writes them, keeping the total of all extracted bytes within its
// limit. The part's own failures (too large, unreadable) come first, then the total, then what
// parsing found, as if each part were extracted whole before it is parsed.
class PartParser {
public:
    explicit PartParser(const SpreadsheetFile& archive) : m_archive(archive) {}

    void parse(const std::string& member, SafeXMLDelegate& delegate)
    {
        SafeXMLParser parser(delegate);
        bool overTotal = false;
        streamArchiveMember(m_archive, member, [&](std::string_view piece) {
            // Bytes are still counted after the total is passed and the tool keeps running, so
            // that its own member limit or failure is reported before the total is.
            m_total += piece.size();
            overTotal = overTotal || m_total > maximumExtractedBytes;
            if (!overTotal)
                parser.feed(piece);
        });
        if (overTotal)
            throw SheetError("This workbook contains too much worksheet data. Please export only the event roster.");
        // Reached only when every piece was fed, so the parser's declaration refusal, the
        // delegate's failure or the parser's own error all come after the size checks.
        parser.finish();
    }

private:
    const SpreadsheetFile& m_archive;
    std::size_t m_total = 0;
};


}

void WorkbookDelegate::elementStarted(std::string_view name, const Attributes& attributes)
{
    std::string_view local = localXMLName(name);
    if (local == "workbookPr") {
        std::optional<std::string> flag = attributes.value("date1904");
        // A missing attribute gives an empty optional, which equals neither string, so the flag
        // becomes false; so does any other value.
        date1904 = flag == "1" || flag == "true";
        return;
    }
    if (local != "sheet")
        return;
    std::optional<std::string> sheetName = attributes.value("name");
    if (!sheetName)
        return;
    std::optional<std::string> id = attributes.value("r:id");
    if (!id)
        id = attributes.value("id");
    // A relationship prefix other than "r"; the first such attribute is taken.
    for (std::size_t index = 0; !id && index < attributes.size(); ++index) {
        if (attributes.name(index).ends_with(":id"))
            id = attributes.value(index);
    }
    if (!id)
        return;
    // Checked before adding, so a sheet past the limit is never stored, and fail stops the parse.
    if (sheets.size() >= maximumSheets)
        return fail("This workbook has more than 100 worksheets. Please export only the event roster.");
    sheets.push_back({ std::move(*sheetName), std::move(*id) });
}

void RelationshipsDelegate::elementStarted(std::string_view name, const Attributes& attributes)
{
    if (localXMLName(name) != "Relationship")
        return;
    std::optional<std::string> id = attributes.value("Id");
    std::optional<std::string> target = attributes.value("Target");
    if (!id || !target)
        return;
    // A later Relationship with the same Id replaces the earlier one; a missing Type becomes
    // empty, and only a TargetMode of exactly External marks the target external.
    targets[std::move(*id)] = { std::move(*target), attributes.value("Type").value_or(""), attributes.value("TargetMode") == "External" };
}

void SharedStringsDelegate::elementStarted(std::string_view name, const Attributes&)
{
    std::string_view local = localXMLName(name);
    // Each si starts a fresh string; every other element is handed to m_runs, whose reading state
    // decides which characters are kept.
    if (local == "si")
        m_text.clear();
    else
        m_runs.elementStarted(local);
}

void SharedStringsDelegate::charactersFound(std::string_view characters)
{
    if (m_runs.reading())
        m_text += characters;
}

void SharedStringsDelegate::elementEnded(std::string_view name)
{
    std::string_view local = localXMLName(name);
    // m_runs hears of the end before the string is stored, and strings are stored in the order of
    // their si elements, so each string's position is its order in the part.
    m_runs.elementEnded(local);
    if (local == "si") {
        if (strings.size() >= maximumStrings)
            return fail("This workbook contains too much shared text. Please export only the event roster.");
        strings.push_back(m_text);
    }
}

std::set<std::string, std::less<>> archiveMemberNames(std::string_view listing)
{
    std::set<std::string, std::less<>> names;
    std::size_t lineStart = 0;
    std::size_t offset = 0;
    auto endLine = [&](std::size_t lineEnd, std::size_t next) {
        if (lineEnd > lineStart)
            names.emplace(listing.substr(lineStart, lineEnd - lineStart));
        lineStart = next;
    };
    // Splits at LF, CR, a CRLF pair taken as one break, VT, FF, NEL and the two Unicode
    // separators; empty lines add nothing and repeated names collapse in the set, so "a\r\nb\n\nc"
    // gives a, b and c.
    while (offset < listing.size()) {
        std::size_t after = offset;
        std::int32_t codePoint = text::nextCodePoint(listing, after);
        if (codePoint == '\r' && after < listing.size() && listing[after] == '\n')
            ++after;
        if (codePoint == '\n' || codePoint == '\r' || codePoint == 0x0B || codePoint == 0x0C || codePoint == 0x85
            || codePoint == 0x2028 || codePoint == 0x2029)
            endLine(offset, after);
        offset = after;
    }
    // The last line may lack a terminator.
    endLine(listing.size(), listing.size());
    return names;
}

std::string worksheetMemberName(std::string_view target)
{
    // An absolute target is taken from the archive root, any other from the xl folder that holds
    // the workbook.
    std::string path = target.starts_with('/') ? std::string(target.substr(1)) : "xl/" + std::string(target);
    std::vector<std::string_view> components;
    std::string_view rest = path;
    while (!rest.empty()) {
        std::size_t end = std::min(rest.find('/'), rest.size());
        std::string_view component = rest.substr(0, end);
        rest.remove_prefix(std::min(end + 1, rest.size()));
        if (component.empty() || component == ".")
            continue;
        // ".." removes the previous component and may not climb above the archive root:
        // "worksheets/../s.xml" gives "xl/s.xml", while "/../s.xml" throws.
        if (component == "..") {
            if (components.empty())
                throw SheetError("This workbook contains an invalid worksheet reference.");
            components.pop_back();
            continue;
        }
        components.push_back(component);
    }
    std::string member;
    for (std::string_view component : components) {
        if (!member.empty())
            member += '/';
        member += component;
    }
    return member;
}

std::vector<ImportedSheet> readXLSX(const SpreadsheetFile& archive)
{
    // -Z1 asks for the member names only, one per line.
    std::string listing = unzip(archive, { "-Z1" }, archiveListingLimit);
    // The line splitting decodes the listing as UTF-8, so a listing that is not valid UTF-8 is
    // refused first.
    if (!text::isValidUTF8(listing))
        throw SheetError("The Excel file contents could not be read.");
    auto members = archiveMemberNames(listing);
    if (!members.contains(workbookPart) || !members.contains(relationshipsPart))
        throw SheetError("This file does not contain a readable Excel workbook. Please save it as .xlsx or .csv in Excel or Numbers.");

    PartParser parts(archive);
    WorkbookDelegate workbook;
    parts.parse(workbookPart, workbook);
    RelationshipsDelegate relationships;
    parts.parse(relationshipsPart, relationships);
    std::vector<std::string> sharedStrings;
    // Shared strings are optional; without the part the worksheets get an empty table.
    if (members.contains(sharedStringsPart)) {
        SharedStringsDelegate strings;
        parts.parse(sharedStringsPart, strings);
        sharedStrings = std::move(strings.strings);
    }

    WorkbookOutputBudget budget;
    std::vector<ImportedSheet> sheets;
    for (const WorkbookDelegate::Sheet& entry : workbook.sheets) {
        // A sheet whose id has no relationship is skipped rather than refused.
        auto relationship = relationships.targets.find(entry.id);
        if (relationship == relationships.targets.end())
            continue;
        const RelationshipsDelegate::Target& target = relationship->second;
        // Chart sheets, dialog sheets and the like are not read.
        if (!target.type.ends_with("/worksheet") || target.external)
            continue;
        std::string member = worksheetMemberName(target.target);
        // The resolved member must stay under xl/ and be listed; otherwise the whole import fails,
        // naming the sheet.
        if (!member.starts_with("xl/") || !members.contains(member))
            throw SheetError("The worksheet “" + entry.name + "” is missing. Please save a new copy of the workbook.");

        WorksheetDelegate worksheet(sharedStrings, budget);
        parts.parse(member, worksheet);
        ImportedSheet sheet;
        sheet.name = entry.name;
        sheet.rows = worksheet.takeRows();
        // Every sheet carries the workbook's date system.
        sheet.date1904 = workbook.date1904;
        sheets.push_back(std::move(sheet));
    }
    // Also reached when every listed sheet was skipped.
    if (sheets.empty())
        throw SheetError("This workbook has no readable worksheets.");
    return sheets;
}

}
