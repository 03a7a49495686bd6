/*
 * Tests coroutine tasks on a manual executor that runs queued work and a virtual clock only when
 * the test asks. Tasks start through the queue, and each continuation is queued rather than run
 * inline. A Completion hands a result or failure from any thread back to its waiter on the queue,
 * and a stop token ends the wait once with TaskCancelled. A SharedTask runs its work once for all
 * awaiters and keeps the result. The executor runs posted work in order, fires timers by deadline
 * and destroys suspended frames when it is destroyed.
 */
#include "base/manual_executor.h"
#include "base/task.h"
#include "support/task_probe.h"

#include <gmock/gmock.h>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace tavero;
using namespace std::chrono_literals;
using tavero::test::FrameTracker;
using tavero::test::TaskProbe;
using ::testing::ElementsAre;

namespace {

using Log = std::shared_ptr<std::vector<std::string>>;

// The log is shared through a pointer so each coroutine frame holds it and appends to the same
// vector.
Log makeLog()
{
    return std::make_shared<std::vector<std::string>>();
}

Task<int> answer(int value)
{
    co_return value;
}

Task<int> failing(std::string message)
{
    // The co_return below makes this function a coroutine, so the throw is stored in the task and
    // rethrown to whoever awaits it rather than escaping the call.
    throw std::runtime_error(message);
    co_return 0;
}

Task<int> sumOfAnswers()
{
    int first = co_await answer(20);
    int second = co_await answer(22);
    co_return first + second;
}

Task<std::string> recovering()
{
    std::string caught;
    try {
        // The inner failure surfaces at this co_await, where an ordinary catch handles it.
        co_await failing("inner failure");
    } catch (const std::runtime_error& error) {
        caught = error.what();
    }
    co_return "recovered from " + caught;
}

Task<int> waitFor(Completion<int> completion)
{
    int value = co_await completion;
    co_return value;
}

Task<void> logged(Log log, std::string name, Completion<int> completion)
{
    log->push_back(name + " waits");
    int value = co_await completion;
    log->push_back(name + " got " + std::to_string(value));
}

Task<void> trackedWait(int* destroyed, Completion<int> completion)
{
    FrameTracker tracker { destroyed };
    co_await completion;
}

Task<void> trackedSleep(int* destroyed)
{
    FrameTracker tracker { destroyed };
    co_await sleepFor(1h);
}

// The tracker shows whether this frame, waiting on a shared task, was destroyed.
Task<int> trackedShared(int* destroyed, SharedTask<int> shared)
{
    FrameTracker tracker { destroyed };
    int value = co_await shared;
    co_return value;
}

}

TEST(Task, ValuesAndExceptionsPassThroughAwaits)
{
    ManualExecutor executor;
    TaskProbe<int> sum(executor, sumOfAnswers());
    TaskProbe<std::string> recovered(executor, recovering());
    TaskProbe<int> failed(executor, failing("outer failure"));
    executor.runReady();

    EXPECT_EQ(sum.value(), 42);
    EXPECT_EQ(recovered.value(), "recovered from inner failure");
    ASSERT_TRUE(failed.finished());
    EXPECT_STREQ(failed.errorAs<std::runtime_error>()->what(), "outer failure");
}

TEST(Task, StartsOnTheExecutorAndQueuesEachContinuation)
{
    ManualExecutor executor;
    TaskProbe<int> probe(executor, sumOfAnswers());
    // Spawning only queues the start.
    EXPECT_FALSE(probe.finished());
    // Spawning only queues the start, so the single queued item is that start.
    EXPECT_EQ(executor.queuedCount(), 1u);
    // Starting runs the first child to its end; the parent waits for its own turn.
    ASSERT_TRUE(executor.runOne());
    EXPECT_FALSE(probe.finished());
    // Running the start ran answer(20) to its end, and the parent's resumption was queued rather
    // than run inline, so one item is queued again.
    EXPECT_EQ(executor.queuedCount(), 1u);
    executor.runReady();
    EXPECT_EQ(probe.value(), 42);
}

