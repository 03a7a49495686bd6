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
#include <libxml/SAX2.h>
#include <libxml/xmlIO.h>
#include <libxml/parserInternals.h>
#include <libxml/tree.h>
#include <memory>
#include <optional>
#include <unordered_map>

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

// What a run of a cell's first content adds to the cell's text: read as soon as the parser has
// moved past it, so that its nodes can be freed while the page is still being parsed.
struct ReadText {
    std::string text;
    // Text bytes counted toward the cell's limit, up to the refusal if there is one.
    std::size_t bytes = 0;
    // Too deep a nesting met after the text above.
    bool tooDeep = false;
};
using ReadTexts = std::unordered_map<const xmlNode*, ReadText>;

// Where visible text goes: a cell's text counts its bytes against the cell's limit; a run read
// ahead counts them for when its cell is read.
struct TextReading {
    std::string& output;
    const ReadTexts& readAhead;
    bool limited = true;
    std::size_t bytes = 0;
};

void appendText(const xmlNode* node, int depth, TextReading& reading);

// The text of an element's children at depth: what was read ahead of its first children, then
// the children still in the tree.
void appendChildren(const xmlNode* element, int depth, TextReading& reading)
{
    auto found = reading.readAhead.find(element);
    if (found != reading.readAhead.end()) {
        const ReadText& read = found->second;
        reading.bytes += read.bytes;
        if (reading.limited && reading.bytes > maximumCellTextBytes)
            throw HTMLSheetError(tooMuchCellTextMessage);
        reading.output += read.text;
        if (read.tooDeep)
            throw HTMLSheetError(deepCellMessage);
    }
    appendText(element->children, depth, reading);
}

// The visible text of one node and its descendants: text as written, a line break where a br,
// div, p, li or tr starts and where a div, p, li or tr ends.
void appendNode(const xmlNode* node, int depth, TextReading& reading)
{
    if (node->type == XML_TEXT_NODE || node->type == XML_CDATA_SECTION_NODE) {
        if (!node->content)
            return;
        std::size_t length = std::strlen(reinterpret_cast<const char*>(node->content));
        reading.bytes += length;
        if (reading.limited && reading.bytes > maximumCellTextBytes)
            throw HTMLSheetError(tooMuchCellTextMessage);
        reading.output.append(reinterpret_cast<const char*>(node->content), length);
        return;
    }
    std::string name = nameOf(node);
    if (isSkipped(name))
        return;
    bool breakAround = name == "div" || name == "p" || name == "li" || name == "tr";
    if (breakAround || name == "br")
        reading.output += '\n';
    appendChildren(node, depth + 1, reading);
    if (breakAround)
        reading.output += '\n';
}

// The visible text of node, its siblings and their descendants, at depth.
void appendText(const xmlNode* node, int depth, TextReading& reading)
{
    if (depth > maximumDepth)
        throw HTMLSheetError(deepCellMessage);
    for (; node; node = node->next)
        appendNode(node, depth, reading);
}

// One node's text as the chain at depth would read it, for when its cell is read. No byte limit
// applies yet: the bytes before it are not known.
ReadText readTextAhead(const xmlNode* node, int depth, const ReadTexts& readAhead)
{
    ReadText read;
    TextReading reading { read.text, readAhead, false };
    try {
        if (depth > maximumDepth)
            throw HTMLSheetError(deepCellMessage);
        appendNode(node, depth, reading);
    } catch (const HTMLSheetError&) {
        read.tooDeep = true;
    }
    read.bytes = reading.bytes;
    return read;
}

// The page as libxml2's HTML parser builds it, with the page walk run on each node as it is made
// rather than over the finished tree: the parser makes nodes in document order, so the walk's
// refusals come at the same node, but before the rest of the page is built. Nodes the later steps
// never read (everything outside the tables' rows) are freed once the parser has moved past them,
// so a page of millions of tiny elements costs little memory before it is refused. The parser
// reads the text in pieces, as it reads a file, which lets each piece first check the start tag
// being read: the parser checks each attribute name against every earlier one of its tag, which
// takes minutes for a tag with a few hundred thousand attributes.
class PageParse {
public:
    explicit PageParse(std::string_view text);
    ~PageParse();
    PageParse(const PageParse&) = delete;
    PageParse& operator=(const PageParse&) = delete;

