#pragma once

#include <cstddef>
#include <cstdint>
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

// The code point that starts at offset, which moves past it. An ill-formed sequence answers a
// negative value and is stepped over, so a walk always reaches the end.
std::int32_t nextCodePoint(std::string_view text, std::size_t& offset);

// Calls visit(codePoint, start, end) for each code point, with the byte range it occupies, until
// visit answers false (then this answers false). Ill-formed sequences arrive as negative values.
template<typename Visitor>
bool forEachCodePoint(std::string_view text, Visitor visit)
{
    for (std::size_t offset = 0; offset < text.size();) {
        std::size_t start = offset;
        std::int32_t codePoint = nextCodePoint(text, offset);
        if (!visit(codePoint, start, offset))
            return false;
    }
    return true;
}

// True for a code point with the White_Space property; false for a negative (ill-formed) one.
bool isWhiteSpace(std::int32_t codePoint);
// The offset of the first code point at or after offset that is not white space as above.
std::size_t skipWhiteSpace(std::string_view text, std::size_t offset);

// UTF-16 code units as UTF-8; an unpaired surrogate becomes U+FFFD.
std::string utf8FromUTF16(std::u16string_view units);

// True when every surrogate in the code units is one of a pair.
bool isWellFormedUTF16(std::u16string_view units);

// Removes characters with the Unicode White_Space property (spaces, tabs, line breaks,
// no-break spaces, ...) from both ends.
std::string trimmed(std::string_view text);
// The same, as the part of the text it keeps.
std::string_view trimmedPart(std::string_view text);

// The words of the text joined by single spaces: each run of White_Space characters becomes one
// space, and none is left at either end. A name written over two lines reads as one.
std::string singleSpaced(std::string_view text);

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
// The text with each ill-formed sequence replaced by U+FFFD; everything well-formed, NUL included,
// is kept as it is.
std::string repairedUTF8(std::string_view text);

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

    // One match, as byte offsets into the text searched: groups[0] is the whole match, a group
    // that took no part is absent.
    struct Match {
        std::size_t start = 0;
        std::size_t end = 0;
        std::vector<std::optional<std::string_view>> groups;
    };
    // The first match that starts at or after offset; the text before it still counts for
    // look-behind.
    std::optional<Match> find(std::string_view text, std::size_t offset = 0) const;

private:
    std::unique_ptr<icu::RegexPattern> m_pattern;
};

// The ordering of file names in a file browser, in ICU's default locale: letter case ignored,
// runs of digits compared by their value. Negative, zero or positive like strcmp.
int compareLocalizedStandard(std::string_view left, std::string_view right);

}