TEST(Completion, ResultReleasedByTheTestResumesOnlyOnTheQueue)
{
    ManualExecutor executor;
    auto log = makeLog();
    Completion<int> first, second;
    spawn(executor, logged(log, "a", first));
    spawn(executor, logged(log, "b", second));
    executor.runReady();
    EXPECT_THAT(*log, ElementsAre("a waits", "b waits"));

    // Released in the other order; neither resumes inside succeed().
    EXPECT_TRUE(second.succeed(2));
    EXPECT_TRUE(first.succeed(1));
    EXPECT_EQ(log->size(), 2u);
    executor.runReady();
    // The waiters resume in release order, so b runs before a, and neither resumed during
    // succeed().
    EXPECT_THAT(*log, ElementsAre("a waits", "b waits", "b got 2", "a got 1"));

    // Once a result is set, both succeed and fail return false and change nothing.
    EXPECT_FALSE(first.succeed(3));
    EXPECT_FALSE(first.fail(std::make_exception_ptr(std::runtime_error("late"))));
}

TEST(Completion, ResultFromAnotherThreadIsPostedBack)
{
    ManualExecutor executor;
    Completion<int> completion;
    TaskProbe<int> probe(executor, waitFor(completion));
    executor.runReady();

    std::thread worker([completion] { completion.succeed(5); });
    worker.join();
    // The worker's result is posted to the executor, so the task stays unfinished until the queue
    // runs.
    EXPECT_FALSE(probe.finished());
    executor.runReady();
    EXPECT_EQ(probe.value(), 5);
}

TEST(Completion, ResultDeliveredBeforeTheWaitIsStillQueued)
{
    ManualExecutor executor;
    Completion<int> completion;
    completion.succeed(9);
    TaskProbe<int> probe(executor, waitFor(completion));
    ASSERT_TRUE(executor.runOne());
    // Even a result already present resumes through the queue: the first run only starts the task.
    EXPECT_FALSE(probe.finished());
    executor.runReady();
    EXPECT_EQ(probe.value(), 9);
}

TEST(Completion, FailureReachesTheWaiter)
{
    ManualExecutor executor;
    Completion<int> completion;
    TaskProbe<int> probe(executor, waitFor(completion));
    executor.runReady();
    completion.fail(std::make_exception_ptr(std::runtime_error("refused")));
    executor.runReady();
    EXPECT_STREQ(probe.errorAs<std::runtime_error>()->what(), "refused");
}

TEST(Completion, StopRequestEndsTheWaitAndCallsTheCancelHandler)
{
    ManualExecutor executor;
    std::stop_source stop;
    Completion<int> completion;
    int cancelCalls = 0;
    completion.onCancel([&] { ++cancelCalls; });
    TaskProbe<int> probe(executor, waitFor(completion), stop.get_token());
    executor.runReady();

    stop.request_stop();
    // The cancel handler runs at once inside request_stop, but the waiter finishes with
    // TaskCancelled only when the queue runs.
    EXPECT_EQ(cancelCalls, 1);
    EXPECT_FALSE(probe.finished());
    executor.runReady();
    EXPECT_TRUE(probe.errorAs<TaskCancelled>());
    // The producer's late answer is ignored.
    EXPECT_FALSE(completion.succeed(1));
    EXPECT_EQ(cancelCalls, 1);
}

TEST(Completion, StopRequestedBeforeTheWaitCancelsAtOnce)
{
    ManualExecutor executor;
    std::stop_source stop;
    stop.request_stop();
    Completion<int> completion;
    TaskProbe<int> probe(executor, waitFor(completion), stop.get_token());
    executor.runReady();
    EXPECT_TRUE(probe.errorAs<TaskCancelled>());
}

