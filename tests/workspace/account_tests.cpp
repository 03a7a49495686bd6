/*
 * Tests for the workspace's online account requests: only one runs at a time, and a lock or
 * sign-out during a pending request makes it end with sessionChanged without applying anything.
 * The tests also cover which account texts are accepted, and when a refresh keeps the open store
 * or closes it and opens another company's folder. Other cases are a company-less account, which
 * discards the offline grant, and the owner guard. Tests script the fake service's answers, or
 * hold them to pause a request at an await. They then drive the executor with runReady and inspect
 * the workspace.
 */
#include "workspace/workspace_fixture.h"

namespace tavero::test {
namespace {

// Expected text for any account request made while another is outstanding, whether a refresh or a
// store action such as setAttendance.
constexpr const char* busyRefusal = "Please wait for the current account request to finish.";
// A second valid UUID, used as another company's id and, in one validation case, as a foreign
// member's user id.
constexpr const char* otherCompanyID = "7c9e6679-7425-40de-944b-e07fc1f90ae7";

class AccountTest : public WorkspaceTest {
protected:
    // A signed-in workspace whose next refresh the test scripts.
    void openSignedIn()
    {
        writeCompanyEvent();
        open();
        openStore();
    }

    // Queues the two answers a refresh consumes: the current user first, then the account
    // snapshot. The defaults give a confirmed user and an account that validates.
    void answerRefresh(Json account = accountJson(), TaveroOnlineUser user = confirmedUser())
    {
        service().currentUserAnswers.answer(std::move(user));
        service().actionAnswers.answer(accountSnapshot(std::move(account)));
    }

