#pragma once

#include "base/task.h"

#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>

namespace tavero::test {

// Put in a coroutine's body, counts the destruction of its frame: a suspended frame must be
// destroyed, not leaked, when its executor goes away.
struct FrameTracker {
    int* destroyed;
    ~FrameTracker() { ++*destroyed; }
};

// Starts a task as a detached task on an executor and records how it ended, so a test can run the
// executor and then look at the outcome.
template<typename T>
class TaskProbe {
    using Stored = std::conditional_t<std::is_void_v<T>, bool, T>;

    struct Outcome {
        bool finished = false;
        std::optional<Stored> value;
        std::exception_ptr error;
    };

    static Task<void> record(Task<T> task, std::shared_ptr<Outcome> outcome)
    {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await std::move(task);
                outcome->value.emplace(true);
            } else {
                T result = co_await std::move(task);
                outcome->value.emplace(std::move(result));
            }
        } catch (...) {
            outcome->error = std::current_exception();
        }
        outcome->finished = true;
    }

public:
    TaskProbe(Executor& executor, Task<T> task, std::stop_token stopToken = {})
        : m_outcome(std::make_shared<Outcome>())
    {
        spawn(executor, record(std::move(task), m_outcome), std::move(stopToken));
    }

    bool finished() const { return m_outcome->finished; }
    bool succeeded() const { return m_outcome->finished && !m_outcome->error; }
    const Stored& value() const
    {
        if (!succeeded())
            throw std::logic_error("the task has not produced a value");
        return *m_outcome->value;
    }
    std::exception_ptr error() const { return m_outcome->error; }

    // The exception the task ended with, as the given type; absent when it ended otherwise.
    template<typename Error>
    std::optional<Error> errorAs() const
    {
        if (!m_outcome->error)
            return std::nullopt;
        try {
            std::rethrow_exception(m_outcome->error);
        } catch (const Error& error) {
            return error;
        } catch (...) {
        }
        return std::nullopt;
    }

private:
    std::shared_ptr<Outcome> m_outcome;
};

}