    // The document, or null when the parser made none.
    xmlDoc* document() const { return m_document; }
    // The tables the page walk collected, in document order.
    const std::vector<xmlNode*>& tables() const { return m_tables; }
    // The text read ahead of elements' first children inside cells, by element.
    const ReadTexts& readAhead() const { return m_readAhead; }

private:
    // What the walk knows of a node, kept in the node's _private field.
    enum Mark : std::uintptr_t {
        seen = 1,
        // The walk descends into the node's children (a walked node that is not skipped).
        descended = 2,
        // A collected table or a node the walk reached inside one.
        inTable = 4,
        // A row of a table (a tr in one) or a node inside a row: the rows read it.
        inRow = 8,
        // A collected table, or an element that holds one or holds a row: the walk to the rows
        // goes through it.
        holdsRead = 16,
        // A cell of a row, or a node inside one.
        inCell = 32,
        // A cell that is not inside another cell, or a node inside one but not inside a nested
        // cell: its text can be read ahead at its depth below the cell.
        outerCell = 64,
        // A node the rows never read, freed once the parser has moved past it unless it holds
        // what they read: a row's content other than its cells, its cells past the first that
        // starts beyond the last column, where reading the row stops with a refusal, and a
        // table's rows past the first beyond the limit, where reading the table stops.
        unread = 128,
    };
    static constexpr int depthShift = 8;
    static constexpr int cellDepthShift = 20;
    // In a row's mark: the cells it has so far; in a table's: the rows.
    static constexpr int cellCountShift = 32;
    static constexpr std::uintptr_t depthMask = (std::uintptr_t { 1 } << (cellDepthShift - depthShift)) - 1;
    static_assert(sizeof(std::uintptr_t) * 8 >= cellCountShift + 32);

    static PageParse& of(void* context);
    static int readPiece(void* parse, char* buffer, int length);
    static int closeInput(void*) { return 0; }
    static void elementStarted(void* context, const xmlChar* name, const xmlChar** attributes);
    static void charactersFound(void* context, const xmlChar* characters, int length);
    static void cdataFound(void* context, const xmlChar* characters, int length);
    static void commentFound(void* context, const xmlChar* value);
    static void instructionFound(void* context, const xmlChar* target, const xmlChar* data);

    void release();
    void refuse(const char* message);
    void childMade();
    void visit(xmlNode* node);
    void freeIfUnread(xmlNode* node);
    void readAheadAndFree(xmlNode* node, std::uintptr_t mark);
    void forgetReadAhead(xmlNode* node);
    static void markHolders(xmlNode* node);
    static std::uintptr_t countedRow(xmlNode* row);

    std::string_view m_unread;
    htmlSAXHandler m_builder {};
    htmlParserCtxtPtr m_context = nullptr;
    xmlDoc* m_document = nullptr;
    std::vector<xmlNode*> m_tables;
    ReadTexts m_readAhead;
    std::size_t m_nodes = 0;
    bool m_rootMade = false;
    const char* m_refusal = nullptr;
};

PageParse& PageParse::of(void* context)
{
    return *static_cast<PageParse*>(static_cast<htmlParserCtxtPtr>(context)->_private);
}

// The parser asks for more text whenever little is left of what it holds, also while it reads the
// attributes of one tag. The array it keeps them in doubles as it fills, so its size tells how
// many the tag being read has; more than four times the limit means more than the limit whatever
// the doubling, and the tag is refused before its next piece. A page whose names have grown past
// their limit is refused the same way, having gained at most one piece's names.
int PageParse::readPiece(void* context, char* buffer, int length)
{
    auto& parse = *static_cast<PageParse*>(context);
    if (parse.m_refusal)
        return -1;
    // Stopping the parser here would free the buffer being filled: running out of text ends the
    // tag instead, and the callbacks do nothing more.
    if (static_cast<std::size_t>(parse.m_context->maxatts) > 4 * maximumElementAttributes || !withinDistinctNames(*parse.m_context)) {
        parse.m_refusal = tooMuchFormattingMessage;
        return -1;
    }
    constexpr std::size_t pieceSize = 16'384;
    std::size_t count = std::min({ parse.m_unread.size(), pieceSize, static_cast<std::size_t>(std::max(length, 0)) });
    std::memcpy(buffer, parse.m_unread.data(), count);
    parse.m_unread.remove_prefix(count);
    return static_cast<int>(count);
}

