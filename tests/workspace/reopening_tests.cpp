/*
 * Checks how a signed-out workspace reopens from a saved offline grant through the two actions
 * "onlineUnlockSaved" and "onlineOpenOffline". The first checks the remembered session with the
 * service after local authentication; the second opens the records from the grant alone.
 * ReopeningTest plants a grant an hour old beside company records on disk, then drives requests
 * through the fixture's send, run and failure on a manual executor. A held authenticator answer
 * keeps the local prompt open so a test can lock the page or move the clock before answering.
 * Refused or abandoned requests must leave the store, user, offline session, marker bytes and
 * keyring grant exactly as they were.
 */
#include "workspace/workspace_fixture.h"

namespace tavero::test {
namespace {

// Refusals are compared as exact strings, so each constant must match the workspace's wording
// character for character, including the typographic apostrophe in markerFailure.
constexpr const char* quickUnlockRefusal = "Sign in with your email and password first to enable quick unlock on this computer.";
constexpr const char* offlineRefusal = "Offline access is not available on this computer. Sign in online first. Your saved events have not been changed.";
constexpr const char* expiredRefusal = "Offline access has expired. Connect and sign in online.";
constexpr const char* openedOfflineNotice = "The saved workspace is open offline. Company and account changes need an online connection.";
constexpr const char* shapeRefusal = "This account request includes unsupported or missing details.";
constexpr const char* cancelledMessage = "Offline unlock was cancelled or could not be verified. Your saved events have not been changed.";
constexpr const char* markerFailure = "The supervisor lock could not be saved. Check this computer’s free space and sign in again before handing it to staff.";

// The precondition tables run once per action, so every case is checked for both ways of
// reopening.
const char* const reopeningActions[] = { "onlineUnlockSaved", "onlineOpenOffline" };

const char* refusalOf(std::string_view action)
{
    // Any action other than quick unlock gets the offline refusal, so this mapping holds only for
    // the two actions in reopeningActions.
    return action == "onlineUnlockSaved" ? quickUnlockRefusal : offlineRefusal;
}

class ReopeningTest : public WorkspaceTest {
protected:
    // A signed-out workspace with the company's records on disk and a grant saved an hour ago
    // for the member the account names.
    void openWithSavedGrant(WorkspaceOptions options = {}, std::string grantEmail = "sam@example.com")
    {
        writeCompanyEvent();
        // The save time is taken before the clock moves, so grantSavedAt() is the grant's
        // verification and last-use time and the baseline for the untouched checks.
        m_grantSavedAt = m_now;
        plantValidGrant(savedGrant(std::move(grantEmail)));
        // Reopening happens an hour after the save, well inside the seven-day lifetime, so a
        // lastUsedAt equal to now() can be told apart from the saved value.
        m_now += std::chrono::hours(1);
        open(options);
        // The marker is snapshotted after open, so later byte comparisons catch only writes made
        // by the request under test.
        m_markerBefore = readTestFile(markerPath());
    }

    // A grant as the workspace saves it: the account trimmed to what reopening needs.
    TaveroOfflineGrant savedGrant(std::string email = "sam@example.com")
    {
        TaveroOfflineGrant grant = grantSavedNow(std::move(email));
        Json account = accountJson();
        // The grant carries only company, member, all-false capabilities and emailReady false;
        // tests that later see manageCompany true know the value came from the service and not
        // from this copy.
        grant.account = accountSnapshot(Json {
            { "company", account["company"] },
            { "member", account["member"] },
            { "capabilities", { { "manageCompany", false }, { "inviteUsers", false } } },
            { "emailReady", false },
        });
        return grant;
    }

    // The signed-in supervisor has handed the computer over in staff check-in.
    void enterStaffCheckIn()
    {
        // The store must be open for enterStaffMode to hand the computer to staff; the assertion
        // stops the test if that mode was not reached.
        openStore();
        run("enterStaffMode");
        ASSERT_EQ(workspace().store()->mode(), StoreMode::staff);
        // The marker is read again because entering staff mode happens after openWithSavedGrant
        // took its snapshot.
        m_markerBefore = readTestFile(markerPath());
    }

