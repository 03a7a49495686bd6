/*
 * Turns the raw bytes of a delimited text file into rows of fields. decodeText makes UTF-8 text
 * from UTF-16 with a byte-order mark, from UTF-8 (handed over by textInPlace without conversion)
 * or from Windows-1252. detectedDelimiter picks comma, tab or semicolon from the first lines,
 * outside quotes. parseCSV splits the text into records, handling quoted fields, doubled quotes
 * and CRLF, LF or CR line ends. Each refusal is a SheetError whose message is a whole sentence for
 * the user, and fields and records are capped by maximumSheetColumns and maximumSheetRows.
 */
#include "import/delimited_text.h"

#include "base/text.h"

#include <array>
#include <map>
#include <memory>
#include <unicode/ucnv.h>
#include <unicode/ustring.h>

namespace tavero {

namespace {

const char* const encodingMessage = "The text encoding could not be read. Please save this spreadsheet as CSV UTF-8 in Excel or Numbers.";

// Lets unique_ptr close the ICU converter on every return path of decodedUTF16, the failing ones
// included.
struct ConverterCloser {
    void operator()(UConverter* converter) const { ucnv_close(converter); }
};

// Strict UTF-16 decoding: an odd byte count or an unpaired surrogate fails.
std::optional<std::string> decodedUTF16(std::string_view bytes, const char* converterName)
{
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UConverter, ConverterCloser> converter(ucnv_open(converterName, &status));
    if (U_FAILURE(status))
        return std::nullopt;
    // The stop callback turns any malformed input into a failure status rather than a substituted
    // character, so decodedUTF16 then returns nothing.
    ucnv_setToUCallBack(converter.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
    if (U_FAILURE(status))
        return std::nullopt;

    // Every two bytes yield at most one UTF-16 unit, so half the byte count is always room enough;
    // the extra unit keeps the buffer non-empty for empty input.
    std::u16string units(bytes.size() / 2 + 1, u'\0');
    UChar* target = units.data();
    const char* source = bytes.data();
    // Passing true for flush marks this as all the input, so a trailing odd byte is reported as a
    // truncated character instead of being held back.
    ucnv_toUnicode(converter.get(), &target, units.data() + units.size(), &source, bytes.data() + bytes.size(), nullptr, true, &status);
    if (U_FAILURE(status))
        return std::nullopt;
    units.resize(static_cast<std::size_t>(target - units.data()));

    int32_t length = 0;
    status = U_ZERO_ERROR;
    // The first call only measures: with no buffer, ICU reports the needed UTF-8 length with
    // U_BUFFER_OVERFLOW_ERROR, which is expected here.
    u_strToUTF8(nullptr, 0, &length, units.data(), static_cast<int32_t>(units.size()), &status);
    if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status))
        return std::nullopt;
    std::string text(static_cast<std::size_t>(length), '\0');
    status = U_ZERO_ERROR;
    // The capacity leaves no room for a terminating NUL, which ICU reports only as a warning, not
    // a failure.
    u_strToUTF8(text.data(), length, nullptr, units.data(), static_cast<int32_t>(units.size()), &status);
    if (U_FAILURE(status))
        return std::nullopt;
    return text;
}

// Encodes code points below 0x10000 as one to three bytes, which covers every value the callers
// pass; for example 0x20AC becomes E2 82 AC.
void appendUTF8(std::string& text, char32_t codePoint)
{
    if (codePoint < 0x80) {
        text += static_cast<char>(codePoint);
    } else if (codePoint < 0x800) {
        text += static_cast<char>(0xC0 | (codePoint >> 6));
        text += static_cast<char>(0x80 | (codePoint & 0x3F));
    } else {
        text += static_cast<char>(0xE0 | (codePoint >> 12));
        text += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        text += static_cast<char>(0x80 | (codePoint & 0x3F));
    }
}

// Windows-1252 differs from Latin-1 only in 80-9F. The five bytes it leaves undefined (81, 8D,
// 8F, 90, 9D) become the control characters of the same number rather than failing the file.
std::string decodedWindows1252(std::string_view bytes)
{
    // Indexed by the byte minus 0x80, so byte 0x80 reads the first entry, 0x20AC.
    static constexpr std::array<char16_t, 32> upperControlRange = {
        0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
        0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
        0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
        0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
    };
    std::string text;
    text.reserve(bytes.size() * 2);
    for (char byte : bytes) {
        auto value = static_cast<unsigned char>(byte);
        if (value >= 0x80 && value < 0xA0)
            appendUTF8(text, upperControlRange[value - 0x80]);
        else
            appendUTF8(text, value);
    }
    return text;
}

constexpr char comma = ',';
constexpr char tab = '\t';
constexpr char semicolon = ';';
constexpr char quote = '"';
constexpr char carriageReturn = '\r';
constexpr char lineFeed = '\n';
constexpr std::size_t maximumSampledLines = 12;

}