TEST(Completion, CancelHandlerIsNotCalledAfterTheResult)
{
    ManualExecutor executor;
    std::stop_source stop;
    Completion<int> completion;
    int cancelCalls = 0;
    completion.onCancel([&] { ++cancelCalls; });
    TaskProbe<int> probe(executor, waitFor(completion), stop.get_token());
    executor.runReady();
    completion.succeed(4);
    stop.request_stop();
    executor.runReady();
    // The result wins: a stop requested after succeed neither calls the handler nor cancels the
    // task.
    EXPECT_EQ(cancelCalls, 0);
    EXPECT_EQ(probe.value(), 4);
}

namespace {

Task<int> countedWork(int* runs, Completion<int> completion)
{
    ++*runs;
    int value = co_await completion;
    co_return value;
}

Task<int> awaitShared(SharedTask<int> shared)
{
    int value = co_await shared;
    co_return value;
}

Task<int> sleepingWork(std::chrono::nanoseconds delay, int value)
{
    co_await sleepFor(delay);
    co_return value;
}

}

TEST(SharedTask, SeveralAwaitersShareOneRun)
{
    ManualExecutor executor;
    int runs = 0;
    Completion<int> completion;
    SharedTask<int> shared(countedWork(&runs, completion));
    TaskProbe<int> first(executor, awaitShared(shared));
    TaskProbe<int> second(executor, awaitShared(shared));
    TaskProbe<int> third(executor, awaitShared(shared));
    executor.runReady();
    // Three awaiters started the shared work once, counted by runs.
    EXPECT_EQ(runs, 1);
    EXPECT_FALSE(first.finished() || second.finished() || third.finished());

    completion.succeed(11);
    executor.runReady();
    EXPECT_EQ(first.value(), 11);
    EXPECT_EQ(second.value(), 11);
    EXPECT_EQ(third.value(), 11);
    EXPECT_TRUE(shared.finished());

    // A later awaiter gets the kept result without running the work again.
    TaskProbe<int> late(executor, awaitShared(shared));
    executor.runReady();
    EXPECT_EQ(late.value(), 11);
    EXPECT_EQ(runs, 1);
}

TEST(SharedTask, ExceptionReachesEveryAwaiter)
{
    ManualExecutor executor;
    SharedTask<int> shared(failing("shared failure"));
    TaskProbe<int> first(executor, awaitShared(shared));
    TaskProbe<int> second(executor, awaitShared(shared));
    executor.runReady();
    EXPECT_STREQ(first.errorAs<std::runtime_error>()->what(), "shared failure");
    EXPECT_STREQ(second.errorAs<std::runtime_error>()->what(), "shared failure");
}

TEST(SharedTask, CancelStopsTheWorkForEveryAwaiter)
{
    ManualExecutor executor;
    SharedTask<int> shared(sleepingWork(10s, 1));
    TaskProbe<int> first(executor, awaitShared(shared));
    TaskProbe<int> second(executor, awaitShared(shared));
    executor.runReady();
    // Both awaiters wait on the single sleep, so only one timer exists.
    EXPECT_EQ(executor.timerCount(), 1u);

    shared.cancel();
    executor.runReady();
    EXPECT_TRUE(first.errorAs<TaskCancelled>());
    EXPECT_TRUE(second.errorAs<TaskCancelled>());
    // Cancelling stops the shared sleep, removes its timer and ends every awaiter with
    // TaskCancelled.
    EXPECT_EQ(executor.timerCount(), 0u);
}

TEST(SharedTask, WorkIsNotStoppedWithTheTaskThatStartedIt)
{
    ManualExecutor executor;
    std::stop_source starterStop;
    SharedTask<int> shared(sleepingWork(1s, 3));
    TaskProbe<int> starter(executor, awaitShared(shared), starterStop.get_token());
    TaskProbe<int> other(executor, awaitShared(shared));
    executor.runReady();
    starterStop.request_stop();
    executor.advanceBy(1s);
    // Stopping the task that first awaited the shared work leaves the work running for the others.
    EXPECT_EQ(other.value(), 3);
}

