// Reads each spreadsheet file named on the command line through SpreadsheetReader::read, end to
// end as the import panel does: bench/import_ratios runs it on files it generates.

#include "import/spreadsheet_reader.h"

#include <benchmark/benchmark.h>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>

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
    // "--read-once file...": each file read once, with no benchmark around it, then the peak
    // resident memory of the process printed in KiB (bench/import_ratios compares it with the
    // same run reading no file).
    if (argc >= 2 && std::string_view(argv[1]) == "--read-once") {
        for (int index = 2; index < argc; ++index) {
            auto sheets = tavero::SpreadsheetReader::read(argv[index]);
            benchmark::DoNotOptimize(sheets);
        }
        std::ifstream status("/proc/self/status");
        for (std::string line; std::getline(status, line);) {
            if (line.starts_with("VmHWM:"))
                std::cout << std::stol(line.substr(6)) << "\n";
        }
        return 0;
    }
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
