/*
 * Tests the workspace's "onlineSignOut" and "logout" actions against the fixture's vault keyring,
 * marker file and fake accounts service. Each test first uses openWithGrant to build a signed-in
 * workspace that holds an offline grant. It then runs a sign-out and checks the store, the grant,
 * the marker JSON, the keyring entry and the service calls. Failures are injected by blocking the
 * marker, making vault removals fail, or failing or holding the service's signOut answer. The
 * tests check which message the caller gets, what notice the state keeps, and that of two
 * overlapping sign-outs only the later one applies.
 */
#include "base/reference_date.h"
#include "workspace/workspace_fixture.h"

namespace tavero::test {
namespace {

// The message the caller gets when the marker cannot be rewritten; it is compared exactly, and it
// comes before any keyring or service message.
constexpr const char* markerFailure = "The supervisor lock could not be saved. Check this computer’s free space and sign in again before handing it to staff.";

class SignOutTest : public WorkspaceTest {
protected:
    // The keyring scope includes the data directory path, so the same string plants the grant and
    // later checks whether it is still stored.
    std::string grantScope() const { return "installation.offline.v1." + dataDirectory().string(); }

    // A signed-in workspace whose keyring and marker hold an offline grant.
    void openWithGrant()
    {
        // The directory must exist before the marker is written into it.
        std::filesystem::create_directories(dataDirectory());
        // The marker allows offline use and remember-login, so open() may load the planted grant.
        writeTestFile(markerPath(), R"({"requiresSignIn":false,"offlineAllowed":true,"rememberLogin":true})");
        double now = secondsSinceReferenceDate(m_now);
        // The grant is valid for 600 seconds from the fixture clock, so it is still valid when
        // open() reads it.
        TaveroOfflineGrant grant { .scope = grantScope(), .deviceID = "", .user = confirmedUser(), .account = {}, .verifiedAt = now, .expiresAt = now + 600, .lastUsedAt = now };
        m_vault->plant(grantScope(), grant.encode());
        open();
        // Confirms the planted grant was loaded before the records are opened, so a later missing
        // grant can only come from the sign-out.
        ASSERT_TRUE(workspace().offlineAccess().grant());
        openStore();
    }
};

TEST_F(SignOutTest, SignOutEndsEverythingLocalAndOnline)
{
    openWithGrant();
    // Both actions follow the same path. The second one runs on a workspace the first has already
    // signed out, and it must still call signOut once and leave the same records.
    for (const char* action : { "onlineSignOut", "logout" }) {
        SCOPED_TRACE(action);
        service().calls.clear();
        // Extra payload keys are accepted and have no effect.
        Json state = run(action, { { "ignored", true } });
        EXPECT_EQ(state["online"]["phase"], "signedOut");
        EXPECT_FALSE(state["online"].contains("notice"));
        EXPECT_EQ(workspace().store(), nullptr);
        EXPECT_FALSE(workspace().offlineAccess().grant());
        EXPECT_FALSE(workspace().offlineAccess().rememberLogin());
        EXPECT_TRUE(workspace().offlineAccess().manualSignInRequired());
        EXPECT_FALSE(m_vault->stored(grantScope()));
        // Sign-out rewrites the marker so that the next start requires a sign-in and refuses
        // offline use.
        EXPECT_EQ(parseJson(readTestFile(markerPath())), (Json { { "requiresSignIn", true }, { "offlineAllowed", false }, { "rememberLogin", false } }));
        EXPECT_EQ(service().callNames(), std::vector<std::string> { "signOut" });
    }
}

TEST_F(SignOutTest, TellsWhatFailedHereAndWhetherTheOnlineSessionWasRevoked)
{
    // Message reported when removing the grant from the keyring fails.
    const std::string keyringFailure = TaveroOnlineError::secureStorageUnavailable().message();
    const std::string notRevoked = "The online session could not be revoked; reconnect before using this account elsewhere.";
    // When nothing local failed but the session was not revoked, the notice adds the local
    // confirmation in front of the not-revoked sentence.
    const std::string signedOutHere = "Signed out on this computer. " + notRevoked;
    struct Case {
        const char* name;
        bool blockMarker;
        bool failKeyringRemoval;
        bool revoked;
        std::string error; // empty: the sign-out answers the state
        std::optional<std::string> notice;
    };
    // Each case gives either the error the caller gets or an empty string for a success. For
    // "marker blocked, not revoked", the error is markerFailure + " " + notRevoked and the notice
    // is notRevoked alone. When both local steps fail, only the marker message appears.
    const Case cases[] = {
        { "local records written, revoked", false, false, true, "", std::nullopt },
        { "local records written, not revoked", false, false, false, "", signedOutHere },
        { "marker blocked, revoked", true, false, true, markerFailure, std::nullopt },
        { "marker blocked, not revoked", true, false, false, markerFailure + (" " + notRevoked), notRevoked },
        { "keyring removal fails, revoked", false, true, true, keyringFailure, std::nullopt },
        { "keyring removal fails, not revoked", false, true, false, keyringFailure + " " + notRevoked, notRevoked },
        { "both fail, not revoked", true, true, false, markerFailure + (" " + notRevoked), notRevoked },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from an empty directory and a vault whose removals work, so nothing
        // from the previous case carries over.
        std::filesystem::remove_all(dataDirectory());
        m_vault->failRemoves = false;
        service().calls.clear();
        openWithGrant();
        if (c.blockMarker)
            blockMarker();
        m_vault->failRemoves = c.failKeyringRemoval;
        // The second field of the answer decides whether the online session counts as revoked.
        service().signOutAnswers.answer(TaveroOnlineSignOutResult { true, c.revoked });
        if (c.error.empty()) {
            Json state = run("onlineSignOut");
            EXPECT_EQ(state["online"]["phase"], "signedOut");
            EXPECT_EQ(shownNotice(state), c.notice);
        } else {
            EXPECT_EQ(failure("onlineSignOut"), c.error);
        }
        EXPECT_EQ(service().callNames(), std::vector<std::string> { "signOut" });
        // The state the page reads next says the same.
        EXPECT_EQ(workspace().notice(), c.notice);
        EXPECT_EQ(shownNotice(workspace().currentState().json()), c.notice);
        EXPECT_EQ(workspace().store(), nullptr);
        // The grant stays in the keyring only in the cases where its removal was made to fail.
        EXPECT_EQ(m_vault->stored(grantScope()).has_value(), c.failKeyringRemoval);

        // The next launch finds no grant, even beside a stale marker that still allows one.
        if (c.blockMarker) {
            // Replaces the blocked marker with a permissive one, so the next open sees a stale
            // marker that would allow a grant.
            std::filesystem::remove_all(markerPath());
            writeTestFile(markerPath(), R"({"requiresSignIn":false,"offlineAllowed":true,"rememberLogin":true})");
        }
        m_vault->failRemoves = false;
        // Skipped when both steps failed, because then the keyring still holds the grant and the
        // rewritten marker allows it.
        if (!(c.blockMarker && c.failKeyringRemoval)) {
            EXPECT_FALSE(open().offlineAccess().grant());
        }
    }
}

TEST_F(SignOutTest, AFailedServiceSignOutIsReportedAfterTheFirstLocalFailure)
{
    // Runs once with the local records written and once with the marker blocked.
    for (bool markerBlocked : { false, true }) {
        SCOPED_TRACE(markerBlocked ? "marker blocked" : "local records written");
        std::filesystem::remove_all(dataDirectory());
        openWithGrant();
        if (markerBlocked)
            blockMarker();
        // The service sign-out fails, but the local sign-out has already happened.
        service().signOutAnswers.fail(TaveroOnlineError::secureStorageUnavailable());
        // A local marker failure is reported in place of the service failure.
        EXPECT_EQ(failure("logout"), markerBlocked ? markerFailure : TaveroOnlineError::secureStorageUnavailable().message());
        // The workspace stays signed out, and a failed service sign-out leaves no notice.
        EXPECT_EQ(workspace().phase(), WorkspacePhase::signedOut);
        EXPECT_FALSE(workspace().notice());
    }
}

TEST_F(SignOutTest, OfTwoOverlappingSignOutsOnlyTheLaterCompletes)
{
    // The overtaken one answers that the session changed, even where this computer's records
    // failed or the online session was left live.
    struct Case {
        const char* name;
        bool markerBlocked;
        bool firstRevoked;
    };
    const Case cases[] = {
        { "records written", false, false },
        { "marker blocked, first revoked", true, true },
        { "marker blocked, first not revoked", true, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(dataDirectory());
        openWithGrant();
        if (c.markerBlocked)
            blockMarker();
        // Held answers are given out in call order: the first goes to the earlier sign-out and the
        // second to the later one.
        Completion<TaveroOnlineSignOutResult> first = service().signOutAnswers.hold();
        Completion<TaveroOnlineSignOutResult> second = service().signOutAnswers.hold();
        TaskProbe<JsonTextObject> earlier = send("onlineSignOut");
        m_executor.runReady();
        TaskProbe<JsonTextObject> later = send("logout");
        m_executor.runReady();
        // The later sign-out is answered first, while the earlier one is still pending.
        second.succeed(TaveroOnlineSignOutResult { true, true });
        m_executor.runReady();
        ASSERT_TRUE(later.finished());
        // The later sign-out succeeds, or reports only the marker failure when the marker is
        // blocked.
        EXPECT_EQ(later.error() ? userFacingDescription(later.error()) : "", c.markerBlocked ? markerFailure : "");
        first.succeed(TaveroOnlineSignOutResult { true, c.firstRevoked });
        m_executor.runReady();
        ASSERT_TRUE(earlier.finished());
        // However its held answer resolves, the overtaken sign-out only reports that the session
        // changed.
        EXPECT_EQ(earlier.errorAs<TaveroOnlineError>(), TaveroOnlineError::sessionChanged());
        EXPECT_FALSE(workspace().notice()) << "the overtaken sign-out writes nothing";
    }
}

}
}
