#pragma once

#include "base/error.h"
#include "base/executor.h"

#include <cassert>
#include <chrono>
#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <type_traits>
#include <utility>
#include <vector>

// The coroutine runtime. Rules that keep it safe:
// - A task runs on one executor; when it finishes, whoever awaited it is queued on that executor,
//   never resumed in place and never resumed from another thread.
// - Coroutine parameters are taken by value: a reference dangles after the first suspension.
// - No co_await inside a catch handler: keep the std::exception_ptr, leave the handler, then await.

namespace tavero {

// Where a task runs and whether it has been asked to stop; an awaited task inherits both.
struct TaskContext {
    Executor* executor = nullptr;
    std::stop_token stopToken;
};

// Thrown at a suspension point of a task that was asked to stop.
class TaskCancelled : public UserFacingError {
public:
    TaskCancelled() : UserFacingError("The operation was cancelled.") {}
};

template<typename T = void>
class Task;

namespace detail {

struct PromiseBase {
    TaskContext context;
    std::coroutine_handle<> continuation;
    std::exception_ptr exception;

    std::suspend_always initial_suspend() noexcept { return {}; }
    void unhandled_exception() noexcept { exception = std::current_exception(); }

    struct FinalAwaiter {
        bool await_ready() noexcept { return false; }
        template<typename Promise>
        void await_suspend(std::coroutine_handle<Promise> frame) noexcept
        {
            PromiseBase& promise = frame.promise();
            if (promise.continuation)
                promise.context.executor->post([continuation = promise.continuation] { continuation.resume(); });
        }
        void await_resume() noexcept { }
    };
    FinalAwaiter final_suspend() noexcept { return {}; }
};

template<typename T>
struct TaskPromise : PromiseBase {
    std::optional<T> value;

    Task<T> get_return_object() noexcept;
    template<typename Result>
    void return_value(Result&& result)
    {
        value.emplace(std::forward<Result>(result));
    }
    T takeResult()
    {
        if (exception)
            std::rethrow_exception(exception);
        return std::move(*value);
    }
};

template<>
struct TaskPromise<void> : PromiseBase {
    Task<void> get_return_object() noexcept;
    void return_void() noexcept { }
    void takeResult()
    {
        if (exception)
            std::rethrow_exception(exception);
    }
};

}

// A lazy, move-only coroutine that produces a T or an exception. It starts when it is awaited,
// on the awaiting task's executor.
template<typename T>
class [[nodiscard]] Task {
public:
    using promise_type = detail::TaskPromise<T>;

    Task() = default;
    explicit Task(std::coroutine_handle<promise_type> frame) : m_frame(frame) { }
    Task(Task&& other) noexcept : m_frame(std::exchange(other.m_frame, {})) { }
    Task& operator=(Task&& other) noexcept
    {
        if (this != &other) {
            if (m_frame)
                m_frame.destroy();
            m_frame = std::exchange(other.m_frame, {});
        }
        return *this;
    }
    Task(const Task&) = delete;
    Task& operator=(const Task&) = delete;
    ~Task()
    {
        if (m_frame)
            m_frame.destroy();
    }

    bool valid() const { return static_cast<bool>(m_frame); }

    struct Awaiter {
        std::coroutine_handle<promise_type> child;

        bool await_ready() const noexcept { return false; }
        template<typename ParentPromise>
        std::coroutine_handle<> await_suspend(std::coroutine_handle<ParentPromise> parent) noexcept
        {
            child.promise().context = parent.promise().context;
            child.promise().continuation = parent;
            return child;
        }
        T await_resume() { return child.promise().takeResult(); }
    };

    Awaiter operator co_await() && noexcept
    {
        assert(m_frame);
        return Awaiter { m_frame };
    }

private:
    std::coroutine_handle<promise_type> m_frame;
};

namespace detail {

template<typename T>
Task<T> TaskPromise<T>::get_return_object() noexcept
{
    return Task<T>(std::coroutine_handle<TaskPromise<T>>::from_promise(*this));
}

inline Task<void> TaskPromise<void>::get_return_object() noexcept
{
    return Task<void>(std::coroutine_handle<TaskPromise<void>>::from_promise(*this));
}

// The frame of a task that nobody awaits: the executor owns it until it finishes, then it frees
// itself.
struct DetachedTask {
    struct promise_type : PromiseBase {
        DetachedTask get_return_object() noexcept { return { std::coroutine_handle<promise_type>::from_promise(*this) }; }
        auto final_suspend() noexcept
        {
            struct Release {
                bool await_ready() noexcept { return false; }
                void await_suspend(std::coroutine_handle<promise_type> frame) noexcept
                {
                    frame.promise().context.executor->releaseDetachedTask(frame);
                    frame.destroy();
                }
                void await_resume() noexcept { }
            };
            return Release {};
        }
        void return_void() noexcept { }
        // Like an exception escaping a thread: a detached task must handle its own failures.
        void unhandled_exception() noexcept { std::terminate(); }
    };
    std::coroutine_handle<promise_type> frame;
};

inline DetachedTask runDetached(Task<void> task)
{
    co_await std::move(task);
}

}

// Starts a task that nobody awaits. It begins on the executor's next turn, never in place. A
// stop request on the token makes its cancellable suspension points throw TaskCancelled.
inline void spawn(Executor& executor, Task<void> task, std::stop_token stopToken = {})
{
    auto root = detail::runDetached(std::move(task));
    root.frame.promise().context = TaskContext { &executor, std::move(stopToken) };
    executor.adoptDetachedTask(root.frame);
    executor.post([frame = root.frame] { frame.resume(); });
}

// A task that several callers may await; it runs once, started by the first of them, and each
// gets a copy of its result or its exception. Copies share the one running task, which stays
// alive while any copy or any waiter holds it. cancel() asks it to stop; call it on the executor's
// thread.
template<typename T>
class SharedTask {
    struct State;