    // Another run of a case table starts from nothing, as a fresh test would.
    void startOver()
    {
        // The workspace is dropped before its data directory is removed, so nothing open still
        // points at the deleted files.
        m_workspace.reset();
        std::filesystem::remove_all(dataDirectory());
        // Each run restarts from the same fixed clock value, so the grant and expiry arithmetic
        // repeats identically.
        m_now = timePointFromUnixSeconds(1714555800);
        m_keyring->items.clear();
        // A new vault over the emptied keyring restarts m_vault->writes at zero, which the
        // no-write checks rely on.
        m_vault = std::make_shared<InMemoryCredentialVault>("offline-grant", m_keyring);
        m_service = std::make_shared<FakeAccountsService>();
        m_authenticator = std::make_shared<FakeOfflineAuthentication>();
    }

    // Reads what the keyring holds, not the workspace's in-memory grant, so a stamp that reached
    // only memory is still caught; an empty scope gives no grant.
    std::optional<TaveroOfflineGrant> storedGrant() const
    {
        std::optional<std::string> bytes = m_vault->stored(grantScope());
        return bytes ? TaveroOfflineGrant::decode(*bytes) : std::nullopt;
    }

    // Both helpers use the unit of the grant's time fields, so they compare directly with
    // lastUsedAt, verifiedAt and expiresAt.
    double now() const { return secondsSinceReferenceDate(m_now); }
    double grantSavedAt() const { return secondsSinceReferenceDate(m_grantSavedAt); }

    // What a refused or abandoned reopening must leave exactly as it was, signed out.
    void expectSignedOutAndUntouched()
    {
        EXPECT_EQ(workspace().store(), nullptr);
        EXPECT_FALSE(workspace().user());
        EXPECT_FALSE(workspace().offlineAccess().session());
        EXPECT_EQ(workspace().phase(), WorkspacePhase::signedOut);
        EXPECT_TRUE(workspace().offlineAccess().manualSignInRequired());
        EXPECT_FALSE(workspace().operation());
        // Byte equality with the snapshot: even rewriting the same content would fail the check.
        EXPECT_EQ(readTestFile(markerPath()), m_markerBefore);
        ASSERT_TRUE(storedGrant());
        // An unchanged lastUsedAt shows the grant was not stamped; a stamp is itself a change a
        // refusal must not make.
        EXPECT_EQ(storedGrant()->lastUsedAt, grantSavedAt()) << "the keyring copy was not stamped";
        EXPECT_EQ(storedGrant()->verifiedAt, grantSavedAt());
        // The in-memory grant may be absent here; it is checked only when the workspace still
        // holds one.
        if (workspace().offlineAccess().grant()) {
            EXPECT_EQ(workspace().offlineAccess().grant()->lastUsedAt, grantSavedAt());
        }
        // No service call means the refusal came before any network step.
        EXPECT_TRUE(service().calls.empty());
    }

