/*
 * Checks the fixed text forms for instants, calendar dates and UUIDs. Timestamps print as UTC
 * whole seconds ending in Z, and parsing takes only that exact form, turning down years such as
 * 1600 and 2300. Calendar dates need four ASCII digits for the year and two each for month and
 * day, naming a real Gregorian day. UUIDs are made as random version 4 and printed upper case, yet
 * parse in either case from the hyphenated 36-character form.
 */
#include "base/time.h"
#include "base/uuid.h"

#include <gmock/gmock.h>
#include <set>

using namespace tavero;

TEST(Timestamp, FormatsUTCWholeSecondsFloored)
{
    // The 999 milliseconds are dropped rather than rounded, so the output stays at :00; one second
    // before the epoch floors to the last second of 1969.
    auto instant = timePointFromUnixSeconds(1714555800) + std::chrono::milliseconds(999);
    EXPECT_EQ(formatTimestamp(instant), "2024-05-01T09:30:00Z");
    EXPECT_EQ(formatTimestamp(timePointFromUnixSeconds(0)), "1970-01-01T00:00:00Z");
    EXPECT_EQ(formatTimestamp(timePointFromUnixSeconds(-1)), "1969-12-31T23:59:59Z");
}

TEST(Timestamp, ParsesOnlyTheWrittenForm)
{
    EXPECT_EQ(parseTimestamp("2024-05-01T09:30:00Z"), timePointFromUnixSeconds(1714555800));
    EXPECT_EQ(parseTimestamp("2024-02-29T23:59:59Z"), timePointFromUnixSeconds(1709251199));
    EXPECT_EQ(parseTimestamp("2200-01-01T00:00:00Z"), timePointFromUnixSeconds(7258118400));
    // Each string breaks the form in one way: no Z, fractional seconds, a space for T, a leap day
    // in a common year, a month, hour or minute out of range, a numeric offset, a signed year,
    // empty text, or a year outside the accepted span.
    for (const char* bad : { "2024-05-01T09:30:00", "2024-05-01T09:30:00.5Z", "2024-05-01 09:30:00Z", "2023-02-29T00:00:00Z",
             "2024-13-01T00:00:00Z", "2024-05-01T24:00:00Z", "2024-05-01T09:60:00Z", "2024-05-01T09:30:00+00:00", "+024-05-01T09:30:00Z", "",
             "9999-12-31T00:00:00Z", "2300-01-01T00:00:00Z", "1600-01-01T00:00:00Z" })
        EXPECT_FALSE(parseTimestamp(bad)) << bad;
}

TEST(CalendarDate, ReadsOnlyRealGregorianDays)
{
    struct Case {
        std::string_view text;
        bool valid;
    };
    // 2000 is a leap year as a multiple of 400 and 1900 is not; 0001 and 9999 are both read while
    // year 0 is not, and fullwidth digits fail, so only ASCII digits count.
    const Case cases[] = {
        { "2024-02-29", true },
        { "2023-02-29", false },
        { "2000-02-29", true },
        { "1900-02-29", false },
        { "0001-01-01", true },
        { "0000-01-01", false },
        { "9999-12-31", true },
        { "2024-04-31", false },
        { "2024-00-10", false },
        { "2024-01-00", false },
        { "2024-1-01", false },
        { "2024/01/01", false },
        { "2024-01-01T", false },
        { "２０２４-01-01", false },
    };
    for (const auto& testCase : cases)
        EXPECT_EQ(parseCalendarDate(testCase.text).has_value(), testCase.valid) << testCase.text;
    EXPECT_EQ(parseCalendarDate("2024-03-07"), std::chrono::year_month_day(std::chrono::year(2024), std::chrono::March, std::chrono::day(7)));
}

TEST(UUID, RandomIsVersionFourUpperCase)
{
    std::set<std::string> seen;
    for (int index = 0; index < 100; ++index) {
        auto text = newUUIDText();
        ASSERT_EQ(text.size(), 36u);
        // Position 14 holds the version digit and position 19 the variant digit, whose top two
        // bits 10 leave only 8, 9, A or B.
        EXPECT_EQ(text[14], '4');
        EXPECT_THAT(std::string("89AB"), ::testing::HasSubstr(std::string(1, text[19])));
        // Parsing the generated text and printing it again gives the same string, so generated
        // text is already in the canonical upper-case form.
        EXPECT_EQ(text, UUID::parse(text)->text());
        EXPECT_EQ(text.find_first_of("abcdef"), std::string::npos);
        seen.insert(text);
    }
    // A hundred distinct values show that each call yields a new UUID.
    EXPECT_EQ(seen.size(), 100u);
}

TEST(UUID, ParsesEitherCaseInStandardFormOnly)
{
    auto parsed = UUID::parse("0f8fad5b-d9cb-469f-a165-70867728950e");
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->text(), "0F8FAD5B-D9CB-469F-A165-70867728950E");
    EXPECT_EQ(parsed->lowercaseText(), "0f8fad5b-d9cb-469f-a165-70867728950e");
    EXPECT_TRUE(isUUIDText("0F8FAD5B-D9CB-469F-A165-70867728950E"));
    for (const char* bad : { "0f8fad5bd9cb469fa16570867728950e", "{0f8fad5b-d9cb-469f-a165-70867728950e}", "0f8fad5b-d9cb-469f-a165-70867728950g",
             "0f8fad5b-d9cb-469f-a16-570867728950e", "0f8fad5b-d9cb-469f-a165-70867728950e ", "" })
        EXPECT_FALSE(isUUIDText(bad)) << bad;
}