    struct Driver {
        struct promise_type : detail::PromiseBase {
            Driver get_return_object() noexcept { return { std::coroutine_handle<promise_type>::from_promise(*this) }; }
            void return_void() noexcept { }
        };
        std::coroutine_handle<promise_type> frame;
    };

    struct Waiter {
        std::coroutine_handle<> frame;
        Executor* executor = nullptr;
    };

    struct State {
        std::coroutine_handle<typename Driver::promise_type> driver;
        bool started = false;
        bool finished = false;
        std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> value;
        std::exception_ptr error;
        std::vector<Waiter*> waiters;
        std::stop_source stopSource;

        State() = default;
        State(const State&) = delete;
        State& operator=(const State&) = delete;
        ~State()
        {
            if (driver)
                driver.destroy();
        }

        void finish(std::exception_ptr failure)
        {
            error = std::move(failure);
            finished = true;
            for (Waiter* waiter : std::exchange(waiters, {}))
                waiter->executor->post([frame = waiter->frame] { frame.resume(); });
        }
    };

    static Driver drive(Task<T> work, State* state)
    {
        std::exception_ptr failure;
        try {
            if constexpr (std::is_void_v<T>) {
                co_await std::move(work);
                state->value.emplace(true);
            } else {
                T result = co_await std::move(work);
                state->value.emplace(std::move(result));
            }
        } catch (...) {
            failure = std::current_exception();
        }
        state->finish(std::move(failure));
    }

public:
    SharedTask() = default;
    explicit SharedTask(Task<T> work) : m_state(std::make_shared<State>())
    {
        m_state->driver = drive(std::move(work), m_state.get()).frame;
    }

    bool valid() const { return static_cast<bool>(m_state); }
    bool finished() const { return m_state && m_state->finished; }
    void cancel() const
    {
        if (m_state)
            m_state->stopSource.request_stop();
    }
    bool operator==(const SharedTask& other) const { return m_state == other.m_state; }

    class Awaiter;
    Awaiter operator co_await() const noexcept
    {
        assert(m_state);
        return Awaiter { m_state };
    }

    class Awaiter {
    public:
        std::shared_ptr<State> state;
        Waiter waiter {};
        bool registered = false;

        Awaiter(std::shared_ptr<State> shared) : state(std::move(shared)) { }
        Awaiter(const Awaiter&) = delete;
        Awaiter& operator=(const Awaiter&) = delete;
        ~Awaiter()
        {
            if (registered)
                std::erase(state->waiters, &waiter);
        }

        bool await_ready() const noexcept { return state->finished; }
        template<typename Promise>
        std::coroutine_handle<> await_suspend(std::coroutine_handle<Promise> frame)
        {
            waiter = Waiter { frame, frame.promise().context.executor };
            state->waiters.push_back(&waiter);
            registered = true;
            if (state->started)
                return std::noop_coroutine();
            state->started = true;
            // The shared work is not tied to the caller that happened to start it.
            state->driver.promise().context = TaskContext { waiter.executor, state->stopSource.get_token() };
            return state->driver;
        }
        T await_resume()
        {
            registered = false;
            if (state->error)
                std::rethrow_exception(state->error);
            if constexpr (!std::is_void_v<T>)
                return *state->value;
        }
    };

private:
    std::shared_ptr<State> m_state;
};

// A one-shot result delivered from outside the executor (a worker thread, a test's held answer)
// to the one task that awaits it. Copies share one result; the first succeed() or fail() wins
// and the rest are ignored. The waiter always resumes on its own executor's queue. If the waiting
// task is asked to stop first, the wait ends with TaskCancelled and the cancel handler runs, so
// that the producer can abandon its work.
template<typename T>
class Completion {
    using Stored = std::conditional_t<std::is_void_v<T>, bool, T>;

    struct State {
        std::mutex mutex;
        bool finished = false;
        std::optional<Stored> value;
        std::exception_ptr error;
        std::coroutine_handle<> waiter;
        Executor* executor = nullptr;
        std::function<void()> cancelHandler;

        // Called with the mutex held.
        void resumeWaiter()
        {
            if (waiter)
                executor->post([frame = std::exchange(waiter, {})] { frame.resume(); });
        }

