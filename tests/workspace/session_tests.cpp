/*
 * Checks signing in online, resuming a kept session at bootstrap, refreshing the account and
 * receiving a sign-in link. SessionTest queues fake service answers in the order the workspace
 * asks for them, writes marker files that allow or forbid resuming, and reads back the remember
 * choices sent to the service. Many tests compare the exact sequence of service calls to prove
 * which steps ran, and hold one answer to show that a sign-out or lock taking the operation token
 * makes the suspended request fail with sessionChanged and open nothing. SignInLinkTest runs
 * receiveSignInRequest to completion and checks the notice it leaves.
 */
#include "workspace/workspace_fixture.h"

namespace tavero::test {
namespace {

// Exact refusal for a rememberLogin that is present but not a JSON boolean.
constexpr const char* rememberRefusal = "Choose whether to remember this login on the computer.";
// Used to plant a pending invitation, which changes the notice a sign-in link leaves.
constexpr const char* invitationURL = "tavero-company://invitation?token=AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";

// The email is a parameter so tests can send an empty address or one with a leading space and
// capitals.
Json signInPayload(std::string email = "sam@example.com")
{
    return Json { { "email", std::move(email) }, { "password", "correct horse" } };
}

// A kept session of the confirmed user, which sessionSummary answers with when a resume is
// expected.
TaveroOnlineSessionSummary keptSession()
{
    return TaveroOnlineSessionSummary { confirmedUser(), timePointFromUnixSeconds(1714559400) };
}

// Builds the marker with the same three keys the workspace writes, so a parsed marker file can be
// compared for equality.
Json marker(bool requiresSignIn, bool offlineAllowed, bool rememberLogin)
{
    return Json { { "requiresSignIn", requiresSignIn }, { "offlineAllowed", offlineAllowed }, { "rememberLogin", rememberLogin } };
}

class SessionTest : public WorkspaceTest {
protected:
    // The service's answers to a sign-in of a confirmed owner and the account check after it.
    void answerVerifiedUser()
    {
        service().currentUserAnswers.answer(confirmedUser());
        service().actionAnswers.answer(accountSnapshot());
    }
    void answerSignIn()
    {
        service().signInAnswers.answer(confirmedUser());
        answerVerifiedUser();
    }

    // A launch whose marker lets the kept session resume: no authenticator, sign-in not required.
    void openResumable(bool rememberLogin = true)
    {
        // The directory is created first because the marker is written before open creates
        // anything.
        std::filesystem::create_directories(dataDirectory());
        writeTestFile(markerPath(), marker(false, false, rememberLogin).dump());
        // Without an authenticator and with requiresSignIn false, the launch allows bootstrap to
        // resume the kept session.
        open({ .authenticator = false });
    }

