#pragma once

#include "import/imported_sheet.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavero {

// Delimited text (.csv, .tsv, .txt and text saved as .xls). Throws SheetError.
struct DelimitedTextReader {
    // The bytes as UTF-8 text: UTF-16 after its byte-order mark, UTF-8, otherwise Windows-1252;
    // a leading UTF-8 byte-order mark dropped. Text holding a NUL character is refused.
    static std::string decodeText(std::string_view bytes);
    static char detectedDelimiter(std::string_view text);
    static std::vector<ImportedSheet::Row> parseCSV(std::string_view text, std::optional<char> delimiter = std::nullopt);
};

}
