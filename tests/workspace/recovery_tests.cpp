/*
 * Tests password recovery in the online workspace: the three page actions (request, reset and
 * cancel a reset) and taking up a reset link through receivePasswordRecovery. Each test opens a
 * workspace from the WorkspaceTest fixture with a scripted FakeAccountsService, queues or holds
 * that service's answers, runs the executor, then checks the recovery summary and its revision,
 * the notice, the phase, the marker file and the offline grant. Looping tests replace m_service
 * with a fresh fake before open(), so each iteration starts from empty scripts and call lists.
 * Held completions let a test slip a sign-out, a lock or a link in while a call is pending, then
 * check that the overtaken work fails with sessionChanged or leaves no trace.
 */
#include "workspace/workspace_fixture.h"

#include "online/online_error.h"

#include <functional>

namespace tavero::test {
namespace {

// Texts the workspace reports back. The link tests derive refused links from resetLink by
// appending a fragment, or use a URL with a short code.
constexpr const char* shapeRefusal = "This account request includes unsupported or missing details.";
constexpr const char* requestedNotice = "If an account exists for this email, a password reset has been requested. Open the newest email on this computer within five minutes.";
constexpr const char* resetNotice = "Your password has been updated. Sign in with your new password.";
constexpr const char* linkAcceptedNotice = "Choose a new password, then sign in normally.";
constexpr const char* linkRefusedNotice = "This password reset link could not be confirmed. Request a new link on this computer.";
constexpr const char* resetLink = "tavero-company://auth-callback?code=Code_of-the-reset-link-0123";

// Converts an error into the text the action tests compare against userFacidingDescription output.
std::string message(const TaveroOnlineError& error)
{
    return error.message();
}

// Its two times are 240 seconds apart. TheSnapshotShowsTheRequestWithItsDates checks how the
// snapshot renders them, and that readyUntil stays null.
TaveroPasswordRecoverySummary requestedSummary()
{
    TaveroPasswordRecoverySummary summary;
    summary.phase = "requested";
    summary.id = "R-REQUEST";
    summary.email = "ana@example.com";
    summary.requestAvailableAt = timePointFromUnixSeconds(1714555860);
    summary.requestUntil = timePointFromUnixSeconds(1714556100);
    return summary;
}

// Its id, R-READY, is the recoveryId the reset cases send when they expect the id to match.
TaveroPasswordRecoverySummary readySummary()
{
    TaveroPasswordRecoverySummary summary;
    summary.phase = "ready";
    summary.id = "R-READY";
    summary.email = "ana@example.com";
    summary.readyUntil = timePointFromUnixSeconds(1714556400);
    return summary;
}

class RecoveryTest : public WorkspaceTest {
protected:
    // A signed-out workspace whose offline grant is saved, as after a verified sign-in and a lock.
    void openSignedOutWithGrant()
    {
        plantValidGrant();
        open();
        ASSERT_TRUE(workspace().offlineAccess().validGrant(clock()));
    }

    // True only when the workspace still holds a valid grant and the vault still stores an entry
    // under grantScope().
    bool grantKept() { return workspace().offlineAccess().validGrant(clock()).has_value() && m_vault->stored(grantScope()).has_value(); }
    // Tests that remove the marker or block it check that the file exists before calling this.
    Json marker() { return parseJson(readTestFile(markerPath())); }
    Json recoveryState() { return workspace().currentState().json()["online"]["recovery"]; }

