#pragma once

#include <chrono>
#include <coroutine>
#include <cstdint>
#include <functional>
#include <vector>

namespace tavero {

using TimerId = std::uint64_t;

// A single-threaded queue of work. Everything that runs on one executor interleaves only where
// a coroutine suspends, so the code it runs needs no locks.
//
// An executor must outlive everything that posts to it or waits on it: worker threads, tasks and
// the objects that hold them.
class Executor {
public:
    Executor() = default;
    Executor(const Executor&) = delete;
    Executor& operator=(const Executor&) = delete;
    virtual ~Executor();

    // Queues work to run later on the executor's thread, after the work already queued; never
    // runs it in place. Safe to call from any thread.
    virtual void post(std::function<void()> work) = 0;

    // Runs work once, on the executor's thread, when the delay has passed. Timers are started and
    // cancelled only on the executor's thread.
    virtual TimerId startTimer(std::chrono::nanoseconds delay, std::function<void()> work) = 0;
    // Does nothing when the timer has already fired or was cancelled.
    virtual void cancelTimer(TimerId timer) = 0;

    // Detached tasks (see spawn) are owned by the executor until they finish, so that one still
    // suspended when the executor goes away is destroyed instead of leaked.
    void adoptDetachedTask(std::coroutine_handle<> frame);
    void releaseDetachedTask(std::coroutine_handle<> frame);
    std::size_t detachedTaskCount() const { return m_detachedTasks.size(); }

protected:
    // Derived destructors call this after dropping their queued work and timers, so that no
    // queued resumption can reach a destroyed frame.
    void destroyDetachedTasks();

private:
    std::vector<std::coroutine_handle<>> m_detachedTasks;
};

}
