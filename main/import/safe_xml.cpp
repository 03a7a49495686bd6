#include "import/safe_xml.h"

#include "import/spreadsheet_reader.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/xmlerror.h>

namespace tavero {

namespace {

const char* const declarationsMessage = "This workbook contains unsupported XML declarations. Please save a new copy in Excel or Numbers.";
const char* const unreadablePartMessage = "Part of this Excel file could not be read. Please save a new .xlsx or .csv copy.";

struct ParseState {
    SafeXMLDelegate& delegate;
    xmlParserCtxtPtr context = nullptr;
    bool declarationFound = false;
};

// Callbacks of the parser. After the delegate records a failure the parser is stopped; the
// checks here keep any event that is still on its way from reaching the delegate.

ParseState& stateOf(void* context)
{
    auto* parserContext = static_cast<xmlParserCtxtPtr>(context);
    return *static_cast<ParseState*>(parserContext->_private);
}

bool stopIfFailed(ParseState& state)
{
    if (state.delegate.hasFailed() || state.declarationFound) {
        xmlStopParser(state.context);
        return true;
    }
    return false;
}

void elementStarted(void* context, const xmlChar* name, const xmlChar** attributeList)
{
    ParseState& state = stateOf(context);
    if (stopIfFailed(state))
        return;
    XMLAttributes attributes(reinterpret_cast<const char* const*>(attributeList));
    state.delegate.elementStarted(reinterpret_cast<const char*>(name), attributes);
    stopIfFailed(state);
}

void elementEnded(void* context, const xmlChar* name)
{
    ParseState& state = stateOf(context);
    if (stopIfFailed(state))
        return;
    state.delegate.elementEnded(reinterpret_cast<const char*>(name));
    stopIfFailed(state);
}

void charactersFound(void* context, const xmlChar* characters, int length)
{
    ParseState& state = stateOf(context);
    if (stopIfFailed(state))
        return;
    state.delegate.charactersFound(std::string_view(reinterpret_cast<const char*>(characters), static_cast<std::size_t>(length)));
    stopIfFailed(state);
}

// Any document type declaration or entity declaration stops the parse, whatever encoding the
// document used to hide it from the byte search.
void declarationFound(void* context)
{
    ParseState& state = stateOf(context);
    state.declarationFound = true;
    xmlStopParser(state.context);
}

void internalSubsetFound(void* context, const xmlChar*, const xmlChar*, const xmlChar*)
{
    declarationFound(context);
}

void entityDeclarationFound(void* context, const xmlChar*, int, const xmlChar*, const xmlChar*, xmlChar*)
{
    declarationFound(context);
}

xmlParserInputPtr noExternalEntity(void*, const xmlChar*, const xmlChar*)
{
    return nullptr;
}

xmlParserInputPtr loadNothing(const char*, const char*, xmlParserCtxtPtr)
{
    return nullptr;
}

void ignoreStructuredError(void*, xmlErrorPtr) { }
void ignoreGenericError(void*, const char*, ...) { }

// The parser's global hooks for the length of one parse: no external entity is ever loaded,
// and no parser message reaches the standard error stream.
class ParserHooks {
public:
    ParserHooks()
        : m_entityLoader(xmlGetExternalEntityLoader())
        , m_structuredError(xmlStructuredError)
        , m_structuredErrorContext(xmlStructuredErrorContext)
        , m_genericError(xmlGenericError)
        , m_genericErrorContext(xmlGenericErrorContext)
    {
        xmlSetExternalEntityLoader(loadNothing);
        xmlSetStructuredErrorFunc(nullptr, ignoreStructuredError);
        xmlSetGenericErrorFunc(nullptr, ignoreGenericError);
    }
    ~ParserHooks()
    {
        xmlSetExternalEntityLoader(m_entityLoader);
        xmlSetStructuredErrorFunc(m_structuredErrorContext, m_structuredError);
        xmlSetGenericErrorFunc(m_genericErrorContext, m_genericError);
    }
    ParserHooks(const ParserHooks&) = delete;
    ParserHooks& operator=(const ParserHooks&) = delete;

private:
    xmlExternalEntityLoader m_entityLoader;
    xmlStructuredErrorFunc m_structuredError;
    void* m_structuredErrorContext;
    xmlGenericErrorFunc m_genericError;
    void* m_genericErrorContext;
};

bool containsDocumentType(std::string_view bytes)
{
    static const std::string plain = "<!DOCTYPE";
    std::string littleEndian;
    std::string bigEndian;
    for (char byte : plain) {
        littleEndian += byte;
        littleEndian += '\0';
        bigEndian += '\0';
        bigEndian += byte;
    }
    for (const std::string& pattern : { plain, littleEndian, bigEndian }) {
        if (::memmem(bytes.data(), bytes.size(), pattern.data(), pattern.size()))
            return true;
    }
    return false;
}
}

XMLAttributes::XMLAttributes(const char* const* list)
    : m_list(list)
{
    while (m_list && m_list[2 * m_size])
        ++m_size;
}

std::string XMLAttributes::value(std::size_t index) const
{
    const char* raw = m_list[2 * index + 1];
    std::string_view written = raw ? raw : "";
    // Without entity substitution the parser hands on every "&" of a value (from &amp;, &#38; or
    // &#x26;) as "&#38;", for a tree builder to re-read; all other references arrive replaced.
    // No other "&" can reach here: a bare one is not well-formed, and no DTD declares entities.
    if (written.find('&') == std::string_view::npos)
        return std::string(written);
    static constexpr std::string_view escapedAmpersand = "&#38;";
    std::string text;
    text.reserve(written.size());
    while (!written.empty()) {
        if (written.starts_with(escapedAmpersand)) {
            text += '&';
            written.remove_prefix(escapedAmpersand.size());
        } else {
            text += written.front();
            written.remove_prefix(1);
        }
    }
    return text;
}

std::optional<std::string> XMLAttributes::value(std::string_view name) const
{
    for (std::size_t index = 0; index < m_size; ++index) {
        if (this->name(index) == name)
            return value(index);
    }
    return std::nullopt;
}

void SafeXMLDelegate::elementStarted(std::string_view, const Attributes&) { }
void SafeXMLDelegate::charactersFound(std::string_view) { }
void SafeXMLDelegate::elementEnded(std::string_view) { }

void SafeXMLDelegate::fail(std::string message)
{
    if (!m_failure)
        m_failure.emplace(std::move(message));
}

std::string_view localXMLName(std::string_view name)
{
    std::string_view last;
    std::size_t start = 0;
    while (start <= name.size()) {
        std::size_t end = std::min(name.find(':', start), name.size());
        if (end > start)
            last = name.substr(start, end - start);
        start = end + 1;
    }
    return last.empty() ? name : last;
}

std::optional<std::int64_t> xmlDecimalInteger(std::string_view text)
{
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos)
        return std::nullopt;
    // Read as the magnitude's negative, so that the most negative value fits as well.
    std::int64_t value = 0;
    for (char digit : text) {
        if (value < (INT64_MIN + (digit - '0')) / 10)
            return std::nullopt;
        value = value * 10 - (digit - '0');
    }
    if (!negative) {
        if (value == INT64_MIN)
            return std::nullopt;
        value = -value;
    }
    return value;
}

