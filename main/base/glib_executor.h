#pragma once

#include "base/executor.h"

#include <deque>
#include <map>
#include <mutex>

typedef struct _GMainContext GMainContext;
typedef struct _GSource GSource;

namespace tavero {

// The executor of the running application: work and timers are sources of a GLib main context
// (the default one unless another is given), run by whoever iterates that context. Posted work
// runs in the order it was posted; post() may be called from any thread.
class GlibExecutor final : public Executor {
public:
    explicit GlibExecutor(GMainContext* context = nullptr);
    ~GlibExecutor() override;

    void post(std::function<void()> work) override;
    TimerId startTimer(std::chrono::nanoseconds delay, std::function<void()> work) override;
    void cancelTimer(TimerId timer) override;

    GMainContext* context() const { return m_context; }

private:
    static int runQueued(void* executor);
    static int fireTimer(void* timer);

    struct Timer {
        GlibExecutor* executor;
        TimerId id;
    };

    GMainContext* m_context;
    std::mutex m_mutex;
    std::deque<std::function<void()>> m_queue;
    GSource* m_queueSource = nullptr;
    std::map<TimerId, std::pair<GSource*, std::function<void()>>> m_timers;
    TimerId m_nextTimer = 1;
};

}