TEST(Executor, PostedWorkRunsInOrderAfterWhatWasQueued)
{
    ManualExecutor executor;
    std::vector<int> order;
    executor.post([&] {
        order.push_back(1);
        executor.post([&] { order.push_back(4); });
    });
    executor.post([&] { order.push_back(2); });
    executor.post([&] { order.push_back(3); });
    EXPECT_TRUE(order.empty());
    // The callback posted from inside the first one runs after the three already queued; runReady
    // also runs work posted while it runs, and it returns 4.
    EXPECT_EQ(executor.runReady(), 4u);
    EXPECT_THAT(order, ElementsAre(1, 2, 3, 4));
}

TEST(Executor, TimersFireOnTheVirtualClockInDeadlineOrder)
{
    ManualExecutor executor;
    TimePoint start = executor.now();
    std::vector<std::pair<std::string, TimePoint>> fired;
    auto record = [&](std::string name) { return [&, name] { fired.emplace_back(name, executor.now()); }; };
    executor.startTimer(300ms, record("late"));
    executor.startTimer(100ms, record("first"));
    executor.startTimer(100ms, record("second"));
    TimerId cancelled = executor.startTimer(200ms, record("cancelled"));
    executor.cancelTimer(cancelled);

    executor.advanceBy(99ms);
    EXPECT_TRUE(fired.empty());
    executor.advanceBy(150ms);
    // After 249ms only the two 100ms timers have fired, in the order they were started, each
    // seeing the clock at its own deadline and not at the end of the advance.
    ASSERT_EQ(fired.size(), 2u);
    EXPECT_EQ(fired[0], std::make_pair(std::string("first"), start + 100ms));
    EXPECT_EQ(fired[1], std::make_pair(std::string("second"), start + 100ms));
    EXPECT_EQ(executor.now(), start + 249ms);
    executor.advanceBy(1h);
    ASSERT_EQ(fired.size(), 3u);
    // The cancelled 200ms timer never fires; advancing an hour fires only the 300ms one, at its
    // deadline.
    EXPECT_EQ(fired[2], std::make_pair(std::string("late"), start + 300ms));
}

TEST(Executor, SleepEndsWhenTheVirtualClockReachesItsDeadline)
{
    ManualExecutor executor;
    TaskProbe<int> probe(executor, sleepingWork(400ms, 8));
    executor.runReady();
    executor.advanceBy(399ms);
    EXPECT_FALSE(probe.finished());
    // The sleep ends only when the clock reaches 400ms exactly; 399ms is not enough.
    executor.advanceBy(1ms);
    EXPECT_EQ(probe.value(), 8);
}

TEST(Executor, TeardownDestroysSuspendedFrames)
{
    int destroyed = 0;
    Completion<int> neverAnswered;
    {
        ManualExecutor executor;
        SharedTask<int> shared(sleepingWork(1h, 1));
        spawn(executor, trackedWait(&destroyed, neverAnswered));
        spawn(executor, trackedSleep(&destroyed));
        TaskProbe<int> sharedWaiter(executor, trackedShared(&destroyed, shared));
        // One more that never even started.
        spawn(executor, trackedSleep(&destroyed));
        executor.runOne();
        executor.runOne();
        executor.runOne();
        // Four detached tasks: the three spawns and the probe's task. The three runOne calls
        // started the first three, and the last spawn never ran.
        EXPECT_EQ(executor.detachedTaskCount(), 4u);
        EXPECT_EQ(destroyed, 0);
    }
    // Three frames are destroyed; the never-started sleep counts nothing because its tracker was
    // never constructed.
    EXPECT_EQ(destroyed, 3);
    // The frame that waited on it is gone, so a late answer goes nowhere.
    EXPECT_TRUE(neverAnswered.succeed(1));
}

TEST(Executor, FinishedDetachedTasksFreeThemselves)
{
    ManualExecutor executor;
    TaskProbe<int> probe(executor, sumOfAnswers());
    EXPECT_EQ(executor.detachedTaskCount(), 1u);
    executor.runReady();
    // The probe's task leaves the detached count as soon as it completes, so no executor teardown
    // is needed to free it.
    EXPECT_EQ(executor.detachedTaskCount(), 0u);
}