std::string DelimitedTextReader::decodeText(std::string_view bytes)
{
    // Valid UTF-8 is returned as it stands: textInPlace has already refused a NUL and dropped the
    // byte-order mark.
    if (std::optional<std::string_view> inPlace = textInPlace(bytes))
        return std::string(*inPlace);
    std::optional<std::string> text;
    // Only a byte-order mark selects UTF-16. Any other bytes that are not valid UTF-8 are read as
    // Windows-1252, which decodes every byte value and so cannot fail.
    if (bytes.starts_with("\xFF\xFE"))
        text = decodedUTF16(bytes, "UTF-16LE");
    else if (bytes.starts_with("\xFE\xFF"))
        text = decodedUTF16(bytes, "UTF-16BE");
    else
        text = decodedWindows1252(bytes);

    // The NUL check comes after decoding because UTF-16 text of plain ASCII has a zero in every
    // other byte before it.
    if (!text || text->find('\0') != std::string::npos)
        throw SheetError(encodingMessage);
    if (text->starts_with("\xEF\xBB\xBF"))
        text->erase(0, 3);
    return std::move(*text);
}

std::optional<std::string_view> DelimitedTextReader::textInPlace(std::string_view bytes)
{
    // Returning nothing sends UTF-16 and non-UTF-8 bytes on to conversion in decodeText.
    if (bytes.starts_with("\xFF\xFE") || bytes.starts_with("\xFE\xFF") || !text::isValidUTF8(bytes))
        return std::nullopt;
    if (bytes.find('\0') != std::string_view::npos)
        throw SheetError(encodingMessage);
    if (bytes.starts_with("\xEF\xBB\xBF"))
        bytes.remove_prefix(3);
    return bytes;
}

char DelimitedTextReader::detectedDelimiter(std::string_view text)
{
    static constexpr std::array<char, 3> candidates = { comma, tab, semicolon };
    using Counts = std::array<std::size_t, 3>;

    std::vector<Counts> sampledLines;
    Counts counts {};
    bool inQuotes = false;
    // A line holding none of the candidates, such as a blank line or one of quoted text only, is
    // not sampled.
    auto endLine = [&] {
        if (counts[0] > 0 || counts[1] > 0 || counts[2] > 0)
            sampledLines.push_back(counts);
        counts = {};
    };

    // Quoted content is skipped entirely, so a line break inside a quoted field does not end a
    // sampled line.
    for (std::size_t index = 0; index < text.size() && sampledLines.size() < maximumSampledLines; ++index) {
        char byte = text[index];
        if (byte == quote) {
            // A doubled quote inside quotes is an escaped quote and leaves the quoting state
            // unchanged.
            if (inQuotes && index + 1 < text.size() && text[index + 1] == quote)
                ++index;
            else
                inQuotes = !inQuotes;
        } else if (inQuotes) {
            continue;
        } else if (byte == carriageReturn || byte == lineFeed) {
            if (byte == carriageReturn && index + 1 < text.size() && text[index + 1] == lineFeed)
                ++index;
            endLine();
        } else {
            for (std::size_t candidate = 0; candidate < candidates.size(); ++candidate) {
                if (byte == candidates[candidate])
                    ++counts[candidate];
            }
        }
    }
    // Counts a last line that has no trailing line break, unless twelve lines are already sampled.
    if (sampledLines.size() < maximumSampledLines)
        endLine();
    if (sampledLines.empty())
        return comma;

    char best = comma;
    std::size_t bestScore = 0;
    for (std::size_t candidate = 0; candidate < candidates.size(); ++candidate) {
        std::map<std::size_t, std::size_t> linesByCount;
        std::size_t presentLines = 0;
        std::size_t sum = 0;
        for (const Counts& line : sampledLines) {
            if (line[candidate] == 0)
                continue;
            ++linesByCount[line[candidate]];
            ++presentLines;
            sum += line[candidate];
        }
        if (presentLines == 0)
            continue;
        std::size_t consistency = 0;
        for (const auto& [count, lines] : linesByCount)
            consistency = std::max(consistency, lines);
        // The most lines sharing one count outweighs everything, then the number of lines holding
        // the candidate, then the total capped at 99. Three lines with two commas each and one
        // line with a semicolon score 30306 for comma against 10101. A tie keeps the earlier
        // candidate.
        std::size_t score = consistency * 10'000 + presentLines * 100 + std::min<std::size_t>(sum, 99);
        if (score > bestScore) {
            best = candidates[candidate];
            bestScore = score;
        }
    }
    return best;
}