    TimePoint m_grantSavedAt;
    // Snapshot of the marker file's bytes that expectSignedOutAndUntouched compares against; tests
    // refresh it after steps that rewrite the marker themselves.
    std::string m_markerBefore;
};

TEST_F(ReopeningTest, EveryPreconditionIsCheckedBeforeAnyPrompt)
{
    struct Case {
        const char* name;
        // A non-null marker replaces the file and the workspace is reopened so it reads that
        // marker at launch.
        const char* marker; // null: the marker a saved grant leaves
        WorkspaceOptions options;
        std::function<void()> arrange;
        Json payload;
        // Set only for the non-empty payload; such a payload gets the shape message from either
        // action instead of the action's own refusal.
        bool shapeRefused = false;
    };
    const auto nothing = [] {};
    // Nine cases for two actions give eighteen fresh runs. Expiry: seven days on top of the saved
    // hour puts the grant seven days and one hour old. Clock set back: two hours back from save
    // plus one hour puts now one hour before the grant was saved.
    const Case cases[] = {
        { "remember-login off", R"({"requiresSignIn":true,"offlineAllowed":true,"rememberLogin":false})", {}, nothing, Json::object() },
        { "offline use off", R"({"requiresSignIn":true,"offlineAllowed":false,"rememberLogin":true})", {}, nothing, Json::object() },
        { "grant expired", nullptr, {}, [this] { m_now += std::chrono::hours(24 * 7); }, Json::object() },
        { "clock set back behind the grant", nullptr, {}, [this] { m_now -= std::chrono::hours(2); }, Json::object() },
        { "no local authentication", nullptr, { .authenticator = false }, nothing, Json::object() },
        { "password recovery requested", nullptr, {},
            [this] {
                TaveroPasswordRecoverySummary recovery;
                recovery.phase = "requested";
                recovery.email = "sam@example.com";
                // Recovery state is set through the testing hook after open, so the check meets it
                // on an already launched workspace.
                OnlineWorkspaceTesting::setRecovery(workspace(), recovery);
            },
            Json::object() },
        { "password recovery ready", nullptr, {},
            [this] {
                TaveroPasswordRecoverySummary recovery;
                recovery.phase = "ready";
                OnlineWorkspaceTesting::setRecovery(workspace(), recovery);
            },
            Json::object() },
        { "invitation pending", nullptr, {},
            [this] {
                // The invitation expires an hour after the current clock, so it is still pending
                // when the request is sent.
                OnlineWorkspaceTesting::setPendingInvitation(workspace(),
                    TaveroInvitationToken::fromURL("tavero-company://invitation?token=AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"),
                    m_now + std::chrono::hours(1));
            },
            Json::object() },
        { "payload not empty", nullptr, {}, nothing, { { "password", "secret" } }, true },
    };
    for (const char* action : reopeningActions) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(action) + ", " + c.name);
            // Each pair starts clean, so a grant, marker or vault write left by an earlier case
            // cannot leak into this one.
            startOver();
            openWithSavedGrant(c.options);
            if (c.marker) {
                writeTestFile(markerPath(), c.marker);
                open(c.options);
                // Reopening may rewrite the marker, so the snapshot is taken again before the
                // request.
                m_markerBefore = readTestFile(markerPath());
            }
            // Arrangements run after opening, so clock shifts and recovery or invitation state
            // apply to the request and not to the launch.
            c.arrange();

            EXPECT_EQ(failure(action, c.payload), c.shapeRefused ? shapeRefusal : refusalOf(action));
            // A zero prompt count shows each precondition is decided before local authentication
            // is asked for.
            EXPECT_EQ(m_authenticator->answers.calls(), 0u) << "no prompt";
            EXPECT_EQ(m_vault->writes, 0);
            expectSignedOutAndUntouched();
        }
    }
}

// A signed-in supervisor who has not handed over to staff has nothing to reopen: both actions
// refuse without a prompt and leave the supervisor store as it is.
TEST_F(ReopeningTest, SignedInOutsideStaffCheckInIsRefusedBeforeAnyPrompt)
{
    for (const char* action : reopeningActions) {
        SCOPED_TRACE(action);
        startOver();
        openWithSavedGrant();
        openStore();

        EXPECT_EQ(failure(action), refusalOf(action));
        EXPECT_EQ(m_authenticator->answers.calls(), 0u);
        EXPECT_EQ(workspace().store()->mode(), StoreMode::supervisor);
        EXPECT_FALSE(workspace().offlineAccess().session());
        EXPECT_TRUE(service().calls.empty());
        EXPECT_EQ(storedGrant()->lastUsedAt, grantSavedAt());
    }
}

