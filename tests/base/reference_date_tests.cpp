/*
 * Tests conversion between time points and seconds counted from the start of 2001, which is Unix
 * second 978307200. The tests check known instants, check that a round trip through the seconds
 * keeps time to within a microsecond, and check that the reverse conversion returns nothing for
 * NaN, infinities and values beyond the clock's range.
 */
#include "base/reference_date.h"

#include <gtest/gtest.h>

#include <limits>

namespace tavero {
namespace {

TEST(ReferenceDate, CountsSecondsFromTheStartOf2001)
{
    EXPECT_EQ(secondsSinceReferenceDate(timePointFromUnixSeconds(978307200)), 0.0);
    // 604800 is 7 × 86400 seconds, so one week after the reference date reads exactly 604800.
    EXPECT_EQ(secondsSinceReferenceDate(timePointFromUnixSeconds(978307200 + 604800)), 604800.0);
    EXPECT_EQ(secondsSinceReferenceDate(timePointFromUnixSeconds(0)), -978307200.0);
    TimePoint instant = timePointFromUnixSeconds(1700000000) + std::chrono::milliseconds(250);
    // The milliseconds survive as a fraction: 1700000000.25 − 978307200 gives 721692800.25.
    EXPECT_EQ(secondsSinceReferenceDate(instant), 1700000000.25 - 978307200);
}

TEST(ReferenceDate, ReadsBackWhatItWrites)
{
    for (long long unix : { 978307200LL, 1700000000LL, 0LL, 4102444800LL }) {
        TimePoint instant = timePointFromUnixSeconds(unix) + std::chrono::microseconds(125);
        std::optional<TimePoint> back = timePointFromReferenceSeconds(secondsSinceReferenceDate(instant));
        ASSERT_TRUE(back);
        // A double holding about 10⁹ seconds cannot keep every nanosecond, so the check allows one
        // microsecond of drift.
        EXPECT_LE(std::chrono::abs(*back - instant), std::chrono::microseconds(1)) << unix;
    }
}

TEST(ReferenceDate, RefusesNumbersOutsideTheClock)
{
    EXPECT_FALSE(timePointFromReferenceSeconds(std::numeric_limits<double>::quiet_NaN()));
    EXPECT_FALSE(timePointFromReferenceSeconds(std::numeric_limits<double>::infinity()));
    // Past the clock's range once the 2001 offset is added, though the seconds alone would fit.
    EXPECT_FALSE(timePointFromReferenceSeconds(8521692800.0));
    // Adding the offset to 8.0e9 gives 8978307200, which must fit; the refused value above gives
    // 9500000000 with the offset.
    EXPECT_TRUE(timePointFromReferenceSeconds(8.0e9));
    EXPECT_TRUE(timePointFromReferenceSeconds(-8.0e9));
    EXPECT_FALSE(timePointFromReferenceSeconds(1e300));
    EXPECT_FALSE(timePointFromReferenceSeconds(-1e300));
    // Exactly the Unix epoch, the negative of the offset, reads back.
    EXPECT_TRUE(timePointFromReferenceSeconds(-978307200.0));
}

}
}
