/*
 * UTF-8 text helpers built on ICU. Decoding goes through ICU's UTF-8 macros, directly or through
 * forEachCodePoint, whose callback gets each code point with its byte range; malformed bytes come
 * out as negative code points, which the predicates here treat as neither white space, control nor
 * format characters. Case mapping, folding, grapheme counting and whole-text matching convert to
 * ICU UTF-16 strings, while find() matches over the UTF-8 bytes in place. Break iterators and
 * collators are costly to create, so each thread keeps one.
 */
#include "base/text.h"

#include <algorithm>
#include <climits>
#include <memory>
#include <stdexcept>
#include <unicode/brkiter.h>
#include <unicode/coll.h>
#include <unicode/normalizer2.h>
#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utext.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

namespace tavero::text {

namespace {

icu::UnicodeString fromUTF8(std::string_view text)
{
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

std::string toUTF8(const icu::UnicodeString& text)
{
    std::string result;
    text.toUTF8String(result);
    return result;
}

}

std::int32_t nextCodePoint(std::string_view text, std::size_t& offset)
{
    // Precondition: offset is below text.size(). On malformed bytes U8_NEXT yields a negative code
    // point yet still advances past at least one byte, so loops over it always progress. Example:
    // for the bytes C3 A9 at offset 0 it returns 0xE9 and sets offset to 2.
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    // ICU walks int32_t offsets; a longer text is walked in windows that end past the offset.
    std::size_t window = std::min<std::size_t>(text.size() - offset, INT32_MAX);
    int32_t position = 0;
    UChar32 codePoint;
    U8_NEXT(bytes + offset, position, static_cast<int32_t>(window), codePoint);
    offset += static_cast<std::size_t>(position);
    return codePoint;
}

bool isWhiteSpace(std::int32_t codePoint)
{
    // ASCII, which is nearly all text read, answered without the property lookup: tab to
    // carriage return, and space.
    if (codePoint >= 0 && codePoint < 0x80)
        return codePoint == ' ' || (codePoint >= '\t' && codePoint <= '\r');
    // Negative values, which mark malformed UTF-8, are never white space.
    return codePoint >= 0 && u_hasBinaryProperty(codePoint, UCHAR_WHITE_SPACE);
}

// Returns the byte offset of the first code point that is not white space, or text.size() when
// only white space remains.
std::size_t skipWhiteSpace(std::string_view text, std::size_t offset)
{
    while (offset < text.size()) {
        std::size_t next = offset;
        if (!isWhiteSpace(nextCodePoint(text, next)))
            break;
        offset = next;
    }
    return offset;
}

// Combines each valid surrogate pair and replaces every unpaired surrogate with U+FFFD, so the
// output is valid UTF-8. Example: the pair D83D DE00 becomes U+1F600, appended as four bytes.
std::string utf8FromUTF16(std::u16string_view units)
{
    std::string result;
    result.reserve(units.size());
    std::size_t index = 0;
    while (index < units.size()) {
        char32_t codePoint = units[index++];
        if (U16_IS_LEAD(codePoint) && index < units.size() && U16_IS_TRAIL(units[index]))
            codePoint = U16_GET_SUPPLEMENTARY(codePoint, units[index++]);
        else if (U16_IS_SURROGATE(codePoint))
            codePoint = 0xFFFD;
        if (codePoint < 0x80) {
            result += static_cast<char>(codePoint);
            continue;
        }
        uint8_t encoded[4];
        int32_t length = 0;
        U8_APPEND_UNSAFE(encoded, length, static_cast<UChar32>(codePoint));
        result.append(reinterpret_cast<const char*>(encoded), static_cast<std::size_t>(length));
    }
    return result;
}

// A lead unit followed by a trail unit is skipped as a pair; any other surrogate, such as a lone
// DC00 or a lead unit at the end, makes the text ill-formed.
bool isWellFormedUTF16(std::u16string_view units)
{
    for (std::size_t index = 0; index < units.size(); ++index) {
        if (U16_IS_LEAD(units[index]) && index + 1 < units.size() && U16_IS_TRAIL(units[index + 1]))
            ++index;
        else if (U16_IS_SURROGATE(units[index]))
            return false;
    }
    return true;
}

// Returns a view into the caller's text, which must outlive it. Malformed bytes decode to negative
// values and so end the white space at either edge.
std::string_view trimmedPart(std::string_view text)
{
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    int32_t length = static_cast<int32_t>(text.size());

    int32_t start = 0;
    while (start < length) {
        int32_t next = start;
        UChar32 codePoint;
        U8_NEXT(bytes, next, length, codePoint);
        if (!isWhiteSpace(codePoint))
            break;
        start = next;
    }
    int32_t end = length;
    // Stops at start, so text that is all white space gives an empty view without scanning back
    // over the front.
    while (end > start) {
        int32_t previous = end;
        UChar32 codePoint;
        U8_PREV(bytes, 0, previous, codePoint);
        if (!isWhiteSpace(codePoint))
            break;
        end = previous;
    }
    return text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start));
}

std::string trimmed(std::string_view text)
{
    return std::string(trimmedPart(text));
}

