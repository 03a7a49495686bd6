// Roster import reads every row of a sheet: folding, time cells, checks. These measure the
// analysis alone ("previewImport") and a whole import with its save on a 20,000-row, 12-column
// sheet, reported per row.

#include "store/roster_import.h"
#include "store/store.h"
#include "support/environment.h"

#include <benchmark/benchmark.h>

using namespace tavero;

namespace {

constexpr int dataRowCount = 20000;

TaveroRemoteIdentity identity()
{
    return { "0f8fad5b-d9cb-469f-a165-70867728950e", "Harbour Events", "16FD2706-8BAF-433B-82EB-8C7FADA847DA", "Sam Carter", "sam@example.com", "owner" };
}

// A heading row and 20,000 staff rows mixing the time forms a real export holds.
Json largeImportPayload()
{
    static const char* clockIns[] = { "08:00", "8:15 am", "1/5/2024 07:45", "45413.3125", "", "2024-05-01T08:30:00Z" };
    static const char* plannedStarts[] = { "08:00", "0.3333333333", "7:30 am", "", "09:00" };
    Json rows = Json::array();
    rows.push_back({ "Name", "Supplier", "Clock in", "Clock out", "Shift", "Role", "Start", "End", "Phone", "Zone", "Notes", "Badge" });
    for (int index = 0; index < dataRowCount; ++index) {
        std::string clockIn = clockIns[index % 6];
        std::string clockOut = clockIn.empty() ? "" : (index % 2 ? "17:30" : "02:00");
        rows.push_back({
            "Staff Mémber " + std::to_string(index),
            "Supplier " + std::to_string(index % 40),
            clockIn,
            clockOut,
            "S" + std::to_string(index),
            index % 3 ? "Steward" : "Security",
            plannedStarts[index % 5],
            "18:00",
            "07700 900" + std::to_string(100 + index % 900),
            "Gate " + std::to_string(index % 12),
            index % 7 ? "" : "Bring ID",
            "B" + std::to_string(index),
        });
    }
    return Json {
        { "name", "Festival" },
        { "eventDate", "2024-05-01" },
        { "sheet", { { "name", "Roster" }, { "rows", std::move(rows) } } },
        { "mapping",
            { { "name", 0 }, { "supplier", 1 }, { "clockIn", 2 }, { "clockOut", 3 }, { "shiftId", 4 }, { "role", 5 }, { "plannedStart", 6 },
                { "plannedEnd", 7 } } },
    };
}

const Json& payload()
{
    static const Json shared = largeImportPayload();
    return shared;
}

void BM_AnalyseRosterImport(benchmark::State& state)
{
    test::TemporaryDirectory directory;
    TaveroStore store(directory.path(), identity());
    for (auto _ : state) {
        auto analysis = store.analyseRosterImport(payload());
        if (analysis.errorCount != 0)
            state.SkipWithError("the generated sheet has errors");
        benchmark::DoNotOptimize(analysis.people.data());
    }
    state.SetItemsProcessed(state.iterations() * dataRowCount);
}
BENCHMARK(BM_AnalyseRosterImport)->Unit(benchmark::kMillisecond);

// The page's preview answer: the analysis plus the state snapshot of an empty store.
void BM_PreviewImport(benchmark::State& state)
{
    test::TemporaryDirectory directory;
    TaveroStore store(directory.path(), identity());
    for (auto _ : state)
        benchmark::DoNotOptimize(store.handle("previewImport", payload()));
    state.SetItemsProcessed(state.iterations() * dataRowCount);
}
BENCHMARK(BM_PreviewImport)->Unit(benchmark::kMillisecond);

// Analysis, the new event and the first save of a store (no backup to write yet).
void BM_ImportRoster(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        auto directory = std::make_unique<test::TemporaryDirectory>();
        auto store = std::make_unique<TaveroStore>(directory->path(), identity());
        state.ResumeTiming();
        benchmark::DoNotOptimize(store->handle("importRoster", payload()));
        state.PauseTiming();
        store.reset();
        directory.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * dataRowCount);
}
BENCHMARK(BM_ImportRoster)->Unit(benchmark::kMillisecond);

}

BENCHMARK_MAIN();
