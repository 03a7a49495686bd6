#pragma once

#include "import/imported_sheet.h"

#include <cstdint>
#include <filesystem>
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
};

}
