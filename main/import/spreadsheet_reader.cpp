/*
 * Routes one chosen spreadsheet to the reader for its format. The file is opened and size-checked
 * once, then the lowercased extension picks delimited text or an .xlsx archive, and an .xls file
 * is read whole and sniffed to pick among a zip archive, a binary compound file, an HTML export,
 * an XML spreadsheet or plain delimited text. The archive routes hand over the open file rather
 * than bytes, so the archive is read again through its own descriptor.
 */
#include "import/spreadsheet_reader.h"

#include "base/text.h"
#include "import/delimited_text.h"
#include "import/html_spreadsheet_reader.h"
#include "import/legacy_excel_reader.h"
#include "import/legacy_xml_delegate.h"
#include "import/spreadsheet_file.h"
#include "import/xls_content.h"
#include "import/xlsx_workbook.h"

namespace tavero {

namespace {

const char* const fileTooLargeMessage = "This spreadsheet is larger than 50 MB. Please export just the event roster and try again.";
const char* const workbookTooLargeMessage = "This spreadsheet is larger than 50 MB. Please export just the event roster.";
const char* const unsupportedExtensionMessage = "Choose an Excel .xlsx or .xls file, or a .csv or .tsv spreadsheet.";

// The readers each format goes to. Every route is here, so that a new reader is wired in one place.

std::vector<ImportedSheet> readWorkbookArchive(const SpreadsheetFile& file)
{
    return readXLSX(file);
}

std::vector<ImportedSheet> readLegacyWorkbook(std::string&& bytes)
{
    return LegacyExcelReader::read(std::move(bytes));
}

std::vector<ImportedSheet> readHTMLExport(std::string_view text, const std::string& fileName)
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
    // The sheet is named after the file without its extension, so "roster.csv" gives "roster".
    sheet.name = path.filename().stem().string();
    sheet.rows = DelimitedTextReader::parseCSV(text, delimiter);
    return { std::move(sheet) };
}

std::string extensionOf(const std::filesystem::path& path)
{
    // Lowercased and without its dot, so "Roster.CSV" gives "csv", and a name with no extension
    // gives an empty string that matches no route.
    std::string extension = path.filename().extension().string();
    if (!extension.empty())
        extension.erase(0, 1);
    return text::lowercased(extension);
}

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
        return delimitedTextSheet(path, DelimitedTextReader::decodeText(bytes), delimiter);
    }
    if (extension == "xlsx")
        return readWorkbookArchive(file);
    if (extension != "xls")
        throw SheetError(unsupportedExtensionMessage);

    std::string bytes = file.readAtMost(maximumFileSize);
    if (bytes.size() > maximumFileSize)
        throw SheetError(workbookTooLargeMessage);

    // The sniffed text may view bytes, so bytes must stay alive and unmoved until that text has
    // been used; only the compound-file route moves them, and it never uses the text.
    SniffedXLS sniffed = sniffXLS(bytes);
    switch (sniffed.content) {
    case XLSContent::workbookArchive:
        // A zip archive under an .xls name goes to the archive reader, which reads the file afresh
        // through its descriptor, not from these bytes.
        return readWorkbookArchive(file);
    case XLSContent::compoundFile:
        return readLegacyWorkbook(std::move(bytes));
    case XLSContent::htmlExport:
        return readHTMLExport(sniffed.text(), path.filename().string());
    case XLSContent::xmlSpreadsheet:
        // Given the raw bytes rather than the sniffed text, since sniffXLS returns no text for
        // this kind.
        return readXMLSpreadsheet(bytes);
    case XLSContent::delimitedText:
        break;
    }
    return delimitedTextSheet(path, sniffed.text(), std::nullopt);
}

}
