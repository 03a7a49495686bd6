/*
 * Turns spreadsheet cell text into instants and into planned "HH:mm" times, using ICU calendars in
 * the process's default time zone. parseImportedDate tries internet date-times, then bare clock
 * times, then spreadsheet serial day numbers, then day-first date patterns, and the first that
 * fits wins. plannedTime reduces a cell to hour and minute. PlannedTimeCache remembers each
 * distinct cell text's result and names the row and field in its failures. The ICU formatters and
 * the reader's calendar are built on first use and reused, so calls through one reader share and
 * change that calendar's fields.
 */
#include "store/imported_times.h"

#include "base/ascii.h"
#include "store/store.h"

#include <algorithm>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <locale.h>
#include <unicode/gregocal.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <vector>

namespace tavero {

namespace {

using namespace std::chrono;

// Serial day numbers from 2,958,466 on would fall after 9999-12-31.
constexpr double serialNumberLimit = 2958466;

// Tried in this order, and the first pattern that consumes the whole text wins; because they are
// day-first, "1/2/2024 9:00" reads as 1 February.
constexpr std::string_view dateTimePatterns[] = {
    "d/M/yyyy H:mm:ss",
    "d/M/yyyy H:mm",
    "d-M-yyyy H:mm:ss",
    "d-M-yyyy H:mm",
    "yyyy-MM-dd HH:mm:ss",
    "yyyy-MM-dd HH:mm",
    "yyyy-MM-dd'T'HH:mm:ss",
    "yyyy-MM-dd'T'HH:mm",
    "d MMM yyyy H:mm:ss",
    "d MMM yyyy H:mm",
};

// Converts UTF-8 text into ICU's UTF-16 string for pattern parsing.
icu::UnicodeString unicodeText(std::string_view text)
{
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

// UDate counts milliseconds since the Unix epoch, so anything finer than a millisecond is dropped.
UDate toUDate(TimePoint instant)
{
    return static_cast<UDate>(duration_cast<milliseconds>(instant.time_since_epoch()).count());
}

// Absent for instants the clock's time points cannot hold (about 1678 to 2262 with nanosecond
// ticks), which would otherwise wrap round to another date.
std::optional<TimePoint> fromUDate(UDate date)
{
    // The negated range test also refuses NaN, because every comparison with NaN is false.
    constexpr double earliest = static_cast<double>(duration_cast<milliseconds>(TimePoint::min().time_since_epoch()).count()) + 1000;
    constexpr double latest = static_cast<double>(duration_cast<milliseconds>(TimePoint::max().time_since_epoch()).count()) - 1000;
    if (!(date >= earliest && date <= latest))
        return std::nullopt;
    // std::floor rounds a fractional millisecond toward the earlier instant, for negative values
    // too.
    return TimePoint { duration_cast<system_clock::duration>(milliseconds { static_cast<long long>(std::floor(date)) }) };
}

// Collapses both failures, an unparsed date and one outside the clock's range, into one absent
// result.
std::optional<ImportedTime> importedTime(std::optional<UDate> date, bool timeOnly)
{
    if (!date)
        return std::nullopt;
    auto instant = fromUDate(*date);
    if (!instant)
        return std::nullopt;
    return ImportedTime { *instant, timeOnly };
}

// Runs longer than four digits are refused before being converted, so the value is at most 9999.
std::optional<int> asciiNumber(std::string_view digits)
{
    if (digits.size() > 4)
        return std::nullopt;
    return ascii::decimalNumber(digits);
}

// Internet date-time with a zone of "Z" or "+hh:mm"; the fraction of a second is required when
// asked for and refused otherwise, as two separate readers would.
std::optional<TimePoint> readInternetDateTime(std::string_view text, bool withFraction)
{
    // For example, "2024-05-01T09:30:00+01:00" splits into a head parsed as UTC and the tail
    // "+01:00", giving 08:30 UTC. Text of 19 characters or fewer has no zone and is refused.
    constexpr std::size_t dateTimeLength = 19; // yyyy-MM-ddTHH:mm:ss
    if (text.size() <= dateTimeLength)
        return std::nullopt;
    auto wholeSeconds = parseTimestamp(std::string(text.substr(0, dateTimeLength)) + "Z");
    if (!wholeSeconds)
        return std::nullopt;

    std::string_view rest = text.substr(dateTimeLength);
    nanoseconds fraction { 0 };
    if (withFraction) {
        if (rest.empty() || rest.front() != '.')
            return std::nullopt;
        std::size_t end = 1;
        // Each digit after the point is worth one tenth of the last; ".25" adds 200,000,000 +
        // 50,000,000 ns. From the tenth digit on, scale is 0, so extra digits add nothing.
        long long scale = 100000000;
        while (end < rest.size() && rest[end] >= '0' && rest[end] <= '9') {
            fraction += nanoseconds { (rest[end] - '0') * scale };
            scale /= 10;
            ++end;
        }
        if (end == 1)
            return std::nullopt;
        rest = rest.substr(end);
    }

    seconds offset { 0 };
    if (rest != "Z") {
        if (rest.size() != 6 || (rest[0] != '+' && rest[0] != '-') || rest[3] != ':')
            return std::nullopt;
        auto offsetHours = asciiNumber(rest.substr(1, 2));
        auto offsetMinutes = asciiNumber(rest.substr(4, 2));
        if (!offsetHours || !offsetMinutes || *offsetHours > 23 || *offsetMinutes > 59)
            return std::nullopt;
        offset = hours { *offsetHours } + minutes { *offsetMinutes };
        if (rest[0] == '-')
            offset = -offset;
    }
    // Local time is UTC plus the offset, so the offset is subtracted; "-05:00" moves the instant
    // five hours later.
    return *wholeSeconds + duration_cast<system_clock::duration>(fraction) - offset;
}

// The given day with its time of day set; the calendar's wall-time rules settle skipped and
// repeated times.
std::optional<UDate> atTimeOfDay(icu::Calendar& calendar, UDate day, int hour, int minute, int second)
{
    // Keeps the date that day has in the calendar's zone and replaces only the time fields. A
    // failure in setTime stays in status and is caught by the final check.
    UErrorCode status = U_ZERO_ERROR;
    calendar.setTime(day, status);
    calendar.set(UCAL_HOUR_OF_DAY, hour);
    calendar.set(UCAL_MINUTE, minute);
    calendar.set(UCAL_SECOND, second);
    calendar.set(UCAL_MILLISECOND, 0);
    UDate result = calendar.getTime(status);
    if (U_FAILURE(status))
        return std::nullopt;
    return result;
}

// Serial day 0 is 1899-12-30, or 1904-01-01 in the 1904 system, at local midnight after clear().
// For example, day 2 in the default system is 1900-01-01.
std::optional<UDate> epochDayPlus(icu::Calendar& calendar, bool date1904, int32_t days)
{
    UErrorCode status = U_ZERO_ERROR;
    calendar.clear();
    if (date1904)
        calendar.set(1904, UCAL_JANUARY, 1, 0, 0, 0);
    else
        calendar.set(1899, UCAL_DECEMBER, 30, 0, 0, 0);
    calendar.getTime(status);
    calendar.add(UCAL_DATE, days, status);
    UDate result = calendar.getTime(status);
    if (U_FAILURE(status))
        return std::nullopt;
    return result;
}

std::string hourAndMinute(unsigned hour, unsigned minute)
{
    return ascii::zeroPadded(hour, 2) + ":" + ascii::zeroPadded(minute, 2);
}

// For example, row 12 and "planned start" give "Row 12, planned start: ".
std::string rowPrefix(std::int64_t row, std::string_view field)
{
    return "Row " + std::to_string(row) + ", " + std::string(field) + ": ";
}

bool isBlank(std::string_view text)
{
    return text::trimmed(text).empty();
}

}

// Reads the whole text as a C-locale number, so the decimal point is always '.' whatever the
// process locale. Leading whitespace, which strtod would skip, is refused, and any trailing
// character gives none; "0.5" gives 0.5 and "1,5" gives none. Forms such as "inf" are accepted, so
// callers check std::isfinite.
std::optional<double> numberValue(std::string_view text)
{
    // The C locale is created once and then shared by every call.
    static const locale_t posixLocale = newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(nullptr));
    if (text.empty() || text.front() == ' ' || (text.front() >= '\t' && text.front() <= '\r'))
        return std::nullopt;
    std::string terminated(text);
    char* end = nullptr;
    double value = strtod_l(terminated.c_str(), &end, posixLocale);
    if (end != terminated.c_str() + terminated.size())
        return std::nullopt;
    return value;
}

struct ImportedTimeReader::Readers {
    explicit Readers(const icu::Calendar& storeCalendar);

