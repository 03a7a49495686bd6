#pragma once

#include "import/imported_sheet.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavero {

// The one entry of the spreadsheet import: reads a chosen file into its sheets.
class SpreadsheetReader {
public:
    SpreadsheetReader() = delete;

    static constexpr std::uint64_t maximumFileSize = 52'428'800;

    // Chooses a reader by the file's extension and, for .xls files, by what the file holds.
    // Throws SheetError, the chosen reader's own error, or FileError.
    static std::vector<ImportedSheet> read(const std::filesystem::path& path);

    // Delimited text.
    static std::string decodeText(std::string_view bytes);
    static char detectedDelimiter(std::string_view text);
    static std::vector<ImportedSheet::Row> parseCSV(std::string_view text, std::optional<char> delimiter = std::nullopt);

    // What an .xls file really holds; the extension alone never decides.
    enum class XLSContent { workbookArchive, compoundFile, htmlExport, xmlSpreadsheet, delimitedText };
    struct SniffedXLS {
        XLSContent content;
        // The decoded text, for the kinds read as text.
        std::string text;
    };
    static SniffedXLS sniffXLS(std::string_view bytes);

    // Whether decoded .xls text starts like an HTML page or table: white space, processing
    // instructions, comments and document type declarations, then an html, table or body tag.
    static bool looksLikeHTMLExport(std::string_view text);
};

}
