#include "base/time.h"

#include <cstdio>

namespace tavero {

using namespace std::chrono;

Clock systemClock()
{
    return [] { return system_clock::now(); };
}

Clock fixedClock(TimePoint instant)
{
    return [instant] { return instant; };
}

TimePoint floorToSecond(TimePoint instant)
{
    return floor<seconds>(instant);
}

std::string formatTimestamp(TimePoint instant)
{
    auto wholeSeconds = floor<seconds>(instant);
    auto day = floor<days>(wholeSeconds);
    year_month_day date { day };
    hh_mm_ss<seconds> time { wholeSeconds - day };
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02uT%02lld:%02lld:%02lldZ",
        static_cast<int>(date.year()), static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
        static_cast<long long>(time.hours().count()), static_cast<long long>(time.minutes().count()),
        static_cast<long long>(time.seconds().count()));
    return buffer;
}

namespace {

std::optional<int> digits(std::string_view text, std::size_t offset, std::size_t count)
{
    int value = 0;
    for (std::size_t index = offset; index < offset + count; ++index) {
        char character = text[index];
        if (character < '0' || character > '9')
            return std::nullopt;
        value = value * 10 + (character - '0');
    }
    return value;
}

}

std::optional<TimePoint> parseTimestamp(std::string_view text)
{
    // yyyy-MM-ddTHH:mm:ssZ
    if (text.size() != 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' || text[16] != ':' || text[19] != 'Z')
        return std::nullopt;
    auto yearValue = digits(text, 0, 4);
    auto monthValue = digits(text, 5, 2);
    auto dayValue = digits(text, 8, 2);
    auto hourValue = digits(text, 11, 2);
    auto minuteValue = digits(text, 14, 2);
    auto secondValue = digits(text, 17, 2);
    if (!yearValue || !monthValue || !dayValue || !hourValue || !minuteValue || !secondValue)
        return std::nullopt;
    if (*hourValue > 23 || *minuteValue > 59 || *secondValue > 59)
        return std::nullopt;
    year_month_day date { year { *yearValue }, month { static_cast<unsigned>(*monthValue) }, day { static_cast<unsigned>(*dayValue) } };
    if (!date.ok())
        return std::nullopt;
    // Time points tick in nanoseconds and end in 1677 and 2262; a date beyond would wrap round.
    constexpr auto earliestDay = ceil<days>(TimePoint::min()).time_since_epoch().count() + 1;
    constexpr auto latestDay = floor<days>(TimePoint::max()).time_since_epoch().count() - 1;
    auto dayNumber = sys_days { date }.time_since_epoch().count();
    if (dayNumber < earliestDay || dayNumber > latestDay)
        return std::nullopt;
    return TimePoint { sys_days { date } + hours { *hourValue } + minutes { *minuteValue } + seconds { *secondValue } };
}

TimePoint timePointFromUnixSeconds(long long secondsSinceEpoch)
{
    return TimePoint { seconds { secondsSinceEpoch } };
}

long long unixSeconds(TimePoint instant)
{
    return floor<seconds>(instant).time_since_epoch().count();
}

}
