#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tavero {

using TimePoint = std::chrono::system_clock::time_point;

// Every part of the program reads the time through an injected clock, so tests can pin it.
using Clock = std::function<TimePoint()>;

Clock systemClock();
// A clock that always answers the same instant.
Clock fixedClock(TimePoint instant);

TimePoint floorToSecond(TimePoint instant);

// "2024-05-01T09:30:00Z": UTC, whole seconds (floored), zone written as Z.
std::string formatTimestamp(TimePoint instant);

// Reads exactly the form formatTimestamp writes (four-digit year, valid calendar date, 00-23
// hours, 00-59 minutes and seconds, "Z"); anything else is absent, as are dates a TimePoint
// cannot hold (before 1678 or after 2261).
std::optional<TimePoint> parseTimestamp(std::string_view text);

// "yyyy-MM-dd" naming a day of the Gregorian calendar from year 1 on; anything else is absent.
// Checked by arithmetic rather than by parsing in a time zone: where clocks go forward at
// midnight, that midnight does not exist and a strict parse would refuse a real date.
std::optional<std::chrono::year_month_day> parseCalendarDate(std::string_view text);

// Seconds since the Unix epoch, for building fixed instants in code and tests.
TimePoint timePointFromUnixSeconds(long long seconds);
long long unixSeconds(TimePoint instant);

}
