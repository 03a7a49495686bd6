#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tavero {

// The longest e-mail address the accounts service takes, in user-perceived characters.
inline constexpr std::size_t longestEmailAddress = 254;

// The address as it is sent and kept: trimmed of white space and line breaks and lower-cased.
// Absent when the result is longer than 254 characters, holds a control or format character,
// or is not of the form local@domain.tld.
std::optional<std::string> normalisedEmailAddress(std::string_view typed);

// True when any code point has the Unicode White_Space property (or the text is not UTF-8).
bool containsWhiteSpace(std::string_view text);

}
