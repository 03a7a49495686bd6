/*
 * Implements the test executor. post() appends to a mutex-guarded queue, which runOne and runReady
 * drain in order without moving the clock. Timers live in two maps kept in step: one ordered by
 * deadline and then id gives the firing order, and one from id to deadline lets cancelTimer
 * rebuild the ordered key. advanceBy fires due timers one at a time and drains the queue after
 * each.
 */
#include "base/manual_executor.h"

namespace tavero {

ManualExecutor::ManualExecutor(TimePoint start) : m_now(start) { }

ManualExecutor::~ManualExecutor()
{
    {
        std::lock_guard lock(m_mutex);
        m_queue.clear();
    }
    m_timers.clear();
    m_timerDeadlines.clear();
    destroyDetachedTasks();
    // Destroying frames may have released work that was never meant to run.
    std::lock_guard lock(m_mutex);
    m_queue.clear();
}

void ManualExecutor::post(std::function<void()> work)
{
    std::lock_guard lock(m_mutex);
    m_queue.push_back(std::move(work));
}

TimerId ManualExecutor::startTimer(std::chrono::nanoseconds delay, std::function<void()> work)
{
    TimerId id = m_nextTimer++;
    // A negative delay counts as zero, so the timer is due at the current time and fires on the
    // next advanceBy, even advanceBy(0).
    TimePoint deadline = m_now + std::chrono::duration_cast<TimePoint::duration>(std::max(delay, std::chrono::nanoseconds::zero()));
    m_timers.emplace(TimerKey { deadline, id }, std::move(work));
    m_timerDeadlines.emplace(id, deadline);
    return id;
}

void ManualExecutor::cancelTimer(TimerId timer)
{
    auto found = m_timerDeadlines.find(timer);
    if (found == m_timerDeadlines.end())
        return;
    m_timers.erase(TimerKey { found->second, timer });
    m_timerDeadlines.erase(found);
}

bool ManualExecutor::runOne()
{
    std::function<void()> work;
    {
        std::lock_guard lock(m_mutex);
        if (m_queue.empty())
            return false;
        // The work runs after the lock is released, so it may post more work without deadlocking.
        work = std::move(m_queue.front());
        m_queue.pop_front();
    }
    work();
    return true;
}

std::size_t ManualExecutor::runReady()
{
    std::size_t count = 0;
    while (runOne())
        ++count;
    return count;
}

void ManualExecutor::advanceBy(std::chrono::nanoseconds duration)
{
    TimePoint target = m_now + std::chrono::duration_cast<TimePoint::duration>(duration);
    runReady();
    while (!m_timers.empty() && m_timers.begin()->first.deadline <= target) {
        auto next = m_timers.begin();
        // The clock jumps to each deadline before its work runs. Example: at time 0 with timers
        // due at 5 and 3, advanceBy(10) runs the 3 timer with now() reading 3, then the 5 timer at
        // 5, then sets now to 10.
        m_now = std::max(m_now, next->first.deadline);
        auto work = std::move(next->second);
        // Removed from both maps before the work runs, so a cancelTimer on this id from inside the
        // work finds nothing.
        m_timerDeadlines.erase(next->first.id);
        m_timers.erase(next);
        work();
        runReady();
    }
    m_now = std::max(m_now, target);
    runReady();
}

Clock ManualExecutor::clock() const
{
    return [this] { return m_now; };
}

std::size_t ManualExecutor::queuedCount() const
{
    std::lock_guard lock(m_mutex);
    return m_queue.size();
}

}
