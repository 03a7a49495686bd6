#include "import/position_schedule_reader.h"

#include "base/text.h"
#include "import/html_spreadsheet_reader.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <unicode/gregocal.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/uchar.h>

namespace tavero {

namespace {

constexpr std::size_t maximumShiftsPerCell = 20'000;
constexpr std::size_t maximumShiftsPerGroup = 20'000;
constexpr std::size_t maximumGroups = 100;
constexpr std::size_t headingSearchRows = 20;

const char* const headingLayoutMessage = "This position schedule has an unfamiliar heading layout. Please export a fresh event/day staff list.";
const char* const weekStartMessage = "The week’s start date could not be confirmed. Please export a fresh position schedule with its title and dates.";
const char* const dateMessage = "The schedule date could not be read.";
const char* const dayHeadingsMessage = "The schedule’s day headings do not match its week start date. Please export a fresh copy.";
const char* const eventNameMessage = "A scheduled shift has no event/position name. Please check the source spreadsheet.";
const char* const noShiftMessage = "One of this schedule’s populated cells has no readable staff name and time range. Please check the source spreadsheet rather than leaving that shift out.";
const char* const unmatchedTextMessage = "Some schedule text could not be matched to a shift. Please check the source spreadsheet.";
const char* const staffNameMessage = "A scheduled time has no staff name. Please check the source spreadsheet.";
const char* const trailingTextMessage = "There is unmatched text after a scheduled shift. Please check the source spreadsheet.";
const char* const tooManyShiftsMessage = "This event has more than 20,000 shifts. Please export a smaller roster.";
const char* const tooManyGroupsMessage = "This schedule has more than 100 event/day groups. Please export a smaller date range.";
const char* const noShiftsMessage = "This position schedule contains no assigned staff shifts for the displayed week. Please check the export’s date range.";

icu::UnicodeString unicodeText(std::string_view text)
{
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

std::string utf8Text(const icu::UnicodeString& text)
{
    std::string result;
    text.toUTF8String(result);
    return result;
}

std::unique_ptr<icu::SimpleDateFormat> dateFormat(const char* pattern, const char* locale)
{
    UErrorCode status = U_ZERO_ERROR;
    auto format = std::make_unique<icu::SimpleDateFormat>(icu::UnicodeString(pattern), icu::Locale(locale), status);
    if (U_FAILURE(status))
        throw HTMLSheetError(dateMessage);
    format->adoptCalendar(new icu::GregorianCalendar(*icu::TimeZone::getGMT(), icu::Locale(locale), status));
    format->setLenient(false);
    if (U_FAILURE(status))
        throw HTMLSheetError(dateMessage);
    return format;
}

// What conversions read and write dates and shifts with.
struct ScheduleFormats {
    // The week's start as the title states it: "Week starting Monday, January 6, 2025".
    text::RegularExpression title { "week\\s+starting\\s+([A-Za-z]+,\\s+[A-Za-z]+\\s+[0-9]{1,2},\\s+[0-9]{4})", true };
    // One or two digits for the day: titles write "January 6" as well as "January 06".
    std::unique_ptr<icu::SimpleDateFormat> weekStart = dateFormat("EEEE, MMMM d, yyyy", "en_US_POSIX");
    std::unique_ptr<icu::SimpleDateFormat> dayHeading = dateFormat("EEE MMM d", "en_US_POSIX");
    std::unique_ptr<icu::SimpleDateFormat> eventDate = dateFormat("yyyy-MM-dd", "en_US_POSIX");
    std::unique_ptr<icu::SimpleDateFormat> displayDate = dateFormat("EEE d MMM yyyy", "en_GB");
    std::unique_ptr<icu::Calendar> calendar;

    ScheduleFormats()
    {
        UErrorCode status = U_ZERO_ERROR;
        calendar = std::make_unique<icu::GregorianCalendar>(*icu::TimeZone::getGMT(), icu::Locale("en_US_POSIX"), status);
        if (U_FAILURE(status))
            throw HTMLSheetError(dateMessage);
    }

    std::string format(const icu::SimpleDateFormat& formatter, UDate date) const
    {
        icu::UnicodeString written;
        formatter.format(date, written);
        return utf8Text(written);
    }

    std::optional<UDate> parseWeekStart(std::string_view text) const
    {
        icu::UnicodeString unicode = unicodeText(text);
        icu::ParsePosition position(0);
        UDate date = weekStart->parse(unicode, position);
        if (position.getErrorIndex() >= 0 || position.getIndex() != unicode.length())
            return std::nullopt;
        return date;
    }

    std::optional<UDate> daysAfter(UDate start, int32_t days) const
    {
        UErrorCode status = U_ZERO_ERROR;
        calendar->setTime(start, status);
        calendar->add(UCAL_DATE, days, status);
        UDate date = calendar->getTime(status);
        if (U_FAILURE(status))
            return std::nullopt;
        return date;
    }
};

// Built once per thread: building them costs far more than most conversions, and ICU's date
// formats and calendars must not be shared between threads. Every use sets the calendar's time
// first, so nothing carries over from one conversion to the next.
const ScheduleFormats& scheduleFormats()
{
    thread_local const ScheduleFormats formats;
    return formats;
}

struct Group {
    std::string eventName;
    std::string eventDate;
    std::string displayDate;
    std::vector<ImportedSheet::Row> rows;

    // Takes the rows, which can be tens of megabytes: a group becomes its sheet once, at the end.
    ImportedSheet sheet() &&
    {
        ImportedSheet sheet;
        sheet.name = eventName + " · " + displayDate;
        sheet.eventName = eventName;
        sheet.eventDate = eventDate;
        sheet.requiresDefaultSupplier = true;
        sheet.importNotice = "Position schedule: only the " + std::to_string(rows.size() - 1) + " assigned shift(s) for this event on " + displayDate
            + " are included. Other dates and blank event rows are excluded. This export has no supplier column; enter a default supplier below. "
              "Planned hours do not sign staff in.";
        sheet.rows = std::move(rows);
        return sheet;
    }
};

// One shift as a cell writes it: a staff name, a time range and an optional hours note such as
// "(7.5h)", all case-insensitive and with any Unicode white space. Scanned by hand rather than
// with a regular expression: the name is the shortest text before a time range, and trying every
// end for it with a look-behind costs far more than one pass.
struct ShiftMatch {
    std::size_t end = 0;
    std::string_view name;
    std::string_view start;
    std::string_view finish;
};

bool isDigit(std::string_view text, std::size_t offset)
{
    return offset < text.size() && text[offset] >= '0' && text[offset] <= '9';
}

bool isByte(std::string_view text, std::size_t offset, char byte)
{
    return offset < text.size() && text[offset] == byte;
}

// The end of a time of one or two hour digits, a colon and two minute digits at offset.
std::optional<std::size_t> timeEnd(std::string_view text, std::size_t offset)
{
    std::size_t colon = offset + 1;
    if (isDigit(text, offset) && isDigit(text, offset + 1) && isByte(text, offset + 2, ':'))
        colon = offset + 2;
    else if (!isDigit(text, offset) || !isByte(text, offset + 1, ':'))
        return std::nullopt;
    if (!isDigit(text, colon + 1) || !isDigit(text, colon + 2))
        return std::nullopt;
    return colon + 3;
}

// The end of a hyphen-minus, en dash or em dash at offset.
std::optional<std::size_t> dashEnd(std::string_view text, std::size_t offset)
{
    std::size_t next = offset;
    std::int32_t codePoint = offset < text.size() ? text::nextCodePoint(text, next) : -1;
    if (codePoint == '-' || codePoint == 0x2013 || codePoint == 0x2014)
        return next;
    return std::nullopt;
}

// The end of white space and an hours note such as "(7.5h)" at offset.
std::optional<std::size_t> hoursNoteEnd(std::string_view text, std::size_t offset)
{
    offset = text::skipWhiteSpace(text, offset);
    if (!isByte(text, offset, '(') || !isDigit(text, offset + 1))
        return std::nullopt;
    offset += 1;
    while (isDigit(text, offset))
        ++offset;
    if (isByte(text, offset, '.') && isDigit(text, offset + 1)) {
        offset += 1;
        while (isDigit(text, offset))
            ++offset;
    }
    if (!isByte(text, offset, 'h') && !isByte(text, offset, 'H'))
        return std::nullopt;
    if (!isByte(text, offset + 1, ')'))
        return std::nullopt;
    return offset + 2;
}

// The shift that starts exactly at offset: the shortest non-empty name followed by a time range
// whose start time does not follow a digit. Every time tried begins a run of digits, and the
// white space after it is read once, so a cell costs one pass.
std::optional<ShiftMatch> shiftAt(std::string_view cell, std::size_t offset)
{
    for (std::size_t start = offset + 1; start < cell.size(); ++start) {
        if (!isDigit(cell, start) || isDigit(cell, start - 1))
            continue;
        std::optional<std::size_t> startEnd = timeEnd(cell, start);
        if (!startEnd)
            continue;
        std::optional<std::size_t> afterDash = dashEnd(cell, text::skipWhiteSpace(cell, *startEnd));
        if (!afterDash)
            continue;
        std::size_t finish = text::skipWhiteSpace(cell, *afterDash);
        std::optional<std::size_t> finishEnd = timeEnd(cell, finish);
        if (!finishEnd)
            continue;
        ShiftMatch match;
        match.end = hoursNoteEnd(cell, *finishEnd).value_or(*finishEnd);
        match.name = cell.substr(offset, start - offset);
        match.start = cell.substr(start, *startEnd - start);
        match.finish = cell.substr(finish, *finishEnd - finish);
        return match;
    }
    return std::nullopt;
}

std::optional<std::size_t> headingRowIndex(const std::vector<ImportedSheet::Row>& rows)
{
    const std::size_t searched = std::min(rows.size(), headingSearchRows);
    for (std::size_t index = 0; index < searched; ++index) {
        if (rows[index].size() == 8 && text::lowercased(text::trimmed(rows[index][0])) == "name")
            return index;
    }
    return std::nullopt;
}

// The shift rows of one filled cell, each with the exact text it was read from.
std::vector<ImportedSheet::Row> shiftsOf(const std::string& cell, std::size_t sourceRow)
{
    // Each shift is matched where the previous one ended rather than searched for: the shortest
    // name reaches any later time range, so the matches are the same as a search's.
    std::vector<ShiftMatch> matches;
    std::size_t position = 0;
    while (matches.size() <= maximumShiftsPerCell) {
        std::optional<ShiftMatch> match = shiftAt(cell, position);
        if (!match)
            break;
        position = match->end;
        matches.push_back(*match);
    }
    if (matches.empty() || matches.size() > maximumShiftsPerCell)
        throw HTMLSheetError(noShiftMessage);

    std::vector<ImportedSheet::Row> shifts;
    position = 0;
    for (const ShiftMatch& match : matches) {
        const std::size_t start = static_cast<std::size_t>(match.name.data() - cell.data());
        if (!text::trimmed(std::string_view(cell).substr(position, start - position)).empty())
            throw HTMLSheetError(unmatchedTextMessage);
        std::string name = text::singleSpaced(match.name);
        if (name.empty())
            throw HTMLSheetError(staffNameMessage);
        // Built in place: a braced list would copy the name and the entry, which can be megabytes.
        ImportedSheet::Row& shift = shifts.emplace_back();
        shift.reserve(6);
        shift.push_back(std::move(name));
        shift.emplace_back();
        shift.emplace_back(match.start);
        shift.emplace_back(match.finish);
        shift.push_back(std::to_string(sourceRow));
        shift.push_back(cell.substr(start, match.end - start));
        position = match.end;
    }
    if (!text::trimmed(std::string_view(cell).substr(position)).empty())
        throw HTMLSheetError(trailingTextMessage);
    return shifts;
}

}

std::string PositionScheduleReader::normalized(std::string_view text)
{
    std::string lowered = text::lowercased(text);
    std::string kept;
    text::forEachCodePoint(lowered, [&](std::int32_t codePoint, std::size_t start, std::size_t end) {
        if (codePoint >= 0 && (U_GET_GC_MASK(codePoint) & (U_GC_L_MASK | U_GC_N_MASK)))
            kept.append(lowered, start, end - start);
        return true;
    });
    return kept;
}

std::vector<ImportedSheet> PositionScheduleReader::convert(const std::vector<ImportedSheet>& sheets)
{
    const ScheduleFormats& formats = scheduleFormats();
    const ImportedSheet::Row headingRow { "Name", "Supplier", "Planned start", "Planned end", "Source row", "Original shift entry" };
    std::vector<Group> groups;

    for (const ImportedSheet& sheet : sheets) {
        const auto& rows = sheet.rows;
        if (rows.empty() || !HTMLSpreadsheetReader::hasWeekHeading(rows))
            throw HTMLSheetError(headingLayoutMessage);
        const std::size_t heading = *headingRowIndex(rows);

        std::string title;
        for (std::size_t index = 0; index < heading; ++index) {
            for (const std::string& cell : rows[index]) {
                if (!title.empty())
                    title += ' ';
                title += cell;
            }
        }
        auto titleMatch = formats.title.find(title);
        std::optional<UDate> weekStart;
        if (titleMatch)
            weekStart = formats.parseWeekStart(*titleMatch->groups[1]);
        if (!weekStart)
            throw HTMLSheetError(weekStartMessage);

        for (std::size_t column = 1; column <= 7; ++column) {
            std::optional<UDate> day = formats.daysAfter(*weekStart, static_cast<int32_t>(column - 1));
            if (!day)
                throw HTMLSheetError(dateMessage);
            if (normalized(rows[heading][column]) != normalized(formats.format(*formats.dayHeading, *day)))
                throw HTMLSheetError(dayHeadingsMessage);
            const std::string eventDate = formats.format(*formats.eventDate, *day);
            const std::string displayDate = formats.format(*formats.displayDate, *day);

            for (std::size_t rowIndex = heading + 1; rowIndex < rows.size(); ++rowIndex) {
                const ImportedSheet::Row& row = rows[rowIndex];
                std::string cell = column < row.size() ? text::trimmed(row[column]) : std::string();
                if (cell.empty())
                    continue;
                std::string eventName = text::trimmed(row[0]);
                if (eventName.empty())
                    throw HTMLSheetError(eventNameMessage);
                std::vector<ImportedSheet::Row> shifts = shiftsOf(cell, rowIndex + 1);

                auto group = std::find_if(groups.begin(), groups.end(),
                    [&](const Group& candidate) { return candidate.eventName == eventName && candidate.eventDate == eventDate; });
                if (group == groups.end())
                    group = groups.insert(groups.end(), Group { eventName, eventDate, displayDate, { headingRow } });
                group->rows.insert(group->rows.end(), std::make_move_iterator(shifts.begin()), std::make_move_iterator(shifts.end()));
                if (group->rows.size() > maximumShiftsPerGroup + 1)
                    throw HTMLSheetError(tooManyShiftsMessage);
                if (groups.size() > maximumGroups)
                    throw HTMLSheetError(tooManyGroupsMessage);
            }
        }
    }
    if (groups.empty())
        throw HTMLSheetError(noShiftsMessage);

    std::vector<ImportedSheet> converted;
    converted.reserve(groups.size());
    for (Group& group : groups)
        converted.push_back(std::move(group).sheet());
    return converted;
}

}
