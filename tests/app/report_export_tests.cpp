/*
 * Table tests for two helpers. defaultReportFileName must turn an event name and an optional
 * supplier into a file name with path separators and control characters replaced and a byte limit
 * kept. identityStamp must give "company:user" only when both identifiers are strings where it
 * expects them.
 */
#include "app/identity_stamp.h"
#include "app/report_export.h"

#include <gtest/gtest.h>

namespace tavero {
namespace {

// The event name and optional " - supplier" are capped at 220 bytes before " - attendance.csv".
// For example, 215 d's plus " - North" is 223 bytes and is cut to 215 d's plus " - No", exactly
// 220.
TEST(DefaultReportFileName, ReplacesSeparatorsAndKeepsWholeCharactersWithin220Bytes)
{
    struct Case {
        const char* name;
        std::string eventName;
        std::optional<std::string> supplier;
        std::string expected;
    };
    const std::string e = "\xc3\xa9"; // é, two bytes
    std::string twoByteLetters;
    for (int index = 0; index < 111; ++index)
        twoByteLetters += e;
    const Case cases[] = {
        { "slash and colon", "Gala 2025/26: Day 1", std::nullopt, "Gala 2025-26- Day 1 - attendance.csv" },
        { "supplier", "Gala", "North/Gate", "Gala - North-Gate - attendance.csv" },
        { "backslash", "A\\B", std::nullopt, "A-B - attendance.csv" },
        { "tab and line feed", "Gala\tNight\nOne", std::nullopt, "Gala-Night-One - attendance.csv" },
        { "other controls", std::string("A\x7f") + "B\xc2\x85" + "C", std::nullopt, "A-B-C - attendance.csv" },
        { "300 ASCII letters", std::string(300, 'a'), std::nullopt, std::string(220, 'a') + " - attendance.csv" },
        { "exactly 220 bytes", std::string(220, 'b'), std::nullopt, std::string(220, 'b') + " - attendance.csv" },
        { "111 two-byte letters", twoByteLetters, std::nullopt, twoByteLetters.substr(0, 220) + " - attendance.csv" },
        { "a letter with a combining accent across the limit", std::string(219, 'c') + "e\xcc\x81", std::nullopt, std::string(219, 'c') + " - attendance.csv" },
        { "the supplier counts", std::string(215, 'd'), "North", std::string(215, 'd') + " - No - attendance.csv" },
        { "empty", "", std::nullopt, " - attendance.csv" },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        EXPECT_EQ(defaultReportFileName(test.eventName, test.supplier), test.expected);
    }
}

// Any missing, null or non-string company id or member userId, or a state that is not an object,
// gives no stamp.
TEST(IdentityStamp, JoinsCompanyAndMember)
{
    struct Case {
        const char* state;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        { R"({"online": {"company": {"id": "c1"}, "member": {"userId": "u1"}}})", "c1:u1" },
        { R"({"online": {"company": {"id": "c1"}, "member": null}})", std::nullopt },
        { R"({"online": {"company": {"id": 5}, "member": {"userId": "u1"}}})", std::nullopt },
        { R"({"online": {"company": {"id": "c1"}, "member": {"userId": ["u1"]}}})", std::nullopt },
        { R"({"online": {"member": {"userId": "u1"}}})", std::nullopt },
        { R"({"online": "none"})", std::nullopt },
        { R"({})", std::nullopt },
        { R"([])", std::nullopt },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.state);
        EXPECT_EQ(identityStamp(Json::parse(test.state)), test.expected);
    }
}

}
}