    // The reader's calendar, moving a skipped wall time forward and taking the first of a repeated one.
    std::unique_ptr<icu::Calendar> calendar;
    text::RegularExpression clockTime;
    // Day-first "en_GB" patterns, strict, tried in order.
    std::vector<std::unique_ptr<icu::SimpleDateFormat>> dateFormats;
};

// Each format gets its own clone of the reader's calendar, so the formats share its zone and
// wall-time options but not its field state.
ImportedTimeReader::Readers::Readers(const icu::Calendar& storeCalendar)
    : calendar(storeCalendar.clone())
    , clockTime("^(\\d{1,2}):(\\d{2})(?::(\\d{2}))?\\s*([AaPp][Mm])?$")
{
    calendar->setSkippedWallTimeOption(UCAL_WALLTIME_NEXT_VALID);
    calendar->setRepeatedWallTimeOption(UCAL_WALLTIME_FIRST);
    for (std::string_view pattern : dateTimePatterns) {
        UErrorCode status = U_ZERO_ERROR;
        auto format = std::make_unique<icu::SimpleDateFormat>(unicodeText(pattern), icu::Locale("en_GB"), status);
        if (U_FAILURE(status))
            throw TaveroFailure("Tavero could not set up its date formats.");
        // The same calendar rules as for clock times: a repeated wall time is its first occurrence.
        // Strict parsing refuses a skipped one outright.
        format->adoptCalendar(calendar->clone());
        format->setLenient(false);
        dateFormats.push_back(std::move(format));
    }
}

// Takes the process's default time zone and the root locale when the reader is constructed.
ImportedTimeReader::ImportedTimeReader(Clock clock)
    : m_clock(std::move(clock))
{
    UErrorCode status = U_ZERO_ERROR;
    m_calendar = std::make_unique<icu::GregorianCalendar>(icu::TimeZone::createDefault(), icu::Locale::getRoot(), status);
    if (U_FAILURE(status))
        throw TaveroFailure("Tavero could not set up its calendar.");
}

ImportedTimeReader::~ImportedTimeReader() = default;

// The ICU formatters are built only when a reading first needs them; after that, the same Readers
// serve every call.
ImportedTimeReader::Readers& ImportedTimeReader::readers() const
{
    if (!m_readers)
        m_readers = std::make_unique<Readers>(*m_calendar);
    return *m_readers;
}

// The internet form is tried without a fraction and then with one; either way the result is a full
// date-time, not time-only.
std::optional<ImportedTime> ImportedTimeReader::parseImportedDate(std::string_view text, TimePoint baseDate, bool date1904) const
{
    if (auto instant = readInternetDateTime(text, false))
        return ImportedTime { *instant, false };
    if (auto instant = readInternetDateTime(text, true))
        return ImportedTime { *instant, false };

    Readers& readers = this->readers();
    icu::Calendar& calendar = *readers.calendar;

    // The groups are hour, minute, optional seconds and optional am/pm. "9:30 pm" becomes 21:30
    // and "12:15 AM" becomes 00:15, while "13:00 pm" and "24:00" are refused.
    if (auto groups = readers.clockTime.wholeMatchGroups(text)) {
        // The pattern's \d also takes other scripts' digits; only ASCII ones make a time.
        auto hour = asciiNumber(*(*groups)[0]);
        auto minute = asciiNumber(*(*groups)[1]);
        auto second = (*groups)[2] ? asciiNumber(*(*groups)[2]) : std::optional<int>(0);
        if (!hour || !minute || !second || *minute >= 60 || *second > 59)
            return std::nullopt;
        const auto& meridiem = (*groups)[3];
        if (meridiem && !meridiem->empty()) {
            if (*hour < 1 || *hour > 12)
                return std::nullopt;
            bool afternoon = (*meridiem)[0] == 'p' || (*meridiem)[0] == 'P';
            if (afternoon)
                hour = *hour == 12 ? 12 : *hour + 12;
            else
                hour = *hour == 12 ? 0 : *hour;
        } else if (*hour > 23) {
            return std::nullopt;
        }
        // The time is set on baseDate's day in the calendar's zone and marked as time-only.
        return importedTime(atTimeOfDay(calendar, toUDate(baseDate), *hour, *minute, *second), true);
    }

    auto number = numberValue(text);
    // A value at or above 1 counts days from the epoch, so 45292.5 is noon on that day. A value
    // below 1 is a time on baseDate's day: 0.75 gives 64,800 seconds, 18:00, marked time-only.
    // Whole numbers from 10,000 up read as dates.
    if (number && std::isfinite(*number) && *number >= 0 && *number < serialNumberLimit) {
        double wholeDays = std::floor(*number);
        // A clock time typed without its colon (930, 1730) would otherwise land in 1900-1927.
        if (wholeDays == *number && wholeDays >= 2 && wholeDays <= 9999)
            return std::nullopt;
        // A fraction just under 1 can round up to 86,400 seconds; the cap keeps it at 23:59:59 on
        // the same day.
        long long secondOfDay = std::min(std::llround((*number - wholeDays) * 86400), 86399LL);
        std::optional<UDate> day = *number >= 1 ? epochDayPlus(calendar, date1904, static_cast<int32_t>(wholeDays)) : toUDate(baseDate);
        if (!day)
            return std::nullopt;
        return importedTime(atTimeOfDay(calendar, *day, static_cast<int>(secondOfDay / 3600), static_cast<int>(secondOfDay % 3600 / 60),
                                static_cast<int>(secondOfDay % 60)),
            *number < 1);
    }

    // Each format starts from position 0; a match that leaves characters over falls through to the
    // next pattern, and then to none.
    icu::UnicodeString unicode = unicodeText(text);
    for (const auto& format : readers.dateFormats) {
        icu::ParsePosition position(0);
        UDate date = format->parse(unicode, position);
        if (position.getErrorIndex() < 0 && position.getIndex() == unicode.length())
            return importedTime(date, false);
    }
    return std::nullopt;
}

// Blank text gives no time, and "24:00" is folded to midnight.
PlannedTime ImportedTimeReader::plannedTime(std::string_view text, bool date1904) const
{
    if (isBlank(text))
        return std::optional<std::string>();
    if (text == "24:00" || text == "24:00:00")
        return std::optional<std::string>("00:00");

    auto number = numberValue(text);
    if (number && std::isfinite(*number) && *number >= 0 && *number < serialNumberLimit) {
        double wholeDays = std::floor(*number);
        if (wholeDays == *number && wholeDays >= 2 && wholeDays <= 9999)
            return PlannedTimeProblem { "‘" + std::string(text) + "’ is ambiguous. Use HH:mm, such as 18:00, or an Excel time cell." };
        // Only the time of day counts: the whole part is the date of a date-and-time cell.
        long long minuteOfDay = std::llround((*number - wholeDays) * 1440) % 1440;
        return std::optional<std::string>(hourAndMinute(static_cast<unsigned>(minuteOfDay / 60), static_cast<unsigned>(minuteOfDay % 60)));
    }

    // Other text is parsed against the current clock time, then hour and minute are read in the
    // reader's zone, so a UTC value shows as local time and seconds are dropped, not rounded.
    auto imported = parseImportedDate(text, m_clock(), date1904);
    if (!imported)
        return PlannedTimeProblem { "‘" + std::string(text) + "’ is not a recognised time. Use HH:mm or an Excel time cell." };
    icu::Calendar& calendar = *readers().calendar;
    UErrorCode status = U_ZERO_ERROR;
    calendar.setTime(toUDate(imported->date), status);
    int32_t hour = calendar.get(UCAL_HOUR_OF_DAY, status);
    int32_t minute = calendar.get(UCAL_MINUTE, status);
    // If the calendar reports a failure, the time falls back to "00:00".
    if (U_FAILURE(status))
        hour = minute = 0;
    return std::optional<std::string>(hourAndMinute(static_cast<unsigned>(hour), static_cast<unsigned>(minute)));
}

// Adds one calendar day in the local zone, so across a daylight-saving change the result is 23 or
// 25 hours later.
std::optional<TimePoint> ImportedTimeReader::addingCalendarDay(TimePoint instant) const
{
    icu::Calendar& calendar = *readers().calendar;
    UErrorCode status = U_ZERO_ERROR;
    calendar.setTime(toUDate(instant), status);
    calendar.add(UCAL_DATE, 1, status);
    UDate next = calendar.getTime(status);
    if (U_FAILURE(status))
        return std::nullopt;
    return fromUDate(next);
}

PlannedTimeCache::PlannedTimeCache(const ImportedTimeReader& reader, bool date1904)
    : m_reader(reader)
    , m_date1904(date1904)
{
}

// Results, problems included, are cached by exact text. The same bad text therefore throws again
// for each row that repeats it, each time with that row's number.
std::optional<std::string> PlannedTimeCache::checkedPlannedTime(const std::string& text, std::int64_t row, std::string_view field)
{
    if (text.size() > 128)
        throw TaveroFailure(rowPrefix(row, field) + "the time cell is too long. Use HH:mm or an Excel time cell.");

    auto entry = m_entries.find(text);
    if (entry == m_entries.end()) {
        PlannedTime converted;
        // Non-blank text that is neither a number nor has a colon is refused without parsing, so
        // "noon" and "1/2/2024" both fail here.
        if (!isBlank(text) && !numberValue(text) && text.find(':') == std::string::npos)
            converted = PlannedTimeProblem { "‘" + text + "’ is not a recognised time. Use HH:mm or an Excel time cell." };
        else
            converted = m_reader.plannedTime(text, m_date1904);
        entry = m_entries.emplace(text, std::move(converted)).first;
    }

    if (const auto* problem = std::get_if<PlannedTimeProblem>(&entry->second))
        throw TaveroFailure(rowPrefix(row, field) + problem->sentence);
    return std::get<std::optional<std::string>>(entry->second);
}

}
