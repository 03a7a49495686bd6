#pragma once

#include "base/task.h"
#include "online/accounts_service.h"
#include "online/online_error.h"
#include "workspace/offline_authentication.h"

#include <deque>
#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

namespace tavero::test {

// The answers one operation of a fake gives, in order. Each answer is a completion: released at
// once, or held by the test and released later, in any order relative to other answers.
template<typename T>
class ScriptedAnswers {
public:
    // Queues an answer that the test releases later through the returned completion.
    Completion<T> hold()
    {
        Completion<T> completion;
        m_queue.push_back(completion);
        return completion;
    }
    template<typename... Value>
    void answer(Value&&... value)
    {
        hold().succeed(std::forward<Value>(value)...);
    }
    template<typename Error>
    void fail(Error error)
    {
        hold().fail(std::make_exception_ptr(std::move(error)));
    }

    bool empty() const { return m_queue.empty(); }
    std::size_t calls() const { return m_calls; }

    // The next queued answer; without one the call fails, so a test notices an unplanned call.
    Task<T> next(std::string operation)
    {
        ++m_calls;
        if (m_queue.empty())
            throw std::logic_error("no answer queued for " + operation);
        Completion<T> completion = m_queue.front();
        m_queue.pop_front();
        if constexpr (std::is_void_v<T>) {
            co_await completion;
        } else {
            T value = co_await completion;
            co_return value;
        }
    }

private:
    std::deque<Completion<T>> m_queue;
    std::size_t m_calls = 0;
};

// An accounts service whose every answer the test scripts. Calls are recorded in order, with the
// arguments that matter to the workspace.
class FakeAccountsService final : public TaveroAccountsService {
public:
    struct Call {
        std::string operation;
        std::string detail;
        TaveroJSONObject payload;
    };

    Task<void> setSessionPersistence(bool persistent) override
    {
        record("setSessionPersistence", persistent ? "true" : "false");
        if (persistenceAnswers.empty())
            co_return;
        co_await persistenceAnswers.next("setSessionPersistence");
    }
    Task<std::optional<TaveroOnlineSessionSummary>> sessionSummary() override
    {
        record("sessionSummary");
        return sessionSummaryAnswers.next("sessionSummary");
    }
    Task<TaveroOnlineSignUpResult> signUp(std::string email, std::string, std::string name) override
    {
        record("signUp", email + " " + name);
        return signUpAnswers.next("signUp");
    }
    Task<void> resendConfirmation(std::string email) override
    {
        record("resendConfirmation", email);
        return resendAnswers.next("resendConfirmation");
    }
    Task<TaveroPasswordRecoverySummary> recoverySummary() override
    {
        record("recoverySummary");
        if (recoverySummaryAnswers.empty())
            return idleRecovery();
        return recoverySummaryAnswers.next("recoverySummary");
    }
    Task<TaveroPasswordRecoverySummary> requestRecovery(std::string email) override
    {
        record("requestRecovery", email);
        return requestRecoveryAnswers.next("requestRecovery");
    }
    Task<TaveroPasswordRecoverySummary> acceptRecovery(TaveroPasswordRecoveryCallback callback) override
    {
        // The code is kept for comparison, never recorded as text.
        record("acceptRecovery");
        acceptedRecoveryCallbacks.push_back(std::move(callback));
        return acceptRecoveryAnswers.next("acceptRecovery");
    }
    Task<bool> completeRecovery(std::string password, std::string recoveryId) override
    {
        record("completeRecovery", recoveryId);
        newPasswords.push_back(std::move(password));
        return completeRecoveryAnswers.next("completeRecovery");
    }
    Task<void> cancelRecovery() override
    {
        record("cancelRecovery");
        if (cancelRecoveryAnswers.empty())
            co_return;
        co_await cancelRecoveryAnswers.next("cancelRecovery");
    }
    Task<TaveroOnlineUser> signIn(std::string email, std::string) override
    {
        // The password is never recorded.
        record("signIn", email);
        return signInAnswers.next("signIn");
    }
    Task<TaveroOnlineUser> currentUser() override
    {
        record("currentUser");
        return currentUserAnswers.next("currentUser");
    }
    Task<TaveroOnlineSignOutResult> signOut() override
    {
        record("signOut");
        if (signOutAnswers.empty())
            return revokedSignOut();
        return signOutAnswers.next("signOut");
    }
    Task<TaveroJSONObject> action(std::string name, TaveroJSONObject payload) override
    {
        calls.push_back({ "action", name, payload });
        return actionAnswers.next("action " + name);
    }
    Task<TaveroJSONObject> acceptInvitation(TaveroInvitationToken token) override
    {
        record("acceptInvitation");
        acceptedInvitations.push_back(std::move(token));
        return acceptInvitationAnswers.next("acceptInvitation");
    }

    // The operation names called so far, in order ("action" calls as "action <name>").
    std::vector<std::string> callNames() const
    {
        std::vector<std::string> names;
        for (const Call& call : calls)
            names.push_back(call.operation == "action" ? "action " + call.detail : call.operation);
        return names;
    }

    ScriptedAnswers<void> persistenceAnswers;
    ScriptedAnswers<std::optional<TaveroOnlineSessionSummary>> sessionSummaryAnswers;
    ScriptedAnswers<TaveroOnlineSignUpResult> signUpAnswers;
    ScriptedAnswers<void> resendAnswers;
    ScriptedAnswers<TaveroPasswordRecoverySummary> recoverySummaryAnswers;
    ScriptedAnswers<TaveroPasswordRecoverySummary> requestRecoveryAnswers;
    ScriptedAnswers<TaveroPasswordRecoverySummary> acceptRecoveryAnswers;
    ScriptedAnswers<bool> completeRecoveryAnswers;
    // Default: cancelling succeeds at once.
    ScriptedAnswers<void> cancelRecoveryAnswers;
    std::vector<TaveroPasswordRecoveryCallback> acceptedRecoveryCallbacks;
    std::vector<std::string> newPasswords;
    ScriptedAnswers<TaveroOnlineUser> signInAnswers;
    ScriptedAnswers<TaveroOnlineUser> currentUserAnswers;
    ScriptedAnswers<TaveroOnlineSignOutResult> signOutAnswers;
    ScriptedAnswers<TaveroJSONObject> actionAnswers;
    ScriptedAnswers<TaveroJSONObject> acceptInvitationAnswers;
    std::vector<Call> calls;
    // The tokens handed to acceptInvitation(), in order; kept apart so no call record shows one.
    std::vector<TaveroInvitationToken> acceptedInvitations;

private:
    void record(std::string operation, std::string detail = {}) { calls.push_back({ std::move(operation), std::move(detail), {} }); }
    static Task<TaveroPasswordRecoverySummary> idleRecovery() { co_return TaveroPasswordRecoverySummary::idle(); }
    static Task<TaveroOnlineSignOutResult> revokedSignOut() { co_return TaveroOnlineSignOutResult { true, true }; }
};

// Local authentication whose outcomes the test scripts like the service's.
class FakeOfflineAuthentication final : public TaveroOfflineAuthentication {
public:
    Task<void> authenticate() override { return answers.next("authenticate"); }
    ScriptedAnswers<void> answers;
};

}
