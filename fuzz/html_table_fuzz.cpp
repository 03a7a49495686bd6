// Web-page exports saved as .xls: tables read through the HTML parser, including the routing of
// weekly position schedules. Any text either reads or is refused with a sentence for the user.

#include "fuzz/fuzz_support.h"
#include "import/html_spreadsheet_reader.h"

using namespace tavero;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::refusedOrRead([&] { HTMLSpreadsheetReader::read(fuzz::bytes(data, size), "Roster.xls"); });
    return 0;
}
