// One local action, a sign-in on a 20,000-staff event, through the account workspace (which
// answers with its whole state) beside the same action on the bare store, so the workspace's own
// cost per page action can be read off one run. Run with --benchmark_repetitions and read the
// "_min" rows.

#include "base/files.h"
#include "base/manual_executor.h"
#include "large_event.h"
#include "store/store.h"
#include "support/environment.h"
#include "support/task_probe.h"
#include "workspace/workspace_fixture.h"

#include <benchmark/benchmark.h>
#include <stdexcept>

using namespace tavero;
using bench::largeEventData;
using bench::ownerIdentity;
using bench::minimum;
using bench::signIn;
using bench::staffCount;

namespace {


// A data directory whose company folder holds the large event, written once.
class LargeDataDirectory {
public:
    LargeDataDirectory()
        : m_bytes(encodeStoreDataFile(largeEventData()))
    {
        restore();
    }

    std::filesystem::path dataDirectory() const { return m_folder.path() / "Data"; }
    std::filesystem::path companyFolder() const { return dataDirectory() / "Companies" / ownerIdentity().companyID; }

    // Puts the data file back as written, with nobody signed in.
    void restore() const
    {
        createDirectories(companyFolder(), 0700);
        atomicWrite(companyFolder() / "Tavero-data.json", m_bytes, 0600);
    }

private:
    test::TemporaryDirectory m_folder;
    std::string m_bytes;
};

LargeDataDirectory& directory()
{
    static LargeDataDirectory shared;
    return shared;
}

// The workspace as a verified sign-in leaves it, with a fake accounts service that is never asked.
struct SignedInWorkspace {
    SignedInWorkspace()
        : workspace(std::make_shared<test::FakeAccountsService>(), directory().dataDirectory(), systemClock())
    {
        OnlineWorkspaceTesting::openStore(workspace, ownerIdentity(), test::confirmedUser(), test::accountJson(), systemClock());
    }

    JsonTextObject handle(const std::string& action, Json payload)
    {
        test::TaskProbe<JsonTextObject> probe(executor, workspace.handle(action, std::move(payload)));
        executor.runReady();
        if (!probe.succeeded())
            throw std::runtime_error("The workspace did not answer " + action + ".");
        return probe.value();
    }

    ManualExecutor executor;
    OnlineWorkspace workspace;
};

// Steady sign-ins, each on a member not yet signed in; the first change after opening is made
// before the timing, and the event is put back when every member has been signed in.
template<typename Subject>
void steadySignIns(benchmark::State& state)
{
    directory().restore();
    auto subject = std::make_unique<Subject>();
    subject->handle("setAttendance", signIn(0));
    int next = 1;
    for (auto _ : state) {
        if (next == staffCount) {
            state.PauseTiming();
            subject.reset();
            directory().restore();
            subject = std::make_unique<Subject>();
            subject->handle("setAttendance", signIn(0));
            next = 1;
            state.ResumeTiming();
        }
        benchmark::DoNotOptimize(subject->handle("setAttendance", signIn(next++)));
    }
    subject.reset();
    directory().restore();
}

struct BareStore {
    BareStore()
        : store(directory().companyFolder(), ownerIdentity())
    {
    }

    JsonTextObject handle(const std::string& action, const Json& payload) { return store.handle(action, payload); }

    TaveroStore store;
};

void SetAttendanceThroughWorkspace(benchmark::State& state)
{
    steadySignIns<SignedInWorkspace>(state);
}
BENCHMARK(SetAttendanceThroughWorkspace)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", minimum);

void SetAttendanceOnBareStore(benchmark::State& state)
{
    steadySignIns<BareStore>(state);
}
BENCHMARK(SetAttendanceOnBareStore)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", minimum);

}

BENCHMARK_MAIN();
