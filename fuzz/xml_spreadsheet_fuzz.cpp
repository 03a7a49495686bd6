// XML Spreadsheet 2003 documents saved as .xls: any bytes either read into sheets or are refused
// with a sentence for the user.

#include "fuzz/fuzz_support.h"
#include "import/legacy_xml_delegate.h"

using namespace tavero;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::refusedOrRead([&] { LegacyXMLDelegate::readWorkbook(fuzz::bytes(data, size)); });
    return 0;
}
