/*
 * These tests check the accounts service interface in two ways. A minimal implementation overrides
 * only the eight required operations, which shows what the base class gives for session
 * persistence and password recovery: each call succeeds, the summary is idle and empty, and every
 * recovery step fails with invalidRecoveryLink. The other tests drive the real client through a
 * base-class reference. They compare its answers with the client's own methods and with what the
 * fixture's vault holds. They also check that errors pass through unchanged and that a session
 * summary still arrives while every vault operation fails.
 */
#include "online/online_client_support.h"

#include <gmock/gmock.h>

namespace tavero {
namespace {

using namespace std::chrono_literals;

// A service that provides only the eight operations every implementation must have.
class MinimalService final : public TaveroAccountsService {
public:
    // Each override finishes at once with a fixed value; sessionSummary reports no session at all.
    Task<std::optional<TaveroOnlineSessionSummary>> sessionSummary() override { co_return std::nullopt; }
    Task<TaveroOnlineSignUpResult> signUp(std::string, std::string, std::string) override
    {
        co_return TaveroOnlineSignUpResult::verificationRequired(std::nullopt);
    }
    Task<void> resendConfirmation(std::string) override { co_return; }
    Task<TaveroOnlineUser> signIn(std::string, std::string) override { co_return TaveroOnlineUser("u", std::nullopt, true); }
    Task<TaveroOnlineUser> currentUser() override { co_return TaveroOnlineUser("u", std::nullopt, true); }
    Task<TaveroOnlineSignOutResult> signOut() override { co_return TaveroOnlineSignOutResult { true, true }; }
    Task<TaveroJSONObject> action(std::string, TaveroJSONObject) override { co_return TaveroJSONObject {}; }
    Task<TaveroJSONObject> acceptInvitation(TaveroInvitationToken) override { co_return TaveroJSONObject {}; }
};

// The fixture supplies the helpers used below: start, answer, executor, vault, client,
// startSignedIn and onlineError.
class AccountsServiceTest : public test::OnlineClientTest { };

TEST_F(AccountsServiceTest, DefaultsOfAServiceWithoutRecovery)
{
    MinimalService minimal;
    // MinimalService overrides none of the recovery or persistence methods, so only the base-class
    // versions can run here.
    TaveroAccountsService& service = minimal;
    auto persistence = start(service.setSessionPersistence(false));
    EXPECT_TRUE(persistence.succeeded());
    auto cancel = start(service.cancelRecovery());
    EXPECT_TRUE(cancel.succeeded());
    auto summary = start(service.recoverySummary());
    ASSERT_TRUE(summary.succeeded());
    EXPECT_EQ(summary.value().phase, "idle");
    // Beyond the idle phase, an idle summary carries no id, email or time.
    EXPECT_FALSE(summary.value().id || summary.value().email || summary.value().requestAvailableAt || summary.value().requestUntil
        || summary.value().readyUntil);

    // Even a well-formed address and callback URL fail here, because nothing behind the interface
    // can recover a password.
    auto request = start(service.requestRecovery("ana@example.com"));
    EXPECT_EQ(onlineError(request), TaveroOnlineError::invalidRecoveryLink());
    auto accept = start(service.acceptRecovery(TaveroPasswordRecoveryCallback::fromURL("tavero-company://auth-callback?code=0123456789abcdefgh")));
    EXPECT_EQ(onlineError(accept), TaveroOnlineError::invalidRecoveryLink());
    auto complete = start(service.completeRecovery("new-secret", "id"));
    EXPECT_EQ(onlineError(complete), TaveroOnlineError::invalidRecoveryLink());
}

TEST_F(AccountsServiceTest, ClientRecoveryThroughTheInterface)
{
    startSignedIn();
    TaveroAccountsService& service = *client;
    auto request = start(service.requestRecovery("ana@example.com"));
    // The request succeeds only after the fixture answers the outgoing call with status 200 and an
    // empty JSON object.
    answer(0, 200, Json::object());
    ASSERT_TRUE(request.succeeded());
    // The fake clock moves on before the summary is read, and the interface and direct summaries
    // must still agree at that later moment.
    executor.advanceBy(5s);

    auto summary = start(service.recoverySummary());
    ASSERT_TRUE(summary.succeeded());
    TaveroPasswordRecoverySummary direct = client->passwordRecoverySummary();
    EXPECT_EQ(summary.value().phase, "requested");
    EXPECT_EQ(summary.value().id, direct.id);
    EXPECT_EQ(summary.value().requestUntil, direct.requestUntil);
    EXPECT_EQ(summary.value().requestAvailableAt, direct.requestAvailableAt);

    // The request left an item under the recovery scope, and cancelling must remove it.
    ASSERT_TRUE(vault->stored(recoveryScope()));
    auto cancel = start(service.cancelRecovery());
    ASSERT_TRUE(cancel.succeeded());
    EXPECT_FALSE(vault->stored(recoveryScope()));
    EXPECT_EQ(client->passwordRecoverySummary().phase, "idle");

    // Errors cross unchanged.
    auto early = start(service.requestRecovery("ana@example.com"));
    // A second request right after cancelling is refused as rate limited, so cancelling does not
    // clear the wait between requests.
    EXPECT_EQ(onlineError(early), TaveroOnlineError::rateLimited());
    auto complete = start(service.completeRecovery("new-secret", "id"));
    EXPECT_EQ(onlineError(complete), TaveroOnlineError::invalidRecoveryLink());
}

TEST_F(AccountsServiceTest, ClientCancelRecoveryReportsAKeyringFailure)
{
    startSignedIn();
    TaveroAccountsService& service = *client;
    auto request = start(service.requestRecovery("ana@example.com"));
    answer(0, 200, Json::object());
    // When removal fails, cancel reports secureStorageUnavailable, yet the client's recovery state
    // still drops to idle.
    vault->failRemoves = true;
    auto cancel = start(service.cancelRecovery());
    EXPECT_EQ(onlineError(cancel), TaveroOnlineError::secureStorageUnavailable());
    EXPECT_EQ(client->passwordRecoverySummary().phase, "idle");
}

TEST_F(AccountsServiceTest, SessionSummaryThroughTheInterfaceWhileTheKeyringFails)
{
    startSignedIn();
    TaveroAccountsService& service = *client;
    // With reads, writes and removals all failing, the summary must still succeed and name the
    // confirmed user.
    vault->failReads = vault->failWrites = vault->failRemoves = true;
    auto summary = start(service.sessionSummary());
    ASSERT_TRUE(summary.succeeded());
    ASSERT_TRUE(summary.value());
    EXPECT_EQ(summary.value()->user.id(), test::confirmedUserID);
    // The answer comes on a later turn of the executor, never in place.
    auto pending = test::TaskProbe<std::optional<TaveroOnlineSessionSummary>>(executor, service.sessionSummary());
    EXPECT_FALSE(pending.finished());
    executor.runReady();
    EXPECT_TRUE(pending.finished());
}

}
}
