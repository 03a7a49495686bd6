#pragma once

#include "base/executor.h"
#include "base/time.h"

#include <deque>
#include <map>
#include <mutex>

namespace tavero {

// A deterministic executor for tests: queued work runs only when the test says so, and timers
// follow a virtual clock that moves only when the test advances it. post() may be called from
// any thread; everything else belongs to the test's thread.
class ManualExecutor final : public Executor {
public:
    explicit ManualExecutor(TimePoint start = timePointFromUnixSeconds(1'700'000'000));
    ~ManualExecutor() override;

    void post(std::function<void()> work) override;
    TimerId startTimer(std::chrono::nanoseconds delay, std::function<void()> work) override;
    void cancelTimer(TimerId timer) override;

    // Runs queued work in order, including work queued meanwhile, until none is left; returns how
    // many items ran. The clock does not move.
    std::size_t runReady();
    // Runs the oldest queued item, if any.
    bool runOne();
    // Moves the clock forward by the duration, firing the timers that come due in the order of
    // their deadlines (equal deadlines in the order they were started) and running the queued
    // work after each.
    void advanceBy(std::chrono::nanoseconds duration);

    TimePoint now() const { return m_now; }
    // A clock reading this executor's virtual time, for code that takes an injected clock.
    Clock clock() const;
    std::size_t queuedCount() const;
    std::size_t timerCount() const { return m_timers.size(); }

private:
    struct TimerKey {
        TimePoint deadline;
        TimerId id;
        auto operator<=>(const TimerKey&) const = default;
    };

    mutable std::mutex m_mutex;
    std::deque<std::function<void()>> m_queue;
    std::map<TimerKey, std::function<void()>> m_timers;
    std::map<TimerId, TimePoint> m_timerDeadlines;
    TimerId m_nextTimer = 1;
    TimePoint m_now;
};

}