    // Starts taking up a link; the test runs the executor.
    TaskProbe<void> receive(std::string url = resetLink) { return TaskProbe<void>(m_executor, workspace().receivePasswordRecovery(std::move(url))); }
};

// calls lists the service calls in order, including any summary refresh after a failure. grantKept
// is expected both from grantKept() and from the marker's offlineAllowed.
struct ActionCase {
    const char* name;
    const char* action;
    Json payload;
    // Answers of the action's own service call and of any summary refresh.
    std::function<void(FakeAccountsService&)> script;
    std::string error; // empty: the action succeeds
    std::vector<std::string> calls;
    std::string phase; // of the recovery summary afterwards
    std::optional<std::string> notice;
    bool grantKept;
};

class RecoveryActionTest : public RecoveryTest, public testing::WithParamInterface<ActionCase> { };

TEST_P(RecoveryActionTest, LeavesTheServiceSummaryAndRequiresASignIn)
{
    const ActionCase& testCase = GetParam();
    openSignedOutWithGrant();
    // Plants an earlier notice and email status, so the test can see that every action clears the
    // email status and either replaces the notice or clears it.
    OnlineWorkspaceTesting::setMessages(workspace(), "An earlier notice.", "submitted", "ana@example.com");
    testCase.script(service());
    // Read before the action, to show that each case replaces the summary with one carrying a new
    // revision.
    const std::string revisionBefore = recoveryState()["revision"];

    TaskProbe<JsonTextObject> probe = send(testCase.action, testCase.payload);
    m_executor.runReady();
    ASSERT_TRUE(probe.finished());
    // An empty string stands for success, matching ActionCase::error.
    EXPECT_EQ(probe.error() ? userFacingDescription(probe.error()) : "", testCase.error);
    EXPECT_EQ(service().callNames(), testCase.calls);

    EXPECT_EQ(workspace().recovery().phase, testCase.phase);
    Json recovery = recoveryState();
    EXPECT_EQ(recovery["phase"], testCase.phase);
    EXPECT_NE(recovery["revision"], revisionBefore) << "every replaced summary has a new revision";
    EXPECT_EQ(workspace().notice(), testCase.notice);
    EXPECT_FALSE(workspace().emailStatus());
    EXPECT_EQ(workspace().phase(), WorkspacePhase::signedOut);
    EXPECT_FALSE(workspace().operation());
    // Whatever the outcome, every action leaves the workspace signed out, with a manual sign-in
    // required both in memory and in the marker.
    EXPECT_TRUE(workspace().offlineAccess().manualSignInRequired());
    EXPECT_EQ(marker()["requiresSignIn"], true);
    EXPECT_EQ(grantKept(), testCase.grantKept);
    EXPECT_EQ(marker()["offlineAllowed"], testCase.grantKept);
    // A successful action returns the state snapshot, and its recovery part must equal the
    // workspace's current one.
    if (probe.succeeded()) {
        EXPECT_EQ(probe.value()["online"]["recovery"], recovery);
    }
}

// A failed action asks for a fresh summary (recoverySummary) and shows that one. When the refresh
// fails too, or has no scripted answer, the phase falls back to idle. Shape and input refusals
// happen before the action's own call but still refresh. Request and reset discard the offline
// grant even when refused, and only cancel keeps it.
std::vector<ActionCase> actionCases()
{
    return {
    { "RequestGivesTheRequestedSummary", "onlineRequestPasswordReset", { { "email", "  Ana@Example.COM " } },
        [](FakeAccountsService& service) { service.requestRecoveryAnswers.answer(requestedSummary()); }, "", { "requestRecovery" }, "requested",
        requestedNotice, false },
    { "RequestWithinAMinuteIsRateLimitedAndShowsTheRefreshedRequest", "onlineRequestPasswordReset", { { "email", "ana@example.com" } },
        [](FakeAccountsService& service) {
            // The request is refused as rate limited, and the refreshed summary shows the earlier
            // request as still requested.
            service.requestRecoveryAnswers.fail(TaveroOnlineError::rateLimited());
            service.recoverySummaryAnswers.answer(requestedSummary());
        },
        message(TaveroOnlineError::rateLimited()), { "requestRecovery", "recoverySummary" }, "requested", std::nullopt, false },
    { "RequestWithAnExtraKeyIsRefusedAfterTheGrantWasDiscarded", "onlineRequestPasswordReset", { { "email", "ana@example.com" }, { "name", "Ana" } },
        [](FakeAccountsService& service) { service.recoverySummaryAnswers.answer(requestedSummary()); }, shapeRefusal, { "recoverySummary" },
        "requested", std::nullopt, false },
    { "RequestForAMalformedAddress", "onlineRequestPasswordReset", { { "email", "ana@example" } }, [](FakeAccountsService&) { },
        "Enter a valid email address.", { "recoverySummary" }, "idle", std::nullopt, false },
    { "RequestWhoseRefreshFailsTooShowsIdle", "onlineRequestPasswordReset", { { "email", "ana@example.com" } },
        [](FakeAccountsService& service) {
            // Both calls fail. The request's own error is reported, not the refresh's, and the
            // summary falls back to idle.
            service.requestRecoveryAnswers.fail(TaveroOnlineError::connectionFailed());
            service.recoverySummaryAnswers.fail(TaveroOnlineError::secureStorageUnavailable());
        },
        message(TaveroOnlineError::connectionFailed()), { "requestRecovery", "recoverySummary" }, "idle", std::nullopt, false },
    { "ResetGivesIdleAndItsNotice", "onlineResetPassword", { { "password", " new secret " }, { "recoveryId", "R-READY" } },
        [](FakeAccountsService& service) { service.completeRecoveryAnswers.answer(false); }, "", { "completeRecovery" }, "idle", resetNotice,
        false },
    { "ResetWithAnotherRecoveryIdStaysReady", "onlineResetPassword", { { "password", "new secret" }, { "recoveryId", "R-OTHER" } },
        [](FakeAccountsService& service) {
            // The service refuses the unmatched id, and the refresh shows the ready summary
            // unchanged.
            service.completeRecoveryAnswers.fail(TaveroOnlineError::invalidRecoveryLink());
            service.recoverySummaryAnswers.answer(readySummary());
        },
        message(TaveroOnlineError::invalidRecoveryLink()), { "completeRecovery", "recoverySummary" }, "ready", std::nullopt, false },
    { "ResetWhoseOutcomeIsUnconfirmed", "onlineResetPassword", { { "password", "new secret" }, { "recoveryId", "R-READY" } },
        [](FakeAccountsService& service) { service.completeRecoveryAnswers.fail(TaveroOnlineError::passwordResetUnconfirmed()); },
        message(TaveroOnlineError::passwordResetUnconfirmed()), { "completeRecovery", "recoverySummary" }, "idle", std::nullopt, false },
    { "ResetWithAnEmptyPassword", "onlineResetPassword", { { "password", "" }, { "recoveryId", "R-READY" } },
        [](FakeAccountsService& service) { service.recoverySummaryAnswers.answer(readySummary()); }, "Enter a valid password.", { "recoverySummary" },
        "ready", std::nullopt, false },
    { "ResetWithARecoveryIdThatIsNoText", "onlineResetPassword", { { "password", "new secret" }, { "recoveryId", 7 } },
        [](FakeAccountsService& service) { service.recoverySummaryAnswers.answer(readySummary()); }, "Enter a valid recoveryId.", { "recoverySummary" },
        "ready", std::nullopt, false },
    { "ResetWithoutItsRecoveryId", "onlineResetPassword", { { "password", "new secret" } },
        [](FakeAccountsService& service) { service.recoverySummaryAnswers.answer(readySummary()); }, shapeRefusal, { "recoverySummary" }, "ready",
        std::nullopt, false },
    { "CancelKeepsTheGrantAndSetsNoNotice", "onlineCancelPasswordReset", Json::object(), [](FakeAccountsService&) { }, "", { "cancelRecovery" },
        "idle", std::nullopt, true },
    { "CancelWithAPayloadIsRefusedAndKeepsTheGrant", "onlineCancelPasswordReset", { { "email", "ana@example.com" } },
        [](FakeAccountsService& service) { service.recoverySummaryAnswers.answer(requestedSummary()); }, shapeRefusal, { "recoverySummary" },
        "requested", std::nullopt, true },
    { "CancelWhoseKeyringFails", "onlineCancelPasswordReset", Json::object(),
        [](FakeAccountsService& service) { service.cancelRecoveryAnswers.fail(TaveroOnlineError::secureStorageUnavailable()); },
        message(TaveroOnlineError::secureStorageUnavailable()), { "cancelRecovery", "recoverySummary" }, "idle", std::nullopt, true },
    };
}

// Each instance is named after its case's name field.
INSTANTIATE_TEST_SUITE_P(Actions, RecoveryActionTest, testing::ValuesIn(actionCases()),
    [](const testing::TestParamInfo<ActionCase>& info) { return std::string(info.param.name); });

TEST_F(RecoveryTest, ActionsHandTheServiceWhatThePageSent)
{
    open();
    service().requestRecoveryAnswers.answer(requestedSummary());
    run("onlineRequestPasswordReset", { { "email", "  Ana@Example.COM " } });
    service().completeRecoveryAnswers.answer(true);
    run("onlineResetPassword", { { "password", " new secret " }, { "recoveryId", "R-READY" } });

    ASSERT_EQ(service().calls.size(), 2u);
    EXPECT_EQ(service().calls[0].detail, "ana@example.com");
    EXPECT_EQ(service().calls[1].detail, "R-READY");
    EXPECT_EQ(service().newPasswords, std::vector<std::string> { " new secret " }) << "passwords are passed on untrimmed";
}

TEST_F(RecoveryTest, TheSnapshotShowsTheRequestWithItsDates)
{
    open();
    service().requestRecoveryAnswers.answer(requestedSummary());
    Json recovery = run("onlineRequestPasswordReset", { { "email", "ana@example.com" } })["online"]["recovery"];
    EXPECT_EQ(recovery["phase"], "requested");
    EXPECT_EQ(recovery["id"], "R-REQUEST");
    EXPECT_EQ(recovery["email"], "ana@example.com");
    EXPECT_EQ(recovery["requestAvailableAt"], "2024-05-01T09:31:00Z");
    EXPECT_EQ(recovery["requestUntil"], "2024-05-01T09:35:00Z");
    EXPECT_EQ(recovery["readyUntil"], nullptr);
    // The snapshot's revision is the text form of recoveryRevision().
    EXPECT_EQ(recovery["revision"], workspace().recoveryRevision().text());
}

TEST_F(RecoveryTest, ActionsAreRefusedUnlessSignedOut)
{
    struct Case {
        const char* name;
        std::function<void()> arrange;
    };
    const Case cases[] = {
        { "a user is held", [this] { OnlineWorkspaceTesting::setUser(workspace(), confirmedUser()); } },
        { "a store is open", [this] { openStore(); } },
        { "a company is being set up", [this] { OnlineWorkspaceTesting::setPhase(workspace(), WorkspacePhase::companySetup); } },
    };
    // Every pair of state and action runs on a fresh service and workspace. All three actions get
    // the same email payload, and even cancel, which would refuse that payload's shape when signed
    // out, fails with notSignedIn. So the signed-out check comes before any shape check or
    // refresh.
    for (const Case& c : cases) {
        for (const char* action : { "onlineRequestPasswordReset", "onlineResetPassword", "onlineCancelPasswordReset" }) {
            SCOPED_TRACE(std::string(c.name) + ", " + action);
            m_service = std::make_shared<FakeAccountsService>();
            open();
            c.arrange();
            EXPECT_EQ(failure(action, { { "email", "ana@example.com" } }), message(TaveroOnlineError::notSignedIn()));
            EXPECT_TRUE(service().calls.empty()) << "neither the request nor a summary refresh reaches the service";
            EXPECT_FALSE(workspace().operation());
        }
    }
}

TEST_F(RecoveryTest, ActionsRunWhileAnAddressAwaitsConfirmation)
{
    open();
    // A workspace waiting for an address to be confirmed counts as signed out for recovery
    // actions. The cancel then moves it to signedOut.
    OnlineWorkspaceTesting::setPhase(workspace(), WorkspacePhase::verifyEmail);
    run("onlineCancelPasswordReset");
    EXPECT_EQ(service().callNames(), std::vector<std::string> { "cancelRecovery" });
    EXPECT_EQ(workspace().phase(), WorkspacePhase::signedOut);
}

TEST_F(RecoveryTest, ClearingAuthorityLeavesNoRequestedReset)
{
    struct Case {
        const char* name;
        const char* action;
        Json payload;
    };
    const Case cases[] = {
        { "failed sign-in", "onlineSignIn", { { "email", "ana@example.com" }, { "password", "pw" } } },
        { "lock", "onlineLock", Json::object() },
    };
    // Both a failed sign-in and a lock drop a requested reset back to idle with no id, and they
    // renew the revision. Only the sign-in case scripts a failing answer.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_service = std::make_shared<FakeAccountsService>();
        open();
        service().requestRecoveryAnswers.answer(requestedSummary());
        ASSERT_EQ(run("onlineRequestPasswordReset", { { "email", "ana@example.com" } })["online"]["recovery"]["phase"], "requested");
        const UUID revision = workspace().recoveryRevision();

        if (std::string_view(c.action) == "onlineSignIn")
            service().signInAnswers.fail(TaveroOnlineError::connectionFailed());
        send(c.action, c.payload);
        m_executor.runReady();
        EXPECT_EQ(recoveryState()["phase"], "idle");
        EXPECT_EQ(recoveryState()["id"], nullptr);
        EXPECT_NE(workspace().recoveryRevision(), revision);
    }
}

TEST_F(RecoveryTest, MarkerThatCannotBeWrittenFailsBeforeTheServiceWithoutARefresh)
{
    open();
    // The marker cannot be written. The action fails before any service call, and the unchanged
    // revision shows no summary refresh happened either.
    blockMarker();
    const UUID revision = workspace().recoveryRevision();
    EXPECT_NE(failure("onlineCancelPasswordReset"), "");
    EXPECT_TRUE(service().calls.empty());
    EXPECT_EQ(workspace().recoveryRevision(), revision);
}

TEST_F(RecoveryTest, ActionOvertakenBySignOutFailsWithSessionChangedAndRefreshesNothing)
{
    // The request is held, and a sign-out runs while it is pending. Whether the held call then
    // succeeds or fails, the request ends with sessionChanged, makes no refresh call, and leaves
    // the revision captured after the sign-out unchanged.
    for (bool succeeds : { true, false }) {
        SCOPED_TRACE(succeeds ? "service answers" : "service fails");
        m_service = std::make_shared<FakeAccountsService>();
        open();
        Completion<TaveroPasswordRecoverySummary> held = service().requestRecoveryAnswers.hold();
        TaskProbe<JsonTextObject> request = send("onlineRequestPasswordReset", { { "email", "ana@example.com" } });
        m_executor.runReady();
        run("onlineSignOut");
        const UUID revision = workspace().recoveryRevision();

        if (succeeds)
            held.succeed(requestedSummary());
        else
            held.fail(std::make_exception_ptr(TaveroOnlineError::rateLimited()));
        m_executor.runReady();
        ASSERT_TRUE(request.finished());
        EXPECT_EQ(request.errorAs<TaveroOnlineError>(), TaveroOnlineError::sessionChanged());
        EXPECT_EQ(service().callNames(), (std::vector<std::string> { "requestRecovery", "signOut" }));
        EXPECT_EQ(workspace().recovery().phase, "idle");
        EXPECT_EQ(workspace().recoveryRevision(), revision);
        EXPECT_FALSE(workspace().notice());
    }
}

TEST_F(RecoveryTest, AcceptedLinkShowsTheReadySummary)
{
    openSignedOutWithGrant();
    // The marker is removed first, so finding it again with requiresSignIn set shows the link
    // wrote it.
    std::filesystem::remove(markerPath());
    const UUID generation = workspace().generation();
    const UUID revision = workspace().recoveryRevision();
    service().recoverySummaryAnswers.answer(requestedSummary());
    service().acceptRecoveryAnswers.answer(readySummary());

    TaskProbe<void> link = receive();
    m_executor.runReady();
    ASSERT_TRUE(link.succeeded());
    // A link first asks for the summary, which must show a waiting request, and only then
    // exchanges the callback parsed from the URL.
    EXPECT_EQ(service().callNames(), (std::vector<std::string> { "recoverySummary", "acceptRecovery" }));
    ASSERT_EQ(service().acceptedRecoveryCallbacks.size(), 1u);
    EXPECT_TRUE(service().acceptedRecoveryCallbacks[0] == TaveroPasswordRecoveryCallback::fromURL(resetLink));

    EXPECT_EQ(workspace().recovery().phase, "ready");
    EXPECT_EQ(recoveryState()["id"], "R-READY");
    EXPECT_EQ(workspace().notice(), linkAcceptedNotice);
    EXPECT_NE(workspace().recoveryRevision(), revision);
    EXPECT_NE(workspace().generation(), generation);
    EXPECT_TRUE(workspace().offlineAccess().manualSignInRequired());
    EXPECT_EQ(marker()["requiresSignIn"], true);
    EXPECT_TRUE(grantKept()) << "taking up a link discards nothing";
    EXPECT_EQ(workspace().phase(), WorkspacePhase::signedOut);
}

TEST_F(RecoveryTest, LinkWithoutARequestWaitingLeavesNoTrace)
{
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::vector<std::string> calls;
    };
    // The first three cases have no request waiting, so the link stops after one summary call.
    // When a user is held or a store is open, the link makes no call at all. In every case the
    // link still succeeds but changes nothing and writes no marker.
    const Case cases[] = {
        { "summary idle", [this] { service().recoverySummaryAnswers.answer(TaveroPasswordRecoverySummary::idle()); },
            { "recoverySummary" } },
        { "summary ready", [this] { service().recoverySummaryAnswers.answer(readySummary()); }, { "recoverySummary" } },
        { "summary unavailable",
            [this] { service().recoverySummaryAnswers.fail(TaveroOnlineError::secureStorageUnavailable()); },
            { "recoverySummary" } },
        { "signed in", [this] { OnlineWorkspaceTesting::setUser(workspace(), confirmedUser()); }, {} },
        { "store open", [this] { openStore(); }, {} },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_service = std::make_shared<FakeAccountsService>();
        open();
        std::filesystem::remove(markerPath());
        c.arrange();
        const UUID generation = workspace().generation();
        const UUID revision = workspace().recoveryRevision();
        service().acceptRecoveryAnswers.answer(readySummary());

        TaskProbe<void> link = receive();
        m_executor.runReady();
        EXPECT_TRUE(link.succeeded());
        EXPECT_EQ(service().callNames(), c.calls);
        EXPECT_EQ(workspace().generation(), generation);
        EXPECT_EQ(workspace().recoveryRevision(), revision);
        EXPECT_FALSE(workspace().notice());
        EXPECT_EQ(workspace().recovery().phase, "idle");
        EXPECT_FALSE(std::filesystem::exists(markerPath()));
    }
}

