#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tavero::text {

// Removes characters with the Unicode White_Space property (spaces, tabs, line breaks,
// no-break spaces, ...) from both ends.
std::string trimmed(std::string_view text);

// Full Unicode lower-case mapping in the root locale.
std::string lowercased(std::string_view text);

// User-perceived characters (extended grapheme clusters).
std::size_t characterCount(std::string_view text);

// True when any code point has general category Cc.
bool containsControlCharacter(std::string_view text);

// True when the bytes are well-formed UTF-8.
bool isValidUTF8(std::string_view text);

}
