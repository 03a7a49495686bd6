/*
 * Checks the JSON state the workspace hands the page in several situations: a fresh launch, a
 * ready store, staff check-in, a saved offline grant without an authenticator, account values of
 * odd types, and a signed-in user with no company. Each test uses the WorkspaceTest fixture to
 * open a workspace over a temporary data directory. Some tests first plant files or a grant, or
 * force the store open. The test then reads currentState() or the result of a page action and
 * compares either the whole object or chosen keys. Values that differ per run, such as the device
 * name and recovery revision, are checked for form and then copied into the expected object.
 */
#include "base/reference_date.h"
#include "store/store_fixture.h"
#include "workspace/workspace_fixture.h"

namespace tavero::test {
namespace {

using StateTest = WorkspaceTest;

// Nothing is planted before open(), so this is the state with no data file, no grant and no
// sign-in.
TEST_F(StateTest, FreshLaunchIsTheLockedDefaultWithASignedOutOnlineObject)
{
    Json state = open().currentState().json();
    const Json& online = state["online"];
    // The device name is not fixed, so only its type and non-emptiness are checked before it is
    // reused in the expected object.
    ASSERT_TRUE(online["deviceName"].is_string());
    EXPECT_FALSE(online["deviceName"].get<std::string>().empty());
    ASSERT_TRUE(online["recovery"]["revision"].is_string());
    const std::string revision = online["recovery"]["revision"];
    // The revision must parse as a UUID and equal its own reprinted text, so it has to be stored
    // in the exact form UUID::text produces.
    EXPECT_TRUE(isUUIDText(revision));
    EXPECT_EQ(revision, UUID::parse(revision)->text()) << "upper case";

    // The whole state is compared, so any extra key such as notice or offlineVerifiedAt also fails
    // the test.
    Json expected = {
        { "session", { { "mode", "locked" }, { "supervisor", nullptr }, { "userId", nullptr }, { "email", nullptr }, { "role", nullptr } } },
        { "setup", { { "required", false }, { "hasExistingEvents", false } } },
        { "company", nullptr },
        { "users", Json::array() },
        { "events", Json::array() },
        { "currentEventId", nullptr },
        { "event", nullptr },
        { "equipmentCatalog", Json::array() },
        { "supervisors", Json::array() },
        { "accountMode", "online-preview" },
        { "capabilities", { { "manageUsers", false } } },
        { "online",
            {
                { "phase", "signedOut" },
                { "user", nullptr },
                { "authenticated", false },
                { "pendingInvitation", false },
                { "confirmationResendAvailableAt", nullptr },
                { "emailReady", false },
                { "needsOnlineUnlock", true },
                { "deviceId", workspace().offlineAccess().deviceID() },
                { "deviceName", online["deviceName"] },
                { "offlineAvailable", false },
                { "rememberLogin", false },
                { "offlineSession", false },
                { "company", nullptr },
                { "member", nullptr },
                { "members", Json::array() },
                { "invitations", Json::array() },
                { "capabilities", { { "manageCompany", false }, { "inviteUsers", false } } },
                { "recovery",
                    { { "phase", "idle" }, { "id", nullptr }, { "email", nullptr }, { "revision", revision }, { "requestAvailableAt", nullptr }, { "requestUntil", nullptr }, { "readyUntil", nullptr } } },
            } },
    };
    EXPECT_EQ(state, expected);
}

// The data file is written under Companies/<company id> before open(), and openStore() then forces
// the ready phase over it.
TEST_F(StateTest, ReadyWorkspaceShowsTheStoreWithTheAccountsCompany)
{
    Json data = dataFileJson();
    // The store's company name differs from the account's, so the check on the company key shows
    // which source the state uses.
    data["company"]["name"] = "Name kept by the store";
    data["events"].push_back(eventJson("E1", "Gala", Json::array({ personJson("P1", "Alex") })));
    data["currentEventId"] = "E1";
    std::filesystem::create_directories(dataDirectory() / "Companies" / workspaceCompanyID);
    writeTestFile(dataDirectory() / "Companies" / workspaceCompanyID / "Tavero-data.json", writePrettyJson(data));
    open();
    openStore();

    Json state = workspace().currentState().json();
    EXPECT_EQ(state["session"]["mode"], "supervisor");
    EXPECT_EQ(state["event"]["id"], "E1");
    EXPECT_EQ(state["company"], accountJson()["company"]);
    EXPECT_EQ(state["users"], Json::array());
    // Setup stays not required and reports no existing events even though the file holds event E1.
    EXPECT_EQ(state["setup"], (Json { { "required", false }, { "hasExistingEvents", false } }));
    EXPECT_EQ(state["capabilities"], (Json { { "manageUsers", true } }));
    EXPECT_EQ(state["online"]["user"], (Json { { "id", workspaceUserID }, { "email", "sam@example.com" }, { "emailConfirmed", true } }));
    EXPECT_EQ(state["online"]["members"], accountJson()["members"]);
    EXPECT_EQ(state["online"]["emailReady"], true);
    // The recovery object appears on a fresh launch but is dropped once the workspace is ready.
    EXPECT_FALSE(state["online"].contains("recovery"));
}

TEST_F(StateTest, StaffCheckInHidesAccountDetails)
{
    plantValidGrant();
    writeCompanyEvent();
    open();
    openStore();
    // The messages are set directly so the check can show that staff mode keeps the notice but
    // removes the email status and verification email.
    OnlineWorkspaceTesting::setMessages(workspace(), "A notice.", "submitted", "sam@example.com");
    // This is taken before enterStaffMode, so the removed keys can be shown to have existed and
    // offlineVerifiedAt can be compared.
    Json supervisor = workspace().currentState().json()["online"];
    run("enterStaffMode");
    Json state = workspace().currentState().json();
    ASSERT_EQ(state["session"]["mode"], "staff");
    Json staff = state["online"];

    // Each case names one key of the online object and either its value in staff check-in or its
    // absence.
    struct Case {
        const char* key;
        Json inStaffCheckIn; // null with absent = true means the key is gone
        bool absent = false;
    };
    const Case cases[] = {
        { "user", nullptr },
        { "member", nullptr },
        { "members", Json::array() },
        { "invitations", Json::array() },
        { "capabilities", { { "manageCompany", false }, { "inviteUsers", false } } },
        { "emailReady", false },
        { "pendingInvitation", false },
        { "authenticated", true },
        { "company", accountJson()["company"] },
        { "notice", "A notice." },
        { "offlineVerifiedAt", supervisor["offlineVerifiedAt"] },
        { "emailStatus", nullptr, true },
        { "verificationEmail", nullptr, true },
        { "rememberedEmail", nullptr, true },
        { "recovery", nullptr, true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        if (c.absent) {
            EXPECT_FALSE(staff.contains(c.key));
        } else {
            // An ASSERT ends the test on a missing key instead of comparing an inserted null.
            ASSERT_TRUE(staff.contains(c.key));
            EXPECT_EQ(staff[c.key], c.inStaffCheckIn);
        }
    }
    EXPECT_EQ(supervisor["emailStatus"], "submitted");
    EXPECT_EQ(supervisor["rememberedEmail"], "kept@example.com");
    // In staff mode the owner loses manageUsers, while the company stays visible.
    EXPECT_EQ(state["capabilities"], (Json { { "manageUsers", false } }));
    EXPECT_EQ(state["company"], accountJson()["company"]);
}

// The marker and grant are valid, but with no authenticator the workspace lists the grant's
// details and does not offer offline opening.
TEST_F(StateTest, ValidGrantWithoutAuthenticatorIsReportedButNotOffered)
{
    plantValidGrant();
    Json online = open({ .authenticator = false }).currentState().json()["online"];
    EXPECT_EQ(online["offlineAvailable"], false);
    EXPECT_EQ(online["rememberedEmail"], "kept@example.com");
    // verifiedAt is the fixture's pinned clock, and expiresAt is seven days later, matching the
    // grant's lifetime as this test pins it.
    EXPECT_EQ(online["offlineVerifiedAt"], "2024-05-01T09:30:00Z");
    EXPECT_EQ(online["offlineExpiresAt"], "2024-05-08T09:30:00Z");

    // open() with default options replaces the workspace, and the same grant is then offered.
    EXPECT_EQ(open().currentState().json()["online"]["offlineAvailable"], true);
}

TEST_F(StateTest, AccountValuesOfUnexpectedTypesPassThroughExceptWhereABooleanIsRead)
{
    open();
    openStore();
    struct Case {
        const char* name;
        Json capabilities;
        Json emailReady;
        bool manageUsers;
        bool onlineEmailReady;
    };
    // Only real booleans turn on manageUsers and the online emailReady, while the online
    // capabilities object is passed through unchanged. For example, manageCompany 1 still gives
    // manageUsers false. In the missing case, a null emailReady means the key is erased.
    const Case cases[] = {
        { "numbers", { { "manageCompany", 1 } }, 1, false, false },
        { "texts", { { "manageCompany", "true" } }, "true", false, false },
        { "missing", Json::object(), nullptr, false, false },
        { "booleans", { { "manageCompany", true } }, true, true, true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Json account = accountJson();
        account["capabilities"] = c.capabilities;
        if (c.emailReady.is_null())
            account.erase("emailReady");
        else
            account["emailReady"] = c.emailReady;
        // The store is reopened for each case so each case's account replaces the one before.
        OnlineWorkspaceTesting::openStore(workspace(), TaveroRemoteIdentity { workspaceCompanyID, "Harbour Events", workspaceUserID, "Sam Carter", "sam@example.com", "owner" },
            confirmedUser(), account, clock());
        Json state = workspace().currentState().json();
        EXPECT_EQ(state["capabilities"]["manageUsers"], c.manageUsers);
        EXPECT_EQ(state["online"]["capabilities"], c.capabilities);
        EXPECT_EQ(state["online"]["emailReady"], c.onlineEmailReady);
    }
}

TEST_F(StateTest, SignedInWithoutACompanyIsTheLockedDefaultWithTheUserAndNoCompany)
{
    open();
    // The user and ready phase are forced directly, so onlineRefresh starts as if sign-in had
    // finished.
    OnlineWorkspaceTesting::setUser(workspace(), confirmedUser());
    OnlineWorkspaceTesting::setPhase(workspace(), WorkspacePhase::ready);
    const Json members = Json::array({ { { "userId", "someone" } } });
    // The scripted answers are consumed by the refresh: first the current user, then the account
    // snapshot with a null company.
    service().currentUserAnswers.answer(confirmedUser());
    service().actionAnswers.answer(accountSnapshot(Json {
        { "company", nullptr },
        { "member", nullptr },
        { "members", members },
        { "invitations", Json::array() },
        { "capabilities", { { "manageCompany", false }, { "inviteUsers", false } } },
        { "emailReady", true },
    }));
    Json state = run("onlineRefresh");
    // A null company in the snapshot moves the phase to companySetup instead of keeping it ready.
    ASSERT_EQ(workspace().phase(), WorkspacePhase::companySetup);
    const Json& online = state["online"];
    ASSERT_TRUE(online["deviceName"].is_string());

    // Compared with a fresh launch, the user, authentication, email readiness and members now come
    // from the refresh, and the recovery key is gone.
    Json expected = {
        { "session", { { "mode", "locked" }, { "supervisor", nullptr }, { "userId", nullptr }, { "email", nullptr }, { "role", nullptr } } },
        { "setup", { { "required", false }, { "hasExistingEvents", false } } },
        { "company", nullptr },
        { "users", Json::array() },
        { "events", Json::array() },
        { "currentEventId", nullptr },
        { "event", nullptr },
        { "equipmentCatalog", Json::array() },
        { "supervisors", Json::array() },
        { "accountMode", "online-preview" },
        { "capabilities", { { "manageUsers", false } } },
        { "online",
            {
                { "phase", "companySetup" },
                { "user", { { "id", workspaceUserID }, { "email", "sam@example.com" }, { "emailConfirmed", true } } },
                { "authenticated", true },
                { "pendingInvitation", false },
                { "confirmationResendAvailableAt", nullptr },
                { "emailReady", true },
                { "needsOnlineUnlock", true },
                { "deviceId", workspace().offlineAccess().deviceID() },
                { "deviceName", online["deviceName"] },
                { "offlineAvailable", false },
                { "rememberLogin", false },
                { "offlineSession", false },
                { "company", nullptr },
                { "member", nullptr },
                { "members", members },
                { "invitations", Json::array() },
                { "capabilities", { { "manageCompany", false }, { "inviteUsers", false } } },
            } },
    };
    EXPECT_EQ(state, expected);
}

}
}