    // Collects the detail of each setSessionPersistence call in order, the "true" or "false" the
    // client was given.
    std::vector<std::string> persistenceChoices() const
    {
        std::vector<std::string> choices;
        for (const auto& call : m_service->calls) {
            if (call.operation == "setSessionPersistence")
                choices.push_back(call.detail);
        }
        return choices;
    }
};

TEST_F(SessionTest, SignInOpensTheCompanyAndRecordsTheRememberChoice)
{
    struct Case {
        const char* name;
        // A discarded Json stands for a key left out, so the absent case sends no rememberLogin at
        // all.
        Json rememberLogin; // discarded: the key is absent
        bool remembered;
    };
    // A missing key remembers the login, the same as true.
    const Case cases[] = {
        { "absent", Json::value_t::discarded, true },
        { "true", true, true },
        { "false", false, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case clears the data, keyring and call log, so a grant or marker from the previous
        // case cannot show up here.
        std::filesystem::remove_all(dataDirectory());
        m_keyring->items.clear();
        service().calls.clear();
        open();
        Json payload = signInPayload();
        if (!c.rememberLogin.is_discarded())
            payload["rememberLogin"] = c.rememberLogin;
        answerSignIn();

        Json state = run("onlineSignIn", payload);
        EXPECT_EQ(state["online"]["phase"], "ready");
        EXPECT_EQ(state["session"]["mode"], "supervisor");
        EXPECT_NE(workspace().store(), nullptr);
        EXPECT_EQ(workspace().offlineAccess().rememberLogin(), c.remembered);
        EXPECT_FALSE(workspace().offlineAccess().manualSignInRequired());
        EXPECT_EQ(workspace().offlineAccess().grant().has_value(), c.remembered) << "a fresh grant only with remember-login on";
        // Both offlineAllowed and rememberLogin in the marker follow the choice, while
        // requiresSignIn becomes false.
        EXPECT_EQ(parseJson(readTestFile(markerPath())), marker(false, c.remembered, c.remembered));
        EXPECT_EQ(persistenceChoices(), std::vector<std::string> { c.remembered ? "true" : "false" });
        // The persistence choice is set before the sign-in, then the user check and account
        // bootstrap follow.
        EXPECT_EQ(service().callNames(), (std::vector<std::string> { "setSessionPersistence", "signIn", "currentUser", "action bootstrap" }));
        EXPECT_FALSE(workspace().operation());
    }
}

TEST_F(SessionTest, RefusedSignInPayloadLeavesTheWorkspaceSignedOutWithTheGrantAndChoiceKept)
{
    struct Case {
        const char* name;
        Json payload;
        std::string refusal;
    };
    // Copies a valid payload and sets one key, so each case differs from a good sign-in in one
    // field only.
    auto with = [](const char* key, Json value) {
        Json payload = signInPayload();
        payload[key] = std::move(value);
        return payload;
    };
    // Any non-boolean rememberLogin, even 1 or "true", gets rememberRefusal; an extra key or
    // missing password gets the shape message.
    const Case cases[] = {
        { "remember 1", with("rememberLogin", 1), rememberRefusal },
        { "remember 0", with("rememberLogin", 0), rememberRefusal },
        { "remember as text", with("rememberLogin", "true"), rememberRefusal },
        { "remember null", with("rememberLogin", nullptr), rememberRefusal },
        { "extra key", with("name", "Sam"), std::string(OnlineWorkspace::shapeMessage) },
        { "no password", { { "email", "sam@example.com" } }, std::string(OnlineWorkspace::shapeMessage) },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(dataDirectory());
        m_keyring->items.clear();
        plantValidGrant();
        open();
        // The workspace is signed in with a store open, so the test shows a refused payload still
        // signs it out.
        openStore();
        const bool rememberBefore = workspace().offlineAccess().rememberLogin();

        EXPECT_EQ(failure("onlineSignIn", c.payload), c.refusal);
        EXPECT_EQ(workspace().store(), nullptr);
        EXPECT_EQ(workspace().phase(), WorkspacePhase::signedOut);
        EXPECT_TRUE(workspace().offlineAccess().manualSignInRequired());
        EXPECT_TRUE(workspace().offlineAccess().grant());
        EXPECT_TRUE(m_vault->stored(grantScope()));
        EXPECT_EQ(workspace().offlineAccess().rememberLogin(), rememberBefore);
        // The refusal comes before any service call and keeps the grant and the earlier remember
        // choice.
        EXPECT_TRUE(service().calls.empty());
    }
}

TEST_F(SessionTest, SignInWithAnEmptyAddressIsRefusedAfterTheGrantWasDiscarded)
{
    plantValidGrant();
    open();
    // The empty address is refused only after the grant has left memory and keyring and the
    // persistence choice was sent.
    EXPECT_EQ(failure("onlineSignIn", signInPayload("")), "Enter a valid email.");
    EXPECT_FALSE(workspace().offlineAccess().grant());
    EXPECT_FALSE(m_vault->stored(grantScope()));
    EXPECT_EQ(service().callNames(), std::vector<std::string> { "setSessionPersistence" });
}

TEST_F(SessionTest, SignInToAnUnconfirmedAccountWaitsForTheConfirmation)
{
    open();
    service().signInAnswers.answer(TaveroOnlineUser(workspaceUserID, "sam@example.com", false));
    TaskProbe<JsonTextObject> probe = send("onlineSignIn", signInPayload(" Sam@Example.com"));
    m_executor.runReady();
    EXPECT_EQ(probe.errorAs<TaveroOnlineError>(), TaveroOnlineError::verificationRequired());
    // An unconfirmed user moves to email verification without opening records or keeping a user.
    EXPECT_EQ(workspace().phase(), WorkspacePhase::verifyEmail);
    EXPECT_EQ(workspace().verificationEmail(), "sam@example.com");
    EXPECT_EQ(workspace().store(), nullptr);
    EXPECT_FALSE(workspace().user());
}

TEST_F(SessionTest, SignInFromStaffCheckInReopensTheRecordsForTheSupervisor)
{
    writeCompanyEvent();
    open();
    openStore();
    // The supervisor hands over to staff first, so the sign-in must switch the open store back to
    // supervisor mode.
    run("enterStaffMode");
    ASSERT_EQ(workspace().store()->mode(), StoreMode::staff);
    answerSignIn();
    Json state = run("onlineSignIn", signInPayload());
    EXPECT_EQ(state["session"]["mode"], "supervisor");
    EXPECT_EQ(workspace().store()->mode(), StoreMode::supervisor);
}

TEST_F(SessionTest, AMarkerThatCannotBeWrittenAfterTheCheckEndsSignedOut)
{
    open();
    service().signInAnswers.answer(confirmedUser());
    // The user check is held so the test can block the marker between the sign-in's first marker
    // write and its last.
    Completion<TaveroOnlineUser> check = service().currentUserAnswers.hold();
    service().actionAnswers.answer(accountSnapshot());
    TaskProbe<JsonTextObject> probe = send("onlineSignIn", signInPayload());
    m_executor.runReady();
    // After the first marker write and before the last.
    blockMarker();
    check.succeed(confirmedUser());
    m_executor.runReady();
    ASSERT_TRUE(probe.finished());
    EXPECT_EQ(userFacingDescription(probe.error()),
        "The supervisor lock could not be saved. Check this computer’s free space and sign in again before handing it to staff.");
    // A failed final marker write leaves the workspace signed out with sign-in still required.
    EXPECT_EQ(workspace().store(), nullptr);
    EXPECT_TRUE(workspace().offlineAccess().manualSignInRequired());
}

TEST_F(SessionTest, ASignInOvertakenBySignOutOrLockFailsAndOpensNothing)
{
    // The loop does not clear the data directory; each run opens the workspace again.
    for (const char* overtaking : { "onlineSignOut", "logout", "onlineLock" }) {
        SCOPED_TRACE(overtaking);
        open();
        Completion<TaveroOnlineUser> held = service().signInAnswers.hold();
        TaskProbe<JsonTextObject> signIn = send("onlineSignIn", signInPayload());
        m_executor.runReady();
        ASSERT_TRUE(workspace().operation());
        // Taking the overtaking action while the sign-in waits gives the request a stale token.
        run(overtaking);

        // A newer request takes the token while the overtaken one still waits.
        Completion<TaveroOnlineUser> newer = service().signInAnswers.hold();
        TaskProbe<JsonTextObject> second = send("onlineSignIn", signInPayload());
        m_executor.runReady();
        // The newer sign-in's token must survive the older request's end, so the stale request
        // cannot clear it.
        const std::optional<UUID> newerToken = workspace().operation();
        ASSERT_TRUE(newerToken);

        // The call log is cleared so the check below sees only calls made after the held sign-in
        // answers.
        service().calls.clear();
        held.succeed(confirmedUser());
        m_executor.runReady();
        // The overtaken sign-in fails with sessionChanged as soon as its answer arrives, before
        // any account check.
        EXPECT_EQ(signIn.errorAs<TaveroOnlineError>(), TaveroOnlineError::sessionChanged());
        EXPECT_EQ(workspace().store(), nullptr);
        EXPECT_FALSE(workspace().user());
        EXPECT_EQ(workspace().operation(), newerToken);
        EXPECT_TRUE(service().calls.empty()) << "the account is not checked";

        // Failing the newer request ends it with its own error and clears the operation token.
        newer.fail(std::make_exception_ptr(TaveroOnlineError::connectionFailed()));
        m_executor.runReady();
        EXPECT_EQ(second.errorAs<TaveroOnlineError>(), TaveroOnlineError::connectionFailed());
        EXPECT_FALSE(workspace().operation());
    }
}

TEST_F(SessionTest, BootstrapResumesTheKeptSessionOncePerRun)
{
    openResumable();
    service().sessionSummaryAnswers.answer(keptSession());
    answerVerifiedUser();
    Json state = run("bootstrap");
    EXPECT_EQ(state["online"]["phase"], "ready");
    EXPECT_NE(workspace().store(), nullptr);
    // The first bootstrap sets persistence, reads recovery, finds the kept session, checks the
    // user and loads the account.
    EXPECT_EQ(service().callNames(), (std::vector<std::string> { "setSessionPersistence", "recoverySummary", "sessionSummary", "currentUser", "action bootstrap" }));

    // A reload refreshes the persistence and the recovery, never the kept session.
    service().calls.clear();
    run("bootstrap");
    EXPECT_EQ(service().callNames(), (std::vector<std::string> { "setSessionPersistence", "recoverySummary" }));
    EXPECT_NE(workspace().store(), nullptr);
}

// An answer of no kept session is also remembered for the run: the next bootstrap does not ask
// again.
TEST_F(SessionTest, BootstrapWithoutAKeptSessionIsNotRepeated)
{
    openResumable();
    service().sessionSummaryAnswers.answer(std::nullopt);
    Json state = run("bootstrap");
    EXPECT_EQ(state["online"]["phase"], "signedOut");
    service().calls.clear();
    run("bootstrap");
    EXPECT_EQ(service().callNames(), (std::vector<std::string> { "setSessionPersistence", "recoverySummary" }));
}

TEST_F(SessionTest, BootstrapNeverResumesWhileSignInIsRequired)
{
    struct Case {
        const char* name;
        const char* recoveryPhase;
        bool authenticator;
    };
    // Recovery in progress, or a launch with local authentication, each forces sign-in for this
    // run even though the marker says it is not required.
    const Case cases[] = {
        { "recovery requested", "requested", false },
        { "recovery ready", "ready", false },
        { "launch with an authenticator", "idle", true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(dataDirectory());
        service().calls.clear();
        std::filesystem::create_directories(dataDirectory());
        writeTestFile(markerPath(), marker(false, false, true).dump());
        open({ .authenticator = c.authenticator });
        TaveroPasswordRecoverySummary recovery = TaveroPasswordRecoverySummary::idle();
        recovery.phase = c.recoveryPhase;
        service().recoverySummaryAnswers.answer(recovery);

        Json state = run("bootstrap");
        EXPECT_EQ(state["online"]["phase"], "signedOut");
        EXPECT_TRUE(workspace().offlineAccess().manualSignInRequired());
        // The requirement stays in memory only; the marker file keeps requiresSignIn false.
        EXPECT_EQ(parseJson(readTestFile(markerPath())), marker(false, false, true)) << "required for this run only";
        EXPECT_EQ(OnlineWorkspaceTesting::recovery(workspace()).phase, c.recoveryPhase);
        // The kept session is never asked for while sign-in is required.
        EXPECT_EQ(service().callNames(), (std::vector<std::string> { "setSessionPersistence", "recoverySummary" }));

        // Later in the run, with the recovery gone, the kept session still stays unused.
        service().calls.clear();
        run("bootstrap");
        EXPECT_EQ(service().callNames(), (std::vector<std::string> { "setSessionPersistence", "recoverySummary" }));
    }
}

TEST_F(SessionTest, BootstrapHandsTheRememberChoiceToTheClient)
{
    for (bool remember : { true, false }) {
        SCOPED_TRACE(remember);
        service().calls.clear();
        openResumable(remember);
        // The kept-session answer is queued only when remembering; the persistence detail follows
        // the marker's rememberLogin either way.
        if (remember)
            service().sessionSummaryAnswers.answer(std::nullopt);
        run("bootstrap");
        EXPECT_EQ(persistenceChoices(), std::vector<std::string> { remember ? "true" : "false" });
    }
}

TEST_F(SessionTest, FailedBootstrapSignsOutButKeepsTheGrant)
{
    plantValidGrant();
    // The marker permits offline use and resuming, with a grant present, so the launch does not
    // require sign-in.
    writeTestFile(markerPath(), marker(false, true, true).dump());
    open({ .authenticator = false });
    ASSERT_FALSE(workspace().offlineAccess().manualSignInRequired());
    service().sessionSummaryAnswers.answer(keptSession());
    service().currentUserAnswers.fail(TaveroOnlineError::connectionFailed());
    EXPECT_EQ(failure("bootstrap"), TaveroOnlineError::connectionFailed().message());
    // A failed resume requires sign-in again but keeps the grant for offline use.
    EXPECT_TRUE(workspace().offlineAccess().manualSignInRequired());
    EXPECT_TRUE(workspace().offlineAccess().grant());
    EXPECT_FALSE(workspace().operation());
}

TEST_F(SessionTest, RefreshWithoutAUserDeniesAccess)
{
    plantValidGrant();
    open();
    // Refreshing with no user refuses, discards the grant and calls no service.
    EXPECT_EQ(failure("onlineRefresh"), TaveroOnlineError::notSignedIn().message());
    EXPECT_FALSE(workspace().offlineAccess().grant());
    EXPECT_TRUE(service().calls.empty());
}

TEST_F(SessionTest, RefreshKeepsTheRememberChoiceAndTheMarker)
{
    open();
    answerSignIn();
    run("onlineSignIn", signInPayload());
    const std::string markerBefore = readTestFile(markerPath());
    answerVerifiedUser();
    run("onlineRefresh");
    EXPECT_TRUE(workspace().offlineAccess().rememberLogin());
    EXPECT_FALSE(workspace().offlineAccess().manualSignInRequired());
    // A refresh after sign-in changes neither the remember choice nor a byte of the marker.
    EXPECT_EQ(readTestFile(markerPath()), markerBefore);
}

TEST_F(SessionTest, SignInClearsTheAddressAwaitingConfirmation)
{
    open();
    // The hook sets a notice, a status and an address awaiting confirmation, so the sign-in must
    // clear the address.
    OnlineWorkspaceTesting::setMessages(workspace(), "A notice.", "submitted", "earlier@example.com");
    answerSignIn();
    Json state = run("onlineSignIn", signInPayload());
    EXPECT_FALSE(workspace().verificationEmail());
    // The address is dropped from the published state, not sent as an empty value.
    EXPECT_FALSE(state["online"].contains("verificationEmail"));
    EXPECT_EQ(workspace().phase(), WorkspacePhase::ready);
}

TEST_F(SessionTest, BootstrapRenewsTheRecoveryRevisionWithTheServicesSummary)
{
    TaveroPasswordRecoverySummary requested = TaveroPasswordRecoverySummary::idle();
    requested.phase = "requested";
    requested.id = "R-1";
    // Both a requested and an idle summary must renew the revision, so a change of phase is not
    // what drives it.
    for (const TaveroPasswordRecoverySummary& summary : { requested, TaveroPasswordRecoverySummary::idle() }) {
        SCOPED_TRACE(summary.phase);
        open();
        const std::string before = workspace().currentState().json()["online"]["recovery"]["revision"];
        service().recoverySummaryAnswers.answer(summary);
        Json state = run("bootstrap");
        EXPECT_EQ(state["online"]["recovery"]["phase"], summary.phase);
        EXPECT_NE(state["online"]["recovery"]["revision"], before);
        // The published revision is the workspace's own recoveryRevision text.
        EXPECT_EQ(state["online"]["recovery"]["revision"], workspace().recoveryRevision().text());
    }
}

TEST_F(SessionTest, BootstrapAndSignInStopAtEveryAwaitOvertakenByALock)
{
    struct Case {
        const char* name;
        const char* action;
        Json payload;
        // Holding one answer suspends the request at that await; the returned function releases it
        // with a valid answer.
        std::function<std::function<void()>()> hold; // holds one answer; answers the release
        // The calls list ends with the held call, so any call after the lock would fail the
        // comparison.
        std::vector<std::string> calls; // the service calls by the end
    };
    const Case cases[] = {
        { "bootstrap, session persistence", "bootstrap", Json::object(),
            [this] {
                Completion<void> held = service().persistenceAnswers.hold();
                return std::function<void()>([held]() mutable { held.succeed(); });
            },
            { "setSessionPersistence" } },
        { "bootstrap, recovery summary", "bootstrap", Json::object(),
            [this] {
                Completion<TaveroPasswordRecoverySummary> held = service().recoverySummaryAnswers.hold();
                return std::function<void()>([held]() mutable { held.succeed(TaveroPasswordRecoverySummary::idle()); });
            },
            { "setSessionPersistence", "recoverySummary" } },
        { "bootstrap, kept session", "bootstrap", Json::object(),
            [this] {
                Completion<std::optional<TaveroOnlineSessionSummary>> held = service().sessionSummaryAnswers.hold();
                return std::function<void()>([held]() mutable { held.succeed(keptSession()); });
            },
            { "setSessionPersistence", "recoverySummary", "sessionSummary" } },
        { "sign-in, session persistence", "onlineSignIn", signInPayload(),
            [this] {
                Completion<void> held = service().persistenceAnswers.hold();
                return std::function<void()>([held]() mutable { held.succeed(); });
            },
            { "setSessionPersistence" } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh fake service per case drops held answers and call logs left by the previous
        // case.
        m_service = std::make_shared<FakeAccountsService>();
        std::filesystem::remove_all(dataDirectory());
        openResumable();
        std::function<void()> release = c.hold();
        // Answers the request would use if it went on.
        service().signInAnswers.answer(confirmedUser());
        answerVerifiedUser();

        TaskProbe<JsonTextObject> probe = send(c.action, c.payload);
        m_executor.runReady();
        ASSERT_FALSE(probe.finished());
        // The lock happens while the request waits; releasing the answer afterwards must end it
        // with sessionChanged.
        run("onlineLock");
        release();
        m_executor.runReady();
        ASSERT_TRUE(probe.finished());
        EXPECT_EQ(probe.errorAs<TaveroOnlineError>(), TaveroOnlineError::sessionChanged());
        EXPECT_EQ(service().callNames(), c.calls);
        EXPECT_EQ(workspace().store(), nullptr);
        EXPECT_FALSE(workspace().user());
    }
}

class SignInLinkTest : public SessionTest {
protected:
    // Runs the link handler until it finishes and stops the test if it failed.
    void receive()
    {
        TaskProbe<void> probe(m_executor, workspace().receiveSignInRequest());
        m_executor.runReady();
        ASSERT_TRUE(probe.succeeded());
    }
};

TEST_F(SignInLinkTest, RefreshesTheSignedInUsersAccess)
{
    struct Case {
        const char* name;
        bool invitationPending;
        bool refreshFails;
        const char* notice;
    };
    // An empty notice selects the connection-failed message, which a failed refresh leaves as the
    // notice.
    const Case cases[] = {
        { "up to date", false, false, "Your company access is up to date." },
        { "invitation saved", true, false, "Your company access is up to date. If you already joined online, dismiss the saved invitation to continue to your company." },
        { "refresh fails", false, true, "" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        open();
        openStore();
        if (c.invitationPending)
            OnlineWorkspaceTesting::setPendingInvitation(workspace(), TaveroInvitationToken::fromURL(invitationURL), m_now + std::chrono::hours(1));
        if (c.refreshFails)
            service().currentUserAnswers.fail(TaveroOnlineError::connectionFailed());
        else
            answerVerifiedUser();
        receive();
        // With a store open, the link refreshes the account; the notice depends on a saved
        // invitation or on the refresh failing.
        EXPECT_EQ(workspace().notice(), *c.notice ? c.notice : TaveroOnlineError::connectionFailed().message());
        EXPECT_FALSE(workspace().operation());
    }
}

TEST_F(SignInLinkTest, WritesOnlyANoticeWhenItCannotRefresh)
{
    open();
    receive();
    // Signed out, the link only advises signing in and calls no service.
    EXPECT_EQ(workspace().notice(), "Sign in with the account you used to join your company online.");
    EXPECT_TRUE(service().calls.empty());

    writeCompanyEvent();
    open();
    openStore();
    run("enterStaffMode");
    receive();
    // In staff check-in the link writes no notice and calls nothing.
    EXPECT_FALSE(workspace().notice()) << "staff check-in: nothing at all";
    EXPECT_TRUE(service().calls.empty());
}

TEST_F(SignInLinkTest, WhileARequestIsInFlightOnlyTheNoticeIsWritten)
{
    open();
    openStore();
    Completion<TaveroOnlineUser> held = service().currentUserAnswers.hold();
    TaskProbe<JsonTextObject> refresh = send("onlineRefresh");
    m_executor.runReady();
    // The log is cleared after the held refresh began, so the check sees that the link itself
    // called nothing.
    service().calls.clear();
    receive();
    EXPECT_EQ(workspace().notice(), "Finish the current account request, then choose Refresh account to check your company access.");
    EXPECT_TRUE(service().calls.empty());
    // Failing the held refresh lets the suspended request finish before the test ends.
    held.fail(std::make_exception_ptr(TaveroOnlineError::connectionFailed()));
    m_executor.runReady();
}

TEST_F(SignInLinkTest, ARefreshOvertakenBySignOutWritesNothing)
{
    open();
    openStore();
    Completion<TaveroOnlineUser> held = service().currentUserAnswers.hold();
    TaskProbe<void> link(m_executor, workspace().receiveSignInRequest());
    m_executor.runReady();
    // Signing out while the link's refresh waits makes that refresh write nothing, though the link
    // task still succeeds.
    run("onlineSignOut");
    held.succeed(confirmedUser());
    m_executor.runReady();
    ASSERT_TRUE(link.succeeded());
    EXPECT_FALSE(workspace().notice());
    EXPECT_EQ(workspace().phase(), WorkspacePhase::signedOut);
    EXPECT_EQ(workspace().store(), nullptr);
}

}
}