TEST_F(ReopeningTest, FailedOrAbandonedPromptChangesNothing)
{
    struct Case {
        const char* name;
        // Runs while the held prompt is still open, then settles it; cases differ in whether a
        // lock comes first.
        std::function<void(Completion<void>&)> during; // while the prompt is open
        std::string expected;
    };
    // Cancelling reports its own message; once the page or hand-off lock has happened, the result
    // is sessionChanged even if the password is then right or the prompt is cancelled.
    const Case cases[] = {
        { "prompt cancelled", [](Completion<void>& prompt) { prompt.fail(std::make_exception_ptr(OnlineWorkspaceFailure(cancelledMessage))); },
            cancelledMessage },
        { "page locks, then the password is right",
            [this](Completion<void>& prompt) {
                run("onlineLock");
                prompt.succeed();
            },
            TaveroOnlineError::sessionChanged().message() },
        { "hand-off lock, then the password is right",
            [this](Completion<void>& prompt) {
                workspace().lockForHandoff();
                prompt.succeed();
            },
            TaveroOnlineError::sessionChanged().message() },
        { "page locks, then the prompt is cancelled",
            [this](Completion<void>& prompt) {
                run("onlineLock");
                prompt.fail(std::make_exception_ptr(OnlineWorkspaceFailure(cancelledMessage)));
            },
            TaveroOnlineError::sessionChanged().message() },
    };
    for (const char* action : reopeningActions) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(action) + ", " + c.name);
            startOver();
            openWithSavedGrant();
            // Holding the authenticator's answer keeps the request suspended at the prompt until
            // the case settles it.
            Completion<void> prompt = m_authenticator->answers.hold();
            TaskProbe<JsonTextObject> probe = send(action);
            m_executor.runReady();
            // The request is still waiting at the prompt and holds an operation token, the state
            // that a lock must overtake.
            ASSERT_FALSE(probe.finished());
            EXPECT_TRUE(workspace().operation());

            c.during(prompt);
            m_executor.runReady();
            ASSERT_TRUE(probe.finished());
            // userFacingDescription turns the captured error into the text a user would see, so
            // cancellation and session changes compare as strings.
            EXPECT_EQ(userFacingDescription(probe.error()), c.expected);
            m_markerBefore = readTestFile(markerPath()); // a lock rewrites it itself
            expectSignedOutAndUntouched();
        }
    }
}

TEST_F(ReopeningTest, GrantThatExpiresWhileThePromptIsOpenRefusesOfflineReopening)
{
    writeCompanyEvent();
    m_grantSavedAt = m_now;
    plantValidGrant(savedGrant());
    // Thirty seconds before the 604800-second lifetime ends, so the grant is still valid when the
    // request starts.
    m_now += std::chrono::seconds(604800 - 30);
    open();
    m_markerBefore = readTestFile(markerPath());

    Completion<void> prompt = m_authenticator->answers.hold();
    TaskProbe<JsonTextObject> probe = send("onlineOpenOffline");
    m_executor.runReady();
    // The minute passes during the prompt, so the grant expires thirty seconds into it; expiry is
    // checked again after authentication and refuses with no keyring write.
    m_now += std::chrono::minutes(1);
    prompt.succeed();
    m_executor.runReady();

    ASSERT_TRUE(probe.finished());
    EXPECT_EQ(userFacingDescription(probe.error()), expiredRefusal);
    EXPECT_EQ(m_vault->writes, 0);
    expectSignedOutAndUntouched();
}

