#include "base/time.h"

#include "base/ascii.h"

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
    // Time points end in 1677 and 2262, so the year is always four digits.
    std::string text;
    text.reserve(20);
    ascii::appendZeroPadded(text, static_cast<std::uint64_t>(static_cast<int>(date.year())), 4);
    text += '-';
    ascii::appendZeroPadded(text, static_cast<unsigned>(date.month()), 2);
    text += '-';
    ascii::appendZeroPadded(text, static_cast<unsigned>(date.day()), 2);
    text += 'T';
    ascii::appendZeroPadded(text, static_cast<std::uint64_t>(time.hours().count()), 2);
    text += ':';
    ascii::appendZeroPadded(text, static_cast<std::uint64_t>(time.minutes().count()), 2);
    text += ':';
    ascii::appendZeroPadded(text, static_cast<std::uint64_t>(time.seconds().count()), 2);
    text += 'Z';
    return text;
}

std::optional<year_month_day> parseCalendarDate(std::string_view text)
{
    if (text.size() != 10 || text[4] != '-' || text[7] != '-')
        return std::nullopt;
    auto yearValue = ascii::decimalNumber(text.substr(0, 4));
    auto monthValue = ascii::decimalNumber(text.substr(5, 2));
    auto dayValue = ascii::decimalNumber(text.substr(8, 2));
    if (!yearValue || !monthValue || !dayValue || *yearValue < 1)
        return std::nullopt;
    year_month_day date { year { *yearValue }, month { static_cast<unsigned>(*monthValue) }, day { static_cast<unsigned>(*dayValue) } };
    if (!date.ok())
        return std::nullopt;
    return date;
}

std::optional<TimePoint> parseTimestamp(std::string_view text)
{
    // yyyy-MM-ddTHH:mm:ssZ
    if (text.size() != 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' || text[16] != ':' || text[19] != 'Z')
        return std::nullopt;
    auto date = parseCalendarDate(text.substr(0, 10));
    auto hourValue = ascii::decimalNumber(text.substr(11, 2));
    auto minuteValue = ascii::decimalNumber(text.substr(14, 2));
    auto secondValue = ascii::decimalNumber(text.substr(17, 2));
    if (!date || !hourValue || !minuteValue || !secondValue)
        return std::nullopt;
    if (*hourValue > 23 || *minuteValue > 59 || *secondValue > 59)
        return std::nullopt;
    // Time points tick in nanoseconds and end in 1677 and 2262; a date beyond would wrap round.
    constexpr auto earliestDay = ceil<days>(TimePoint::min()).time_since_epoch().count() + 1;
    constexpr auto latestDay = floor<days>(TimePoint::max()).time_since_epoch().count() - 1;
    auto dayNumber = sys_days { *date }.time_since_epoch().count();
    if (dayNumber < earliestDay || dayNumber > latestDay)
        return std::nullopt;
    return TimePoint { sys_days { *date } + hours { *hourValue } + minutes { *minuteValue } + seconds { *secondValue } };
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
