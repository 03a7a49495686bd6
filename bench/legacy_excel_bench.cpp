// Reading a legacy .xls roster of 20,000 rows and 12 columns, laid out the way spreadsheet
// programs write one: text in the shared-string table, whole numbers as RK runs, times as
// doubles, all inside a compound file (large enough that its allocation table uses the DIFAT).

#include "import/biff_workbook.h"
#include "import/compound_test_builder.h"
#include "import/legacy_excel_reader.h"

#include <benchmark/benchmark.h>

namespace {

using namespace tavero::test;

constexpr int rowCount = 20'000;

std::string rosterStream()
{
    std::vector<std::string> strings { "Name", "Supplier", "Role", "Position", "Phone", "Badge", "Start", "End", "Radio", "Headset", "Torch", "Notes" };
    const char* suppliers[] = { "Acme Crew", "Night Owls", "Städtische Dienste", "Северная смена" };
    for (int supplier = 0; supplier < 4; ++supplier)
        strings.push_back(suppliers[supplier]);
    std::vector<std::string> records;
    // Each heading cell in row 0 points at the shared string with the same index as its column.
    for (std::uint16_t column = 0; column < 12; ++column)
        records.push_back(biff::labelSST(0, column, column));
    for (int row = 1; row < rowCount; ++row) {
        auto rowIndex = static_cast<std::uint16_t>(row);
        // This is the index the name will take once it is pushed, and the role text follows it at
        // nameIndex + 1. For example, row 1 finds 16 strings already, so its name is 16 and
        // "Steward gate 1" is 17.
        std::uint32_t nameIndex = static_cast<std::uint32_t>(strings.size());
        strings.push_back("Staff member " + std::to_string(row) + " Zoë");
        strings.push_back("Steward gate " + std::to_string(row % 40));
        records.push_back(biff::labelSST(rowIndex, 0, nameIndex));
        records.push_back(biff::labelSST(rowIndex, 1, 12 + row % 4));
        records.push_back(biff::labelSST(rowIndex, 2, nameIndex + 1));
        // One MULRK record fills columns 3, 4 and 5, so the next cell starts at column 6.
        records.push_back(biff::mulrk(rowIndex, 3, { biff::rkInteger(row % 300), biff::rkInteger(447700000 + row), biff::rkInteger(row) }));
        // The start time moves by 1/1000 per row. For example, row 1000 gives 45479.25.
        records.push_back(biff::number(rowIndex, 6, 45478.25 + row / 1000.0));
        records.push_back(biff::number(rowIndex, 7, 45478.75 + row / 1000.0));
        records.push_back(biff::boolErr(rowIndex, 8, row % 2, false));
        records.push_back(biff::boolErr(rowIndex, 9, row % 3 == 0, false));
        records.push_back(biff::rk(rowIndex, 10, biff::rkInteger(row % 7, true)));
        records.push_back(biff::label8(rowIndex, 11, "note " + std::to_string(row)));
    }

    // The shared strings in an SST and CONTINUE records of at most 8,224 bytes, split between strings.
    std::string globalsTable;
    std::string chunk = biff::sstData(static_cast<std::uint32_t>(strings.size()), "");
    bool first = true;
    for (const std::string& text : strings) {
        std::string encoded = biff::unicodeString(text);
        // A string that would overflow the chunk closes it first. The first record closed is the
        // SST (0x00FC) and later ones are CONTINUE (0x003C), so a string is never split across
        // records.
        if (chunk.size() + encoded.size() > 8224) {
            globalsTable += biff::record(first ? 0x00FC : 0x003C, chunk);
            first = false;
            chunk.clear();
        }
        chunk += encoded;
    }
    // This writes the rest. If nothing was written yet, this record is the SST itself.
    globalsTable += biff::record(first ? 0x00FC : 0x003C, chunk);
    return biff::workbookStream8({ globalsTable }, { { "Roster", records } });
}

const std::string& rosterFile()
{
    static const std::string file = compound::build({ { "Workbook", rosterStream() } }).bytes;
    return file;
}

void ReadCompoundWorkbook(benchmark::State& state)
{
    const std::string& file = rosterFile();
    for (auto _ : state) {
        auto sheets = tavero::LegacyExcelReader::read(file);
        if (sheets.size() != 1 || sheets[0].rows.size() != rowCount || sheets[0].rows.back().size() != 12)
            state.SkipWithError("the roster did not read back");
        benchmark::DoNotOptimize(sheets);
    }
    // Throughput is therefore reported as compound-file bytes read per second.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file.size()));
}
BENCHMARK(ReadCompoundWorkbook)->Unit(benchmark::kMillisecond);

}

BENCHMARK_MAIN();
