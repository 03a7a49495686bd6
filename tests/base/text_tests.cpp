/*
 * Pins down the text helpers through table-driven cases, mostly a local Case array looped over
 * with the input streamed into the failure message so that a failing row names itself. The tests
 * cover trimming, case mapping and folding, grapheme counting, UTF-8 and UTF-16 validity and
 * repair, the regular-expression wrapper, locale-aware comparison and white-space handling. Each
 * test stands alone, except that the locale test changes the default locale for as long as its
 * guard lives.
 */
#include "base/text.h"
#include "support/environment.h"

#include <gmock/gmock.h>

using namespace tavero;

// White space here is the Unicode White_Space set: no-break, em and ideographic spaces and the
// line and paragraph separators are removed at either end. Zero-width space and the information
// separator 0x1F stay, while a trailing vertical tab and form feed go.
TEST(Text, TrimsWhiteSpaceAndLineBreaksAtBothEnds)
{
    struct Case {
        std::string input;
        std::string expected;
    };
    // The literal is written as "\x1F" "a" because a single hex escape would take the following a
    // as another hex digit.
    const Case cases[] = {
        { "", "" },
        { "  a b  ", "a b" },
        { "\t\r\n name \n", "name" },
        { "\u00A0\u2003x\u3000", "x" },
        { "\u2028y\u2029", "y" },
        { "   ", "" },
        { "\u200Bz", "\u200Bz" }, // zero-width space is not White_Space
        { "\x1F" "a\x0B\x0C", "\x1F" "a" },
    };
    for (const auto& testCase : cases)
        EXPECT_EQ(text::trimmed(testCase.input), testCase.expected) << testCase.input;
}

TEST(Text, LowercasesWithFullMapping)
{
    EXPECT_EQ(text::lowercased("TBC"), "tbc");
    EXPECT_EQ(text::lowercased("ÉTÉ"), "été");
    EXPECT_EQ(text::lowercased("İ"), "i̇"); // root locale: I with dot above keeps its dot
}

// Counts extended grapheme clusters, not bytes or code points: e with a combining acute is one, a
// thumbs-up with a skin-tone modifier is one, two flag pairs of regional indicators are two, and
// CR LF is a single cluster.
TEST(Text, CountsUserPerceivedCharacters)
{
    EXPECT_EQ(text::characterCount(""), 0u);
    EXPECT_EQ(text::characterCount("abc"), 3u);
    EXPECT_EQ(text::characterCount("e\u0301"), 1u);
    EXPECT_EQ(text::characterCount("👍🏽"), 1u);
    EXPECT_EQ(text::characterCount("🇬🇧🇫🇷"), 2u);
    EXPECT_EQ(text::characterCount("\r\n"), 1u);
}

TEST(Text, FindsControlCharacters)
{
    EXPECT_FALSE(text::containsControlCharacter("plain text é"));
    EXPECT_TRUE(text::containsControlCharacter("tab\there"));
    // The explicit length 5 keeps the embedded NUL, which a constructor taking only a char pointer
    // would stop at.
    EXPECT_TRUE(text::containsControlCharacter(std::string("nul\0x", 5)));
    // U+0085 is a C1 control of category Cc, even though the white-space test also counts it as
    // White_Space.
    EXPECT_TRUE(text::containsControlCharacter("\u0085"));
    EXPECT_TRUE(text::containsControlCharacter("\x7F"));
    EXPECT_FALSE(text::containsControlCharacter("\u200B")); // format character, not Cc
}

TEST(Text, ChecksUTF8)
{
    EXPECT_TRUE(text::isValidUTF8("é€𝄞"));
    EXPECT_FALSE(text::isValidUTF8("\xC3"));
    // These bytes encode a surrogate code point, which UTF-8 forbids even though the lead and
    // continuation bytes have the right shape.
    EXPECT_FALSE(text::isValidUTF8("\xED\xA0\x80")); // surrogate
}

