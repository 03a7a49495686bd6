#include "base/reference_date.h"
#include "workspace/workspace_fixture.h"

namespace tavero::test {
namespace {

constexpr const char* markerFailure = "The supervisor lock could not be saved. Check this computer’s free space and sign in again before handing it to staff.";

class SignOutTest : public WorkspaceTest {
protected:
    std::string grantScope() const { return "installation.offline.v1." + dataDirectory().string(); }

    // A signed-in workspace whose keyring and marker hold an offline grant.
    void openWithGrant()
    {
        std::filesystem::create_directories(dataDirectory());
        writeTestFile(markerPath(), R"({"requiresSignIn":false,"offlineAllowed":true,"rememberLogin":true})");
        double now = secondsSinceReferenceDate(m_now);
        TaveroOfflineGrant grant { .scope = grantScope(), .deviceID = "", .user = confirmedUser(), .account = {}, .verifiedAt = now, .expiresAt = now + 600, .lastUsedAt = now };
        m_vault->plant(grantScope(), grant.encode());
        open();
        ASSERT_TRUE(workspace().offlineAccess().grant());
        openStore();
    }
};

TEST_F(SignOutTest, SignOutEndsEverythingLocalAndOnline)
{
    openWithGrant();
    for (const char* action : { "onlineSignOut", "logout" }) {
        SCOPED_TRACE(action);
        service().calls.clear();
        Json state = run(action, { { "ignored", true } });
        EXPECT_EQ(state["online"]["phase"], "signedOut");
        EXPECT_FALSE(state["online"].contains("notice"));
        EXPECT_EQ(workspace().store(), nullptr);
        EXPECT_FALSE(workspace().offlineAccess().grant());
        EXPECT_FALSE(workspace().offlineAccess().rememberLogin());
        EXPECT_TRUE(workspace().offlineAccess().manualSignInRequired());
        EXPECT_FALSE(m_vault->stored(grantScope()));
        EXPECT_EQ(parseJson(readTestFile(markerPath())), (Json { { "requiresSignIn", true }, { "offlineAllowed", false }, { "rememberLogin", false } }));
        EXPECT_EQ(service().callNames(), std::vector<std::string> { "signOut" });
    }
}

TEST_F(SignOutTest, UnrevokedOnlineSessionLeavesANotice)
{
    open();
    service().signOutAnswers.answer(TaveroOnlineSignOutResult { true, false });
    Json state = run("onlineSignOut");
    EXPECT_EQ(state["online"]["notice"], "Signed out on this computer. The online session could not be revoked; reconnect before using this account elsewhere.");
}

TEST_F(SignOutTest, LocalFailuresStillSignOutOnlineAndAreReported)
{
    struct Case {
        const char* name;
        bool blockMarker;
        bool failKeyringRemoval;
        const char* error;
    };
    const Case cases[] = {
        { "marker blocked", true, false, markerFailure },
        { "keyring removal fails", false, true, "" },
        { "both fail", true, true, markerFailure },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(dataDirectory());
        m_vault->failRemoves = false;
        service().calls.clear();
        openWithGrant();
        if (c.blockMarker)
            blockMarker();
        m_vault->failRemoves = c.failKeyringRemoval;
        service().signOutAnswers.answer(TaveroOnlineSignOutResult { true, false });
        std::string error = failure("onlineSignOut");
        EXPECT_EQ(error, *c.error ? c.error : TaveroOnlineError::secureStorageUnavailable().message());
        EXPECT_EQ(service().callNames(), std::vector<std::string> { "signOut" });
        // This computer's records say otherwise, so no notice claims it is signed out here.
        EXPECT_FALSE(workspace().notice());
        EXPECT_EQ(workspace().store(), nullptr);
        EXPECT_EQ(m_vault->stored(grantScope()).has_value(), c.failKeyringRemoval);

        // The next launch finds no grant, even beside a stale marker that still allows one.
        if (c.blockMarker) {
            std::filesystem::remove_all(markerPath());
            writeTestFile(markerPath(), R"({"requiresSignIn":false,"offlineAllowed":true,"rememberLogin":true})");
        }
        m_vault->failRemoves = false;
        if (!(c.blockMarker && c.failKeyringRemoval)) {
            EXPECT_FALSE(open().offlineAccess().grant());
        }
    }
}

TEST_F(SignOutTest, AFailedServiceSignOutIsReportedAfterTheFirstLocalFailure)
{
    for (bool markerBlocked : { false, true }) {
        SCOPED_TRACE(markerBlocked ? "marker blocked" : "local records written");
        std::filesystem::remove_all(dataDirectory());
        openWithGrant();
        if (markerBlocked)
            blockMarker();
        service().signOutAnswers.fail(TaveroOnlineError::secureStorageUnavailable());
        EXPECT_EQ(failure("logout"), markerBlocked ? markerFailure : TaveroOnlineError::secureStorageUnavailable().message());
        EXPECT_EQ(workspace().phase(), WorkspacePhase::signedOut);
        EXPECT_FALSE(workspace().notice());
    }
}

TEST_F(SignOutTest, OfTwoOverlappingSignOutsOnlyTheLaterCompletes)
{
    open();
    Completion<TaveroOnlineSignOutResult> first = service().signOutAnswers.hold();
    Completion<TaveroOnlineSignOutResult> second = service().signOutAnswers.hold();
    TaskProbe<JsonTextObject> earlier = send("onlineSignOut");
    m_executor.runReady();
    TaskProbe<JsonTextObject> later = send("logout");
    m_executor.runReady();
    second.succeed(TaveroOnlineSignOutResult { true, true });
    m_executor.runReady();
    EXPECT_TRUE(later.succeeded());
    first.succeed(TaveroOnlineSignOutResult { true, false });
    m_executor.runReady();
    EXPECT_EQ(earlier.errorAs<TaveroOnlineError>(), TaveroOnlineError::sessionChanged());
    EXPECT_FALSE(workspace().notice()) << "the overtaken sign-out writes nothing";
}

}
}