std::vector<ImportedSheet::Row> DelimitedTextReader::parseCSV(std::string_view text, std::optional<char> delimiter)
{
    std::vector<ImportedSheet::Row> records;
    // Empty text yields no records, while a lone line break yields one record with one empty
    // field.
    if (text.empty())
        return records;
    const char separator = delimiter.value_or(detectedDelimiter(text));

    ImportedSheet::Row record;
    std::string field;
    bool inQuotes = false;
    bool afterClosingQuote = false;
    // A final line break has already ended the last record, so no empty record is added after it.
    bool lastByteEndedRecord = false;

    // The trailing NUL only terminates the set: find_first_of reads it as a C string.
    const char plainTextEnds[] = { separator, carriageReturn, lineFeed, quote, '\0' };
    auto recordNumber = [&] { return std::to_string(records.size() + 1); };
    auto addField = [&] {
        // Checked before adding, so the 257th field of a record throws.
        if (record.size() >= maximumSheetColumns)
            throw SheetError("This file has more than 256 columns. Please import just the roster columns.");
        record.push_back(std::move(field));
        field.clear();
        afterClosingQuote = false;
    };
    auto endRecord = [&] {
        addField();
        if (records.size() >= maximumSheetRows)
            throw SheetError("This file has more than 20,000 rows. Please split it into smaller event rosters.");
        records.push_back(std::move(record));
        record.clear();
    };

    for (std::size_t index = 0; index < text.size(); ++index) {
        const char byte = text[index];
        lastByteEndedRecord = false;
        if (inQuotes) {
            if (byte != quote) {
                // Everything up to the next quote belongs to the field.
                std::size_t end = std::min(text.find(quote, index), text.size());
                field.append(text.substr(index, end - index));
                // end is past index here, so the loop's increment lands exactly on end.
                index = end - 1;
            } else if (index + 1 < text.size() && text[index + 1] == quote) {
                field += quote;
                ++index;
            } else {
                // A closing quote, possibly the last byte of the text.
                inQuotes = false;
                afterClosingQuote = true;
            }
            continue;
        }
        if (byte == separator) {
            addField();
        } else if (byte == carriageReturn || byte == lineFeed) {
            if (byte == carriageReturn && index + 1 < text.size() && text[index + 1] == lineFeed)
                ++index;
            endRecord();
            lastByteEndedRecord = true;
        } else if (byte == quote) {
            // A quote opens a field only at its start; a"b or "x"" outside quotes is refused.
            if (!field.empty() || afterClosingQuote)
                throw SheetError("The CSV has an unexpected quote near row " + recordNumber() + ". Please re-export it as CSV from Excel or Numbers.");
            inQuotes = true;
        } else if (afterClosingQuote) {
            // Spaces and tabs after a closing quote are dropped. A tab that is the separator has
            // already split the field above.
            if (byte != ' ' && byte != tab)
                throw SheetError("The CSV has text after a closing quote near row " + recordNumber() + ". Please re-export it from Excel or Numbers.");
        } else {
            // An unquoted run is copied in one piece up to the next separator, line break or
            // quote; a quote met after it is refused by the check above.
            std::size_t end = std::min(text.find_first_of(plainTextEnds, index), text.size());
            field.append(text.substr(index, end - index));
            index = end - 1;
        }
    }

    if (inQuotes)
        throw SheetError("The CSV has an unclosed quoted field near row " + recordNumber() + ". Please re-export it from Excel or Numbers.");
    // Text ending without a line break still ends its last record, which may be one empty field
    // after a trailing separator.
    if (!lastByteEndedRecord)
        endRecord();
    return records;
}

}
