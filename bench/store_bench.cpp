// The store rewrites its whole data file on every change. These measure opening, the state
// snapshot, one save and one attendance change on a large event, beside bare atomic writes of the
// same bytes, so the store's own overhead can be read off one run.

#include "base/files.h"
#include "store/store.h"
#include "support/environment.h"

#include <benchmark/benchmark.h>

using namespace tavero;

namespace {

constexpr int staffCount = 20000;
constexpr int auditCount = 20000;

TaveroRemoteIdentity identity()
{
    return { "0f8fad5b-d9cb-469f-a165-70867728950e", "Harbour Events", "16FD2706-8BAF-433B-82EB-8C7FADA847DA", "Sam Carter", "sam@example.com", "owner" };
}

// A company folder whose data file holds one event of 20,000 staff and 20,000 audit entries.
class LargeStoreFolder {
public:
    LargeStoreFolder()
    {
        StoreData data;
        data.company = LocalCompany { identity().companyID, identity().companyName };
        Event event { "E1", "Festival", "2024-05-01T08:00:00Z", {}, false, "2024-05-01", {}, {}, {} };
        for (int index = 0; index < staffCount; ++index) {
            Person person { "P" + std::to_string(index), "Staff Member " + std::to_string(index), "Supplier " + std::to_string(index % 40), {}, {},
                { { "radio", false } }, "S" + std::to_string(index), "Steward", "08:00", "18:00", {} };
            event.people.push_back(std::move(person));
        }
        data.events.push_back(std::move(event));
        data.currentEventId = "E1";
        for (int index = 0; index < auditCount; ++index)
            data.audit.push_back(AuditEntry { "A" + std::to_string(index), "2024-05-01T09:00:00Z", "clockIn", "E1", "P" + std::to_string(index % staffCount), {}, "Sam Carter", identity().userID, {}, {} });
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
    for (auto _ : state) {
        TaveroStore store(folder().path(), identity());
        benchmark::DoNotOptimize(store.data().events.size());
    }
    reportFileSize(state);
}
BENCHMARK(OpenStore)->Unit(benchmark::kMillisecond);

void Bootstrap(benchmark::State& state)
{
    TaveroStore store(folder().path(), identity());
    for (auto _ : state)
        benchmark::DoNotOptimize(store.handle("bootstrap", Json::object()));
    reportFileSize(state);
}
BENCHMARK(Bootstrap)->Unit(benchmark::kMillisecond);

void Save(benchmark::State& state)
{
    TaveroStore store(folder().path(), identity());
    for (auto _ : state)
        store.persist();
    reportFileSize(state);
}
BENCHMARK(Save)->Unit(benchmark::kMillisecond);

// One sign-in per iteration, each on a member not yet signed in: snapshot, change, audit, save
// and the state answered to the page.
void SetAttendance(benchmark::State& state)
{
    auto store = std::make_unique<TaveroStore>(folder().path(), identity());
    int next = 0;
    for (auto _ : state) {
        if (next == staffCount) {
            state.PauseTiming();
            atomicWrite(folder().dataFile(), folder().bytes(), 0600);
            store = std::make_unique<TaveroStore>(folder().path(), identity());
            next = 0;
            state.ResumeTiming();
        }
        benchmark::DoNotOptimize(store->handle("setAttendance", Json { { "personId", "P" + std::to_string(next++) }, { "kind", "in" } }));
    }
    atomicWrite(folder().dataFile(), folder().bytes(), 0600);
    reportFileSize(state);
}
BENCHMARK(SetAttendance)->Unit(benchmark::kMillisecond);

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
BENCHMARK(BareAtomicWrites)->Unit(benchmark::kMillisecond);

}

BENCHMARK_MAIN();