void PageParse::elementStarted(void* context, const xmlChar* name, const xmlChar** attributes)
{
    PageParse& parse = of(context);
    if (parse.m_refusal)
        return;
    std::size_t count = 0;
    while (attributes && attributes[2 * count])
        ++count;
    if (count > maximumElementAttributes)
        return parse.refuse(tooMuchFormattingMessage);
    parse.m_builder.startElement(context, name, attributes);
    xmlNode* element = parse.m_context->node;
    if (element && !element->_private)
        parse.visit(element);
}

void PageParse::charactersFound(void* context, const xmlChar* characters, int length)
{
    PageParse& parse = of(context);
    if (parse.m_refusal)
        return;
    parse.m_builder.characters(context, characters, length);
    parse.childMade();
}

void PageParse::cdataFound(void* context, const xmlChar* characters, int length)
{
    PageParse& parse = of(context);
    if (parse.m_refusal)
        return;
    parse.m_builder.cdataBlock(context, characters, length);
    parse.childMade();
}

void PageParse::commentFound(void* context, const xmlChar* value)
{
    PageParse& parse = of(context);
    if (parse.m_refusal)
        return;
    parse.m_builder.comment(context, value);
    parse.childMade();
}

void PageParse::instructionFound(void* context, const xmlChar* target, const xmlChar* data)
{
    PageParse& parse = of(context);
    if (parse.m_refusal)
        return;
    parse.m_builder.processingInstruction(context, target, data);
    parse.childMade();
}

PageParse::PageParse(std::string_view text)
    : m_unread(text)
{
    // Nothing to read makes no document, as it always has.
    if (text.empty())
        return;
    xmlSAX2InitHtmlDefaultSAXHandler(&m_builder);
    m_context = htmlNewParserCtxt();
    if (!m_context)
        throw std::bad_alloc();
    m_context->_private = this;
    htmlSAXHandler& handler = *m_context->sax;
    handler = m_builder;
    handler.startElement = elementStarted;
    handler.characters = charactersFound;
    handler.cdataBlock = cdataFound;
    handler.comment = commentFound;
    handler.processingInstruction = instructionFound;

    xmlParserInputBufferPtr buffer = xmlParserInputBufferCreateIO(readPiece, closeInput, this, XML_CHAR_ENCODING_NONE);
    xmlParserInputPtr input = buffer ? xmlNewIOInputStream(m_context, buffer, XML_CHAR_ENCODING_NONE) : nullptr;
    if (!input) {
        if (buffer)
            xmlFreeParserInputBuffer(buffer);
        release();
        throw std::bad_alloc();
    }
    inputPush(m_context, input);

    constexpr int options = HTML_PARSE_RECOVER | HTML_PARSE_NODEFDTD | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET;
    htmlCtxtUseOptions(m_context, options);
    // The encoding is given, so a meta element naming another one cannot change how the text reads.
    if (xmlCharEncodingHandlerPtr utf8 = xmlFindCharEncodingHandler("UTF-8")) {
        xmlSwitchToEncoding(m_context, utf8);
        if (m_context->input->encoding)
            xmlFree(const_cast<xmlChar*>(m_context->input->encoding));
        m_context->input->encoding = xmlStrdup(reinterpret_cast<const xmlChar*>("UTF-8"));
    }
    htmlParseDocument(m_context);

    m_document = m_context->myDoc;
    m_context->myDoc = nullptr;
    if (m_document && m_document->dict == m_context->dict)
        m_context->dict = nullptr;
    if (m_refusal) {
        release();
        throw HTMLSheetError(m_refusal);
    }
}

PageParse::~PageParse()
{
    release();
}

