/*
 * Checks the GLib-backed executor on a fresh GMainContext for each test. Work posted from any
 * thread runs in post order, but only when the test iterates the context, and it runs on the
 * iterating thread. Timers fire unless cancelled. A completion released on a worker resumes its
 * task on the loop thread. Sleeps use the context's timers, and destroying the executor destroys
 * frames that are still suspended. Each test builds its executor inside the test body, so the
 * executor is gone before the fixture unrefs the context.
 */
#include "base/glib_executor.h"
#include "base/task.h"
#include "support/glib_loop.h"
#include "support/task_probe.h"

#include <gmock/gmock.h>
#include <thread>
#include <vector>

using namespace tavero;
using namespace std::chrono_literals;
using tavero::test::iterateUntil;
using tavero::test::FrameTracker;
using tavero::test::TaskProbe;

namespace {

class GlibExecutorTest : public ::testing::Test {
protected:
    GlibExecutorTest() : context(g_main_context_new()) { }
    // The context is released only here, after the test body has ended and its executor has been
    // destroyed; destroying the executor later than this would leave it holding a context that is
    // already gone.
    ~GlibExecutorTest() override { g_main_context_unref(context); }

    GMainContext* context;
};

// Reports the thread that the frame resumed on after the completion, so a test can compare it with
// the thread that iterated the context.
Task<std::thread::id> resumedThread(Completion<int> completion)
{
    co_await completion;
    co_return std::this_thread::get_id();
}

// The tracker's count lets the test see whether this frame, suspended forever on a completion
// nobody answers, was destroyed.
Task<void> trackedWait(int* destroyed, Completion<int> completion)
{
    FrameTracker tracker { destroyed };
    co_await completion;
}

}

TEST_F(GlibExecutorTest, RunsPostedWorkInOrderOnTheLoopThread)
{
    GlibExecutor executor(context);
    std::vector<int> order;
    std::vector<std::thread::id> threads;
    // Each call yields a callback that records its value and the thread it ran on, so both order
    // and thread can be checked after the loop runs.
    auto record = [&](int value) {
        return [&, value] {
            order.push_back(value);
            threads.push_back(std::this_thread::get_id());
        };
    };
    executor.post(record(1));
    // The worker is joined before post(4), so 2 and 3 are posted before 4, and 1 is posted before
    // the worker starts; the posting order is therefore fixed at 1, 2, 3, 4.
    std::thread worker([&] {
        executor.post(record(2));
        executor.post(record(3));
    });
    worker.join();
    executor.post(record(4));
    // Posting never runs work inline, even from the loop's own thread; nothing runs until the
    // context is iterated.
    EXPECT_TRUE(order.empty());

    ASSERT_TRUE(iterateUntil(context, [&] { return order.size() == 4; }));
    EXPECT_THAT(order, ::testing::ElementsAre(1, 2, 3, 4));
    EXPECT_THAT(threads, ::testing::Each(std::this_thread::get_id()));
}

TEST_F(GlibExecutorTest, TimersFireUnlessCancelled)
{
    GlibExecutor executor(context);
    std::vector<std::string> fired;
    // The 1ms timer is cancelled before the context is ever iterated, so it must not fire, even
    // though its deadline is the earliest.
    TimerId cancelled = executor.startTimer(1ms, [&] { fired.push_back("cancelled"); });
    executor.startTimer(20ms, [&] { fired.push_back("second"); });
    executor.startTimer(5ms, [&] { fired.push_back("first"); });
    executor.cancelTimer(cancelled);
    ASSERT_TRUE(iterateUntil(context, [&] { return fired.size() == 2; }));
    // Real time: on a busy machine both may fall due in one iteration, so only which fired is
    // checked here; firing order is the manual executor's to test.
    EXPECT_THAT(fired, ::testing::UnorderedElementsAre("first", "second"));
}

TEST_F(GlibExecutorTest, ResultFromAWorkerResumesTheTaskOnTheLoopThread)
{
    GlibExecutor executor(context);
    Completion<int> completion;
    TaskProbe<std::thread::id> probe(executor, resumedThread(completion));
    // Iterates until the task is detached and the context has nothing pending, meaning the task
    // has started and is suspended on the completion; only then does the worker answer, so the
    // answer arrives while the task is waiting rather than before it.
    ASSERT_TRUE(iterateUntil(context, [&] { return executor.detachedTaskCount() == 1 && g_main_context_pending(context) == FALSE; }));

    // The lambda captures the completion by value; the test relies on that copy releasing the same
    // wait the task is suspended on.
    std::thread worker([completion] { completion.succeed(1); });
    ASSERT_TRUE(iterateUntil(context, [&] { return probe.finished(); }));
    worker.join();
    EXPECT_EQ(probe.value(), std::this_thread::get_id());
}

TEST_F(GlibExecutorTest, SleepUsesTheContextTimers)
{
    GlibExecutor executor(context);
    auto sleeper = []() -> Task<int> {
        co_await sleepFor(5ms);
        co_return 1;
    };
    TaskProbe<int> probe(executor, sleeper());
    ASSERT_TRUE(iterateUntil(context, [&] { return probe.finished(); }));
    EXPECT_EQ(probe.value(), 1);
}

TEST_F(GlibExecutorTest, TeardownDestroysSuspendedFrames)
{
    int destroyed = 0;
    {
        GlibExecutor executor(context);
        Completion<int> neverAnswered;
        spawn(executor, trackedWait(&destroyed, neverAnswered));
        // Runs the context dry so the task is started and parked on the unanswered completion
        // before the executor goes out of scope.
        ASSERT_TRUE(iterateUntil(context, [&] { return g_main_context_pending(context) == FALSE; }));
        EXPECT_EQ(destroyed, 0);
    }
    // The count becomes one only when the executor's scope ends, and the fixture's context is
    // still alive at that point.
    EXPECT_EQ(destroyed, 1);
}
