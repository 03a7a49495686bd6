#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unicode/uversion.h>
#include <vector>

U_NAMESPACE_BEGIN
class RegexPattern;
U_NAMESPACE_END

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
// True when any code point has general category Cf (invisible format characters such as
// zero-width joiners and direction marks).
bool containsFormatCharacter(std::string_view text);

// True when the bytes are well-formed UTF-8.
bool isValidUTF8(std::string_view text);

// The form in which texts are compared regardless of letter case and accents: "École" and
// "ecole" fold alike. Full case folding, combining marks removed, composed again.
std::string caseAndDiacriticFolded(std::string_view text);

// An ICU regular expression (Unicode-aware \s, \d, case folding), compiled once and matched
// many times. A pattern that does not compile is a programming error (std::logic_error).
class RegularExpression {
public:
    explicit RegularExpression(std::string_view pattern, bool caseInsensitive = false);
    ~RegularExpression();
    RegularExpression(RegularExpression&&) noexcept;
    RegularExpression& operator=(RegularExpression&&) noexcept;

    // True when the whole text matches.
    bool matchesWhole(std::string_view text) const;
    // The capture groups (1 to n) of a whole-text match; a group that took no part is absent.
    std::optional<std::vector<std::optional<std::string>>> wholeMatchGroups(std::string_view text) const;

private:
    std::unique_ptr<icu::RegexPattern> m_pattern;
};

// The ordering of file names in a file browser, in ICU's default locale: letter case ignored,
// runs of digits compared by their value. Negative, zero or positive like strcmp.
int compareLocalizedStandard(std::string_view left, std::string_view right);

}
