/*
 * These tests cover the base64 helpers. Standard encoding and decoding must round-trip, and
 * decoding accepts only the strict form with exact padding and no stray characters. The URL form
 * uses its own two characters and drops padding; its decoder takes exact padding or none, but not
 * a partial or overlong run.
 */
#include "online/base64.h"

#include <gtest/gtest.h>

namespace tavero {
namespace {

// Copies each character of the text as one byte, so the expected decode output can be written as a
// string.
std::vector<std::uint8_t> bytesOf(std::string_view text)
{
    return std::vector<std::uint8_t>(text.begin(), text.end());
}

struct RoundTripCase {
    const char* bytes;
    const char* base64;
};

TEST(Base64, EncodesAndDecodesTheStandardForm)
{
    // Each case is checked both ways: encoding the bytes gives the text, and decoding the text
    // gives the bytes back.
    const RoundTripCase cases[] = {
        { "", "" },
        { "f", "Zg==" },
        { "fo", "Zm8=" },
        { "foo", "Zm9v" },
        { "foob", "Zm9vYg==" },
        { "fooba", "Zm9vYmE=" },
        { "foobar", "Zm9vYmFy" },
        { "\xFB\xFF", "+/8=" },
    };
    for (const RoundTripCase& testCase : cases) {
        SCOPED_TRACE(testCase.base64);
        EXPECT_EQ(base64Encode(std::string_view(testCase.bytes)), testCase.base64);
        EXPECT_EQ(base64Decode(testCase.base64), bytesOf(testCase.bytes));
    }
}

TEST(Base64, RefusesEverythingButTheStrictForm)
{
    // Each text here must decode to an empty optional.
    const char* refused[] = {
        "Zg", "Zg=", "Zm9", "Z===", "====", "Zg==Zg==", "Z=g=", "Zm 9v", " Zm9v", "Zm9v\n", "Zm9-", "Zm9_", "Zm9v=", "Zm9v====",
    };
    for (const char* text : refused) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(base64Decode(text));
    }
}

TEST(Base64, URLFormSwapsTwoCharactersAndDropsPadding)
{
    const std::vector<std::uint8_t> bytes = { 0xFB, 0xFF, 0xBF, 0x01 };
    EXPECT_EQ(base64Encode(bytes), "+/+/AQ==");
    EXPECT_EQ(base64URLEncode(bytes), "-_-_AQ");
    EXPECT_EQ(base64URLDecode("-_-_AQ"), bytes);
    // The URL decoder also accepts the same text with its exact padding restored.
    EXPECT_EQ(base64URLDecode("-_-_AQ=="), bytes);
    EXPECT_FALSE(base64URLDecode("-_-_A"));
    // The adjacent literals join into three padding characters, one more than two leftover bytes
    // need.
    EXPECT_FALSE(base64URLDecode("-_-_AQ="  "="  "="));
    EXPECT_FALSE(base64URLDecode("-_.-AQ"));
}

TEST(Base64, ThirtyTwoBytesGiveFortyThreeURLCharacters)
{
    std::vector<std::uint8_t> bytes(32, 0xA5);
    std::string text = base64URLEncode(bytes);
    // 32 bytes are ten full groups of three, giving 40 characters. The last two bytes give 3 more,
    // for 43, with no padding.
    EXPECT_EQ(text.size(), 43u);
    EXPECT_EQ(base64URLDecode(text), bytes);
}

}
}
