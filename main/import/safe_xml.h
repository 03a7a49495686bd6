#pragma once

#include "import/imported_sheet.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

struct _xmlParserCtxt;

namespace tavero {

// The attributes of one element start, as the parser lists them. Values are decoded only when
// asked for, and come out as the document's text: references replaced, nothing re-escaped.
class XMLAttributes {
public:
    // Names and values alternating, ended by a null name; null stands for no attributes.
    explicit XMLAttributes(const char* const* list = nullptr);

    std::size_t size() const { return m_size; }
    std::string_view name(std::size_t index) const { return m_list[2 * index]; }
    std::string value(std::size_t index) const;

    // The value of the attribute with exactly this name, if present.
    std::optional<std::string> value(std::string_view name) const;

private:
    const char* const* m_list;
    std::size_t m_size = 0;
};

// Receives the events of one safe XML parse. Names arrive as written, prefixes included;
// a run of text may arrive in several pieces. Used for one parse only.
class SafeXMLDelegate {
public:
    using Attributes = XMLAttributes;

    virtual ~SafeXMLDelegate() = default;

    virtual void elementStarted(std::string_view name, const Attributes& attributes);
    virtual void charactersFound(std::string_view characters);
    virtual void elementEnded(std::string_view name);

    // The refusal that ended the parse, if a callback recorded one.
    const std::optional<SheetError>& failure() const { return m_failure; }
    bool hasFailed() const { return m_failure.has_value(); }

protected:
    // Records the refusal and stops the parse after the current callback.
    void fail(std::string message);

private:
    std::optional<SheetError> m_failure;
};

// One safe parse of a document that arrives in pieces. Each piece is searched for document type
// declarations (also across pieces) and, while nothing has refused the document, parsed; once
// something has, later pieces are still searched, so that a declaration wins wherever it stands.
class SafeXMLParser {
public:
    explicit SafeXMLParser(SafeXMLDelegate& delegate);
    ~SafeXMLParser();
    SafeXMLParser(const SafeXMLParser&) = delete;
    SafeXMLParser& operator=(const SafeXMLParser&) = delete;

    // One whole document for the delegate. Document type and entity declarations are refused in
    // any encoding, no external entity is ever loaded, and the delegate's recorded failure wins
    // over the parser's own error.
    static void parse(std::string_view bytes, SafeXMLDelegate& delegate);

    void feed(std::string_view bytes);
    // Ends the document. Throws SheetError for a declaration anywhere, then the delegate's
    // recorded failure, then the parser's own error.
    void finish();

private:
    struct State;

    bool isParsing() const;
    void search(std::string_view bytes);
    void parsePiece(std::string_view piece, bool last);

    std::unique_ptr<State> m_state;
};

// More attributes than any workbook part or web page writes on one element. The XML and HTML
// parsers check each attribute name of a tag against every earlier one, which takes minutes for a
// tag with a few hundred thousand attributes, so the readers refuse a tag with more.
constexpr std::size_t maximumElementAttributes = 1'000;

// More distinct names (of elements, attributes and instructions) than any workbook part or web
// page uses. The parsers keep every name in a table whose lookups slow down in proportion to its
// size past a few thousand entries, so a document of hundreds of thousands of names would take
// minutes; the readers refuse a document once it holds more.
constexpr std::size_t maximumDistinctNames = 10'000;

// Whether the parser behind context has met no more distinct names than the limit.
bool withinDistinctNames(const _xmlParserCtxt& context);

// The local part of a qualified name: the last non-empty piece between colons, or the name
// unchanged when it has no such piece.
std::string_view localXMLName(std::string_view name);

// A decimal integer as the workbook formats write one: an optional sign and digits, nothing
// else, within 64 bits.
std::optional<std::int64_t> xmlDecimalInteger(std::string_view text);

}
