// Delimited text as an import reads it: the .xls content check, then decoding (byte-order marks,
// UTF-16, Windows code pages) and splitting into rows with the detected delimiter. Any bytes
// either read or are refused with a sentence for the user.

#include "fuzz/fuzz_support.h"
#include "import/spreadsheet_reader.h"

using namespace tavero;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string_view bytes = fuzz::bytes(data, size);
    fuzz::refusedOrRead([&] { SpreadsheetReader::sniffXLS(bytes); });
    fuzz::refusedOrRead([&] {
        std::string text = SpreadsheetReader::decodeText(bytes);
        SpreadsheetReader::parseCSV(text);
        SpreadsheetReader::parseCSV(text, SpreadsheetReader::detectedDelimiter(text));
    });
    return 0;
}
