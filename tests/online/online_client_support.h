#pragma once

#include "base/json.h"
#include "base/manual_executor.h"
#include "base/reference_date.h"
#include "online/fake_transport.h"
#include "online/online_accounts_client.h"
#include "support/in_memory_credential_vault.h"
#include "support/task_probe.h"

#include <gtest/gtest.h>
#include <memory>

namespace tavero::test {

inline const std::string confirmedUserID = "8D1E2F30-4A5B-4C6D-8E7F-90A1B2C3D4E5";

inline Json userJson(const std::string& id = confirmedUserID, const std::string& email = "ana@example.com", bool confirmed = true)
{
    Json user = { { "id", id }, { "email", email } };
    if (confirmed)
        user["email_confirmed_at"] = "2024-05-01T09:30:00Z";
    return user;
}

// A token response as the authentication service sends it.
inline Json tokenResponse(const std::string& accessToken, const std::string& refreshToken, double expiresIn = 3600, Json user = userJson())
{
    return Json { { "access_token", accessToken }, { "refresh_token", refreshToken }, { "expires_in", expiresIn }, { "token_type", "bearer" },
        { "user", std::move(user) } };
}

// The online client over a fake transport, an in-memory keyring and the manual executor's clock.
class OnlineClientTest : public ::testing::Test {
protected:
    static constexpr const char* baseURL = "https://accounts.example.com";

    TaveroOnlineConfiguration configuration() const { return TaveroOnlineConfiguration(baseURL, "sb_publishable_0123456789"); }
    std::string sessionScope() const { return configuration().credentialScope(); }
    std::string recoveryScope() const { return passwordRecoveryScope(sessionScope()); }
    TimePoint now() const { return executor.now(); }

    void makeClient() { client = std::make_unique<TaveroOnlineAccountsClient>(configuration(), transport, vault, executor.clock()); }

    // Keeps a session in the keyring, as an earlier run would have left it, and builds the client.
    void startSignedIn(std::chrono::seconds expiresIn = std::chrono::hours(1), const std::string& accessToken = "access-1",
        const std::string& refreshToken = "refresh-1")
    {
        StoredOnlineSession session { accessToken, refreshToken, now() + expiresIn, TaveroOnlineUser(confirmedUserID, "ana@example.com", true) };
        vault->plant(sessionScope(), session.encoded());
        makeClient();
    }

    template<typename T>
    TaskProbe<T> start(Task<T> task, std::stop_token stop = {})
    {
        TaskProbe<T> probe(executor, std::move(task), std::move(stop));
        executor.runReady();
        return probe;
    }

    // The exchange at index, answered and the executor run.
    void answer(std::size_t index, int status, const Json& body)
    {
        transport->exchange(index).reply(status, writeCompactJson(body));
        executor.runReady();
    }

    std::optional<StoredOnlineSession> keptSession() const
    {
        std::optional<std::string> bytes = vault->stored(sessionScope());
        return bytes ? StoredOnlineSession::decoded(*bytes) : std::nullopt;
    }

    Json requestBody(std::size_t index) const { return parseJson(transport->exchange(index).request.body.value_or("null")); }

    template<typename T>
    static std::optional<TaveroOnlineError> onlineError(const TaskProbe<T>& probe)
    {
        return probe.template errorAs<TaveroOnlineError>();
    }

    ManualExecutor executor;
    std::shared_ptr<FakeTransport> transport = std::make_shared<FakeTransport>();
    std::shared_ptr<InMemoryCredentialVault> vault = std::make_shared<InMemoryCredentialVault>();
    std::unique_ptr<TaveroOnlineAccountsClient> client;
};

}