TEST_F(ReopeningTest, OfflineReopeningOpensTheRecordsFromTheStampedGrant)
{
    openWithSavedGrant();
    // Recorded so the test can show offline reopening leaves the sign-in requirement as it found
    // it.
    const bool manualBefore = workspace().offlineAccess().manualSignInRequired();
    Completion<void> prompt = m_authenticator->answers.hold();
    TaskProbe<JsonTextObject> probe = send("onlineOpenOffline");
    m_executor.runReady();
    EXPECT_EQ(workspace().store(), nullptr) << "nothing opens before the user has authenticated";
    prompt.succeed();
    m_executor.runReady();
    ASSERT_TRUE(probe.succeeded()) << userFacingDescription(probe.error());

    ASSERT_TRUE(workspace().store());
    EXPECT_EQ(workspace().store()->mode(), StoreMode::supervisor);
    EXPECT_EQ(workspace().phase(), WorkspacePhase::ready);
    ASSERT_TRUE(workspace().user());
    EXPECT_EQ(workspace().user()->email(), "sam@example.com");
    EXPECT_TRUE(workspace().offlineAccess().session());
    EXPECT_EQ(workspace().notice(), openedOfflineNotice);
    EXPECT_FALSE(workspace().operation());

    // Stamped in memory and in the keyring; the seven days still run from the verification.
    ASSERT_TRUE(storedGrant());
    // lastUsedAt is now while verifiedAt stays at the save, so the expiry still runs from
    // verification: saved time plus lifetime, not now plus lifetime.
    EXPECT_EQ(storedGrant()->lastUsedAt, now());
    EXPECT_EQ(storedGrant()->verifiedAt, grantSavedAt());
    EXPECT_EQ(storedGrant()->expiresAt, grantSavedAt() + TaveroOfflineGrant::lifetime);
    // Planting did not count as a write, so this single write is the stamp; a fresh grant would
    // also move verifiedAt.
    EXPECT_EQ(m_vault->writes, 1) << "no new grant";
    ASSERT_TRUE(workspace().offlineAccess().grant());
    EXPECT_EQ(workspace().offlineAccess().grant()->lastUsedAt, now());
    EXPECT_EQ(workspace().offlineAccess().grant()->verifiedAt, grantSavedAt());

    EXPECT_EQ(workspace().offlineAccess().manualSignInRequired(), manualBefore);
    // Offline reopening does not rewrite the marker.
    EXPECT_EQ(readTestFile(markerPath()), m_markerBefore);
    EXPECT_TRUE(service().calls.empty()) << "no connection needed";

    const Json& online = probe.value()["online"];
    EXPECT_EQ(online["offlineSession"], true);
    EXPECT_EQ(online["notice"], openedOfflineNotice);
    // The returned state shows the grant's account copy: manageCompany false and no members, since
    // no service was asked.
    EXPECT_EQ(online["capabilities"]["manageCompany"], false);
    EXPECT_EQ(online["members"], Json::array());
    EXPECT_EQ(probe.value()["event"]["id"], "E1");

    // The session is kept while the clock moves on, and offline work is refused a company change.
    m_now += std::chrono::minutes(5);
    EXPECT_TRUE(workspace().currentState().json()["online"]["offlineSession"].get<bool>());
    EXPECT_NE(failure("onlineCreateCompany", { { "name", "Other" } }), "");
    EXPECT_TRUE(service().calls.empty());
}

TEST_F(ReopeningTest, AnOnlineCheckEndsTheOfflineSessionAndSavesAFreshGrant)
{
    openWithSavedGrant();
    // Answers the prompt in advance so run can finish the offline reopening in one call.
    m_authenticator->answers.answer();
    run("onlineOpenOffline");
    ASSERT_TRUE(workspace().offlineAccess().session());

    m_now += std::chrono::minutes(10);
    service().currentUserAnswers.answer(confirmedUser());
    // The refresh needs both service answers, current user then account, queued in the order they
    // are requested.
    service().actionAnswers.answer(accountSnapshot());
    Json state = run("onlineRefresh");
    EXPECT_EQ(state["online"]["offlineSession"], false);
    EXPECT_FALSE(workspace().offlineAccess().session());
    EXPECT_FALSE(workspace().offlineAccess().lastSeen());
    EXPECT_EQ(state["online"]["capabilities"]["manageCompany"], true) << "the service's account, not the grant's copy";
    ASSERT_TRUE(storedGrant());
    // verifiedAt now equals the refresh time, showing a fresh grant replaced the saved one.
    EXPECT_EQ(storedGrant()->verifiedAt, now()) << "a verified opening outside an offline session saves a grant";
}

