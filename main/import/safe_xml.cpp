#include "import/safe_xml.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/xmlerror.h>

namespace tavero {

namespace {

const char* const declarationsMessage = "This workbook contains unsupported XML declarations. Please save a new copy in Excel or Numbers.";
const char* const unreadablePartMessage = "Part of this Excel file could not be read. Please save a new .xlsx or .csv copy.";

// The start tag the push parser waits on between two pieces. The parser reads a start tag only
// once it holds all of it; counting the attributes while the tag arrives refuses a tag with too
// many before the parser reads it, when it has gained at most one piece's attributes.
class PendingStartTag {
public:
    // Reads what has arrived of the start tag the parser waits on, if it waits on one, after a
    // piece was parsed. False once that tag holds more than the limit of attributes.
    bool withinLimit(const xmlParserCtxt& context);

private:
    enum class State { name, beforeValue, quotedValue, ended };

    void read(char byte);

    bool m_waiting = false;
    // Where the tag starts, counted in the parser's text from the start of the document.
    std::uint64_t m_start = 0;
    std::size_t m_read = 0;
    State m_state = State::name;
    char m_quote = 0;
    std::size_t m_attributes = 0;
};

bool PendingStartTag::withinLimit(const xmlParserCtxt& context)
{
    const xmlParserInput* input = context.input;
    if (context.instate != XML_PARSER_START_TAG || !input || !input->cur || !input->end || input->cur > input->end) {
        m_waiting = false;
        return true;
    }
    const auto pending = static_cast<std::size_t>(input->end - input->cur);
    const std::uint64_t start = input->consumed + static_cast<std::uint64_t>(input->cur - input->base);
    // A tag still waited on after the last piece is read on from where that reading stopped, so
    // that a long tag is read once however many pieces it spans.
    if (!m_waiting || start != m_start || pending < m_read) {
        m_waiting = true;
        m_start = start;
        m_read = 0;
        m_state = State::name;
        m_attributes = 0;
    }
    const auto* bytes = reinterpret_cast<const char*>(input->cur);
    for (; m_read < pending && m_state != State::ended; ++m_read)
        read(bytes[m_read]);
    m_read = pending;
    return m_attributes <= maximumElementAttributes;
}

// Each attribute the parser keeps has one "=" outside quoted values, and a quoted value starts only
// after one. Anything else that is not well-formed ends the parser's reading of the tag.
void PendingStartTag::read(char byte)
{
    switch (m_state) {
    case State::beforeValue:
        if (byte == ' ' || byte == '\t' || byte == '\n' || byte == '\r')
            return;
        if (byte == '"' || byte == '\'') {
            m_quote = byte;
            m_state = State::quotedValue;
            return;
        }
        m_state = State::name;
        return read(byte);
    case State::quotedValue:
        if (byte == m_quote)
            m_state = State::name;
        return;
    case State::name:
        if (byte == '=') {
            ++m_attributes;
            m_state = State::beforeValue;
        } else if (byte == '>') {
            m_state = State::ended;
        }
        return;
    case State::ended:
        return;
    }
}

struct ParseState {
    SafeXMLDelegate& delegate;
    xmlParserCtxtPtr context = nullptr;
    bool declarationFound = false;
    // An element with more attributes than any workbook writes; refused like a parser error.
    bool tooManyAttributes = false;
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
    if (state.delegate.hasFailed() || state.declarationFound || state.tooManyAttributes) {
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
    // Most such elements are refused while they arrive; one that came whole in a piece ends here.
    if (attributes.size() > maximumElementAttributes) {
        state.tooManyAttributes = true;
        xmlStopParser(state.context);
        return;
    }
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

// The declaration text in the three encodings the byte search covers.
const std::array<std::string, 3>& documentTypePatterns()
{
    static const std::array<std::string, 3> patterns = [] {
        const std::string plain = "<!DOCTYPE";
        std::string littleEndian;
        std::string bigEndian;
        for (char byte : plain) {
            littleEndian += byte;
            littleEndian += '\0';
            bigEndian += '\0';
            bigEndian += byte;
        }
        return std::array<std::string, 3> { plain, littleEndian, bigEndian };
    }();
    return patterns;
}

bool containsDocumentType(std::string_view bytes)
{
    for (const std::string& pattern : documentTypePatterns()) {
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

bool withinDistinctNames(const xmlParserCtxt& context)
{
    return !context.dict || xmlDictSize(context.dict) <= static_cast<int>(maximumDistinctNames);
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

struct SafeXMLParser::State {
    explicit State(SafeXMLDelegate& delegate) : parse { delegate } {}

    ParserHooks hooks;
    ParseState parse;
    // The last bytes fed, so that a declaration split between two pieces is still found.
    std::string carried;
    PendingStartTag pendingTag;
    bool parserStopped = false;
    bool wellFormed = true;
};

SafeXMLParser::SafeXMLParser(SafeXMLDelegate& delegate)
    : m_state(std::make_unique<State>(delegate))
{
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

    xmlParserCtxtPtr context = xmlCreatePushParserCtxt(&handler, nullptr, nullptr, 0, nullptr);
    if (!context)
        throw std::bad_alloc();
    xmlCtxtUseOptions(context, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    m_state->parse.context = context;
    context->_private = &m_state->parse;
    // The callbacks receive the parser context, which carries the state.
    context->userData = context;
}

SafeXMLParser::~SafeXMLParser()
{
    xmlFreeParserCtxt(m_state->parse.context);
}

bool SafeXMLParser::isParsing() const
{
    return !m_state->parserStopped && !m_state->parse.declarationFound && !m_state->parse.delegate.hasFailed() && !m_state->parse.tooManyAttributes;
}

void SafeXMLParser::search(std::string_view bytes)
{
    State& state = *m_state;
    if (state.parse.declarationFound)
        return;
    // One byte short of the longest pattern: enough to find one that starts in an earlier piece.
    constexpr std::size_t kept = 17;
    std::string seam = state.carried + std::string(bytes.substr(0, kept));
    if (containsDocumentType(seam) || containsDocumentType(bytes)) {
        state.parse.declarationFound = true;
        return;
    }
    seam = bytes.size() >= kept ? std::string(bytes.substr(bytes.size() - kept)) : state.carried + std::string(bytes);
    state.carried = seam.substr(seam.size() - std::min(seam.size(), kept));
}

void SafeXMLParser::feed(std::string_view bytes)
{
    search(bytes);
    // Fed in pieces: the parser refuses to look ahead over more than 10 MB at once, and moves
    // what is left of a piece each time it drops what it has read.
    constexpr std::size_t pieceSize = 16'384;
    while (!bytes.empty() && isParsing()) {
        std::size_t length = std::min(pieceSize, bytes.size());
        parsePiece(bytes.substr(0, length), false);
        bytes.remove_prefix(length);
    }
}

void SafeXMLParser::parsePiece(std::string_view piece, bool last)
{
    State& state = *m_state;
    // One piece adds at most a few thousand names, so checking after each keeps the table small.
    if (xmlParseChunk(state.parse.context, piece.data(), static_cast<int>(piece.size()), last ? 1 : 0) != 0
        || !state.pendingTag.withinLimit(*state.parse.context) || !withinDistinctNames(*state.parse.context)) {
        state.parserStopped = true;
        state.wellFormed = false;
    }
}

void SafeXMLParser::finish()
{
    State& state = *m_state;
    if (isParsing())
        parsePiece({}, true);
    if (state.parse.declarationFound)
        throw SheetError(declarationsMessage);
    if (state.parse.delegate.failure())
        throw *state.parse.delegate.failure();
    if (!state.wellFormed || state.parse.context->wellFormed == 0 || state.parse.tooManyAttributes)
        throw SheetError(unreadablePartMessage);
}

void SafeXMLParser::parse(std::string_view bytes, SafeXMLDelegate& delegate)
{
    if (containsDocumentType(bytes))
        throw SheetError(declarationsMessage);
    SafeXMLParser parser(delegate);
    parser.feed(bytes);
    parser.finish();
}

}
