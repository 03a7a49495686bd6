#pragma once

#include "base/executor.h"

#include <functional>
#include <glib-object.h>
#include <memory>
#include <vector>

namespace tavero {

// One handler of a GObject signal, disconnected when the connection goes: its owner holds it, so
// the handler never runs after the owner whose pointer it was given. The object may go first;
// then there is nothing left to disconnect.
class SignalConnection {
public:
    SignalConnection() = default;
    SignalConnection(gpointer instance, const char* signal, GCallback handler, gpointer data);
    SignalConnection(SignalConnection&& other) noexcept;
    SignalConnection& operator=(SignalConnection&& other) noexcept;
    SignalConnection(const SignalConnection&) = delete;
    SignalConnection& operator=(const SignalConnection&) = delete;
    ~SignalConnection();

    void disconnect();

private:
    // Heap-held, since GLib keeps the weak reference's address.
    std::unique_ptr<GWeakRef> m_instance;
    gulong m_handler = 0;
};

// Timers on an executor that end with their owner: the ones still waiting are cancelled when the
// set goes.
class TimerSet {
public:
    explicit TimerSet(Executor& executor);
    TimerSet(const TimerSet&) = delete;
    TimerSet& operator=(const TimerSet&) = delete;
    ~TimerSet();

    void start(std::chrono::nanoseconds delay, std::function<void()> work);

private:
    Executor& m_executor;
    std::vector<TimerId> m_waiting;
};

}
