// Delimited text as an import reads it: the .xls content check, then decoding (byte-order marks,
// UTF-16, Windows code pages) and splitting into rows with the detected delimiter. Any bytes
// either read or are refused with a sentence for the user.

#include "fuzz/fuzz_support.h"
#include "import/delimited_text.h"
#include "import/xls_content.h"

using namespace tavero;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string_view bytes = fuzz::bytes(data, size);
    fuzz::refusedOrRead([&] { sniffXLS(bytes); });
    fuzz::refusedOrRead([&] {
        std::string text = DelimitedTextReader::decodeText(bytes);
        DelimitedTextReader::parseCSV(text);
        DelimitedTextReader::parseCSV(text, DelimitedTextReader::detectedDelimiter(text));
    });
    return 0;
}
