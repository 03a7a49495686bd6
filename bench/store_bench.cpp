// The store rewrites its whole data file on every change. These measure opening, the state
// snapshot, one save and one attendance change on a large event (the first after opening apart
// from a steady one), beside their floors: a bare parse of the file, a bare dump of the state and
// bare atomic writes of the same bytes, so the store's own overhead can be read off one run.
// The machine may be shared: run with --benchmark_repetitions and read the "_min" rows. On a
// virtual machine some cores can be much slower than others for a while, so pin the run to one
// core (taskset -c 2 ...) or rows measured on different cores cannot be compared.

#include "base/files.h"
#include "base/json.h"
#include "large_event.h"
#include "store/store.h"
#include "support/environment.h"

#include <benchmark/benchmark.h>

using namespace tavero;
using bench::largeEventData;
using bench::ownerIdentity;
using bench::minimum;
using bench::signIn;
using bench::staffCount;

namespace {


// A company folder whose data file holds one event of 20,000 staff and 20,000 audit entries.
class LargeStoreFolder {
public:
    LargeStoreFolder()
    {
        StoreData data = largeEventData();
        m_bytes = encodeStoreDataFile(data);
        atomicWrite(dataFile(), m_bytes, 0600);
    }

    std::filesystem::path path() const { return m_directory.path(); }
    std::filesystem::path dataFile() const { return m_directory.path() / "Tavero-data.json"; }
    const std::string& bytes() const { return m_bytes; }

private:
    test::TemporaryDirectory m_directory;
    std::string m_bytes;
};

LargeStoreFolder& folder()
{
    static LargeStoreFolder shared;
    return shared;
}

void reportFileSize(benchmark::State& state)
{
    state.counters["data_file_bytes"] = static_cast<double>(std::filesystem::file_size(folder().dataFile()));
}

void OpenStore(benchmark::State& state)
{
    folder(); // the file is made once, outside the timing
    for (auto _ : state) {
        TaveroStore store(folder().path(), ownerIdentity());
        benchmark::DoNotOptimize(store.data().events.size());
    }
    reportFileSize(state);
}
BENCHMARK(OpenStore)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", minimum);

void Bootstrap(benchmark::State& state)
{
    TaveroStore store(folder().path(), ownerIdentity());
    for (auto _ : state)
        benchmark::DoNotOptimize(store.handle("bootstrap", Json::object()));
    reportFileSize(state);
}
BENCHMARK(Bootstrap)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", minimum);

void Save(benchmark::State& state)
{
    TaveroStore store(folder().path(), ownerIdentity());
    for (auto _ : state)
        store.persist();
    reportFileSize(state);
}
BENCHMARK(Save)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", minimum);

// The floor of opening: the data file's bytes parsed, nothing else.
void BareParse(benchmark::State& state)
{
    const std::string& bytes = folder().bytes();
    for (auto _ : state)
        benchmark::DoNotOptimize(parseJson(bytes));
    reportFileSize(state);
}
BENCHMARK(BareParse)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", minimum);

// The state snapshot alone, and its floor: the same snapshot, held as a tree, dumped as text.
void Snapshot(benchmark::State& state)
{
    TaveroStore store(folder().path(), ownerIdentity());
    for (auto _ : state)
        benchmark::DoNotOptimize(store.state());
}
BENCHMARK(Snapshot)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", minimum);

void BareDumpOfState(benchmark::State& state)
{
    TaveroStore store(folder().path(), ownerIdentity());
    Json snapshot = store.state().json();
    for (auto _ : state)
        benchmark::DoNotOptimize(snapshot.dump());
}
BENCHMARK(BareDumpOfState)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", minimum);

// The first change after opening, on a freshly written file each time.
void FirstSetAttendance(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        atomicWrite(folder().dataFile(), folder().bytes(), 0600);
        std::filesystem::remove(folder().path() / "Tavero-data.json.bak");
        auto store = std::make_unique<TaveroStore>(folder().path(), ownerIdentity());
        state.ResumeTiming();
        benchmark::DoNotOptimize(store->handle("setAttendance", signIn(0)));
        state.PauseTiming();
        store.reset();
        state.ResumeTiming();
    }
    atomicWrite(folder().dataFile(), folder().bytes(), 0600);
    reportFileSize(state);
}
BENCHMARK(FirstSetAttendance)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", minimum);

// Steady sign-ins, each on a member not yet signed in: snapshot, change, audit, save and the
// state answered to the page. The first change after opening is made before the timing.
void SteadySetAttendance(benchmark::State& state)
{
    auto store = std::make_unique<TaveroStore>(folder().path(), ownerIdentity());
    store->handle("setAttendance", signIn(0));
    int next = 1;
    for (auto _ : state) {
        if (next == staffCount) {
            state.PauseTiming();
            atomicWrite(folder().dataFile(), folder().bytes(), 0600);
            store = std::make_unique<TaveroStore>(folder().path(), ownerIdentity());
            store->handle("setAttendance", signIn(0));
            next = 1;
            state.ResumeTiming();
        }
        benchmark::DoNotOptimize(store->handle("setAttendance", signIn(next++)));
    }
    atomicWrite(folder().dataFile(), folder().bytes(), 0600);
    reportFileSize(state);
}
BENCHMARK(SteadySetAttendance)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", minimum);

// The floor under every change: the backup and the data file written atomically, nothing else.
void BareAtomicWrites(benchmark::State& state)
{
    test::TemporaryDirectory directory;
    for (auto _ : state) {
        atomicWrite(directory / "Tavero-data.json.bak", folder().bytes(), 0600);
        atomicWrite(directory / "Tavero-data.json", folder().bytes(), 0600);
    }
    reportFileSize(state);
}
BENCHMARK(BareAtomicWrites)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", minimum);

}

BENCHMARK_MAIN();
