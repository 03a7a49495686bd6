/*
 * Checks what a failed online request leaves behind in the workspace. Each case starts from a
 * signed-in supervisor with open records and a saved offline grant. It then starts a request
 * through OnlineWorkspaceTesting, fails it with a chosen exception and drains the executor.
 * Finally it inspects the store, user, offline grant (in memory and in the vault), phase, marker
 * file, pending invitation and operation token. Table-driven loops wipe the data directory and
 * keyring before every case so no revocation or marker carries over. Some tests hold a scripted
 * service answer open so a sign-out or lock can overtake the request first.
 */
#include "workspace/workspace_fixture.h"

#include "store/store.h"

#include <stdexcept>

namespace tavero::test {
namespace {

// Expected user-facing text when the marker file cannot be written; the discard test compares the
// thrown error against it.
constexpr const char* markerFailure = "The supervisor lock could not be saved. Check this computer’s free space and sign in again before handing it to staff.";
// Only parsed by TaveroInvitationToken::fromURL to plant a pending invitation; no test looks at
// the token's content.
constexpr const char* invitationURL = "tavero-company://invitation?token=AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";

// Wraps any error type in an exception_ptr so one case table can hold unrelated errors. The tests
// compare the returned pointer by identity (thrown == c.error), which shows the very same
// exception object was passed on rather than a replacement.
template<typename Error>
std::exception_ptr raised(Error error)
{
    return std::make_exception_ptr(std::move(error));
}

class FailurePathTest : public WorkspaceTest {
protected:
    // A signed-in supervisor with the company's records open and a saved offline grant, with
    // manual sign-in not yet required.
    void openSignedInWithGrant()
    {
        // The marker is written with requiresSignIn false before opening, so the workspace opens
        // without demanding manual sign-in; the two assertions below confirm that starting point.
        plantValidGrant();
        writeTestFile(markerPath(), R"({"requiresSignIn":false,"offlineAllowed":true,"rememberLogin":true})");
        open({ .authenticator = false });
        ASSERT_TRUE(workspace().offlineAccess().grant());
        ASSERT_FALSE(workspace().offlineAccess().manualSignInRequired());
        // Opening the records last lets each test observe revocation as store() becoming null.
        openStore();
    }

    // Ends a request for the action with the failure and answers the error it ends with.
    std::exception_ptr fail(const std::string& action, Json payload, std::exception_ptr failure)
    {
        // The request is started first so it holds the operation token. failRequest then runs as a
        // task on the test executor, and runReady drains it to completion.
        auto context = OnlineWorkspaceTesting::startRequest(workspace(), action, std::move(payload));
        TaskProbe<std::exception_ptr> probe(m_executor, OnlineWorkspaceTesting::failRequest(workspace(), std::move(context), std::move(failure)));
        m_executor.runReady();
        EXPECT_TRUE(probe.finished());
        EXPECT_FALSE(workspace().operation()) << "the token is released";
        // failRequest normally finishes with the error as its value; if the task itself throws,
        // that error is returned instead, so callers compare the same way in both cases.
        return probe.succeeded() ? probe.value() : probe.error();
    }

