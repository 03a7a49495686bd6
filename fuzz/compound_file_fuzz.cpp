// The compound-file container alone: the header, the allocation tables, the directory and every
// stream it lists, each either read or refused with the reader's sentence.

#include "fuzz/fuzz_support.h"
#include "import/compound_workbook.h"

using namespace tavero;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::refusedOrRead([&] {
        CompoundWorkbook workbook = CompoundWorkbook::open(fuzz::bytes(data, size));
        CompoundWorkbook::Directory directory = workbook.directory();
        for (const CompoundWorkbook::Stream& stream : directory.streams)
            fuzz::refusedOrRead([&] { workbook.read(directory, stream); });
    });
    return 0;
}
