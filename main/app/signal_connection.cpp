/*
 * Ties GObject signal handlers and executor timers to their owner's lifetime. A connection reaches
 * its instance through a weak reference, so disconnecting works whether the object is alive or
 * already finalized; a timer set keeps the ids of unfired timers and cancels them when destroyed.
 */
#include "app/signal_connection.h"

#include <algorithm>
#include <utility>

namespace tavero {

SignalConnection::SignalConnection(gpointer instance, const char* signal, GCallback handler, gpointer data)
    : m_instance(std::make_unique<GWeakRef>())
    , m_handler(g_signal_connect(instance, signal, handler, data))
{
    g_weak_ref_init(m_instance.get(), instance);
}

SignalConnection::SignalConnection(SignalConnection&& other) noexcept
    : m_instance(std::move(other.m_instance))
    , m_handler(std::exchange(other.m_handler, 0))
{
}

SignalConnection& SignalConnection::operator=(SignalConnection&& other) noexcept
{
    if (this != &other) {
        // The handler held so far is dropped before the other's is taken over.
        disconnect();
        m_instance = std::move(other.m_instance);
        m_handler = std::exchange(other.m_handler, 0);
    }
    return *this;
}

SignalConnection::~SignalConnection()
{
    disconnect();
}

void SignalConnection::disconnect()
{
    if (!m_instance)
        return;
    if (GObject* instance = static_cast<GObject*>(g_weak_ref_get(m_instance.get()))) {
        // Checked first, as the handler may no longer be connected.
        if (g_signal_handler_is_connected(instance, m_handler))
            g_signal_handler_disconnect(instance, m_handler);
        g_object_unref(instance);
    }
    g_weak_ref_clear(m_instance.get());
    m_instance.reset();
    m_handler = 0;
}

TimerSet::TimerSet(Executor& executor)
    : m_executor(executor)
{
}

TimerSet::~TimerSet()
{
    for (TimerId timer : m_waiting)
        m_executor.cancelTimer(timer);
}

void TimerSet::start(std::chrono::nanoseconds delay, std::function<void()> work)
{
    // Shared with the callback, which needs the id that startTimer only returns afterwards.
    auto id = std::make_shared<TimerId>(0);
    *id = m_executor.startTimer(delay, [this, id, work = std::move(work)] {
        // A fired timer leaves the list first, so the destructor cancels only waiting ones.
        std::erase(m_waiting, *id);
        work();
    });
    m_waiting.push_back(*id);
}

}
