// Converting a weekly position schedule with one very long cell, beside re-spacing the same cell,
// which every converted name goes through anyway. Matching the shifts should cost a small
// multiple of that one pass, under eight times; the look-behind pattern once used for the staff
// name tried every end of it and cost twenty times as much.

#include "base/text.h"
#include "import/position_schedule_reader.h"

#include <benchmark/benchmark.h>

namespace {

using namespace tavero;

// A week whose only filled cell is Monday's on one event's row.
std::vector<ImportedSheet> weekWithCell(const std::string& cell)
{
    ImportedSheet sheet;
    sheet.name = "Table 1";
    sheet.rows = {
        { "Staff schedule", "Week starting Monday, January 6, 2025" },
        { "Name", "Mon Jan 6", "Tue Jan 7", "Wed Jan 8", "Thu Jan 9", "Fri Jan 10", "Sat Jan 11", "Sun Jan 12" },
        { "Gate", cell, "", "", "", "", "", "" },
    };
    return { std::move(sheet) };
}

// A megabyte of staff name.
std::string longName()
{
    std::string name;
    for (int index = 0; index < 131'072; ++index)
        name += "Ann Lee ";
    return name;
}

std::string timesFollowedByLongRunsOfWhiteSpace()
{
    std::string cell;
    for (int index = 0; index < 1'024; ++index)
        cell += "0:00" + std::string(1'000, ' ');
    return cell + "Ann 9:00-17:00";
}

void ConvertCell(benchmark::State& state, const std::string& cell)
{
    const std::vector<ImportedSheet> sheets = weekWithCell(cell);
    for (auto _ : state) {
        try {
            benchmark::DoNotOptimize(PositionScheduleReader::convert(sheets));
        } catch (const HTMLSheetError&) {
            // A cell without a shift is refused, after the same scan.
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * cell.size()));
}

void RespaceCell(benchmark::State& state, const std::string& cell)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(text::singleSpaced(cell));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * cell.size()));
}

BENCHMARK_CAPTURE(ConvertCell, LongNameBeforeOneShift, longName() + "9:00-17:00")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(RespaceCell, LongNameBeforeOneShift, longName() + "9:00-17:00")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ConvertCell, TimesFollowedByLongRunsOfWhiteSpace, timesFollowedByLongRunsOfWhiteSpace())->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(RespaceCell, TimesFollowedByLongRunsOfWhiteSpace, timesFollowedByLongRunsOfWhiteSpace())->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ConvertCell, LongNameWithNoShift, longName())->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(RespaceCell, LongNameWithNoShift, longName())->Unit(benchmark::kMillisecond);

}

BENCHMARK_MAIN();
