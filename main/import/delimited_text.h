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
    // The same text as a part of the bytes themselves, when they are UTF-8 already and nothing
    // needs converting: a large file need not be copied. Nothing for bytes that need converting.
    static std::optional<std::string_view> textInPlace(std::string_view bytes);
    static char detectedDelimiter(std::string_view text);
    static std::vector<ImportedSheet::Row> parseCSV(std::string_view text, std::optional<char> delimiter = std::nullopt);
};

}
