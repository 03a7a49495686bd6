/*
 * Tests the ASCII text helpers: case folding that touches only A to Z, case-insensitive prefix
 * checks, strict decimal parsing, zero padding and two-digit hexadecimal. Bytes outside ASCII pass
 * through unchanged and never count as letters or digits.
 */
#include "base/ascii.h"

#include <gmock/gmock.h>

using namespace tavero;

TEST(Ascii, ChangesOnlyLettersAToZ)
{
    // The UTF-8 bytes of É are left as they are, while the ASCII letters around them fold.
    EXPECT_EQ(ascii::lowercased("Content-Type: ÉTÉ <HTML>"), "content-type: ÉtÉ <html>");
    // Built with an explicit length, so the embedded NUL is kept and processing does not stop at
    // it.
    EXPECT_EQ(ascii::lowercased(std::string("A\0Z", 3)), std::string("a\0z", 3));
    // '@' and '[' sit just before 'A' and just after 'Z', testing the range's edges.
    EXPECT_EQ(ascii::lowercase('@'), '@');
    EXPECT_EQ(ascii::lowercase('['), '[');
}

TEST(Ascii, ComparesPrefixesIgnoringCase)
{
    struct Case {
        std::string_view text;
        std::string_view prefix;
        bool expected;
    };
    const Case cases[] = {
        { "<HTML lang=en>", "<html", true },
        { "<html", "<HTML", true },
        { "<ht", "<html", false },
        { "anything", "", true },
        { "Été", "é", false }, // only ASCII letters fold
        { "[x", "{x", false }, // '[' and '{' are not a case pair
    };
    for (const auto& testCase : cases)
        EXPECT_EQ(ascii::startsWithIgnoringCase(testCase.text, testCase.prefix), testCase.expected) << testCase.text << " / " << testCase.prefix;
}

// Only a run of one to nine ASCII digits is read. Sign, space, trailing letters and the empty
// string give nullopt, and leading zeros are allowed ("007" is 7).
TEST(Ascii, ReadsWholeRunsOfDigits)
{
    struct Case {
        std::string_view digits;
        std::optional<int> expected;
    };
    const Case cases[] = {
        { "0", 0 },
        { "007", 7 },
        { "2024", 2024 },
        { "999999999", 999999999 },
        { "1000000000", std::nullopt }, // ten digits could overflow
        { "", std::nullopt },
        { "12a", std::nullopt },
        { " 12", std::nullopt },
        { "-1", std::nullopt },
        { "+1", std::nullopt },
        { "\xD9\xA1", std::nullopt }, // an Arabic-Indic digit is not ASCII
    };
    for (const auto& testCase : cases)
        EXPECT_EQ(ascii::decimalNumber(testCase.digits), testCase.expected) << testCase.digits;
}

// The width is a minimum and never truncates: 12345 at width 2 stays "12345", and the largest
// 64-bit value at width 0 prints all 20 digits.
TEST(Ascii, PadsNumbersToAWidth)
{
    EXPECT_EQ(ascii::zeroPadded(7, 2), "07");
    EXPECT_EQ(ascii::zeroPadded(2024, 4), "2024");
    EXPECT_EQ(ascii::zeroPadded(12345, 2), "12345");
    EXPECT_EQ(ascii::zeroPadded(0, 3), "000");
    EXPECT_EQ(ascii::zeroPadded(18446744073709551615u, 0), "18446744073709551615");
    std::string out = "T";
    ascii::appendZeroPadded(out, 9, 2);
    EXPECT_EQ(out, "T09");
}

TEST(Ascii, ReadsAndWritesHexadecimal)
{
    // Round-trips all 256 byte values in both cases: each gives exactly two digits whose values
    // rebuild the byte.
    for (int value = 0; value < 256; ++value) {
        for (auto letterCase : { ascii::HexCase::lower, ascii::HexCase::upper }) {
            std::string text;
            ascii::appendHexByte(text, static_cast<std::uint8_t>(value), letterCase);
            ASSERT_EQ(text.size(), 2u);
            auto high = ascii::hexDigitValue(text[0]);
            auto low = ascii::hexDigitValue(text[1]);
            ASSERT_TRUE(high && low) << text;
            EXPECT_EQ(*high * 16 + *low, value) << text;
        }
    }
    std::string text;
    ascii::appendHexByte(text, 0xAB, ascii::HexCase::upper);
    // Without a case argument the digits are lowercase, so 0xCD appends "cd".
    ascii::appendHexByte(text, 0xCD);
    EXPECT_EQ(text, "ABcd");
    // Each of these sits just outside a digit or letter range: '/' and ':' border the digits, '@'
    // and '`' precede 'A' and 'a', and 'g' and 'G' follow 'f' and 'F'.
    for (char notHex : { 'g', 'G', '/', ':', '@', '`', ' ' })
        EXPECT_FALSE(ascii::hexDigitValue(notHex)) << notHex;
}