void PageParse::release()
{
    if (m_context) {
        htmlFreeParserCtxt(m_context);
        m_context = nullptr;
    }
    if (m_document) {
        xmlFreeDoc(m_document);
        m_document = nullptr;
    }
}

void PageParse::refuse(const char* message)
{
    if (!m_refusal)
        m_refusal = message;
    xmlStopParser(m_context);
}

// After text, a comment or an instruction: the node made, if the parser made one rather than
// adding the text to the node before it.
void PageParse::childMade()
{
    xmlNode* parent = m_context->node ? m_context->node : reinterpret_cast<xmlNode*>(m_context->myDoc);
    if (parent && parent->last && !parent->last->_private)
        visit(parent->last);
}

// The page walk's step for one new node: count it, collect a table, refuse what the walk refuses.
void PageParse::visit(xmlNode* node)
{
    if (m_refusal)
        return;
    std::uintptr_t mark = seen;
    int depth = 0;
    int cellDepth = 0;
    bool walked = false;
    xmlNode* parent = node->parent;
    std::uintptr_t parentMark = 0;
    if (!parent || parent->type == XML_DOCUMENT_NODE || parent->type == XML_HTML_DOCUMENT_NODE) {
        // The walk starts at the root element and goes on through the nodes after it.
        m_rootMade = m_rootMade || node->type == XML_ELEMENT_NODE;
        walked = m_rootMade;
    } else {
        parentMark = reinterpret_cast<std::uintptr_t>(parent->_private);
        walked = parentMark & descended;
        depth = static_cast<int>((parentMark >> depthShift) & depthMask) + 1;
        cellDepth = static_cast<int>((parentMark >> cellDepthShift) & depthMask);
        if (walked)
            mark |= parentMark & (inTable | inRow | inCell | outerCell);
    }
    if (walked) {
        if (m_nodes >= maximumWalkNodes)
            return refuse(tooMuchFormattingMessage);
        ++m_nodes;
        std::string name = nameOf(node);
        const bool inRowItself = (parentMark & inRow) && nameOf(parent) == "tr";
        if ((name == "td" || name == "th") && inRowItself) {
            // A cell; one inside another cell is read only as part of that cell's text.
            if (parentMark & inCell) {
                mark = (mark & ~static_cast<std::uintptr_t>(outerCell)) | inCell;
            } else {
                mark |= inCell | outerCell;
                cellDepth = depth;
                // Every cell advances the column by at least one, so the row's first cell past
                // the columns is refused, and reading stops there.
                parentMark += std::uintptr_t { 1 } << cellCountShift;
                parent->_private = reinterpret_cast<void*>(parentMark);
                if ((parentMark >> cellCountShift) > static_cast<std::uintptr_t>(maximumColumns) + 1)
                    mark |= unread;
            }
        } else if (inRowItself && !(parentMark & inCell) && name != "tr" && name != "table") {
            mark |= unread;
        }
        if (!isSkipped(name)) {
            mark |= descended;
            if (name == "table") {
                if (m_tables.size() >= maximumTables)
                    return refuse(tooManyTablesMessage);
                m_tables.push_back(node);
                mark |= inTable | holdsRead;
                markHolders(node);
            } else if (name == "tr" && (mark & inTable)) {
                // A row, also one inside another row's cell: what holds it stays.
                mark |= inRow;
                markHolders(node);
                // A table with more rows than the limit is refused before any of its cells is
                // read, so only the row past the limit needs to stay; a row inside a cell is also
                // that cell's text.
                if (countedRow(node) > static_cast<std::uintptr_t>(maximumTableRows) + 1 && !(mark & inCell))
                    mark |= unread;
            }
            // The walk would go on into this node's children one level deeper.
            if (depth >= maximumDepth)
                return refuse(deepFormattingMessage);
        }
    }
    node->_private = reinterpret_cast<void*>(mark | (static_cast<std::uintptr_t>(depth) << depthShift)
        | (static_cast<std::uintptr_t>(cellDepth) << cellDepthShift));
    if (node->prev)
        freeIfUnread(node->prev);
}