TEST_F(RecoveryTest, LinkThatCannotBeConfirmedLeavesTheRefreshedSummaryAndANotice)
{
    struct Case {
        const char* name;
        std::string url;
        std::function<void()> arrange;
        std::vector<std::string> calls;
        std::string phase;
    };
    // Malformed links, links with a fragment and a blocked marker are refused without calling
    // acceptRecovery. A code the service refuses adds that call. Each case queues two requested
    // summaries: one for the check before the exchange, one for the refresh after the refusal.
    const Case cases[] = {
        { "malformed link", "tavero-company://auth-callback?code=short", [] { }, { "recoverySummary", "recoverySummary" },
            "requested" },
        { "link with a fragment", std::string(resetLink) + "#more", [] { }, { "recoverySummary", "recoverySummary" }, "requested" },
        { "code refused", resetLink,
            [this] { service().acceptRecoveryAnswers.fail(TaveroOnlineError::invalidRecoveryLink()); },
            { "recoverySummary", "acceptRecovery", "recoverySummary" }, "requested" },
        { "marker cannot be written", resetLink, [this] { blockMarker(); }, { "recoverySummary", "recoverySummary" },
            "requested" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_service = std::make_shared<FakeAccountsService>();
        open();
        c.arrange();
        service().recoverySummaryAnswers.answer(requestedSummary());
        service().recoverySummaryAnswers.answer(requestedSummary());
        const UUID generation = workspace().generation();
        const UUID revision = workspace().recoveryRevision();

        TaskProbe<void> link = receive(c.url);
        m_executor.runReady();
        EXPECT_TRUE(link.succeeded());
        EXPECT_EQ(service().callNames(), c.calls);
        EXPECT_NE(workspace().generation(), generation);
        EXPECT_NE(workspace().recoveryRevision(), revision);
        EXPECT_EQ(workspace().recovery().phase, c.phase);
        EXPECT_EQ(workspace().notice(), linkRefusedNotice);
        EXPECT_TRUE(workspace().offlineAccess().manualSignInRequired());
        // The marker is read only when it is a regular file, since blockMarker can leave something
        // else in its place.
        if (std::filesystem::is_regular_file(markerPath())) {
            EXPECT_EQ(marker()["requiresSignIn"], true);
        }
    }
}

TEST_F(RecoveryTest, LinkWhoseRefreshFailsShowsIdle)
{
    open();
    service().recoverySummaryAnswers.answer(requestedSummary());
    // The refresh after the refused link fails, so the phase falls back to idle, but the
    // refused-link notice is still shown.
    service().recoverySummaryAnswers.fail(TaveroOnlineError::connectionFailed());
    receive("tavero-company://auth-callback?code=short");
    m_executor.runReady();
    EXPECT_EQ(workspace().recovery().phase, "idle");
    EXPECT_EQ(workspace().notice(), linkRefusedNotice);
}

TEST_F(RecoveryTest, LinkTakenUpEndsTheAccountRequestInFlight)
{
    open();
    // The resend is held so that an account request is still in flight when the link arrives.
    Completion<void> held = service().resendAnswers.hold();
    TaskProbe<JsonTextObject> resend = send("onlineResendConfirmation", { { "email", "ana@example.com" } });
    m_executor.runReady();
    ASSERT_TRUE(workspace().operation());

    service().recoverySummaryAnswers.answer(requestedSummary());
    service().acceptRecoveryAnswers.answer(readySummary());
    TaskProbe<void> link = receive();
    m_executor.runReady();
    ASSERT_TRUE(link.succeeded());
    EXPECT_FALSE(workspace().operation()) << "the link cleared the token";

    // A new request starts at once.
    service().completeRecoveryAnswers.answer(true);
    Json state = run("onlineResetPassword", { { "password", "new secret" }, { "recoveryId", "R-READY" } });
    EXPECT_EQ(state["online"]["notice"], resetNotice);

    // The overtaken request's late answer changes nothing.
    const UUID revision = workspace().recoveryRevision();
    // Releasing the overtaken resend now ends it with sessionChanged. It leaves the revision, the
    // notice and the operation as the reset left them, and makes no further call.
    held.succeed();
    m_executor.runReady();
    ASSERT_TRUE(resend.finished());
    EXPECT_EQ(resend.errorAs<TaveroOnlineError>(), TaveroOnlineError::sessionChanged());
    EXPECT_EQ(workspace().recoveryRevision(), revision);
    EXPECT_EQ(workspace().notice(), resetNotice);
    EXPECT_FALSE(workspace().operation());
    EXPECT_EQ(service().callNames(), (std::vector<std::string> { "resendConfirmation", "recoverySummary", "acceptRecovery", "completeRecovery" }));
}

TEST_F(RecoveryTest, RecoveryActionOvertakenByALinkFailsWithSessionChanged)
{
    open();
    // The cancel is held while a link is accepted. Its late success fails with sessionChanged and
    // does not overwrite the ready summary or the accepted-link notice.
    Completion<void> held = service().cancelRecoveryAnswers.hold();
    TaskProbe<JsonTextObject> cancel = send("onlineCancelPasswordReset");
    m_executor.runReady();
    service().recoverySummaryAnswers.answer(requestedSummary());
    service().acceptRecoveryAnswers.answer(readySummary());
    receive();
    m_executor.runReady();
    held.succeed();
    m_executor.runReady();
    EXPECT_EQ(cancel.errorAs<TaveroOnlineError>(), TaveroOnlineError::sessionChanged());
    EXPECT_EQ(workspace().recovery().phase, "ready") << "the cancel's late answer does not undo the accepted link";
    EXPECT_EQ(workspace().notice(), linkAcceptedNotice);
}

TEST_F(RecoveryTest, SignOutWhileTheLinkIsExchangedKeepsWhatTheSignOutLeft)
{
    // A sign-out runs while the code exchange is held. Whether the exchange succeeds or fails
    // afterwards, the link task succeeds but leaves the summary, revision, notice and marker
    // exactly as the sign-out left them.
    for (bool accepted : { true, false }) {
        SCOPED_TRACE(accepted ? "code accepted" : "code refused");
        m_service = std::make_shared<FakeAccountsService>();
        open();
        service().recoverySummaryAnswers.answer(requestedSummary());
        Completion<TaveroPasswordRecoverySummary> exchange = service().acceptRecoveryAnswers.hold();
        TaskProbe<void> link = receive();
        m_executor.runReady();
        ASSERT_FALSE(link.finished());

        run("onlineSignOut");
        const UUID revision = workspace().recoveryRevision();
        const std::string markerAfterSignOut = readTestFile(markerPath());
        if (accepted)
            exchange.succeed(readySummary());
        else
            exchange.fail(std::make_exception_ptr(TaveroOnlineError::invalidRecoveryLink()));
        m_executor.runReady();
        EXPECT_TRUE(link.succeeded());
        EXPECT_EQ(workspace().recovery().phase, "idle");
        EXPECT_EQ(workspace().recoveryRevision(), revision);
        EXPECT_FALSE(workspace().notice());
        EXPECT_EQ(readTestFile(markerPath()), markerAfterSignOut);
        EXPECT_EQ(service().callNames(), (std::vector<std::string> { "recoverySummary", "acceptRecovery", "signOut" }));
    }
}

TEST_F(RecoveryTest, LinkOvertakenWhileTheSummaryIsAskedForDoesNothing)
{
    open();
    // Holding the summary keeps the link at its first step. A lock then overtakes it, and once
    // released the link makes no exchange and renews nothing.
    Completion<TaveroPasswordRecoverySummary> summary = service().recoverySummaryAnswers.hold();
    TaskProbe<void> link = receive();
    m_executor.runReady();
    run("onlineLock");
    const UUID generation = workspace().generation();
    const UUID revision = workspace().recoveryRevision();

    summary.succeed(requestedSummary());
    m_executor.runReady();
    EXPECT_TRUE(link.succeeded());
    EXPECT_EQ(workspace().generation(), generation);
    EXPECT_EQ(workspace().recoveryRevision(), revision);
    EXPECT_EQ(service().callNames(), std::vector<std::string> { "recoverySummary" });
}

TEST_F(RecoveryTest, LinkStopsWhenSomeoneSignedInWhileTheSummaryWasAskedFor)
{
    struct Case {
        const char* name;
        std::function<void()> appear;
    };
    // In the store case the user is forgotten after the store opens, so only the open store is
    // left to stop the link.
    const Case cases[] = {
        { "a user", [this] { OnlineWorkspaceTesting::setUser(workspace(), confirmedUser()); } },
        { "a store", [this] {
             openStore();
             OnlineWorkspaceTesting::forgetUser(workspace());
         } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_service = std::make_shared<FakeAccountsService>();
        open();
        std::filesystem::remove(markerPath());
        Completion<TaveroPasswordRecoverySummary> summary = service().recoverySummaryAnswers.hold();
        TaskProbe<void> link = receive();
        m_executor.runReady();
        c.appear();
        const UUID generation = workspace().generation();
        const UUID revision = workspace().recoveryRevision();

        summary.succeed(requestedSummary());
        m_executor.runReady();
        EXPECT_TRUE(link.succeeded());
        EXPECT_EQ(service().callNames(), std::vector<std::string> { "recoverySummary" });
        EXPECT_EQ(workspace().generation(), generation);
        EXPECT_EQ(workspace().recoveryRevision(), revision);
        EXPECT_FALSE(workspace().notice());
        EXPECT_FALSE(std::filesystem::exists(markerPath()));
    }
}

TEST_F(RecoveryTest, LinkThatTakesOverRenewsTheRevisionBeforeTheCodeIsExchanged)
{
    open();
    const UUID revision = workspace().recoveryRevision();
    service().recoverySummaryAnswers.answer(requestedSummary());
    Completion<TaveroPasswordRecoverySummary> accepted = service().acceptRecoveryAnswers.hold();
    TaskProbe<void> link = receive();
    m_executor.runReady();
    ASSERT_FALSE(link.finished());
    // Once the link passes its check, the revision is renewed and shown in the state before the
    // exchange answers. The ready summary then brings a revision of its own.
    const UUID takenOver = workspace().recoveryRevision();
    EXPECT_NE(takenOver, revision);
    EXPECT_EQ(recoveryState()["revision"], takenOver.text());

    accepted.succeed(readySummary());
    m_executor.runReady();
    EXPECT_TRUE(link.succeeded());
    EXPECT_NE(workspace().recoveryRevision(), takenOver) << "the ready summary gets its own";
}

}
}
