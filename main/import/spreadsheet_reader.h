#pragma once

#include "import/imported_sheet.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavero {

class SafeXMLDelegate;
class SpreadsheetFile;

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

    // xlsx archives, read through the system's unzip tool without extracting to disk.
    static constexpr std::size_t archiveListingLimit = 4'194'304;
    static constexpr std::size_t archiveMemberLimit = 33'554'432;
    // The tool's standard output for arguments followed by the archive; listing messages.
    static std::string unzip(const SpreadsheetFile& archive, const std::vector<std::string>& arguments, std::size_t limit);
    // One member's bytes, after refusing names that the tool would read as patterns or options
    // or that leave the archive's folder tree.
    static std::string archiveMember(const SpreadsheetFile& archive, const std::string& member);

    // Sheets of an xlsx workbook, in workbook order, each with its date system.
    static std::vector<ImportedSheet> readXLSX(const SpreadsheetFile& archive);

    // Runs the event-driven XML parser over one document for the delegate. Document type and
    // entity declarations are refused in any encoding, no external entity is ever loaded, and
    // the delegate's recorded failure wins over the parser's own error.
    static void parse(std::string_view bytes, SafeXMLDelegate& delegate);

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