// Words keep their bytes; each run of white space between them becomes one ASCII space, and
// leading and trailing runs vanish. Example: two spaces, a, a tab, b and a space give "a b".
std::string singleSpaced(std::string_view text)
{
    std::string result;
    result.reserve(text.size());
    // Each word is appended whole when the white space after it, or the end, is reached.
    std::optional<std::size_t> wordStart;
    auto appendWord = [&](std::size_t end) {
        if (!result.empty())
            result += ' ';
        result.append(text.substr(*wordStart, end - *wordStart));
        wordStart.reset();
    };
    forEachCodePoint(text, [&](std::int32_t codePoint, std::size_t start, std::size_t) {
        if (!isWhiteSpace(codePoint)) {
            if (!wordStart)
                wordStart = start;
        } else if (wordStart) {
            appendWord(start);
        }
        return true;
    });
    if (wordStart)
        appendWord(text.size());
    return result;
}

std::string lowercased(std::string_view text)
{
    icu::UnicodeString unicode = fromUTF8(text);
    // Uses the root locale, so no language-specific casing rules apply.
    unicode.toLower(icu::Locale::getRoot());
    return toUTF8(unicode);
}

// Counts grapheme clusters, so e followed by U+0301 counts as 1. If no break iterator can be
// created it counts code points instead, giving 2 for that example.
std::size_t characterCount(std::string_view text)
{
    if (text.empty())
        return 0;
    // Building an iterator loads its rules, which costs far more than counting a short text.
    thread_local std::unique_ptr<icu::BreakIterator> iterator = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> created(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        return U_SUCCESS(status) ? std::move(created) : nullptr;
    }();
    icu::UnicodeString unicode = fromUTF8(text);
    if (!iterator)
        return static_cast<std::size_t>(unicode.countChar32());
    iterator->setText(unicode);
    std::size_t count = 0;
    iterator->first();
    // Each boundary after the first ends one cluster, so the boundaries past the start equal the
    // count.
    while (iterator->next() != icu::BreakIterator::DONE)
        ++count;
    // The iterator keeps a reference to its text; leave it on one that outlives this call.
    static const icu::UnicodeString nothing;
    iterator->setText(nothing);
    return count;
}

// Malformed sequences pass the check; the walk stops at the first control character, which makes
// the result true.
bool containsControlCharacter(std::string_view text)
{
    return !forEachCodePoint(text, [](std::int32_t codePoint, std::size_t, std::size_t) {
        return codePoint < 0 || u_charType(codePoint) != U_CONTROL_CHAR;
    });
}

bool containsFormatCharacter(std::string_view text)
{
    return !forEachCodePoint(text, [](std::int32_t codePoint, std::size_t, std::size_t) {
        return codePoint < 0 || u_charType(codePoint) != U_FORMAT_CHAR;
    });
}

bool isValidUTF8(std::string_view text)
{
    // All-ASCII text is valid without decoding; otherwise any negative code point, meaning
    // malformed bytes, makes it invalid.
    if (std::all_of(text.begin(), text.end(), [](char byte) { return static_cast<unsigned char>(byte) < 0x80; }))
        return true;
    return forEachCodePoint(text, [](std::int32_t codePoint, std::size_t, std::size_t) { return codePoint >= 0; });
}

std::string repairedUTF8(std::string_view text)
{
    if (isValidUTF8(text))
        return std::string(text);
    static constexpr std::string_view replacement = "\xEF\xBF\xBD";
    std::string repaired;
    repaired.reserve(text.size() + replacement.size());
    // Valid sequences are copied byte for byte, and each malformed sequence, as the walk splits
    // it, becomes one U+FFFD.
    forEachCodePoint(text, [&](std::int32_t codePoint, std::size_t start, std::size_t end) {
        if (codePoint < 0)
            repaired += replacement;
        else
            repaired.append(text.substr(start, end - start));
        return true;
    });
    return repaired;
}

// Folds case, decomposes to NFD, drops non-spacing marks, then recomposes to NFC, so "Élan" and
// "elan" fold alike. If a normalizer cannot be had it falls back to plain lowercasing, which keeps
// the marks.
std::string caseAndDiacriticFolded(std::string_view text)
{
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* decomposition = icu::Normalizer2::getNFDInstance(status);
    const icu::Normalizer2* composition = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status))
        return lowercased(text);

    icu::UnicodeString unicode = fromUTF8(text);
    // Folding can produce new combining marks (U+0130 folds to i and a dot), so fold first.
    unicode.foldCase();
    icu::UnicodeString decomposed = decomposition->normalize(unicode, status);
    icu::UnicodeString withoutMarks;
    for (int32_t index = 0; index < decomposed.length();) {
        UChar32 codePoint = decomposed.char32At(index);
        // Only non-spacing marks are dropped; spacing and enclosing marks stay.
        if (u_charType(codePoint) != U_NON_SPACING_MARK)
            withoutMarks.append(codePoint);
        index += U16_LENGTH(codePoint);
    }
    icu::UnicodeString result = composition->normalize(withoutMarks, status);
    if (U_FAILURE(status))
        return lowercased(text);
    return toUTF8(result);
}