// A truncated but otherwise valid prefix such as E2 82 is replaced by one U+FFFD. Each byte of an
// encoded surrogate gets its own, because that lead byte may not be followed by that continuation
// byte. NUL is valid UTF-8 and survives.
TEST(Text, RepairsEachIllFormedSequenceAndKeepsTheRest)
{
    // The UTF-8 encoding of U+FFFD, the replacement character.
    const std::string replacement = "\xEF\xBF\xBD";
    struct Case {
        const char* name;
        std::string text;
        std::string expected;
    };
    const Case cases[] = {
        { "well-formed", "é€𝄞", "é€𝄞" },
        { "a stray byte", "a\xFF" "b", "a" + replacement + "b" },
        { "a sequence cut short counts once", "a\xE2\x82", "a" + replacement },
        { "a surrogate", "\xED\xA0\x80", replacement + replacement + replacement },
        { "NUL kept beside an invalid byte", std::string("\0x\xC3", 3), std::string("\0x", 2) + replacement },
    };
    for (const Case& testCase : cases)
        EXPECT_EQ(text::repairedUTF8(testCase.text), testCase.expected) << testCase.name;
}

// The expected values show lowercasing with full case folding plus removal of combining marks: ß
// becomes ss, İ ends as a plain i, and a decomposed É folds like a precomposed one. Ł has no
// decomposition, so only its case changes, and runs of spaces are kept.
TEST(Text, FoldsCaseAndDiacriticsForComparison)
{
    struct Case {
        std::string input;
        std::string expected;
    };
    const Case cases[] = {
        { "École", "ecole" },
        { "E\u0301COLE", "ecole" }, // decomposed accent
        { "ÅNGSTRÖM", "angstrom" },
        { "Straße", "strasse" },
        { "İstanbul", "istanbul" },
        { "Zoë  Smith", "zoe  smith" }, // spacing is left alone
        { "Łukasz", "łukasz" }, // a stroke is part of the letter, not a mark
        { "", "" },
    };
    for (const auto& testCase : cases)
        EXPECT_EQ(text::caseAndDiacriticFolded(testCase.input), testCase.expected) << testCase.input;
}

TEST(Text, RegularExpressionMatchesWholeTextOnly)
{
    // With true as the second argument, TOTAL matches a lowercase pattern, so the flag turns on
    // case-insensitive matching. "Totally booked" fails because after total only an optional
    // colon- or equals-led suffix may come before the end.
    text::RegularExpression total("^(?:total|notes?)(?:\\s*[:=].*)?$", true);
    EXPECT_TRUE(total.matchesWhole("TOTAL"));
    EXPECT_TRUE(total.matchesWhole("Notes: bring ID"));
    EXPECT_FALSE(total.matchesWhole("Totally booked"));

    // Without the flag matching is case-sensitive, so ABC fails against [a-z]+.
    text::RegularExpression word("[a-z]+");
    EXPECT_TRUE(word.matchesWhole("abc"));
    EXPECT_FALSE(word.matchesWhole("abc1")); // a match of a prefix is not enough
    EXPECT_FALSE(word.matchesWhole("ABC"));
    EXPECT_TRUE(text::RegularExpression("a\\sb").matchesWhole("a\u00A0b")); // Unicode white space
}

// wholeMatchGroups lists only the capture groups, not the whole match, so four captures give four
// entries. The optional seconds group did not take part and is empty rather than an empty string.
TEST(Text, RegularExpressionReportsGroupsThatTookPart)
{
    text::RegularExpression clock("(\\d{1,2}):(\\d{2})(?::(\\d{2}))?\\s*([AaPp][Mm])?");
    auto groups = clock.wholeMatchGroups("9:05 pm");
    ASSERT_TRUE(groups);
    ASSERT_EQ(groups->size(), 4u);
    EXPECT_EQ((*groups)[0], "9");
    EXPECT_EQ((*groups)[1], "05");
    EXPECT_FALSE((*groups)[2].has_value());
    EXPECT_EQ((*groups)[3], "pm");
    // The trailing x stops the whole text from matching, so no groups come back at all.
    EXPECT_FALSE(clock.wholeMatchGroups("9:05 pmx"));
    // A malformed pattern is rejected when the object is built, as std::logic_error or a type
    // derived from it.
    EXPECT_THROW(text::RegularExpression("(unclosed"), std::logic_error);
}

