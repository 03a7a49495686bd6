/*
 * Builds the save panel's suggested report name: the event and supplier stem has slashes, colons,
 * backslashes and control characters turned into '-', is cut to whole user-perceived characters
 * within a byte limit, and then gets the CSV suffix.
 */
#include "app/report_export.h"

#include <memory>
#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

namespace tavero {

namespace {

// Bounds the stem only; the 17-byte " - attendance.csv" comes after it, so a full name is at most
// 237 bytes.
constexpr std::size_t largestStemBytes = 220;

std::string withSafeCharacters(std::string_view text)
{
    std::string result;
    std::size_t offset = 0;
    while (offset < text.size()) {
        std::size_t start = offset;
        UChar32 codePoint = 0;
        U8_NEXT(text.data(), offset, text.size(), codePoint);
        // A character of several bytes becomes a single '-' byte.
        if (codePoint == '/' || codePoint == ':' || codePoint == '\\' || (codePoint >= 0 && u_charType(codePoint) == U_CONTROL_CHAR))
            result += '-';
        else
            result.append(text.substr(start, offset - start));
    }
    return result;
}

// The longest run of whole user-perceived characters from the start within the byte limit.
std::string leadingCharactersWithin(const std::string& text, std::size_t limit)
{
    if (text.size() <= limit)
        return text;
    UErrorCode status = U_ZERO_ERROR;
    UText* utext = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
    std::unique_ptr<icu::BreakIterator> characters(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    std::size_t end = 0;
    if (U_SUCCESS(status)) {
        characters->setText(utext, status);
        // Boundaries are byte offsets into the UTF-8 text; with a limit of 220 and a character
        // spanning bytes 218 to 223, end stays 218.
        for (int32_t boundary = characters->next(); boundary != icu::BreakIterator::DONE && static_cast<std::size_t>(boundary) <= limit; boundary = characters->next())
            end = static_cast<std::size_t>(boundary);
    }
    utext_close(utext);
    // If ICU fails, end is still 0 and the stem comes back empty.
    return text.substr(0, end);
}

}

std::string defaultReportFileName(std::string_view eventName, const std::optional<std::string>& supplier)
{
    std::string stem(eventName);
    if (supplier)
        stem += " - " + *supplier;
    return leadingCharactersWithin(withSafeCharacters(stem), largestStemBytes) + " - attendance.csv";
}

}
