/*
 * Records each call made through the accounts interface and can keep any of them suspended until
 * the test lets it go. Each override first awaits hold, which appends the operation name to calls
 * and returns a HoldAwaiter. While holdCalls is set, the awaiter stores the suspended coroutine
 * with its executor in a queue, and release resumes one of them by name. Once past the hold, each
 * method gives a fixed answer: no session summary, a sign-out result of two true flags, or a
 * thrown error.
 */
#pragma once

#include "online/accounts_service.h"
#include "online/online_error.h"

#include <coroutine>
#include <deque>
#include <string>
#include <vector>

namespace tavero::test {

// The accounts service as the shell's tests need it: every call is recorded and, while holding
// is on, waits until the test releases it, in any order. Answers: signed out.
class FakeAccountsService final : public TaveroAccountsService {
public:
    // Read at each co_await, so switching it later neither frees calls already held nor holds
    // calls that have already passed.
    bool holdCalls = false;
    // Holds every operation name in the order the calls began, whether or not the call was held;
    // generic actions appear as "action:" followed by their name.
    std::vector<std::string> calls;

    std::size_t heldCount() const { return m_held.size(); }
    // Lets the held call with the given name go on; returns whether one was held.
    bool release(const std::string& operation)
    {
        // Searches from the front, so when two held calls share a name the earlier one goes first.
        for (auto held = m_held.begin(); held != m_held.end(); ++held) {
            if (held->operation == operation) {
                // Copied before erase, because erase invalidates both the iterator and the element
                // it points to.
                Held call = *held;
                m_held.erase(held);
                // The coroutine is resumed through the executor it was suspended on, not directly
                // from release.
                call.executor->post([waiting = call.waiting] { waiting.resume(); });
                return true;
            }
        }
        return false;
    }

    Task<std::optional<TaveroOnlineSessionSummary>> sessionSummary() override
    {
        co_await hold("sessionSummary");
        co_return std::nullopt;
    }
    Task<TaveroOnlineSignUpResult> signUp(std::string, std::string, std::string) override
    {
        co_await hold("signUp");
        throw TaveroOnlineError::connectionFailed();
    }
    Task<void> resendConfirmation(std::string) override
    {
        co_await hold("resendConfirmation");
        throw TaveroOnlineError::connectionFailed();
    }
    Task<TaveroOnlineUser> signIn(std::string, std::string) override
    {
        co_await hold("signIn");
        throw TaveroOnlineError::invalidCredentials();
    }
    Task<TaveroOnlineUser> currentUser() override
    {
        co_await hold("currentUser");
        throw TaveroOnlineError::notSignedIn();
    }
    Task<TaveroOnlineSignOutResult> signOut() override
    {
        co_await hold("signOut");
        co_return TaveroOnlineSignOutResult { true, true };
    }
    Task<TaveroJSONObject> action(std::string name, TaveroJSONObject) override
    {
        co_await hold("action:" + name);
        throw TaveroOnlineError::notSignedIn();
    }
    Task<TaveroJSONObject> acceptInvitation(TaveroInvitationToken) override
    {
        co_await hold("acceptInvitation");
        throw TaveroOnlineError::notSignedIn();
    }

private:
    struct Held {
        std::string operation;
        std::coroutine_handle<> waiting;
        Executor* executor;
    };

    struct HoldAwaiter {
        FakeAccountsService& service;
        std::string operation;
        bool await_ready() const noexcept { return !service.holdCalls; }
        template<typename Promise>
        void await_suspend(std::coroutine_handle<Promise> waiting)
        {
            // The executor comes from the awaiting coroutine's promise context, so only coroutines
            // whose promise has context.executor can await this.
            service.m_held.push_back({ operation, waiting, waiting.promise().context.executor });
        }
        void await_resume() const noexcept { }
    };

    HoldAwaiter hold(std::string operation)
    {
        calls.push_back(operation);
        return HoldAwaiter { *this, std::move(operation) };
    }

    std::deque<Held> m_held;
};

}