// find starts at a byte offset and reports start and end as byte offsets into the whole text, with
// group 0 the matched text, so two captures give three groups. In "é 19:00" from offset 4 the
// candidate "9:00" begins at byte 4, but the look-behind sees the 1 at byte 3 and refuses it. An
// offset past the end gives no match instead of failing.
TEST(Text, RegularExpressionFindsAtByteOffsets)
{
    struct Case {
        const char* name;
        std::string text;
        std::size_t offset;
        std::optional<std::pair<std::size_t, std::size_t>> match;
        std::optional<std::string> firstGroup;
    };
    // "é" and "–" are two and three bytes long: offsets count bytes, not characters.
    const Case cases[] = {
        { "first match from the start", "é 9:00 10:30", 0, std::pair<std::size_t, std::size_t> { 3, 7 }, "9" },
        { "first match from an offset", "é 9:00 10:30", 4, std::pair<std::size_t, std::size_t> { 8, 13 }, "10" },
        { "look-behind sees text before the offset", "é 19:00", 4, std::nullopt, std::nullopt },
        { "after a three-byte character", "–9:00", 0, std::pair<std::size_t, std::size_t> { 3, 7 }, "9" },
        { "offset past the end", "9:00", 5, std::nullopt, std::nullopt },
    };
    text::RegularExpression time("(?<![0-9])([0-9]{1,2}):([0-9]{2})");
    for (const Case& testCase : cases) {
        auto match = time.find(testCase.text, testCase.offset);
        ASSERT_EQ(match.has_value(), testCase.match.has_value()) << testCase.name;
        if (!match)
            continue;
        EXPECT_EQ(std::pair(match->start, match->end), *testCase.match) << testCase.name;
        ASSERT_EQ(match->groups.size(), 3u);
        EXPECT_EQ(match->groups[0], std::string_view(testCase.text).substr(match->start, match->end - match->start));
        EXPECT_EQ(match->groups[1], testCase.firstGroup) << testCase.name;
    }

    // In find as well, an optional group that did not take part comes back empty while the match
    // itself succeeds.
    auto optional = text::RegularExpression("a(b)?").find("xa");
    ASSERT_TRUE(optional);
    EXPECT_FALSE(optional->groups[1].has_value());
}

// Runs of digits compare by numeric value, so 2 sorts before 10 and 007 ties with 7. Case is
// ignored, and an accent only decides when the base letters tie, so Ève follows Eve but Émile
// still precedes Frank.
TEST(Text, ComparesLikeAFileBrowser)
{
    struct Case {
        std::string left;
        std::string right;
        int expected; // sign
    };
    const Case cases[] = {
        { "Crew 2", "Crew 10", -1 },
        { "Crew 10", "Crew 9", 1 },
        { "crew a", "Crew B", -1 },
        { "Crew A", "crew a", 0 },
        { "Crew 007", "Crew 7", 0 },
        { "a2b10", "a2b9", 1 },
        { "", "a", -1 },
        { "same", "same", 0 },
        { "Ève", "Eve", 1 }, // accents still count
        { "Émile", "Frank", -1 }, // and sort with their base letter
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.left + " / " + testCase.right);
        int result = text::compareLocalizedStandard(testCase.left, testCase.right);
        // Only the sign is compared: (x > 0) - (x < 0) maps any int to -1, 0 or 1. Each pair is
        // also checked reversed to make sure the order is antisymmetric.
        EXPECT_EQ((result > 0) - (result < 0), testCase.expected);
        int reversed = text::compareLocalizedStandard(testCase.right, testCase.left);
        EXPECT_EQ((reversed > 0) - (reversed < 0), -testCase.expected);
    }
}

TEST(Text, ComparisonFollowsTheDefaultLocale)
{
    // Swedish places å after z; English sorts it with a.
    EXPECT_LT(text::compareLocalizedStandard("år", "zebra"), 0);
    // The first expectation runs under the default locale of the test environment; from here to
    // the end of the test the guard makes Swedish the default.
    test::LocaleGuard swedish("sv_SE");
    EXPECT_GT(text::compareLocalizedStandard("år", "zebra"), 0);
}