void SpreadsheetReader::parse(std::string_view bytes, SafeXMLDelegate& delegate)
{
    if (containsDocumentType(bytes))
        throw SheetError(declarationsMessage);

    // Namespaces are not processed (the first-generation callbacks give names as written);
    // entities are not substituted, no DTD is loaded and nothing is fetched from the network.
    xmlSAXHandler handler;
    std::memset(&handler, 0, sizeof handler);
    handler.initialized = 1;
    handler.startElement = elementStarted;
    handler.endElement = elementEnded;
    handler.characters = charactersFound;
    handler.ignorableWhitespace = charactersFound;
    handler.cdataBlock = charactersFound;
    handler.internalSubset = internalSubsetFound;
    handler.externalSubset = internalSubsetFound;
    handler.entityDecl = entityDeclarationFound;
    handler.resolveEntity = noExternalEntity;

    ParserHooks hooks;
    xmlParserCtxtPtr context = xmlCreatePushParserCtxt(&handler, nullptr, nullptr, 0, nullptr);
    if (!context)
        throw std::bad_alloc();
    xmlCtxtUseOptions(context, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    ParseState state { delegate, context };
    context->_private = &state;
    // The callbacks receive the parser context, which carries the state.
    context->userData = context;

    // Fed in pieces: the parser refuses to look ahead over more than 10 MB at once, and moves
    // what is left of a piece each time it drops what it has read.
    constexpr std::size_t pieceSize = 16'384;
    int result = 0;
    std::size_t offset = 0;
    do {
        std::size_t length = std::min(pieceSize, bytes.size() - offset);
        bool last = offset + length == bytes.size();
        result = xmlParseChunk(context, bytes.data() + offset, static_cast<int>(length), last ? 1 : 0);
        offset += length;
    } while (result == 0 && offset < bytes.size() && !state.declarationFound && !delegate.hasFailed());
    bool wellFormed = context->wellFormed != 0 && result == 0 && offset == bytes.size();
    xmlFreeParserCtxt(context);

    if (state.declarationFound)
        throw SheetError(declarationsMessage);
    if (delegate.failure())
        throw *delegate.failure();
    if (!wellFormed)
        throw SheetError(unreadablePartMessage);
}

}
