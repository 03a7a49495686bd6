#pragma once

#include "import/imported_sheet.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace tavero {

// Receives the events of one safe XML parse. Names arrive as written, prefixes included;
// a run of text may arrive in several pieces. Used for one parse only.
class SafeXMLDelegate {
public:
    using Attributes = std::map<std::string, std::string, std::less<>>;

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

// The local part of a qualified name: the last non-empty piece between colons, or the name
// unchanged when it has no such piece.
std::string_view localXMLName(std::string_view name);

// A decimal integer as the workbook formats write one: an optional sign and digits, nothing
// else, within 64 bits.
std::optional<std::int64_t> xmlDecimalInteger(std::string_view text);

}
