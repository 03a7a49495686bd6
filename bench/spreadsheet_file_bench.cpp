// Reads each spreadsheet file named on the command line through SpreadsheetReader::read, end to
// end as the import panel does: bench/import_ratios runs it on files it generates.

#include "import/spreadsheet_reader.h"

#include <benchmark/benchmark.h>
#include <filesystem>
#include <iostream>

namespace {

void ReadSpreadsheetFile(benchmark::State& state, const std::filesystem::path& path)
{
    for (auto _ : state) {
        auto sheets = tavero::SpreadsheetReader::read(path);
        if (sheets.empty() || sheets[0].rows.empty())
            state.SkipWithError("the file read back empty");
        benchmark::DoNotOptimize(sheets);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * std::filesystem::file_size(path)));
}

}

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (argc < 2) {
        std::cerr << "usage: " << argv[0] << " [benchmark options] file...\n";
        return 2;
    }
    for (int index = 1; index < argc; ++index) {
        std::filesystem::path path = argv[index];
        benchmark::RegisterBenchmark(path.filename().c_str(), ReadSpreadsheetFile, path)->Unit(benchmark::kMillisecond);
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