    // Both checks need the in-memory grant and the vault copy to agree. When only one is present,
    // as when vault removal fails, neither returns true, so that case is checked field by field
    // instead.
    bool grantKept() { return workspace().offlineAccess().grant().has_value() && m_vault->stored(grantScope()).has_value(); }
    bool grantGone() { return !workspace().offlineAccess().grant() && !m_vault->stored(grantScope()); }
};

// unchanged keeps records, user and sign-in state; both revoked outcomes close the records and
// require manual sign-in, differing only in whether the grant survives.
enum class Outcome {
    unchanged,
    revokedGrantKept,
    revokedGrantGone,
};

TEST_F(FailurePathTest, WhatAFailedRequestLeavesBehindDependsOnTheErrorAndTheAction)
{
    const Json goodAddress = { { "email", "  Sam@Example.COM " }, { "password", "secret" } };
    const Json badAddress = { { "email", "sam" }, { "password", "secret" } };
    struct Case {
        const char* action;
        Json payload;
        std::exception_ptr error;
        Outcome outcome;
        const char* phase;
        const char* verificationEmail;
    };
    const Case cases[] = {
        { "onlineRefresh", Json::object(), raised(TaveroOnlineError::connectionFailed()), Outcome::unchanged, "ready", "earlier@example.com" },
        { "onlineRefresh", Json::object(), raised(TaveroOnlineError::service("member_inactive")), Outcome::revokedGrantGone, "signedOut", "earlier@example.com" },
        { "onlineRefresh", Json::object(), raised(TaveroOnlineError::notSignedIn()), Outcome::revokedGrantGone, "signedOut", "earlier@example.com" },
        { "bootstrap", Json::object(), raised(TaveroOnlineError::connectionFailed()), Outcome::revokedGrantKept, "signedOut", "earlier@example.com" },
        { "bootstrap", Json::object(), raised(TaveroOnlineError::verificationRequired()), Outcome::revokedGrantGone, "signedOut", "earlier@example.com" },
        { "onlineSignIn", goodAddress, raised(TaveroOnlineError::invalidCredentials()), Outcome::revokedGrantGone, "signedOut", "earlier@example.com" },
        { "onlineSignIn", goodAddress, raised(TaveroOnlineError::verificationRequired()), Outcome::revokedGrantGone, "verifyEmail", "sam@example.com" },
        { "onlineSignIn", badAddress, raised(TaveroOnlineError::verificationRequired()), Outcome::revokedGrantGone, "signedOut", "earlier@example.com" },
        { "onlineSignIn", goodAddress, raised(OnlineWorkspaceFailure(std::string(OnlineWorkspace::shapeMessage))), Outcome::revokedGrantKept, "signedOut", "earlier@example.com" },
        { "onlineSignIn", goodAddress, raised(TaveroOnlineError::rateLimited()), Outcome::revokedGrantKept, "signedOut", "earlier@example.com" },
        { "onlineSignUp", goodAddress, raised(TaveroOnlineError::verificationRequired()), Outcome::revokedGrantGone, "signedOut", "earlier@example.com" },
        { "onlineSignUp", goodAddress, raised(TaveroOnlineError::connectionFailed()), Outcome::revokedGrantKept, "signedOut", "earlier@example.com" },
        { "onlineCreateCompany", { { "name", "New" } }, raised(TaveroOnlineError::service("request_failed")), Outcome::unchanged, "ready", "earlier@example.com" },
        { "onlineCreateCompany", { { "name", "New" } }, raised(TaveroOnlineError::rateLimited()), Outcome::unchanged, "ready", "earlier@example.com" },
        { "onlineOpenOffline", Json::object(), raised(OnlineWorkspaceFailure("Authentication was cancelled.")), Outcome::unchanged, "ready", "earlier@example.com" },
        { "onlineRequestPasswordReset", { { "email", "sam@example.com" } }, raised(TaveroOnlineError::notSignedIn()), Outcome::revokedGrantGone, "signedOut", "earlier@example.com" },
        { "onlineResendConfirmation", goodAddress, raised(TaveroOnlineError::verificationRequired()), Outcome::revokedGrantGone, "signedOut", "earlier@example.com" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.action) + " failing with " + userFacingDescription(c.error));
        // Removing the data directory and keyring items before reopening means the previous case's
        // marker, grant removal or closed store cannot leak into this one.
        std::filesystem::remove_all(dataDirectory());
        m_keyring->items.clear();
        openSignedInWithGrant();
        OnlineWorkspaceTesting::setMessages(workspace(), "", "", "earlier@example.com");

        std::exception_ptr thrown = fail(c.action, c.payload, c.error);
        EXPECT_TRUE(thrown == c.error) << "passed on unchanged, got " << userFacingDescription(thrown);
        // Example: bootstrap failing with connectionFailed is revokedGrantKept, so store and user
        // are gone, manual sign-in is required, the grant stays in memory and vault, and the phase
        // is signedOut.
        const bool revoked = c.outcome != Outcome::unchanged;
        EXPECT_EQ(workspace().store() == nullptr, revoked);
        EXPECT_EQ(!workspace().user(), revoked);
        EXPECT_EQ(workspace().offlineAccess().manualSignInRequired(), revoked);
        // Picks the grant check that matches the outcome; unchanged cases fall to grantKept
        // because the grant must still be there.
        EXPECT_EQ(c.outcome == Outcome::revokedGrantGone ? grantGone() : grantKept(), true);
        EXPECT_EQ(phaseText(workspace().phase()), c.phase);
        EXPECT_EQ(workspace().verificationEmail(), std::optional<std::string>(c.verificationEmail));
    }
}

// Service codes are matched exactly: "Forbidden" with a capital letter is not a denial while
// "forbidden" is. invalidResponse denies access, whereas rateLimited and connectionFailed do not.
TEST_F(FailurePathTest, OnlyTheseErrorsDenyAccess)
{
    struct Case {
        std::exception_ptr error;
        bool denial;
    };
    const Case cases[] = {
        { raised(TaveroOnlineError::service("owner_required")), true },
        { raised(TaveroOnlineError::service("forbidden")), true },
        { raised(TaveroOnlineError::service("member_inactive")), true },
        { raised(TaveroOnlineError::service("access_disabled")), true },
        { raised(TaveroOnlineError::service("company_access_required")), true },
        { raised(TaveroOnlineError::service("email_not_verified")), true },
        { raised(TaveroOnlineError::service("unauthenticated")), true },
        { raised(TaveroOnlineError::service("Forbidden")), false },
        { raised(TaveroOnlineError::service("request_failed")), false },
        { raised(TaveroOnlineError::service("invite_expired")), false },
        { raised(TaveroOnlineError::notSignedIn()), true },
        { raised(TaveroOnlineError::verificationRequired()), true },
        { raised(TaveroOnlineError::invalidCredentials()), true },
        { raised(TaveroOnlineError::invalidResponse()), true },
        { raised(TaveroOnlineError::invalidInput("Enter a valid email address.")), false },
        { raised(TaveroOnlineError::invalidConfiguration()), false },
        { raised(TaveroOnlineError::rateLimited()), false },
        { raised(TaveroOnlineError::connectionFailed()), false },
        { raised(TaveroOnlineError::invalidInvitationLink()), false },
        { raised(TaveroOnlineError::secureStorageUnavailable()), false },
        { raised(TaveroOnlineError::sessionChanged()), false },
        { raised(TaveroOnlineError::invalidRecoveryLink()), false },
        { raised(TaveroOnlineError::passwordResetUnconfirmed()), false },
        { raised(OnlineWorkspaceFailure("Only the company owner can manage users and invitations.")), false },
        { raised(TaveroFailure("The staff record or attendance action could not be found.")), false },
        { raised(std::runtime_error("platform")), false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(userFacingDescription(c.error));
        std::filesystem::remove_all(dataDirectory());
        m_keyring->items.clear();
        openSignedInWithGrant();
        // The same action and payload are used for every error, so the outcome depends only on the
        // error.
        std::exception_ptr thrown = fail("onlineSetMemberActive", { { "userId", workspaceUserID }, { "active", false } }, c.error);
        EXPECT_TRUE(thrown == c.error);
        EXPECT_EQ(workspace().store() == nullptr, c.denial);
        EXPECT_EQ(grantGone(), c.denial);
    }
}

TEST_F(FailurePathTest, AccessDenialClosesTheRecordsEvenWhenTheGrantCannotBeDiscarded)
{
    struct Case {
        const char* name;
        bool blockMarker;
        bool failKeyringRemoval;
        std::string error;
    };
    const Case cases[] = {
        { "marker blocked", true, false, markerFailure },
        { "keyring removal fails", false, true, TaveroOnlineError::secureStorageUnavailable().message() },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(dataDirectory());
        m_keyring->items.clear();
        // Cleared before setup so the previous case's flag cannot affect opening and planting the
        // grant; the case's own setting is applied only afterwards.
        m_vault->failRemoves = false;
        openSignedInWithGrant();
        if (c.blockMarker)
            blockMarker();
        m_vault->failRemoves = c.failKeyringRemoval;

        std::exception_ptr thrown = fail("onlineRefresh", Json::object(), raised(TaveroOnlineError::service("forbidden")));
        // When discarding the grant fails, its error is what the caller receives, yet the checks
        // below expect the records closed and sign-in required anyway.
        EXPECT_EQ(userFacingDescription(thrown), c.error) << "the discard's failure replaces the denial";
        EXPECT_EQ(workspace().store(), nullptr);
        EXPECT_FALSE(workspace().user());
        EXPECT_EQ(workspace().phase(), WorkspacePhase::signedOut);
        EXPECT_TRUE(workspace().offlineAccess().manualSignInRequired());
        EXPECT_FALSE(workspace().offlineAccess().grant());
        // The vault still holds the grant only when keyring removal failed; a blocked marker does
        // not stop the removal.
        EXPECT_EQ(m_vault->stored(grantScope()).has_value(), c.failKeyringRemoval);
    }
}

TEST_F(FailurePathTest, AccessDenialRecordsThatSignInIsRequired)
{
    openSignedInWithGrant();
    fail("onlineRefresh", Json::object(), raised(TaveroOnlineError::service("access_disabled")));
    // After a denial the marker demands sign-in and forbids offline use, while rememberLogin keeps
    // its earlier true.
    EXPECT_EQ(parseJson(readTestFile(markerPath())), (Json { { "requiresSignIn", true }, { "offlineAllowed", false }, { "rememberLogin", true } }));
}

TEST_F(FailurePathTest, ARequestOvertakenByASignOutOrLockChangesNothingAndLeavesTheNewerToken)
{
    for (const char* overtaking : { "onlineLock", "onlineSignOut" }) {
        SCOPED_TRACE(overtaking);
        std::filesystem::remove_all(dataDirectory());
        m_keyring->items.clear();
        openSignedInWithGrant();
        // Holding the currentUser answer keeps the first refresh in flight, so the sign-out or
        // lock supersedes it before it can fail.
        Completion<TaveroOnlineUser> overtaken = service().currentUserAnswers.hold();
        TaskProbe<JsonTextObject> first = send("onlineRefresh");
        m_executor.runReady();
        run(overtaking);

        // A newer sign-in, whose refresh is still in flight.
        openStore();
        // Compared with its own earlier value rather than a fixed one, so the same check serves
        // both lock and sign-out.
        const bool grantBefore = grantKept();
        Completion<TaveroOnlineUser> newer = service().currentUserAnswers.hold();
        TaskProbe<JsonTextObject> second = send("onlineRefresh");
        m_executor.runReady();
        const std::optional<UUID> newerToken = workspace().operation();
        ASSERT_TRUE(newerToken);

        // member_inactive would normally revoke access, as in the first table. Here the stale
        // request should end in sessionChanged and touch neither the newer token, the records, the
        // user nor the grant.
        overtaken.fail(std::make_exception_ptr(TaveroOnlineError::service("member_inactive")));
        m_executor.runReady();
        EXPECT_EQ(first.errorAs<TaveroOnlineError>(), TaveroOnlineError::sessionChanged());
        EXPECT_EQ(workspace().operation(), newerToken);
        EXPECT_NE(workspace().store(), nullptr);
        EXPECT_TRUE(workspace().user());
        EXPECT_EQ(grantKept(), grantBefore);

        // The newer request's own failure passes through unchanged and releases its token.
        newer.fail(std::make_exception_ptr(TaveroOnlineError::connectionFailed()));
        m_executor.runReady();
        EXPECT_EQ(second.errorAs<TaveroOnlineError>(), TaveroOnlineError::connectionFailed());
        EXPECT_FALSE(workspace().operation());
    }
}

TEST_F(FailurePathTest, ALapsedInvitationIsDroppedOnlyWhileItIsTheOneTheRequestAccepted)
{
    struct Case {
        const char* action;
        const char* code;
        bool otherInvitationOpened;
        bool dropped;
        bool revoked;
    };
    const Case cases[] = {
        { "onlineAcceptInvitation", "invite_expired", false, true, false },
        { "onlineAcceptInvitation", "invitation_invalid", false, true, false },
        { "onlineAcceptInvitation", "invalid_invitation", false, true, false },
        { "onlineAcceptInvitation", "invitation_unavailable", false, true, false },
        { "onlineAcceptInvitation", "invite_expired", true, false, false },
        { "onlineAcceptInvitation", "Invite_expired", false, false, false },
        { "onlineAcceptInvitation", "forbidden", false, false, true },
        { "onlineCreateCompany", "invite_expired", false, false, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.action) + " " + c.code + (c.otherInvitationOpened ? " after another link" : ""));
        std::filesystem::remove_all(dataDirectory());
        m_keyring->items.clear();
        openSignedInWithGrant();
        // The invitation stays valid for an hour past the test clock, so only the failure can drop
        // it.
        OnlineWorkspaceTesting::setPendingInvitation(workspace(), TaveroInvitationToken::fromURL(invitationURL), m_now + std::chrono::hours(1));

        // The context is taken before the revision is renewed. Opening another link afterwards
        // makes the request's invitation stale, and the lapse then leaves the newer invitation in
        // place.
        auto context = OnlineWorkspaceTesting::startRequest(workspace(), c.action);
        if (c.otherInvitationOpened)
            OnlineWorkspaceTesting::renewInvitationRevision(workspace());
        std::exception_ptr error = raised(TaveroOnlineError::service(c.code));
        TaskProbe<std::exception_ptr> probe(m_executor, OnlineWorkspaceTesting::failRequest(workspace(), std::move(context), error));
        m_executor.runReady();
        // failRequest is expected to finish normally with the error as its value, not to throw it.
        ASSERT_TRUE(probe.succeeded());
        EXPECT_TRUE(probe.value() == error);
        EXPECT_EQ(!workspace().pendingInvitation(), c.dropped);
        EXPECT_EQ(workspace().store() == nullptr, c.revoked);
        // forbidden revokes access yet keeps the invitation; lapse codes drop it without revoking,
        // and only for onlineAcceptInvitation, matched case-sensitively.
        EXPECT_EQ(grantGone(), c.revoked);
    }
}

TEST_F(FailurePathTest, PasswordResetFailuresRefreshTheRecoveryFirst)
{
    TaveroPasswordRecoverySummary requested = TaveroPasswordRecoverySummary::idle();
    requested.phase = "requested";
    requested.id = "recovery-1";
    struct Case {
        const char* name;
        bool summaryFails;
        const char* phase;
    };
    const Case cases[] = {
        { "summary answered", false, "requested" },
        { "summary fails", true, "idle" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        open();
        // A failed summary leaves the recovery idle; an answered one takes its phase "requested".
        // Either way the revision below must change, showing the recovery was refreshed before the
        // error was returned.
        if (c.summaryFails)
            service().recoverySummaryAnswers.fail(TaveroOnlineError::connectionFailed());
        else
            service().recoverySummaryAnswers.answer(requested);
        const UUID revision = OnlineWorkspaceTesting::recoveryRevision(workspace());
        std::exception_ptr error = raised(TaveroOnlineError::rateLimited());

        // The error is wrapped by afterRecoveryGuard, but the caller is expected to get the
        // original object back, not the wrapper.
        std::exception_ptr thrown = fail("onlineRequestPasswordReset", { { "email", "sam@example.com" } }, OnlineWorkspaceTesting::afterRecoveryGuard(error));
        EXPECT_TRUE(thrown == error);
        EXPECT_EQ(OnlineWorkspaceTesting::recovery(workspace()).phase, c.phase);
        EXPECT_NE(OnlineWorkspaceTesting::recoveryRevision(workspace()), revision);
    }
}

TEST_F(FailurePathTest, ARecoveryRefreshOvertakenByASignOutEndsInSessionChanged)
{
    open();
    Completion<TaveroPasswordRecoverySummary> summary = service().recoverySummaryAnswers.hold();
    auto context = OnlineWorkspaceTesting::startRequest(workspace(), "onlineResetPassword", { { "password", "new" }, { "recoveryId", "r" } });
    TaskProbe<std::exception_ptr> probe(m_executor,
        OnlineWorkspaceTesting::failRequest(workspace(), std::move(context), OnlineWorkspaceTesting::afterRecoveryGuard(raised(TaveroOnlineError::invalidRecoveryLink()))));
    m_executor.runReady();
    // The failure waits on the held recovery summary, so the sign-out arrives while this request
    // still owns the token.
    EXPECT_TRUE(workspace().operation()) << "the token is held while the summary is awaited";
    run("onlineSignOut");
    TaveroPasswordRecoverySummary ready = TaveroPasswordRecoverySummary::idle();
    ready.phase = "ready";
    summary.succeed(ready);
    m_executor.runReady();
    ASSERT_TRUE(probe.succeeded());
    // Because a sign-out came first, the invalidRecoveryLink error is replaced by sessionChanged
    // even though the summary answered.
    EXPECT_EQ(userFacingDescription(probe.value()), TaveroOnlineError::sessionChanged().message());

    // Superseded before the refresh: the service is not asked.
    service().calls.clear();
    context = OnlineWorkspaceTesting::startRequest(workspace(), "onlineCancelPasswordReset");
    run("onlineLock");
    TaskProbe<std::exception_ptr> late(m_executor,
        OnlineWorkspaceTesting::failRequest(workspace(), std::move(context), OnlineWorkspaceTesting::afterRecoveryGuard(raised(TaveroOnlineError::connectionFailed()))));
    m_executor.runReady();
    ASSERT_TRUE(late.succeeded());
    EXPECT_EQ(userFacingDescription(late.value()), TaveroOnlineError::sessionChanged().message());
    EXPECT_TRUE(service().calls.empty());
}

}
}
