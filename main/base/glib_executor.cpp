/*
 * Runs an Executor on a GLib main context. Posted work goes into a mutex-guarded queue that one
 * custom source drains. That source is woken by setting its ready time to 0 and put back to sleep
 * with -1. Each timer is a GLib timeout source, and the map keyed by its id holds the work; the
 * entry leaves the map just before the work runs, or when the timer is cancelled.
 */
#include "base/glib_executor.h"

#include <glib.h>

namespace tavero {

namespace {

// A source that is dispatched whenever its ready time is set to now; setting it is safe from any
// thread and wakes the context.
GSourceFuncs queueSourceFunctions = {
    nullptr,
    nullptr,
    [](GSource*, GSourceFunc callback, gpointer data) -> gboolean { return callback(data); },
    nullptr,
    nullptr,
    nullptr,
};

}

GlibExecutor::GlibExecutor(GMainContext* context)
    : m_context(g_main_context_ref(context ? context : g_main_context_default()))
{
    // The source's callback data is this executor, which is why the destructor destroys the source
    // before anything else.
    m_queueSource = g_source_new(&queueSourceFunctions, sizeof(GSource));
    g_source_set_callback(m_queueSource, reinterpret_cast<GSourceFunc>(&GlibExecutor::runQueued), this, nullptr);
    g_source_attach(m_queueSource, m_context);
}

GlibExecutor::~GlibExecutor()
{
    // Sources go first, so nothing more is dispatched into this object while it is torn down.
    g_source_destroy(m_queueSource);
    g_source_unref(m_queueSource);
    for (auto& [id, timer] : m_timers) {
        g_source_destroy(timer.first);
        g_source_unref(timer.first);
    }
    m_timers.clear();
    {
        std::lock_guard lock(m_mutex);
        m_queue.clear();
    }
    destroyDetachedTasks();
    {
        // The queue is cleared again in case destroying the detached frames queued more work.
        std::lock_guard lock(m_mutex);
        m_queue.clear();
    }
    g_main_context_unref(m_context);
}

void GlibExecutor::post(std::function<void()> work)
{
    std::lock_guard lock(m_mutex);
    m_queue.push_back(std::move(work));
    // A ready time of 0 is already past, so the context dispatches the source on its next
    // iteration; setting it also wakes the context, which lets other threads post.
    g_source_set_ready_time(m_queueSource, 0);
}

int GlibExecutor::runQueued(void* data)
{
    auto* executor = static_cast<GlibExecutor*>(data);
    std::size_t count;
    {
        std::lock_guard lock(executor->m_mutex);
        count = executor->m_queue.size();
        // The source sleeps before the work runs, so a post made meanwhile sets it ready again and
        // is not lost.
        g_source_set_ready_time(executor->m_queueSource, -1);
    }
    // Only what was queued before this turn, so that other sources (timers, I/O) are not starved
    // by work that keeps queueing more work.
    for (std::size_t index = 0; index < count; ++index) {
        std::function<void()> work;
        {
            std::lock_guard lock(executor->m_mutex);
            if (executor->m_queue.empty())
                break;
            work = std::move(executor->m_queue.front());
            executor->m_queue.pop_front();
        }
        // Work runs outside the lock, so it can post more work without deadlocking.
        work();
    }
    std::lock_guard lock(executor->m_mutex);
    // Work queued during this turn re-arms the source for the next iteration.
    if (!executor->m_queue.empty())
        g_source_set_ready_time(executor->m_queueSource, 0);
    return G_SOURCE_CONTINUE;
}

TimerId GlibExecutor::startTimer(std::chrono::nanoseconds delay, std::function<void()> work)
{
    // Negative delays become zero and partial milliseconds round up, so a timer never fires early:
    // 1.2 ms waits 2 ms. Very long delays are clamped to G_MAXUINT milliseconds.
    auto milliseconds = std::chrono::ceil<std::chrono::milliseconds>(std::max(delay, std::chrono::nanoseconds::zero())).count();
    TimerId id = m_nextTimer++;
    GSource* source = g_timeout_source_new(static_cast<guint>(std::min<long long>(milliseconds, G_MAXUINT)));
    // The callback gets a heap Timer holding only the id; GLib deletes it through the destroy
    // notify when the source goes, and the work stays in the map.
    g_source_set_callback(source, reinterpret_cast<GSourceFunc>(&GlibExecutor::fireTimer), new Timer { this, id },
        [](gpointer timer) { delete static_cast<Timer*>(timer); });
    m_timers.emplace(id, std::make_pair(source, std::move(work)));
    g_source_attach(source, m_context);
    return id;
}

void GlibExecutor::cancelTimer(TimerId timer)
{
    auto found = m_timers.find(timer);
    if (found == m_timers.end())
        return;
    GSource* source = found->second.first;
    m_timers.erase(found);
    g_source_destroy(source);
    g_source_unref(source);
}

int GlibExecutor::fireTimer(void* data)
{
    auto* timer = static_cast<Timer*>(data);
    GlibExecutor* executor = timer->executor;
    auto found = executor->m_timers.find(timer->id);
    // An id that is no longer in the map has nothing left to run.
    if (found == executor->m_timers.end())
        return G_SOURCE_REMOVE;
    GSource* source = found->second.first;
    // The work is moved out and the entry erased before it runs, so work that starts or cancels
    // timers sees a map without this timer.
    auto work = std::move(found->second.second);
    executor->m_timers.erase(found);
    // The context keeps its own reference while it dispatches.
    g_source_unref(source);
    work();
    return G_SOURCE_REMOVE;
}

}