// Content of an outer cell that is the first its parent still holds joins what was read ahead of
// the parent's children; rows, cells and tables stay, and so does what follows them.
void PageParse::readAheadAndFree(xmlNode* node, std::uintptr_t mark)
{
    if (!(mark & outerCell) || node->prev || !node->parent)
        return;
    std::string name = nameOf(node);
    if (name == "td" || name == "th" || name == "tr" || name == "table" || nameOf(node->parent) == "tr")
        return;
    const int depth = static_cast<int>((mark >> depthShift) & depthMask);
    const int cellDepth = static_cast<int>((mark >> cellDepthShift) & depthMask);
    ReadText read = readTextAhead(node, depth - cellDepth - 1, m_readAhead);
    forgetReadAhead(node);
    ReadText& before = m_readAhead[node->parent];
    if (!before.tooDeep) {
        before.text += read.text;
        before.bytes += read.bytes;
        before.tooDeep = read.tooDeep;
    }
    xmlUnlinkNode(node);
    xmlFreeNode(node);
}

// What was read ahead inside a node about to be freed: a node made later at the same address
// must not find it.
void PageParse::forgetReadAhead(xmlNode* node)
{
    m_readAhead.erase(node);
    if (node->type != XML_ELEMENT_NODE)
        return;
    for (xmlNode* child = node->children; child; child = child->next)
        forgetReadAhead(child);
}

// Counts a new row in the mark of the table it belongs to, the nearest one around it; answers
// the table's rows so far.
std::uintptr_t PageParse::countedRow(xmlNode* row)
{
    for (xmlNode* ancestor = row->parent; ancestor && ancestor->type == XML_ELEMENT_NODE; ancestor = ancestor->parent) {
        if (nameOf(ancestor) != "table")
            continue;
        auto mark = reinterpret_cast<std::uintptr_t>(ancestor->_private) + (std::uintptr_t { 1 } << cellCountShift);
        ancestor->_private = reinterpret_cast<void*>(mark);
        return mark >> cellCountShift;
    }
    return 0;
}

void PageParse::markHolders(xmlNode* node)
{
    for (xmlNode* ancestor = node->parent; ancestor && ancestor->type == XML_ELEMENT_NODE; ancestor = ancestor->parent) {
        auto mark = reinterpret_cast<std::uintptr_t>(ancestor->_private);
        if (mark & holdsRead)
            return;
        ancestor->_private = reinterpret_cast<void*>(mark | holdsRead);
    }
}

// A node the parser has moved past, which no later step reads: outside every table, inside one
// but outside its rows, or marked unread in a row. Inside a cell, the first content is read ahead
// and freed.
void PageParse::freeIfUnread(xmlNode* node)
{
    auto mark = reinterpret_cast<std::uintptr_t>(node->_private);
    if (!(mark & seen) || (mark & holdsRead))
        return;
    if ((mark & inRow) && !(mark & unread))
        return readAheadAndFree(node, mark);
    switch (node->type) {
    case XML_ELEMENT_NODE:
    case XML_TEXT_NODE:
    case XML_CDATA_SECTION_NODE:
    case XML_COMMENT_NODE:
    case XML_PI_NODE:
        // A cell past the last column may have had its first content read ahead.
        if (mark & unread)
            forgetReadAhead(node);
        xmlUnlinkNode(node);
        xmlFreeNode(node);
        return;
    default:
        return;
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

std::vector<ImportedSheet::Row> tableRows(xmlNode* table, const ReadTexts& readAhead, PageTotals& totals)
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
            TextReading reading { raw, readAhead };
            appendChildren(cell, 0, reading);
            // Moved rather than copied when nothing is trimmed: a cell can hold megabytes.
            const std::string_view kept = text::trimmedPart(raw);
            std::string text = kept.size() == raw.size() ? std::move(raw) : std::string(kept);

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

    PageParse page(text);
    if (!page.document())
        throw HTMLSheetError(unreadableMessage);

    const std::vector<xmlNode*>& tables = page.tables();
    if (tables.empty())
        throw HTMLSheetError(noTableMessage);

    std::vector<ImportedSheet> sheets;
    PageTotals totals;
    for (std::size_t index = 0; index < tables.size(); ++index) {
        std::vector<ImportedSheet::Row> rows = tableRows(tables[index], page.readAhead(), totals);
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
