#include "base/executor.h"

#include <algorithm>

namespace tavero {

Executor::~Executor() = default;

void Executor::adoptDetachedTask(std::coroutine_handle<> frame)
{
    m_detachedTasks.push_back(frame);
}

void Executor::releaseDetachedTask(std::coroutine_handle<> frame)
{
    auto found = std::find(m_detachedTasks.begin(), m_detachedTasks.end(), frame);
    if (found != m_detachedTasks.end())
        m_detachedTasks.erase(found);
}

void Executor::destroyDetachedTasks()
{
    // Destroying one frame may destroy the tasks it awaits, but never another detached task.
    while (!m_detachedTasks.empty()) {
        auto frame = m_detachedTasks.back();
        m_detachedTasks.pop_back();
        frame.destroy();
    }
}

}