RegularExpression::RegularExpression(std::string_view pattern, bool caseInsensitive)
{
    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError {};
    // A pattern that does not compile throws std::logic_error, so the other methods do not check
    // m_pattern.
    m_pattern.reset(icu::RegexPattern::compile(fromUTF8(pattern), caseInsensitive ? UREGEX_CASE_INSENSITIVE : 0, parseError, status));
    if (U_FAILURE(status) || !m_pattern)
        throw std::logic_error("A regular expression of the program does not compile.");
}

RegularExpression::~RegularExpression() = default;
RegularExpression::RegularExpression(RegularExpression&&) noexcept = default;
RegularExpression& RegularExpression::operator=(RegularExpression&&) noexcept = default;

bool RegularExpression::matchesWhole(std::string_view text) const
{
    return wholeMatchGroups(text).has_value();
}

// Matches only when the whole text matches. Returns one entry per capture group, group 0 excluded;
// a group that took no part is absent, unlike one that matched empty. Any ICU failure reads as no
// match.
std::optional<std::vector<std::optional<std::string>>> RegularExpression::wholeMatchGroups(std::string_view text) const
{
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString input = fromUTF8(text);
    std::unique_ptr<icu::RegexMatcher> matcher(m_pattern->matcher(input, status));
    if (U_FAILURE(status) || !matcher || !matcher->matches(status) || U_FAILURE(status))
        return std::nullopt;
    std::vector<std::optional<std::string>> groups;
    for (int32_t group = 1; group <= matcher->groupCount(); ++group) {
        if (matcher->start(group, status) < 0) {
            groups.emplace_back();
            continue;
        }
        groups.emplace_back(toUTF8(matcher->group(group, status)));
    }
    if (U_FAILURE(status))
        return std::nullopt;
    return groups;
}

std::optional<RegularExpression::Match> RegularExpression::find(std::string_view text, std::size_t offset) const
{
    // An offset equal to text.size() is allowed, so an empty match can be found at the end.
    if (offset > text.size())
        return std::nullopt;
    // Matched over the UTF-8 bytes in place, so offsets are byte offsets and nothing is copied.
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UText, decltype(&utext_close)> input(
        utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status), &utext_close);
    std::unique_ptr<icu::RegexMatcher> matcher(m_pattern->matcher(status));
    if (U_FAILURE(status) || !input || !matcher)
        return std::nullopt;
    matcher->reset(input.get());
    const auto start = static_cast<int64_t>(offset);
    bool found = matcher->find(start, status);
    if (U_FAILURE(status) || !found)
        return std::nullopt;

    // The groups, group 0 included, are views into text, so it must outlive the Match; start and
    // end are byte offsets of the whole match.
    Match match;
    for (int32_t group = 0; group <= matcher->groupCount(); ++group) {
        int64_t groupStart = matcher->start64(group, status);
        int64_t groupEnd = matcher->end64(group, status);
        if (U_FAILURE(status))
            return std::nullopt;
        if (groupStart < 0) {
            match.groups.emplace_back();
            continue;
        }
        match.groups.emplace_back(text.substr(static_cast<std::size_t>(groupStart), static_cast<std::size_t>(groupEnd - groupStart)));
    }
    match.start = static_cast<std::size_t>(matcher->start64(status));
    match.end = static_cast<std::size_t>(matcher->end64(status));
    return match;
}

// Returns below, equal to or above zero. The collator ignores case (secondary strength) but not
// accents, and compares digit runs as numbers, so "file2" sorts before "file10". Without any
// collator it compares bytes and caches nothing, so the next call tries again.
int compareLocalizedStandard(std::string_view left, std::string_view right)
{
    // Opening a collator costs far more than a comparison, and sorting calls this many times;
    // keep one per thread until the default locale changes.
    thread_local std::string collatorLocale;
    thread_local std::unique_ptr<icu::Collator> collator;
    const icu::Locale& locale = icu::Locale::getDefault();
    if (!collator || collatorLocale != locale.getName()) {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::Collator> created(icu::Collator::createInstance(locale, status));
        // Falls back to the root locale when the default locale gives no collator.
        if (U_FAILURE(status) || !created) {
            status = U_ZERO_ERROR;
            created.reset(icu::Collator::createInstance(icu::Locale::getRoot(), status));
        }
        if (created) {
            created->setStrength(icu::Collator::SECONDARY);
            created->setAttribute(UCOL_NUMERIC_COLLATION, UCOL_ON, status);
        }
        if (U_FAILURE(status) || !created)
            return left.compare(right);
        collator = std::move(created);
        // The locale name is stored only with a working collator, so a change of default locale
        // rebuilds it on the next call.
        collatorLocale = locale.getName();
    }
    UErrorCode status = U_ZERO_ERROR;
    UCollationResult result = collator->compareUTF8(icu::StringPiece(left.data(), static_cast<int32_t>(left.size())),
        icu::StringPiece(right.data(), static_cast<int32_t>(right.size())), status);
    if (U_FAILURE(status))
        return left.compare(right);
    return result;
}

}