TEST_F(ReopeningTest, OfflineReopeningFromStaffCheckInRestoresTheSupervisor)
{
    openWithSavedGrant();
    enterStaffCheckIn();
    // From staff check-in a single prompt is enough; the returned state is the supervisor's in an
    // offline session.
    m_authenticator->answers.answer();

    Json state = run("onlineOpenOffline");
    EXPECT_EQ(m_authenticator->answers.calls(), 1u);
    EXPECT_EQ(state["session"]["mode"], "supervisor");
    EXPECT_EQ(state["online"]["offlineSession"], true);
    EXPECT_EQ(storedGrant()->lastUsedAt, now());
}

TEST_F(ReopeningTest, UnwritableKeyringEndsOfflineReopeningBeforeAnythingChanges)
{
    openWithSavedGrant();
    m_authenticator->answers.answer();
    // The stamp write fails, so the request stops before a store, user or session exists and the
    // keyring copy keeps its saved times.
    m_vault->failWrites = true;

    EXPECT_EQ(failure("onlineOpenOffline"), TaveroOnlineError::secureStorageUnavailable().message());
    expectSignedOutAndUntouched();
}

TEST_F(ReopeningTest, AccountThatCannotOpenEndsTheJustStartedOfflineSession)
{
    // Two ways an offline opening fails after the session has started: records that cannot be
    // read, and a grant whose email is not the account's member.
    struct Case {
        const char* name;
        const char* grantEmail;
        bool corruptRecords;
        std::string expected;
        bool grantKept; // a refused account discards the grant; unreadable records do not
    };
    const Case cases[] = {
        { "records unreadable", "sam@example.com", true, "", true },
        { "grant's user is not the account's member", "kept@example.com", false, TaveroOnlineError::invalidResponse().message(), false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        startOver();
        openWithSavedGrant({}, c.grantEmail);
        if (c.corruptRecords)
            writeTestFile(dataDirectory() / "Companies" / workspaceCompanyID / "Tavero-data.json", "not the company's data");
        m_authenticator->answers.answer();

        std::string message = failure("onlineOpenOffline");
        if (c.expected.empty())
            EXPECT_NE(message, "");
        else
            EXPECT_EQ(message, c.expected);
        EXPECT_EQ(workspace().store(), nullptr);
        EXPECT_FALSE(workspace().user());
        EXPECT_FALSE(workspace().offlineAccess().session());
        EXPECT_EQ(workspace().phase(), WorkspacePhase::signedOut);
        EXPECT_FALSE(workspace().operation());
        // The grant's fate is checked both in memory and in the keyring so the two cannot
        // disagree.
        EXPECT_EQ(workspace().offlineAccess().grant().has_value(), c.grantKept);
        EXPECT_EQ(m_vault->stored(grantScope()).has_value(), c.grantKept);
        // The published state must also show the offline session ended, not only the workspace's
        // own flag.
        EXPECT_FALSE(workspace().currentState().json()["online"]["offlineSession"].get<bool>());
    }
}

// Quick-unlock cases; these need the service's answers because quick unlock checks the remembered
// session online after the prompt.
class QuickUnlockTest : public ReopeningTest {
protected:
    void answerRefresh()
    {
        // Queued in call order: the current user first, then the account snapshot fetched by the
        // bootstrap action.
        service().currentUserAnswers.answer(confirmedUser());
        service().actionAnswers.answer(accountSnapshot());
    }
};

TEST_F(QuickUnlockTest, ChecksTheRememberedSessionAfterThePromptAndClearsTheSignInRequirement)
{
    // Quick unlock runs both from a signed-out launch and from staff check-in, with the same
    // expected outcome.
    for (bool staffCheckIn : { false, true }) {
        SCOPED_TRACE(staffCheckIn ? "from staff check-in" : "signed out");
        startOver();
        openWithSavedGrant();
        if (staffCheckIn)
            enterStaffCheckIn();
        ASSERT_TRUE(workspace().offlineAccess().manualSignInRequired());

        Completion<void> prompt = m_authenticator->answers.hold();
        TaskProbe<JsonTextObject> probe = send("onlineUnlockSaved");
        m_executor.runReady();
        // While the prompt is held no service call has been made, so the online check cannot come
        // before local authentication.
        EXPECT_TRUE(service().calls.empty()) << "the service is asked only after the user authenticated";
        // Answers are queued only after the no-call check and before the prompt succeeds, so they
        // are ready when the check begins.
        answerRefresh();
        prompt.succeed();
        m_executor.runReady();
        ASSERT_TRUE(probe.succeeded()) << userFacingDescription(probe.error());

        // Exactly two service calls: the user check and the account bootstrap, and nothing before
        // them.
        EXPECT_EQ(service().callNames(), (std::vector<std::string> { "currentUser", "action bootstrap" }));
        ASSERT_TRUE(workspace().store());
        EXPECT_EQ(workspace().store()->mode(), StoreMode::supervisor);
        EXPECT_EQ(workspace().phase(), WorkspacePhase::ready);
        EXPECT_FALSE(workspace().offlineAccess().session());
        // A verified quick unlock clears the sign-in requirement in memory and in the marker,
        // unlike offline reopening.
        EXPECT_FALSE(workspace().offlineAccess().manualSignInRequired());
        EXPECT_EQ(parseJson(readTestFile(markerPath()))["requiresSignIn"], false);
        // The verified opening saved a fresh grant with a new seven-day period.
        ASSERT_TRUE(storedGrant());
        EXPECT_EQ(storedGrant()->verifiedAt, now());
        // manageCompany true comes from the service's account, not from the grant's trimmed copy.
        EXPECT_EQ(probe.value()["online"]["capabilities"]["manageCompany"], true);
    }
}

TEST_F(QuickUnlockTest, FailedCheckOfTheRememberedSessionKeepsTheSignInRequirement)
{
    openWithSavedGrant();
    m_authenticator->answers.answer();
    // The user check fails, so the requirement, marker bytes and closed store all stay as they
    // were.
    service().currentUserAnswers.fail(TaveroOnlineError::connectionFailed());

    EXPECT_EQ(failure("onlineUnlockSaved"), TaveroOnlineError::connectionFailed().message());
    EXPECT_TRUE(workspace().offlineAccess().manualSignInRequired());
    EXPECT_EQ(readTestFile(markerPath()), m_markerBefore);
    EXPECT_EQ(workspace().store(), nullptr);
}

TEST_F(QuickUnlockTest, UnwritableMarkerAnswersItsMessageWithTheAccountStillVerified)
{
    openWithSavedGrant();
    // A directory with an entry inside now stands where the marker file was, so writing the marker
    // fails.
    std::filesystem::remove(markerPath());
    std::filesystem::create_directories(markerPath() / "blocked");
    m_authenticator->answers.answer();
    answerRefresh();

    // The marker failure is the request's error, but the account was already verified: the store
    // is open and ready while sign-in stays required.
    EXPECT_EQ(failure("onlineUnlockSaved"), markerFailure);
    ASSERT_TRUE(workspace().store());
    EXPECT_EQ(workspace().phase(), WorkspacePhase::ready);
    EXPECT_TRUE(workspace().user());
    EXPECT_TRUE(workspace().offlineAccess().manualSignInRequired());
    EXPECT_FALSE(workspace().operation());
}

}
}
