#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tavero {

// The checks of what a person types for their account, applied before anything is sent.

inline constexpr std::size_t longestEmailAddress = 254;
inline constexpr std::size_t longestPassword = 128;
inline constexpr std::size_t largestPasswordBytes = 512;
inline constexpr std::size_t longestName = 160;

// The address as it is sent and kept: trimmed of white space and line breaks and lower-cased.
// Absent when the result is longer than 254 characters, holds a control or format character,
// or is not of the form local@domain.tld.
std::optional<std::string> normalisedEmailAddress(std::string_view typed);
// The same, throwing invalidInput "Enter a valid email address." for an address it refuses.
std::string checkedEmailAddress(std::string_view typed);

// Passwords are sent exactly as typed. A new password has 6 to 128 characters, one given at
// sign-in 1 to 128, and either at most 512 bytes. Throws invalidInput with the sentence for the
// case.
void validatePassword(std::string_view password, bool creating);

// The name to send: trimmed, not empty, at most 160 characters. Throws invalidInput.
std::string checkedName(std::string_view typed);

// True when any code point has the Unicode White_Space property (or the text is not UTF-8).
bool containsWhiteSpace(std::string_view text);

}
