/*
 * Tests offline reopening through a whole workspace. They cover which grants count as valid and
 * how that shows in the state JSON, and how an offline session ends on a clock step back or at the
 * end of seven days. They also cover what a saved grant record holds, when saving is skipped or
 * fails, and that the expiry notice outlives whatever action first finds the lapse. Tests prepare
 * the marker, device identifier and keyring, call open() to build a workspace, move m_now, and
 * then read back through workspace(), its state JSON and the fixture's vault. Several case tables
 * reset the data directory, keyring and clock so each opening starts from the same files.
 */
#include "workspace/workspace_fixture.h"

#include <cmath>

namespace tavero::test {
namespace {

// Notice shown once an offline session or grant is found expired or out of step with the clock.
constexpr const char* expiredNotice = "Offline access has expired or this computer’s clock changed. Connect and sign in online. Saved events are kept.";
// Notice shown when an online sign-in succeeds but the grant for offline reopening could not be
// stored.
constexpr const char* unsavedNotice = "Online access is ready, but quick unlock could not be saved securely. Sign in online again before relying on offline reopening.";

class OfflineGrantTest : public WorkspaceTest {
protected:
    // Asks the current workspace's OfflineAccess at the fixture's clock, so the answer follows any
    // m_now change made before the call.
    bool valid() { return workspace().offlineAccess().validGrant(clock()).has_value(); }

    // A signed-in workspace with remember-login on and the company's store open.
    void openSignedInRemembering()
    {
        std::filesystem::create_directories(dataDirectory());
        // Writing the device identifier before opening fixes the installation's device ID, so a
        // saved grant's deviceID can be checked against fixedDeviceID.
        writeTestFile(dataDirectory() / "Device-identifier.json", std::string(R"({"deviceId":")") + fixedDeviceID + "\"}");
        // requiresSignIn false lets the workspace open signed in, and offlineAllowed false means
        // any change the save makes shows in the marker.
        writeTestFile(markerPath(), R"({"requiresSignIn":false,"offlineAllowed":false,"rememberLogin":true})");
        open();
        openStore();
    }

