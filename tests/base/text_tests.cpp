#include "base/text.h"

#include <gmock/gmock.h>

using namespace tavero;

TEST(Text, TrimsWhiteSpaceAndLineBreaksAtBothEnds)
{
    struct Case {
        std::string input;
        std::string expected;
    };
    const Case cases[] = {
        { "", "" },
        { "  a b  ", "a b" },
        { "\t\r\n name \n", "name" },
        { "\u00A0\u2003x\u3000", "x" },
        { "\u2028y\u2029", "y" },
        { "   ", "" },
        { "\u200Bz", "\u200Bz" }, // zero-width space is not White_Space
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
    EXPECT_TRUE(text::containsControlCharacter(std::string("nul\0x", 5)));
    EXPECT_TRUE(text::containsControlCharacter("\u0085"));
    EXPECT_TRUE(text::containsControlCharacter("\x7F"));
    EXPECT_FALSE(text::containsControlCharacter("\u200B")); // format character, not Cc
}

TEST(Text, ChecksUTF8)
{
    EXPECT_TRUE(text::isValidUTF8("é€𝄞"));
    EXPECT_FALSE(text::isValidUTF8("\xC3"));
    EXPECT_FALSE(text::isValidUTF8("\xED\xA0\x80")); // surrogate
}