        void cancel()
        {
            std::function<void()> handler;
            {
                std::lock_guard lock(mutex);
                if (finished)
                    return;
                finished = true;
                error = std::make_exception_ptr(TaskCancelled());
                handler = std::move(cancelHandler);
                resumeWaiter();
            }
            if (handler)
                handler();
        }
    };

public:
    Completion() : m_state(std::make_shared<State>()) { }

    template<typename... Value>
    bool succeed(Value&&... value) const
    {
        std::lock_guard lock(m_state->mutex);
        if (m_state->finished)
            return false;
        m_state->finished = true;
        if constexpr (std::is_void_v<T>)
            m_state->value.emplace(true);
        else
            m_state->value.emplace(std::forward<Value>(value)...);
        m_state->cancelHandler = nullptr;
        m_state->resumeWaiter();
        return true;
    }

    bool fail(std::exception_ptr error) const
    {
        std::lock_guard lock(m_state->mutex);
        if (m_state->finished)
            return false;
        m_state->finished = true;
        m_state->error = std::move(error);
        m_state->cancelHandler = nullptr;
        m_state->resumeWaiter();
        return true;
    }

    bool finished() const
    {
        std::lock_guard lock(m_state->mutex);
        return m_state->finished;
    }

    // Runs on the thread that asked the waiting task to stop, at most once, and never after a
    // result has been delivered.
    void onCancel(std::function<void()> handler) const
    {
        std::lock_guard lock(m_state->mutex);
        if (!m_state->finished)
            m_state->cancelHandler = std::move(handler);
    }

    class Awaiter;
    Awaiter operator co_await() const noexcept { return Awaiter { m_state }; }

    class Awaiter {
    public:
        std::shared_ptr<State> state;
        std::optional<std::stop_callback<std::function<void()>>> stopCallback;

        Awaiter(std::shared_ptr<State> shared) : state(std::move(shared)) { }
        Awaiter(const Awaiter&) = delete;
        Awaiter& operator=(const Awaiter&) = delete;
        ~Awaiter()
        {
            stopCallback.reset();
            std::lock_guard lock(state->mutex);
            state->waiter = {};
        }

        bool await_ready() const noexcept { return false; }
        template<typename Promise>
        void await_suspend(std::coroutine_handle<Promise> frame)
        {
            const TaskContext context = frame.promise().context;
            {
                std::lock_guard lock(state->mutex);
                assert(!state->waiter);
                state->executor = context.executor;
                state->waiter = frame;
                if (state->finished) {
                    state->resumeWaiter();
                    return;
                }
            }
            // Registered outside the lock: when stop was already requested it runs at once.
            if (context.stopToken.stop_possible())
                stopCallback.emplace(context.stopToken, [state = state.get()] { state->cancel(); });
        }
        T await_resume()
        {
            stopCallback.reset();
            std::lock_guard lock(state->mutex);
            if (state->error)
                std::rethrow_exception(state->error);
            if constexpr (!std::is_void_v<T>)
                return std::move(*state->value);
        }
    };

private:
    std::shared_ptr<State> m_state;
};

// Suspends the calling task for the delay on its executor's timer. Cancellable: a stop request
// (made on the executor's thread) ends the wait at once with TaskCancelled.
class SleepAwaiter {
public:
    explicit SleepAwaiter(std::chrono::nanoseconds delay) : m_delay(delay) { }
    SleepAwaiter(const SleepAwaiter&) = delete;
    SleepAwaiter& operator=(const SleepAwaiter&) = delete;
    ~SleepAwaiter()
    {
        m_stopCallback.reset();
        if (m_pending)
            m_executor->cancelTimer(m_timer);
    }

    bool await_ready() const noexcept { return false; }
    template<typename Promise>
    void await_suspend(std::coroutine_handle<Promise> frame)
    {
        const TaskContext context = frame.promise().context;
        m_executor = context.executor;
        m_frame = frame;
        m_pending = true;
        m_timer = m_executor->startTimer(m_delay, [this] {
            m_pending = false;
            m_frame.resume();
        });
        if (context.stopToken.stop_possible())
            m_stopCallback.emplace(context.stopToken, [this] { stop(); });
    }
    void await_resume()
    {
        m_stopCallback.reset();
        if (m_cancelled)
            throw TaskCancelled();
    }

private:
    void stop()
    {
        if (!m_pending)
            return;
        m_pending = false;
        m_cancelled = true;
        m_executor->cancelTimer(m_timer);
        m_executor->post([frame = m_frame] { frame.resume(); });
    }

    std::chrono::nanoseconds m_delay;
    Executor* m_executor = nullptr;
    std::coroutine_handle<> m_frame;
    TimerId m_timer = 0;
    bool m_pending = false;
    bool m_cancelled = false;
    std::optional<std::stop_callback<std::function<void()>>> m_stopCallback;
};

inline SleepAwaiter sleepFor(std::chrono::nanoseconds delay)
{
    return SleepAwaiter(delay);
}

}