    // Each company's data lives in its own folder under Companies, named by its id; tests compare
    // the store's file location with it.
    std::filesystem::path companyFolder(const std::string& companyID) const { return dataDirectory() / "Companies" / companyID; }
};

TEST_F(AccountTest, OneAccountRequestAtATime)
{
    openSignedIn();
    // The held completion keeps the currentUser call pending until the test succeeds or fails it.
    Completion<TaveroOnlineUser> held = service().currentUserAnswers.hold();
    TaskProbe<JsonTextObject> first = send("onlineRefresh");
    // The refresh runs up to the held await and stays there, keeping the workspace busy.
    m_executor.runReady();
    ASSERT_FALSE(first.finished());

    EXPECT_EQ(failure("onlineRefresh"), busyRefusal);
    EXPECT_EQ(failure("setAttendance", { { "personId", "P1" }, { "kind", "in" } }), busyRefusal);
    // The person is still not signed in, so the refused setAttendance never reached the store.
    EXPECT_FALSE(workspace().store()->data().events[0].people[0].isSignedIn()) << "the store was not called";

    held.succeed(confirmedUser());
    service().actionAnswers.answer(accountSnapshot());
    m_executor.runReady();
    ASSERT_TRUE(first.succeeded());
    // After the request ends, no operation token is left, so the next refresh is admitted.
    EXPECT_FALSE(workspace().operation());

    answerRefresh();
    EXPECT_EQ(run("onlineRefresh")["online"]["phase"], "ready");
}

// A lock answers at once even while a refresh is held. When the held answer arrives, the overtaken
// request sees that its token is no longer current. It then fails with sessionChanged, leaves the
// newer request's token in place and makes no account call.
TEST_F(AccountTest, LockOvertakesAHeldRequestWhichThenLeavesTheNewerTokenAlone)
{
    openSignedIn();
    Completion<TaveroOnlineUser> held = service().currentUserAnswers.hold();
    TaskProbe<JsonTextObject> overtaken = send("onlineRefresh");
    m_executor.runReady();

    Json locked = run("onlineLock");
    EXPECT_EQ(locked["online"]["phase"], "signedOut");

    // A newer request, admitted at once, holds its own token.
    OnlineWorkspaceTesting::openStore(workspace(), TaveroRemoteIdentity { workspaceCompanyID, "Harbour Events", workspaceUserID, "Sam Carter", "sam@example.com", "owner" },
        confirmedUser(), accountJson(), clock());
    Completion<TaveroOnlineUser> newer = service().currentUserAnswers.hold();
    TaskProbe<JsonTextObject> newerRequest = send("onlineRefresh");
    m_executor.runReady();
    // The newer request's token, which the overtaken one must not clear.
    const std::optional<UUID> newerToken = workspace().operation();
    ASSERT_TRUE(newerToken);

    held.succeed(confirmedUser());
    m_executor.runReady();
    EXPECT_EQ(overtaken.errorAs<TaveroOnlineError>(), TaveroOnlineError::sessionChanged());
    EXPECT_EQ(workspace().operation(), newerToken);
    EXPECT_EQ(service().callNames(), (std::vector<std::string> { "currentUser", "currentUser" })) << "the overtaken request asked for nothing more";
    // Ends the newer request too, so no request stays suspended when the test finishes.
    newer.fail(std::make_exception_ptr(TaveroOnlineError::connectionFailed()));
    m_executor.runReady();
}

TEST_F(AccountTest, SignOutDuringEitherAwaitAppliesNothing)
{
    for (bool duringBootstrap : { false, true }) {
        SCOPED_TRACE(duringBootstrap ? "during the account request" : "during the user request");
        // A fresh service for each pass, so held answers and recorded calls do not carry over.
        m_service = std::make_shared<FakeAccountsService>();
        openSignedIn();
        Completion<TaveroOnlineUser> user = service().currentUserAnswers.hold();
        Completion<TaveroJSONObject> account = service().actionAnswers.hold();
        TaskProbe<JsonTextObject> refresh = send("onlineRefresh");
        m_executor.runReady();
        // In this pass the user answer is released first, so the refresh is paused at the account
        // request when the sign-out comes.
        if (duringBootstrap) {
            user.succeed(confirmedUser());
            m_executor.runReady();
        }
        run("onlineSignOut");
        if (!duringBootstrap)
            user.succeed(confirmedUser());
        account.succeed(accountSnapshot());
        m_executor.runReady();
        // Whichever await was pending, nothing from the late answers is applied: no user, no
        // store, signedOut phase and an empty account.
        EXPECT_EQ(refresh.errorAs<TaveroOnlineError>(), TaveroOnlineError::sessionChanged());
        EXPECT_FALSE(workspace().user());
        EXPECT_EQ(workspace().store(), nullptr);
        EXPECT_EQ(workspace().phase(), WorkspacePhase::signedOut);
        EXPECT_EQ(workspace().account(), Json::object());
    }
}

TEST_F(AccountTest, UnconfirmedUserIsRefusedBeforeTheAccountIsAsked)
{
    openSignedIn();
    // The third argument marks the user as unconfirmed; the refresh stops before asking for the
    // account.
    service().currentUserAnswers.answer(TaveroOnlineUser(workspaceUserID, "sam@example.com", false));
    EXPECT_EQ(failure("onlineRefresh"), TaveroOnlineError::verificationRequired().message());
    EXPECT_EQ(service().callNames(), std::vector<std::string> { "currentUser" });
}

TEST_F(AccountTest, AccountValidation)
{
    struct Case {
        const char* name;
        std::function<void(Json&)> edit;
        bool accepted;
    };
    // The company id, member user id and e-mail are matched ignoring case. The role must match
    // exactly and be known, active must be the boolean true, and company and member must both be
    // present and well formed.
    const Case cases[] = {
        { "as the service sends it", [](Json&) {}, true },
        { "company id in upper case", [](Json& account) { account["company"]["id"] = "0F8FAD5B-D9CB-469F-A165-70867728950E"; }, true },
        { "member e-mail in another case", [](Json& account) { account["member"]["email"] = "Sam@Example.com"; }, true },
        { "member user id in upper case", [](Json& account) { account["member"]["userId"] = "16FD2706-8BAF-433B-82EB-8C7FADA847DA"; }, true },
        { "role in another case", [](Json& account) { account["member"]["role"] = "Owner"; }, false },
        { "unknown role", [](Json& account) { account["member"]["role"] = "admin"; }, false },
        { "active as 1", [](Json& account) { account["member"]["active"] = 1; }, false },
        { "inactive", [](Json& account) { account["member"]["active"] = false; }, false },
        { "company null with a member", [](Json& account) { account["company"] = nullptr; }, false },
        { "company missing", [](Json& account) { account.erase("company"); }, false },
        { "member missing", [](Json& account) { account.erase("member"); }, false },
        { "company id not a UUID", [](Json& account) { account["company"]["id"] = "harbour"; }, false },
        { "company name missing", [](Json& account) { account["company"].erase("name"); }, false },
        { "another user's membership", [](Json& account) { account["member"]["userId"] = otherCompanyID; }, false },
        { "another e-mail address", [](Json& account) { account["member"]["email"] = "someone@example.com"; }, false },
        { "member name as a number", [](Json& account) { account["member"]["name"] = 7; }, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from an empty data folder, so a store left by an earlier case cannot
        // affect it.
        std::filesystem::remove_all(dataDirectory());
        openSignedIn();
        Json account = accountJson();
        c.edit(account);
        answerRefresh(account);
        std::string error = failure("onlineRefresh");
        // An accepted account opens the store with the workspace's company even when the id came
        // in upper case. The identity's e-mail and the stored company text are kept as sent.
        if (c.accepted) {
            EXPECT_EQ(error, "");
            ASSERT_NE(workspace().store(), nullptr);
            EXPECT_EQ(workspace().store()->identity()->companyID, workspaceCompanyID);
            EXPECT_EQ(workspace().store()->identity()->email, account["member"]["email"]);
            EXPECT_EQ(workspace().account()["company"], account["company"]) << "the service's text is kept";
        } else {
            EXPECT_EQ(error, TaveroOnlineError::invalidResponse().message());
        }
    }
}

TEST_F(AccountTest, EmailReadyIsTrueOnlyForTheBooleanTrue)
{
    // A string "true", the number 1 and false all end up as false.
    for (Json emailReady : { Json("true"), Json(1), Json(false) }) {
        openSignedIn();
        Json account = accountJson();
        account["emailReady"] = emailReady;
        answerRefresh(account);
        run("onlineRefresh");
        EXPECT_EQ(workspace().account()["emailReady"], false) << emailReady;
    }
}

TEST_F(AccountTest, AnotherUserClosesTheOpenStoreAndOpensTheirCompanyFromItsOwnFolder)
{
    const std::string otherUserID = "9b2d6d4e-1f4c-4f2a-8e3b-5a6c7d8e9f00";
    // The same company closes the store for the change of user alone.
    for (const char* companyID : { otherCompanyID, workspaceCompanyID }) {
        SCOPED_TRACE(companyID);
        std::filesystem::remove_all(dataDirectory());
        openSignedIn();
        // A store opened again reads its folder, which now holds no events; the one kept open
        // would still show the first user's.
        std::filesystem::remove(companyFolder(workspaceCompanyID) / "Tavero-data.json");
        Json account = accountJson();
        account["company"] = { { "id", companyID }, { "name", "Quay Crew" } };
        account["member"]["userId"] = otherUserID;
        account["member"]["email"] = "kim@example.com";
        // The service now reports a different user, matching the account's member.
        answerRefresh(account, TaveroOnlineUser(otherUserID, "kim@example.com", true));
        Json state = run("onlineRefresh");
        ASSERT_NE(workspace().store(), nullptr);
        EXPECT_EQ(workspace().store()->identity()->companyID, companyID);
        EXPECT_EQ(workspace().store()->identity()->userID, otherUserID);
        // The reopened store reads from the reported company's own folder.
        EXPECT_EQ(workspace().store()->fileURL().parent_path(), companyFolder(companyID));
        EXPECT_EQ(state["events"], Json::array()) << "none of the events the first user's store held";
    }
}

// Only the e-mail's case differs, so the store stays open. Its events still show E1 although the
// file now holds text it could not read, and the user takes the e-mail as reported.
TEST_F(AccountTest, TheSameUserReportedWithTheAddressInAnotherCaseKeepsTheOpenStore)
{
    openSignedIn();
    // A store opened again would have to read this; the one kept open never does.
    writeTestFile(companyFolder(workspaceCompanyID) / "Tavero-data.json", "not the company's data");
    answerRefresh(accountJson(), TaveroOnlineUser(workspaceUserID, "SAM@Example.COM", true));
    Json state = run("onlineRefresh");
    ASSERT_NE(workspace().store(), nullptr);
    EXPECT_EQ(state["event"]["id"], "E1");
    EXPECT_EQ(workspace().user()->email(), "SAM@Example.COM");
}

// Same user, different company: the store is reopened from the new company's folder, so the first
// company's events are gone while the phase stays ready.
TEST_F(AccountTest, ACompanyChangeForTheSameUserClosesTheStoreAndOpensTheNewCompany)
{
    openSignedIn();
    Json account = accountJson();
    account["company"] = { { "id", otherCompanyID }, { "name", "Quay Crew" } };
    answerRefresh(account);
    Json state = run("onlineRefresh");
    ASSERT_NE(workspace().store(), nullptr);
    EXPECT_EQ(workspace().store()->identity()->companyID, otherCompanyID);
    EXPECT_EQ(workspace().store()->fileURL().parent_path(), companyFolder(otherCompanyID));
    EXPECT_EQ(state["events"], Json::array()) << "none of the first company's events";
    EXPECT_EQ(state["company"], account["company"]);
    EXPECT_EQ(workspace().phase(), WorkspacePhase::ready);
}

TEST_F(AccountTest, AccountWithoutACompanyClosesTheStoreAndDiscardsTheGrant)
{
    // With a pending invitation the phase becomes invitation, otherwise companySetup; in both the
    // grant is removed from memory and the vault.
    for (bool invitationPending : { false, true }) {
        SCOPED_TRACE(invitationPending ? "invitation pending" : "nothing pending");
        plantValidGrant();
        openSignedIn();
        if (invitationPending)
            OnlineWorkspaceTesting::setPendingInvitation(workspace(), TaveroInvitationToken::fromURL("tavero-company://invitation?token=AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"),
                m_now + std::chrono::hours(1));
        Json account = accountJson();
        account["company"] = nullptr;
        account["member"] = nullptr;
        answerRefresh(account);
        Json state = run("onlineRefresh");
        EXPECT_EQ(workspace().phase(), invitationPending ? WorkspacePhase::invitation : WorkspacePhase::companySetup);
        EXPECT_EQ(workspace().store(), nullptr);
        EXPECT_FALSE(workspace().offlineAccess().grant());
        EXPECT_FALSE(m_vault->stored(grantScope()));
        // Online state reports no company yet still authenticated.
        EXPECT_EQ(state["online"]["company"], nullptr);
        EXPECT_EQ(state["online"]["authenticated"], true);
    }
}

TEST_F(AccountTest, AccountWithoutACompanySetsThePhaseEvenWhenTheGrantCannotBeDiscarded)
{
    plantValidGrant();
    openSignedIn();
    // The vault's remove now throws, so discarding the grant fails.
    m_vault->failRemoves = true;
    Json account = accountJson();
    account["company"] = nullptr;
    account["member"] = nullptr;
    answerRefresh(account);
    EXPECT_EQ(failure("onlineRefresh"), TaveroOnlineError::secureStorageUnavailable().message());
    EXPECT_EQ(workspace().store(), nullptr);
    // The refresh reports the storage failure, yet the store is already closed and the phase has
    // left ready.
    EXPECT_NE(workspace().phase(), WorkspacePhase::ready);
}

TEST_F(AccountTest, StoreRefusingTheCompanyClosesIt)
{
    open();
    std::filesystem::create_directories(companyFolder(workspaceCompanyID));
    // A saved file naming another company than the one the account reports.
    writeTestFile(companyFolder(workspaceCompanyID) / "Tavero-data.json",
        writePrettyJson(Json { { "version", 5 }, { "events", Json::array() }, { "audit", Json::array() }, { "company", { { "id", otherCompanyID }, { "name", "Quay Crew" } } } }));
    OnlineWorkspaceTesting::setUser(workspace(), confirmedUser());
    answerRefresh();
    EXPECT_THAT(failure("onlineRefresh"), ::testing::EndsWith("These saved events belong to a different company."));
    EXPECT_EQ(workspace().store(), nullptr);
    // The store is refused and closed, while the account text from the service is still recorded.
    EXPECT_EQ(workspace().account()["company"], accountJson()["company"]);
}

TEST_F(AccountTest, OwnerGuard)
{
    struct Case {
        const char* name;
        std::function<void()> arrange;
        const char* refusal; // empty: allowed
    };
    const char* ownerOnly = "Only the company owner can manage users and invitations.";
    // An empty refusal means authorizeOwner returned without throwing.
    const Case cases[] = {
        { "active owner", [&] { openStore("owner"); }, "" },
        { "supervisor", [&] { openStore("supervisor"); }, ownerOnly },
        { "owner without company management", [&] {
             openStore("owner");
             OnlineWorkspaceTesting::setAccount(workspace(), accountJson("owner", false));
         },
            ownerOnly },
        { "owner in staff check-in", [&] { openStore("owner"); run("enterStaffMode"); }, "Sign in as the company owner to manage accounts." },
        { "no store, member null", [&] {
             Json account = accountJson();
             account["member"] = nullptr;
             OnlineWorkspaceTesting::setUser(workspace(), confirmedUser());
             OnlineWorkspaceTesting::setAccount(workspace(), account);
         },
            ownerOnly },
        { "nobody signed in", [] {}, "" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeCompanyEvent();
        open();
        c.arrange();
        std::string refusal;
        try {
            workspace().authorizeOwner();
        } catch (const std::exception& error) {
            // authorizeOwner signals refusal by throwing; the test compares the text the user
            // would see.
            refusal = userFacingDescription(error);
        }
        // This case's table entry is empty, but the expected refusal is notSignedIn, chosen here
        // by the case's name.
        if (std::string(c.name) == "nobody signed in")
            EXPECT_EQ(refusal, TaveroOnlineError::notSignedIn().message());
        else
            EXPECT_EQ(refusal, c.refusal);
    }
}

TEST_F(AccountTest, RefreshWithoutAUserIsRefused)
{
    open();
    // Without a signed-in user the refresh is refused before any service call.
    EXPECT_EQ(failure("onlineRefresh"), TaveroOnlineError::notSignedIn().message());
    EXPECT_TRUE(service().calls.empty());
}

}
}
