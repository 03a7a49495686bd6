#include "import/spreadsheet_reader.h"

#include "base/ascii.h"
#include "base/text.h"
#include "import/html_spreadsheet_reader.h"
#include "import/legacy_excel_reader.h"
#include "import/legacy_xml_delegate.h"
#include "import/spreadsheet_file.h"


namespace tavero {

namespace {

const char* const fileTooLargeMessage = "This spreadsheet is larger than 50 MB. Please export just the event roster and try again.";
const char* const workbookTooLargeMessage = "This spreadsheet is larger than 50 MB. Please export just the event roster.";
const char* const unsupportedExtensionMessage = "Choose an Excel .xlsx or .xls file, or a .csv or .tsv spreadsheet.";

// The readers each format goes to. Every route is here, so that a new reader is wired in one place.

std::vector<ImportedSheet> readWorkbookArchive(const SpreadsheetFile& file)
{
    return SpreadsheetReader::readXLSX(file);
}

std::vector<ImportedSheet> readLegacyWorkbook(std::string_view bytes)
{
    return LegacyExcelReader::read(bytes);
}

std::vector<ImportedSheet> readHTMLExport(const std::string& text, const std::string& fileName)
{
    return HTMLSpreadsheetReader::read(text, fileName);
}

std::vector<ImportedSheet> readXMLSpreadsheet(std::string_view bytes)
{
    return LegacyXMLDelegate::readWorkbook(bytes);
}

std::vector<ImportedSheet> delimitedTextSheet(const std::filesystem::path& path, std::string_view text, std::optional<char> delimiter)
{
    ImportedSheet sheet;
    sheet.name = path.filename().stem().string();
    sheet.rows = SpreadsheetReader::parseCSV(text, delimiter);
    return { std::move(sheet) };
}

bool startsWith(std::string_view bytes, std::string_view prefix)
{
    return bytes.substr(0, prefix.size()) == prefix;
}

// The offset of the first code point at or after offset that is not white space as the text
// module's patterns see it (their \s: White_Space, vertical tab and next line included).
std::size_t skipWhiteSpace(std::string_view text, std::size_t offset)
{
    while (offset < text.size()) {
        std::size_t next = offset;
        if (!text::isWhiteSpace(text::nextCodePoint(text, next)))
            break;
        offset = next;
    }
    return offset;
}

std::string extensionOf(const std::filesystem::path& path)
{
    std::string extension = path.filename().extension().string();
    if (!extension.empty())
        extension.erase(0, 1);
    return text::lowercased(extension);
}

}

bool SpreadsheetReader::looksLikeHTMLExport(std::string_view text)
{
    // One forward scan: each leading construct ends at its first closing sequence, so no input
    // can make the decision take more than linear time.
    struct Construct {
        std::string_view opening;
        std::string_view closing;
    };
    static constexpr Construct skippedConstructs[] = {
        { "<?", "?>" },
        { "<!--", "-->" },
        { "<!doctype", ">" },
    };

    std::size_t offset = skipWhiteSpace(text, 0);
    while (true) {
        const Construct* construct = nullptr;
        for (const Construct& candidate : skippedConstructs) {
            if (ascii::startsWithIgnoringCase(text.substr(offset), candidate.opening)) {
                construct = &candidate;
                break;
            }
        }
        if (!construct)
            break;
        std::size_t closing = text.find(construct->closing, offset + construct->opening.size());
        if (closing == std::string_view::npos)
            return false;
        offset = skipWhiteSpace(text, closing + construct->closing.size());
    }

    for (std::string_view tag : { "<html", "<table", "<body" }) {
        std::string_view rest = text.substr(offset);
        if (!ascii::startsWithIgnoringCase(rest, tag))
            continue;
        if (rest.size() == tag.size())
            return false;
        if (rest[tag.size()] == '>')
            return true;
        std::size_t next = offset + tag.size();
        return text::isWhiteSpace(text::nextCodePoint(text, next));
    }
    return false;
}

std::vector<ImportedSheet> SpreadsheetReader::read(const std::filesystem::path& path)
{
    SpreadsheetFile file(path);
    if (file.size() > maximumFileSize)
        throw SheetError(fileTooLargeMessage);

    const std::string extension = extensionOf(path);
    if (extension == "csv" || extension == "tsv" || extension == "txt") {
        // The size was checked when the file was opened; a file that grew since is refused the same way.
        std::string bytes = file.readAtMost(maximumFileSize);
        if (bytes.size() > maximumFileSize)
            throw SheetError(fileTooLargeMessage);
        std::optional<char> delimiter;
        if (extension == "tsv")
            delimiter = '\t';
        return delimitedTextSheet(path, decodeText(bytes), delimiter);
    }
    if (extension == "xlsx")
        return readWorkbookArchive(file);
    if (extension != "xls")
        throw SheetError(unsupportedExtensionMessage);

    std::string bytes = file.readAtMost(maximumFileSize);
    if (bytes.size() > maximumFileSize)
        throw SheetError(workbookTooLargeMessage);

    SniffedXLS sniffed = sniffXLS(bytes);
    switch (sniffed.content) {
    case XLSContent::workbookArchive:
        return readWorkbookArchive(file);
    case XLSContent::compoundFile:
        return readLegacyWorkbook(bytes);
    case XLSContent::htmlExport:
        return readHTMLExport(sniffed.text, path.filename().string());
    case XLSContent::xmlSpreadsheet:
        return readXMLSpreadsheet(bytes);
    case XLSContent::delimitedText:
        break;
    }
    return delimitedTextSheet(path, sniffed.text, std::nullopt);
}

SpreadsheetReader::SniffedXLS SpreadsheetReader::sniffXLS(std::string_view bytes)
{
    if (startsWith(bytes, "PK\x03\x04"))
        return { XLSContent::workbookArchive, {} };
    // Decided before decoding: a binary workbook goes to its reader whether or not its bytes
    // would also pass for text.
    if (startsWith(bytes, "\xD0\xCF\x11\xE0"))
        return { XLSContent::compoundFile, {} };

    std::string text;
    try {
        text = decodeText(bytes);
    } catch (const SheetError&) {
        // Bytes that are no text in any accepted encoding can only be a binary workbook; that
        // reader explains the failure in its own words.
        return { XLSContent::compoundFile, {} };
    }

    std::size_t firstVisible = skipWhiteSpace(text, 0);
    if (firstVisible < text.size() && text[firstVisible] == '<') {
        if (looksLikeHTMLExport(text))
            return { XLSContent::htmlExport, std::move(text) };
        return { XLSContent::xmlSpreadsheet, {} };
    }
    return { XLSContent::delimitedText, std::move(text) };
}

}