    Json marker() { return parseJson(readTestFile(markerPath())); }
};

TEST_F(OfflineGrantTest, ValidityRules)
{
    // The lifetime is 604800 s, or seven days, as the two neighbouring cases show: 604799 s later
    // is valid and 604800 s is not.
    const double lifetime = TaveroOfflineGrant::lifetime;
    struct Case {
        const char* name;
        std::function<void(TaveroOfflineGrant&)> edit;
        std::chrono::nanoseconds clockMove;
        bool valid;
    };
    const Case cases[] = {
        { "saved now", [](TaveroOfflineGrant&) {}, {}, true },
        { "just before the end of seven days", [](TaveroOfflineGrant&) {}, std::chrono::seconds(604799), true },
        { "at the end of seven days", [](TaveroOfflineGrant&) {}, std::chrono::seconds(604800), false },
        { "lifetime a fraction longer", [&](TaveroOfflineGrant& grant) { grant.expiresAt = std::nextafter(grant.verifiedAt + lifetime, INFINITY); }, {}, false },
        { "expiry equal to verification", [](TaveroOfflineGrant& grant) { grant.expiresAt = grant.verifiedAt; }, {}, false },
        // With the clock set back within the allowance, only the order of the two dates refuses these.
        { "expiry equal to verification, clock set back", [](TaveroOfflineGrant& grant) { grant.expiresAt = grant.verifiedAt; }, -std::chrono::seconds(60), false },
        { "expiry before verification, clock set back", [](TaveroOfflineGrant& grant) { grant.expiresAt = grant.verifiedAt - 30; }, -std::chrono::seconds(60), false },
        { "clock 120 s behind", [](TaveroOfflineGrant&) {}, -std::chrono::seconds(120), true },
        { "clock 121 s behind", [](TaveroOfflineGrant&) {}, -std::chrono::seconds(121), false },
        { "clock behind the last use", [](TaveroOfflineGrant& grant) { grant.lastUsedAt += 3600; }, std::chrono::seconds(3600 - 121), false },
        { "clock just within the last use", [](TaveroOfflineGrant& grant) { grant.lastUsedAt += 3600; }, std::chrono::seconds(3600 - 120), true },
        { "another data directory", [](TaveroOfflineGrant& grant) { grant.scope += "x"; }, {}, false },
        { "another installation", [](TaveroOfflineGrant& grant) { grant.deviceID = "7c9e6679-7425-40de-944b-e07fc1f90ae7"; }, {}, false },
        { "version 2", [](TaveroOfflineGrant& grant) { grant.version = 2; }, {}, false },
        { "unconfirmed user", [](TaveroOfflineGrant& grant) { grant.user = TaveroOnlineUser(workspaceUserID, "kept@example.com", false); }, {}, false },
    };
    // Each case restarts from the same time, plants its edited grant and reopens, and only then
    // moves the clock. The grant is therefore read at the original time and judged at the moved
    // one.
    const TimePoint start = m_now;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_now = start;
        TaveroOfflineGrant grant = grantSavedNow();
        c.edit(grant);
        plantValidGrant(grant);
        open();
        // The grant must load even when it is invalid, so each refusal comes from validGrant
        // rather than from reading the record.
        ASSERT_TRUE(workspace().offlineAccess().grant());
        m_now = start + std::chrono::duration_cast<TimePoint::duration>(c.clockMove);
        EXPECT_EQ(valid(), c.valid);
        // The state JSON's offlineAvailable must match validGrant for every case.
        EXPECT_EQ(workspace().currentState().json()["online"]["offlineAvailable"], c.valid);
    }
}

TEST_F(OfflineGrantTest, NoGrantIsValidWithoutRememberLoginOrOfflineUse)
{
    // One marker turns remember-login off and the other turns offline use off. Either alone is
    // enough to refuse a grant that would otherwise be valid.
    for (const char* marker : { R"({"requiresSignIn":true,"offlineAllowed":true,"rememberLogin":false})", R"({"requiresSignIn":true,"offlineAllowed":false,"rememberLogin":true})" }) {
        SCOPED_TRACE(marker);
        plantValidGrant();
        writeTestFile(markerPath(), marker);
        open();
        EXPECT_FALSE(valid());
        EXPECT_TRUE(m_vault->stored(grantScope())) << "an unusable grant is never removed by looking at it";
    }
}

TEST_F(OfflineGrantTest, OfflineSessionSurvivesASmallClockStepBackAndEndsBeyondIt)
{
    writeCompanyEvent();
    openOfflineSession();

    // A step back of 100 s is within the 120 s allowance, so the session and its store stay open.
    m_now -= std::chrono::seconds(100);
    Json state = workspace().currentState().json();
    EXPECT_EQ(state["online"]["offlineSession"], true);
    EXPECT_NE(workspace().store(), nullptr);

    // The clock is now 100 s after the session began, and last-seen follows it there.
    m_now += std::chrono::seconds(200); // 100 s after the session began: last seen moves forward
    workspace().currentState().json();
    // The clock is now 21 s before the session began, 121 s behind last-seen. The next action
    // therefore finds the session lapsed, closes the store and fails with noStoreMessage.
    m_now -= std::chrono::seconds(121); // the grant still allows this; the session does not
    EXPECT_EQ(failure("setAttendance", { { "personId", "P1" }, { "kind", "in" } }), OnlineWorkspace::noStoreMessage);
    EXPECT_FALSE(workspace().offlineAccess().session());
    EXPECT_EQ(workspace().notice(), expiredNotice);
    EXPECT_TRUE(workspace().offlineAccess().manualSignInRequired());
    EXPECT_FALSE(workspace().offlineAccess().grant());
    // The grant is removed from the keyring as well as from memory.
    EXPECT_FALSE(m_vault->stored(grantScope()));
    EXPECT_EQ(workspace().phase(), WorkspacePhase::signedOut);
}

TEST_F(OfflineGrantTest, OfflineSessionEndsEvenWhenTheGrantCannotBeDiscarded)
{
    openOfflineSession();
    m_vault->failRemoves = true;
    // Seven days is the grant's full lifetime. With removals failing, the session must still end
    // and the store must still close.
    m_now += std::chrono::hours(24 * 7);
    Json state = workspace().currentState().json();
    EXPECT_EQ(state["online"]["offlineSession"], false);
    EXPECT_EQ(state["online"]["offlineAvailable"], false);
    // rememberedEmail comes from the grant, so it disappears once the grant is dropped, even
    // though the keyring copy could not be removed.
    EXPECT_FALSE(state["online"].contains("rememberedEmail"));
    EXPECT_EQ(state["online"]["notice"], expiredNotice);
    EXPECT_EQ(workspace().store(), nullptr);
}

TEST_F(OfflineGrantTest, SavedGrantKeepsOnlyWhatReopeningNeedsAndReadsBackInANewWorkspace)
{
    openSignedInRemembering();
    OnlineWorkspaceTesting::saveOfflineGrant(workspace());
    EXPECT_FALSE(workspace().notice());
    ASSERT_TRUE(valid());
    // requiresSignIn is now true, so the next launch asks for sign-in while offline reopening
    // stays allowed.
    EXPECT_EQ(marker(), (Json { { "requiresSignIn", true }, { "offlineAllowed", true }, { "rememberLogin", true } }));
    EXPECT_EQ(fileMode(markerPath()), 0600u);

    std::optional<std::string> stored = m_vault->stored(grantScope());
    ASSERT_TRUE(stored);
    Json record = parseJson(*stored);
    // The stored account holds the company, the member and capabilities and emailReady as false,
    // but no other part of the online account data.
    EXPECT_EQ(record["account"], (Json {
                                     { "company", { { "id", workspaceCompanyID }, { "name", "Harbour Events" } } },
                                     { "member", { { "userId", workspaceUserID }, { "name", "Sam Carter" }, { "email", "sam@example.com" }, { "role", "owner" }, { "active", true } } },
                                     { "capabilities", { { "manageCompany", false }, { "inviteUsers", false } } },
                                     { "emailReady", false },
                                 }));
    // Stored as plain numbers, expiry is verification plus the lifetime, as in the in-memory
    // grant.
    EXPECT_EQ(record["expiresAt"].get<double>(), record["verifiedAt"].get<double>() + TaveroOfflineGrant::lifetime);
    EXPECT_EQ(record["version"], 1);
    EXPECT_EQ(record["deviceID"], fixedDeviceID);

    // A new workspace over the same directory and keyring reads the grant back as valid and takes
    // its remembered email from it.
    open();
    EXPECT_TRUE(valid());
    EXPECT_EQ(workspace().currentState().json()["online"]["rememberedEmail"], "sam@example.com");
}

TEST_F(OfflineGrantTest, SavingNeedsRememberLoginAnAuthenticatorAndACompanyMember)
{
    struct Case {
        const char* name;
        const char* marker;
        bool authenticator;
        Json account;
    };
    // The same account with its company set to null, for the case with no company member.
    Json noCompany = accountJson();
    noCompany["company"] = nullptr;
    const Case cases[] = {
        { "remember-login off", R"({"requiresSignIn":false,"offlineAllowed":false,"rememberLogin":false})", true, accountJson() },
        { "no authenticator", R"({"requiresSignIn":false,"offlineAllowed":false,"rememberLogin":true})", false, accountJson() },
        { "no company", R"({"requiresSignIn":false,"offlineAllowed":false,"rememberLogin":true})", true, noCompany },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::create_directories(dataDirectory());
        writeTestFile(markerPath(), c.marker);
        // open() takes an options struct, and only the authenticator is switched per case.
        open({ .authenticator = c.authenticator });
        OnlineWorkspaceTesting::openStore(workspace(), TaveroRemoteIdentity { workspaceCompanyID, "Harbour Events", workspaceUserID, "Sam Carter", "sam@example.com", "owner" },
            confirmedUser(), c.account, clock());
        OnlineWorkspaceTesting::saveOfflineGrant(workspace());
        EXPECT_FALSE(workspace().offlineAccess().grant());
        EXPECT_FALSE(workspace().notice());
        // No keyring write and an unchanged marker show the save was skipped before anything was
        // touched, so no notice is raised either.
        EXPECT_EQ(m_vault->writes, 0);
        EXPECT_EQ(readTestFile(markerPath()), c.marker) << "nothing written";
    }
}

TEST_F(OfflineGrantTest, FailedSaveTurnsOfflineUseOffAndLeavesNothingUsableAfterARestart)
{
    struct Case {
        const char* name;
        bool blockMarker;
        bool failRemove;
        bool failWrite;
    };
    const Case cases[] = {
        { "marker cannot be written", true, false, false },
        { "earlier grant cannot be removed", false, true, false },
        { "keyring write fails", false, false, true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(dataDirectory());
        m_vault->failRemoves = m_vault->failWrites = false;
        openSignedInRemembering();
        if (c.blockMarker) {
            // A directory with content at the marker path makes the marker write fail.
            std::filesystem::remove(markerPath());
            std::filesystem::create_directories(markerPath() / "blocked");
        }
        m_vault->failRemoves = c.failRemove;
        m_vault->failWrites = c.failWrite;
        OnlineWorkspaceTesting::saveOfflineGrant(workspace());
        EXPECT_EQ(workspace().notice(), unsavedNotice);
        EXPECT_FALSE(workspace().offlineAccess().offlineAllowed());
        EXPECT_FALSE(workspace().offlineAccess().grant());
        // A failed save only withdraws offline reopening; the workspace opened online keeps its
        // store.
        EXPECT_NE(workspace().store(), nullptr) << "the online opening stands";

        EXPECT_FALSE(m_vault->stored(grantScope()));
        // Even beside a marker that allows offline use, the next launch finds no grant.
        m_vault->failRemoves = m_vault->failWrites = false;
        std::filesystem::remove_all(markerPath());
        writeTestFile(markerPath(), R"({"requiresSignIn":true,"offlineAllowed":true,"rememberLogin":true})");
        EXPECT_FALSE(open().offlineAccess().grant());
    }
}

TEST_F(OfflineGrantTest, DiscardWithAFolderAtTheMarkerPathStillRemovesTheKeyringItem)
{
    plantValidGrant();
    open();
    std::filesystem::remove(markerPath());
    std::filesystem::create_directories(markerPath() / "blocked");
    // Sign-out reports the marker failure, and the keyring removal still happens; the next line
    // checks that.
    EXPECT_EQ(failure("onlineSignOut"), "The supervisor lock could not be saved. Check this computer’s free space and sign in again before handing it to staff.");
    EXPECT_FALSE(m_vault->stored(grantScope()));
    std::filesystem::remove_all(markerPath());
    writeTestFile(markerPath(), R"({"requiresSignIn":true,"offlineAllowed":true,"rememberLogin":true})");
    EXPECT_FALSE(open().offlineAccess().grant());
}

TEST_F(OfflineGrantTest, TheExpiryNoticeOutlivesEveryPathOfTheCallThatFoundIt)
{
    // A link that the receiveInvitation case accepts, in contrast to the plain-text one it
    // rejects.
    const char* invitationURL = "tavero-company://invitation?token=AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";
    struct Case {
        const char* action;
        Json payload;
        std::function<void(FakeAccountsService&)> script;
        bool fails;
        // Only a notice about the call's own outcome replaces the expiry's.
        const char* ownNotice = nullptr;
        // A call that ends in a fresh online session has done what the notice asks.
        bool freshSession = false;
    };
    // Leaves the fake service with no scripted answers, for actions that do not reach it or are
    // expected to fail without them.
    auto noAnswers = [](FakeAccountsService&) {};
    // Scripts a full sign-in: the sign-in, the current-user check and the account snapshot all
    // succeed.
    auto answerSignIn = [](FakeAccountsService& service) {
        service.signInAnswers.answer(confirmedUser());
        service.currentUserAnswers.answer(confirmedUser());
        service.actionAnswers.answer(accountSnapshot());
    };
    const Case cases[] = {
        { "bootstrap", Json::object(), noAnswers, false },
        { "onlineRefresh", Json::object(), noAnswers, true },
        { "onlineSignIn", { { "email", "sam@example.com" }, { "password", "pw" } },
            [](FakeAccountsService& service) { service.signInAnswers.fail(TaveroOnlineError::invalidCredentials()); }, true },
        { "onlineSignIn", { { "email", "sam@example.com" }, { "password", "pw" } }, answerSignIn, false, nullptr, true },
        { "onlineSignIn", { { "email", "sam@example.com" }, { "password", "pw" } },
            [&](FakeAccountsService& service) {
                answerSignIn(service);
                // The sign-in answers succeed but the marker is blocked, so the action fails after
                // the online part.
                blockMarker();
            },
            true },
        { "onlineSignIn", { { "email", "sam@example.com" }, { "password", "pw" } },
            [](FakeAccountsService& service) {
                service.signInAnswers.answer(confirmedUser());
                service.currentUserAnswers.answer(confirmedUser());
                service.actionAnswers.fail(TaveroOnlineError::connectionFailed());
            },
            true },
        { "onlineSignUp", { { "email", "sam@example.com" }, { "password", "pw" }, { "name", "Sam" } },
            [](FakeAccountsService& service) {
                service.signUpAnswers.answer(TaveroOnlineSignUpResult::signedIn(confirmedUser()));
                service.currentUserAnswers.answer(confirmedUser());
                service.actionAnswers.answer(accountSnapshot());
            },
            false, nullptr, true },
        { "onlineSignUp", { { "email", "new@example.com" }, { "password", "pw" }, { "name", "New" } },
            [](FakeAccountsService& service) { service.signUpAnswers.fail(TaveroOnlineError::connectionFailed()); }, true },
        { "onlineResendConfirmation", { { "email", "sam@example.com" } },
            [](FakeAccountsService& service) { service.resendAnswers.fail(TaveroOnlineError::connectionFailed()); }, true },
        { "onlineRequestPasswordReset", { { "email", "sam@example.com" } },
            [](FakeAccountsService& service) { service.requestRecoveryAnswers.fail(TaveroOnlineError::rateLimited()); }, true },
        { "onlineResetPassword", { { "password", "pw" }, { "recoveryId", "R" } },
            [](FakeAccountsService& service) { service.completeRecoveryAnswers.fail(TaveroOnlineError::invalidRecoveryLink()); }, true },
        { "onlineCancelPasswordReset", Json::object(), noAnswers, false },
        { "onlineReceiveInvitation", { { "invitation", "not an invitation" } }, noAnswers, true },
        { "onlineReceiveInvitation", { { "invitation", invitationURL } }, noAnswers, false,
            "An invitation is ready to review. Sign in with the email address that received it." },
        { "onlineAcceptInvitation", Json::object(), noAnswers, true },
        { "onlineCreateCompany", { { "name", "New" } }, noAnswers, true },
        { "onlineSetMemberActive", { { "userId", workspaceUserID }, { "active", false } }, noAnswers, true },
        { "onlineRevokeInvitation", { { "invitationId", "I" } }, noAnswers, true },
        { "onlineInviteSupervisor", { { "name", "Kim" }, { "email", "kim@example.com" }, { "requestId", "Q" } }, noAnswers, true },
        { "onlineUnlockSaved", Json::object(), noAnswers, true },
        { "onlineOpenOffline", Json::object(), noAnswers, true },
        { "onlineNotAnAction", Json::object(), noAnswers, true },
        { "onlineLock", Json::object(), noAnswers, false },
        { "onlineDismissInvitation", Json::object(), noAnswers, false },
        { "onlineSignOut", Json::object(), noAnswers, false },
        { "logout", Json::object(), [](FakeAccountsService& service) { service.signOutAnswers.answer(TaveroOnlineSignOutResult { true, false }); }, false,
            "Signed out on this computer. The online session could not be revoked; reconnect before using this account elsewhere." },
        { "setAttendance", { { "personId", "P1" }, { "kind", "in" } }, noAnswers, true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.action) + " " + c.payload.dump());
        std::filesystem::remove_all(dataDirectory());
        m_keyring->items.clear();
        // Each case restarts from the same fixed time, because earlier cases advanced the clock by
        // seven days.
        m_now = timePointFromUnixSeconds(1714555800);
        // A new fake service per case drops answers a previous case scripted but did not use.
        m_service = std::make_shared<FakeAccountsService>();
        writeCompanyEvent();
        openOfflineSession();
        // Advancing the clock seven days lets the grant run out. The action sent below is
        // therefore the first to find the session lapsed.
        m_now += std::chrono::hours(24 * 7);
        c.script(service());

        TaskProbe<JsonTextObject> probe = send(c.action, c.payload);
        // The action runs as a task, so the ready work is run before its result is checked.
        m_executor.runReady();
        ASSERT_TRUE(probe.finished());
        EXPECT_EQ(!probe.succeeded(), c.fails) << (probe.error() ? userFacingDescription(probe.error()) : "");
        // A fresh session expects no notice, a case with its own notice expects that one, and
        // every other case expects the expiry notice.
        const std::optional<std::string> expected = c.freshSession ? std::nullopt : std::optional<std::string>(c.ownNotice ? c.ownNotice : expiredNotice);
        EXPECT_EQ(workspace().notice(), expected);
        // The notice must agree in three places: the workspace, its state JSON and, on success,
        // the action's own answer.
        EXPECT_EQ(shownNotice(workspace().currentState().json()), expected);
        if (probe.succeeded()) {
            EXPECT_EQ(shownNotice(probe.value().json()), expected) << "the answer shows it too";
        }
        EXPECT_FALSE(workspace().offlineAccess().session());
        // Only a call that ends in a fresh online session leaves the workspace ready; the offline
        // session itself never survives.
        EXPECT_EQ(workspace().phase() == WorkspacePhase::ready, c.freshSession);
    }
}

}
}
