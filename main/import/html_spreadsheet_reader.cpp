#include "import/html_spreadsheet_reader.h"

#include "base/ascii.h"
#include "base/text.h"
#include "import/position_schedule_reader.h"
#include "import/safe_xml.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <libxml/HTMLparser.h>
#include <libxml/tree.h>
#include <memory>
#include <optional>

namespace tavero {

namespace {

constexpr std::size_t maximumPageBytes = 104'857'600;
// Every node a walk visits lies at this depth or less; its children would lie deeper.
constexpr int maximumDepth = 127;
constexpr std::size_t maximumWalkNodes = 2'000'000;
constexpr std::size_t maximumTables = 100;
constexpr std::int64_t maximumTableRows = 20'000;
constexpr std::int64_t maximumColumns = 256;
constexpr std::size_t maximumCells = 1'000'000;
constexpr std::size_t maximumTableTextBytes = 67'108'864;
constexpr std::size_t maximumCellTextBytes = 8'388'608;
constexpr std::size_t weekHeadingSearchRows = 20;

const char* const entityDeclarationMessage = "This spreadsheet contains unsupported entity declarations. Please export a fresh Excel or CSV copy.";
const char* const tooMuchTextMessage = "This spreadsheet contains too much text. Please export just the event roster.";
const char* const unreadableMessage = "This spreadsheet’s table could not be read. Please export a fresh Excel or CSV copy.";
const char* const deepFormattingMessage = "This spreadsheet has unusually deep formatting. Please export a simpler Excel or CSV copy.";
const char* const tooMuchFormattingMessage = "This spreadsheet contains too much formatting. Please export just the event roster.";
const char* const tooManyTablesMessage = "This spreadsheet contains more than 100 tables. Please export just the event roster.";
const char* const noTableMessage = "This .xls export does not contain a staff table. Please export the event roster from your scheduling system.";
const char* const noRowsMessage = "This spreadsheet has no readable table rows.";
const char* const tooManyRowsMessage = "This spreadsheet has more than 20,000 rows. Please export just the event roster.";
const char* const invalidMergeMessage = "This spreadsheet has an invalid merged cell or data beyond 256 columns. Please export a simpler event roster.";
const char* const overlappingMergeMessage = "This spreadsheet has overlapping merged cells. Please export a simpler copy.";
const char* const tooMuchTableDataMessage = "This spreadsheet contains too much table data. Please export just the event roster.";
const char* const tooMuchCellTextMessage = "A spreadsheet cell contains too much text. Please export a smaller roster.";
const char* const deepCellMessage = "A spreadsheet cell has too much nested formatting.";
const char* const weeklyCalendarMessage = "This is a weekly calendar, rather than a staff list for one event. Use the WeekScheduleByPosition export, or export an event/day staff list.";

struct DocumentDeleter {
    void operator()(xmlDoc* document) const { xmlFreeDoc(document); }
};

bool containsIgnoringASCIICase(std::string_view text, std::string_view lowerCaseNeedle)
{
    auto found = std::search(text.begin(), text.end(), lowerCaseNeedle.begin(), lowerCaseNeedle.end(),
        [](char left, char right) { return ascii::lowercase(left) == right; });
    return found != text.end();
}

// The lower-cased element name; every other kind of node has the empty name. The names compared
// against are ASCII, which no other letter lower-cases to.
std::string nameOf(const xmlNode* node)
{
    if (node->type != XML_ELEMENT_NODE || !node->name)
        return {};
    return ascii::lowercased(reinterpret_cast<const char*>(node->name));
}

// Elements whose content is never a cell's text, nor walked for tables and rows.
bool isSkipped(std::string_view name)
{
    return name == "script" || name == "style" || name == "iframe" || name == "object" || name == "template";
}

std::optional<std::string> property(const xmlNode* node, const char* name)
{
    xmlChar* value = xmlGetProp(node, reinterpret_cast<const xmlChar*>(name));
    if (!value)
        return std::nullopt;
    std::string result(reinterpret_cast<const char*>(value));
    xmlFree(value);
    return result;
}

// Visits node and its following siblings in document order, each followed by its children.
// The counter is shared by the whole walk.
template<typename Visit>
void walk(xmlNode* node, int depth, std::size_t& nodes, const Visit& visit)
{
    if (depth > maximumDepth)
        throw HTMLSheetError(deepFormattingMessage);
    for (; node; node = node->next) {
        if (nodes >= maximumWalkNodes)
            throw HTMLSheetError(tooMuchFormattingMessage);
        ++nodes;
        std::string name = nameOf(node);
        if (isSkipped(name))
            continue;
        visit(node, name);
        walk(node->children, depth + 1, nodes, visit);
    }
}

const xmlNode* nearestTable(const xmlNode* node)
{
    for (const xmlNode* ancestor = node->parent; ancestor; ancestor = ancestor->parent) {
        if (nameOf(ancestor) == "table")
            return ancestor;
    }
    return nullptr;
}

// The visible text of node, its siblings and their descendants: text as written, a line break
// where a br, div, p, li or tr starts and where a div, p, li or tr ends.
void appendText(const xmlNode* node, int depth, std::string& output, std::size_t& bytes)
{
    if (depth > maximumDepth)
        throw HTMLSheetError(deepCellMessage);
    for (; node; node = node->next) {
        if (node->type == XML_TEXT_NODE || node->type == XML_CDATA_SECTION_NODE) {
            if (!node->content)
                continue;
            std::size_t length = std::strlen(reinterpret_cast<const char*>(node->content));
            bytes += length;
            if (bytes > maximumCellTextBytes)
                throw HTMLSheetError(tooMuchCellTextMessage);
            output.append(reinterpret_cast<const char*>(node->content), length);
            continue;
        }
        std::string name = nameOf(node);
        if (isSkipped(name))
            continue;
        bool breakAround = name == "div" || name == "p" || name == "li" || name == "tr";
        if (breakAround || name == "br")
            output += '\n';
        appendText(node->children, depth + 1, output, bytes);
        if (breakAround)
            output += '\n';
    }
}

// A span attribute's number; nothing when it is not a whole decimal number.
std::optional<std::int64_t> spanOf(const xmlNode* cell, const char* attribute)
{
    std::optional<std::string> value = property(cell, attribute);
    if (!value)
        return 1;
    return xmlDecimalInteger(*value);
}

struct PageTotals {
    std::size_t textBytes = 0;
    std::size_t cells = 0;
};

std::vector<ImportedSheet::Row> tableRows(xmlNode* table, PageTotals& totals)
{
    std::vector<const xmlNode*> rowElements;
    std::size_t nodes = 0;
    walk(table->children, 0, nodes, [&](xmlNode* node, const std::string& name) {
        if (name == "tr" && nearestTable(node) == table)
            rowElements.push_back(node);
    });
    if (rowElements.size() > static_cast<std::size_t>(maximumTableRows))
        throw HTMLSheetError(tooManyRowsMessage);

    const auto rowCount = static_cast<std::int64_t>(rowElements.size());
    // For each column, the row (exclusive) up to which a cell from an earlier row still covers it.
    std::array<std::int64_t, maximumColumns> coveredUntil {};
    std::vector<ImportedSheet::Row> rows;
    rows.reserve(rowElements.size());
    for (std::int64_t rowIndex = 0; rowIndex < rowCount; ++rowIndex) {
        ImportedSheet::Row row;
        std::int64_t column = 0;
        for (const xmlNode* cell = rowElements[static_cast<std::size_t>(rowIndex)]->children; cell; cell = cell->next) {
            std::string name = nameOf(cell);
            if (name != "td" && name != "th")
                continue;
            while (column < maximumColumns && coveredUntil[static_cast<std::size_t>(column)] > rowIndex)
                ++column;

            std::int64_t columnSpan = spanOf(cell, "colspan").value_or(0);
            std::optional<std::int64_t> rowSpan = spanOf(cell, "rowspan");
            if (!rowSpan || columnSpan < 1 || *rowSpan < 0 || column >= maximumColumns || columnSpan > maximumColumns - column
                || *rowSpan > maximumTableRows - rowIndex)
                throw HTMLSheetError(invalidMergeMessage);
            // A span of 0 reaches the table's last row.
            if (*rowSpan == 0)
                rowSpan = rowCount - rowIndex;

            std::string raw;
            std::size_t rawBytes = 0;
            appendText(cell->children, 0, raw, rawBytes);
            std::string text = text::trimmed(raw);

            // Every position the row grows by counts, empty ones included, so that wide spans
            // cannot multiply a page's cells past the limit.
            const auto end = static_cast<std::size_t>(column + columnSpan);
            totals.textBytes += text.size();
            totals.cells += end - row.size();
            if (totals.textBytes > maximumTableTextBytes || totals.cells > maximumCells)
                throw HTMLSheetError(tooMuchTableDataMessage);

            for (auto covered = static_cast<std::size_t>(column); covered < end; ++covered) {
                if (coveredUntil[covered] > rowIndex)
                    throw HTMLSheetError(overlappingMergeMessage);
                if (*rowSpan > 1)
                    coveredUntil[covered] = rowIndex + *rowSpan;
            }
            row.resize(end);
            row[static_cast<std::size_t>(column)] = std::move(text);
            column += columnSpan;
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

std::string withoutExtension(std::string_view fileName)
{
    return std::filesystem::path(fileName).filename().stem().string();
}

const text::RegularExpression& dayHeading()
{
    // A heading cell begins with a day's abbreviation as a word of its own.
    static const text::RegularExpression expression("(?s)(?:Mon|Tue|Wed|Thu|Fri|Sat|Sun)\\b.*", true);
    return expression;
}

}

bool HTMLSpreadsheetReader::hasWeekHeading(const std::vector<ImportedSheet::Row>& rows)
{
    const std::size_t searched = std::min(rows.size(), weekHeadingSearchRows);
    for (std::size_t index = 0; index < searched; ++index) {
        const ImportedSheet::Row& row = rows[index];
        if (row.size() != 8 || text::lowercased(text::trimmed(row[0])) != "name")
            continue;
        if (std::all_of(row.begin() + 1, row.end(), [](const std::string& cell) { return dayHeading().matchesWhole(cell); }))
            return true;
    }
    return false;
}

std::vector<ImportedSheet> HTMLSpreadsheetReader::read(std::string_view text, std::string_view fileName)
{
    if (containsIgnoringASCIICase(text, "<!entity"))
        throw HTMLSheetError(entityDeclarationMessage);
    if (text.size() > maximumPageBytes)
        throw HTMLSheetError(tooMuchTextMessage);

    // The encoding is given, so a meta element naming another one cannot change how the text reads.
    constexpr int options = HTML_PARSE_RECOVER | HTML_PARSE_NODEFDTD | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET;
    std::unique_ptr<xmlDoc, DocumentDeleter> document(htmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, "UTF-8", options));
    if (!document)
        throw HTMLSheetError(unreadableMessage);

    std::vector<xmlNode*> tables;
    std::size_t nodes = 0;
    walk(xmlDocGetRootElement(document.get()), 0, nodes, [&](xmlNode* node, const std::string& name) {
        if (name != "table")
            return;
        if (tables.size() >= maximumTables)
            throw HTMLSheetError(tooManyTablesMessage);
        tables.push_back(node);
    });
    if (tables.empty())
        throw HTMLSheetError(noTableMessage);

    std::vector<ImportedSheet> sheets;
    PageTotals totals;
    for (std::size_t index = 0; index < tables.size(); ++index) {
        std::vector<ImportedSheet::Row> rows = tableRows(tables[index], totals);
        if (rows.empty())
            continue;
        ImportedSheet sheet;
        sheet.name = tables.size() == 1 ? withoutExtension(fileName) : "Table " + std::to_string(index + 1);
        sheet.rows = std::move(rows);
        sheets.push_back(std::move(sheet));
    }
    if (sheets.empty())
        throw HTMLSheetError(noRowsMessage);

    if (PositionScheduleReader::normalized(fileName).find("weekschedulebyposition") != std::string::npos)
        return PositionScheduleReader::convert(sheets);

    for (const ImportedSheet& sheet : sheets) {
        if (hasWeekHeading(sheet.rows))
            throw HTMLSheetError(weeklyCalendarMessage);
    }
    return sheets;
}

}