// Each code point is reported with its half-open byte range. Every ill-formed byte, including a
// truncated lead byte at the end, comes back as a negative value covering that one byte.
TEST(Text, WalksCodePointsWithTheirByteRanges)
{
    struct Step {
        std::int32_t codePoint;
        std::size_t start;
        std::size_t end;
        bool operator==(const Step&) const = default;
    };
    struct Case {
        std::string text;
        std::vector<Step> expected;
    };
    const Case cases[] = {
        { "", {} },
        { "aé€𝄞", { { 'a', 0, 1 }, { 0xE9, 1, 3 }, { 0x20AC, 3, 6 }, { 0x1D11E, 6, 10 } } },
        { "a\xC3", { { 'a', 0, 1 }, { -1, 1, 2 } } }, // a truncated sequence at the end
        { "\xFF" "b", { { -1, 0, 1 }, { 'b', 1, 2 } } },
        { "\xED\xA0\x80", { { -1, 0, 1 }, { -1, 1, 2 }, { -1, 2, 3 } } }, // an encoded surrogate
    };
    for (const auto& testCase : cases) {
        std::vector<Step> steps;
        EXPECT_TRUE(text::forEachCodePoint(testCase.text, [&](std::int32_t codePoint, std::size_t start, std::size_t end) {
            // Any negative value is stored as -1, since the test only requires ill-formed bytes to
            // be negative.
            steps.push_back({ codePoint < 0 ? -1 : codePoint, start, end });
            return true;
        }));
        ASSERT_EQ(steps.size(), testCase.expected.size()) << testCase.text;
        for (std::size_t index = 0; index < steps.size(); ++index)
            EXPECT_TRUE(steps[index] == testCase.expected[index]) << testCase.text << " step " << index;
    }

    int visited = 0;
    // The visitor's result decides whether to go on: the first call returns 1 < 2, true; the
    // second returns 2 < 2, false. The walk stops after two code points and forEachCodePoint
    // returns false.
    EXPECT_FALSE(text::forEachCodePoint("abc", [&](std::int32_t, std::size_t, std::size_t) { return ++visited < 2; }));
    EXPECT_EQ(visited, 2);
}

// Each unpaired surrogate becomes U+FFFD while isWellFormedUTF16 reports false. In the three-unit
// case the first lead is followed by another lead, so only it is replaced, and the second lead
// pairs with the trail. An embedded NUL is well formed and kept.
TEST(Text, ConvertsUTF16ToUTF8)
{
    struct Case {
        std::u16string units;
        std::string expected;
        bool wellFormed;
    };
    const Case cases[] = {
        { u"", "", true },
        { u"Staff é€", "Staff é€", true },
        { u"\U0001D11E", "𝄞", true },
        { std::u16string(1, char16_t(0xD834)), "\uFFFD", false }, // lead without trail
        { std::u16string { char16_t(0xDD1E), u'x' }, "\uFFFDx", false }, // trail alone
        { std::u16string { char16_t(0xD834), char16_t(0xD834), char16_t(0xDD1E) }, "\uFFFD𝄞", false },
        { std::u16string(1, u'\0'), std::string(1, '\0'), true },
    };
    for (const auto& testCase : cases) {
        EXPECT_EQ(text::utf8FromUTF16(testCase.units), testCase.expected) << testCase.expected;
        EXPECT_EQ(text::isWellFormedUTF16(testCase.units), testCase.wellFormed) << testCase.expected;
    }
}

TEST(Text, KnowsWhiteSpaceCodePoints)
{
    // 0x85, the line separator and the wide spaces are White_Space along with the ASCII ones; -1,
    // which is no code point, is simply not white space.
    for (std::int32_t space : { 0x20, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x85, 0xA0, 0x2003, 0x3000, 0x2028 })
        EXPECT_TRUE(text::isWhiteSpace(space)) << space;
    // The information separators 0x1C to 0x1F are not White_Space, though some languages count them.
    for (std::int32_t other : { -1, 0x41, 0x200B, 0x0, 0x08, 0x0E, 0x1C, 0x1F, 0x7F })
        EXPECT_FALSE(text::isWhiteSpace(other)) << other;
}

// Trims both ends and collapses every run of White_Space, including Unicode separators and NEL,
// into one ASCII space. Zero-width space is not White_Space, and an invalid byte passes through
// untouched rather than being repaired.
TEST(Text, JoinsWordsBySingleSpaces)
{
    struct Case {
        std::string text;
        std::string expected;
    };
    const Case cases[] = {
        { "Ann Lee", "Ann Lee" },
        { "  Ann \t Lee\r\n", "Ann Lee" },
        { "Ann\nLee", "Ann Lee" },
        { "\u00A0Ann\u2028\u3000Lee\u0085", "Ann Lee" },
        { "Ann\u200BLee", "Ann\u200BLee" },
        { "Ann \xFF Lee", "Ann \xFF Lee" },
        { " \t\n ", "" },
        { "", "" },
        { "A", "A" },
        { " a  b c", "a b c" },
    };
    for (const Case& testCase : cases)
        EXPECT_EQ(text::singleSpaced(testCase.text), testCase.expected) << testCase.text;
}
