/*
 * Exercises the company-management actions of the online workspace against a FakeAccountsService:
 * creating a company, changing a member's access, revoking invitations and inviting supervisors.
 * Each test first queues the service's answers and then dispatches an action through the fixture's
 * run, failure or send helpers. It then checks what reached the service, by call names and
 * payloads, and what the returned state and the workspace hold afterwards. Looping tests build a
 * fresh m_service before opening, so one case's recorded calls and queued answers cannot leak into
 * the next. Held completions, together with m_executor.runReady, let a test lock or sign out while
 * a request is still outstanding.
 */
#include "workspace/workspace_fixture.h"

namespace tavero::test {
namespace {

// Expected refusal for every owner action attempted by a supervisor, whatever the payload.
constexpr const char* ownerOnly = "Only the company owner can manage users and invitations.";
// Notice expected in state["online"]["notice"] after an invitation whose follow-up refresh
// succeeded.
constexpr const char* submittedNotice = "Invitation submitted to the email service. Delivery is not yet confirmed.";
// Notice expected when the invitation was accepted by the service but the follow-up refresh failed
// for a reason other than a denial.
constexpr const char* unrefreshedNotice = "Invitation submitted, but the team list could not be refreshed. Refresh before sending again.";
// Fixed identifiers used as payload values, so the sent payloads can be compared exactly.
constexpr const char* memberID = "9b2d6d4e-1f4c-4f2a-8e3b-5a6c7d8e9f00";
constexpr const char* requestID = "6f1c2b9e-3d4a-4b5c-8d7e-1f2a3b4c5d6e";

// The padded name and mixed-case email are kept on purpose: the inviting test expects both to
// reach the service unchanged, which proves the action neither trims nor lowercases them.
Json invitePayload()
{
    return { { "name", " Kim Lee " }, { "email", "Kim@Example.com" }, { "requestId", requestID } };
}

// The account as the service reports it once the invitation is listed.
Json accountWithInvitation()
{
    Json account = accountJson();
    // One listed invitation gives the post-invite refresh a team list that the state can be
    // compared against.
    account["invitations"] = Json::array({ { { "id", "inv-1" }, { "email", "kim@example.com" }, { "role", "supervisor" } } });
    return account;
}

// Adds ways to open the workspace as a company member or as a user with no company, plus lookups
// into the fake service's recorded calls.
class CompanyTest : public WorkspaceTest {
protected:
    // The owner of the company with its records open.
    void openAsOwner(std::string role = "owner")
    {
        // The role argument is passed through to openStore, which lets the refusal tests open the
        // same company as a supervisor instead of the owner.
        writeCompanyEvent();
        open();
        openStore(std::move(role));
    }

    // Signed in and verified, in no company yet.
    void openWithoutCompany()
    {
        open();
        // User, account and phase are set directly through OnlineWorkspaceTesting rather than
        // fetched, so no service call is recorded before the action under test. Nulling company
        // and member makes the account companyless, and the companySetup phase matches that.
        Json account = accountJson();
        account["company"] = nullptr;
        account["member"] = nullptr;
        OnlineWorkspaceTesting::setUser(workspace(), confirmedUser());
        OnlineWorkspaceTesting::setAccount(workspace(), account);
        OnlineWorkspaceTesting::setPhase(workspace(), WorkspacePhase::companySetup);
    }

    // The payload the service received with its one action call.
    TaveroJSONObject sentPayload(const std::string& action) const
    {
        // Returns the payload of the first action call whose detail matches. If none was sent, it
        // records a non-fatal failure and returns an empty object, so the caller's comparison also
        // fails instead of the test aborting.
        for (const FakeAccountsService::Call& call : m_service->calls) {
            if (call.operation == "action" && call.detail == action)
                return call.payload;
        }
        ADD_FAILURE() << action << " was not sent";
        return {};
    }

    // Queues the two answers that the follow-up refresh consumes, currentUser and then the
    // bootstrap action, in the order the inviting test expects those calls.
    void answerRefresh(Json account)
    {
        service().currentUserAnswers.answer(confirmedUser());
        service().actionAnswers.answer(accountSnapshot(std::move(account)));
    }
};

TEST_F(CompanyTest, CreatingACompanySendsTheNameAsTypedAndOpensItsRecords)
{
    openWithoutCompany();
    service().actionAnswers.answer(accountSnapshot());
    // The padded name and the unknown "extra" member probe the request: the next check expects the
    // name sent exactly as typed and "extra" left out.
    Json state = run("onlineCreateCompany", { { "name", "  Harbour Events " }, { "extra", 1 } });
    EXPECT_EQ(sentPayload("createCompany"), (TaveroJSONObject { { "name", "  Harbour Events " } }));
    ASSERT_NE(workspace().store(), nullptr);
    // The opened store belongs to the company carried in the snapshot the service answered with.
    EXPECT_EQ(workspace().store()->identity()->companyID, workspaceCompanyID);
    EXPECT_EQ(state["online"]["phase"], "ready");
    EXPECT_EQ(state["company"], accountJson()["company"]);
}

TEST_F(CompanyTest, CreatingACompanyIsRefusedBeforeTheService)
{
    struct Case {
        const char* name;
        std::function<void()> arrange;
        Json payload;
        std::string refusal;
    };
    // A syntactically formed invitation URL, made pending until one hour after m_now so it is
    // still live when the create request runs.
    const TaveroInvitationToken invitation = TaveroInvitationToken::fromURL("tavero-company://invitation?token=" + std::string(43, 'A'));
    const Case cases[] = {
        { "invitation pending", [&] { OnlineWorkspaceTesting::setPendingInvitation(workspace(), invitation, m_now + std::chrono::hours(1)); },
            { { "name", "Harbour Events" } }, "Accept or dismiss your invitation before creating a company." },
        { "address not confirmed", [&] { OnlineWorkspaceTesting::setUser(workspace(), TaveroOnlineUser(workspaceUserID, "sam@example.com", false)); },
            { { "name", "Harbour Events" } }, TaveroOnlineError::notSignedIn().message() },
        { "empty name", [] {}, { { "name", "" } }, "Enter a valid name." },
        { "name as a number", [] {}, { { "name", 5 } }, "Enter a valid name." },
    };
    // m_service is not rebuilt between cases, so the empty-calls check holds only because
    // openWithoutCompany makes no service call and every case is refused before reaching the
    // service.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        openWithoutCompany();
        c.arrange();
        EXPECT_EQ(failure("onlineCreateCompany", c.payload), c.refusal);
        EXPECT_TRUE(service().calls.empty());
        EXPECT_FALSE(workspace().operation());
    }
}

TEST_F(CompanyTest, OwnerActionsSendTheirRequestAndApplyTheAnswer)
{
    struct Case {
        const char* action;
        Json payload;
        const char* serviceAction;
        TaveroJSONObject sent;
    };
    // The first case carries an unknown "note" member that must not be sent; both true and false
    // for "active" must be forwarded as booleans.
    const Case cases[] = {
        { "onlineSetMemberActive", { { "userId", memberID }, { "active", false }, { "note", "x" } }, "setMemberActive",
            { { "userId", memberID }, { "active", false } } },
        { "onlineSetMemberActive", { { "userId", memberID }, { "active", true } }, "setMemberActive", { { "userId", memberID }, { "active", true } } },
        { "onlineRevokeInvitation", { { "invitationId", "inv-1" } }, "revokeInvitation", { { "invitationId", "inv-1" } } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.action);
        m_service = std::make_shared<FakeAccountsService>();
        openAsOwner();
        Json answer = accountJson();
        // The answer lists an extra inactive member. The state must show exactly this list
        // afterwards, which proves the account snapshot in the answer is applied rather than the
        // request merely being sent.
        answer["members"].push_back({ { "userId", memberID }, { "name", "Kim Lee" }, { "active", false } });
        service().actionAnswers.answer(accountSnapshot(answer));
        Json state = run(c.action, c.payload);
        // Exactly one call is expected: these actions apply the answer directly, with no follow-up
        // refresh.
        EXPECT_EQ(service().callNames(), std::vector<std::string> { std::string("action ") + c.serviceAction });
        EXPECT_EQ(sentPayload(c.serviceAction), c.sent);
        EXPECT_EQ(state["online"]["members"], answer["members"]);
        EXPECT_NE(workspace().store(), nullptr);
    }
}

TEST_F(CompanyTest, OwnerActionsAreRefusedBeforeTheService)
{
    struct Case {
        const char* name;
        std::string role;
        const char* action;
        Json payload;
        std::string refusal;
    };
    const std::string chooseRole = "Choose Supervisor or Manager.";
    const std::string chooseAccess = "Choose a valid access setting.";
    // From the table: the supervisor cases use valid payloads, so the role check comes before any
    // payload check. "active" is checked before "userId", an empty object being refused for
    // access. The role must be exactly "supervisor" or "manager", and an explicit null is refused
    // although an absent role is allowed. Name is checked before email, and email before
    // requestId.
    const Case cases[] = {
        { "supervisor changes access", "supervisor", "onlineSetMemberActive", { { "userId", memberID }, { "active", false } }, ownerOnly },
        { "supervisor revokes", "supervisor", "onlineRevokeInvitation", { { "invitationId", "inv-1" } }, ownerOnly },
        { "supervisor invites", "supervisor", "onlineInviteSupervisor", invitePayload(), ownerOnly },
        { "access missing", "owner", "onlineSetMemberActive", { { "userId", memberID } }, chooseAccess },
        { "access as text", "owner", "onlineSetMemberActive", { { "userId", memberID }, { "active", "false" } }, chooseAccess },
        { "access as a number", "owner", "onlineSetMemberActive", { { "userId", memberID }, { "active", 0 } }, chooseAccess },
        { "access checked before the member", "owner", "onlineSetMemberActive", Json::object(), chooseAccess },
        { "member missing", "owner", "onlineSetMemberActive", { { "active", true } }, "Enter a valid userId." },
        { "invitation missing", "owner", "onlineRevokeInvitation", { { "invitationId", "" } }, "Enter a valid invitationId." },
        { "role in another case", "owner", "onlineInviteSupervisor", [] { Json p = invitePayload(); p["role"] = "Manager"; return p; }(), chooseRole },
        { "role null", "owner", "onlineInviteSupervisor", [] { Json p = invitePayload(); p["role"] = nullptr; return p; }(), chooseRole },
        { "owner role", "owner", "onlineInviteSupervisor", [] { Json p = invitePayload(); p["role"] = "owner"; return p; }(), chooseRole },
        { "name read first", "owner", "onlineInviteSupervisor", Json::object(), "Enter a valid name." },
        { "address missing", "owner", "onlineInviteSupervisor", { { "name", "Kim" }, { "requestId", requestID } }, "Enter a valid email." },
        { "request missing", "owner", "onlineInviteSupervisor", { { "name", "Kim" }, { "email", "kim@example.com" } }, "Enter a valid requestId." },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_service = std::make_shared<FakeAccountsService>();
        // Each case opens with its own role, so the owner-only refusal and the payload refusals
        // share one loop.
        openAsOwner(c.role);
        EXPECT_EQ(failure(c.action, c.payload), c.refusal);
        EXPECT_TRUE(service().calls.empty());
        EXPECT_FALSE(workspace().operation());
    }
}

TEST_F(CompanyTest, InvitingSendsTheRoleAndDetailsThenRefreshesTheTeam)
{
    struct Case {
        std::optional<std::string> role;
        std::string sentRole;
    };
    const Case cases[] = {
        { std::nullopt, "supervisor" },
        { "supervisor", "supervisor" },
        { "manager", "manager" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sentRole);
        m_service = std::make_shared<FakeAccountsService>();
        openAsOwner();
        Json payload = invitePayload();
        if (c.role)
            payload["role"] = *c.role;
        // actionAnswers receives two answers: the invite's emailStatus first, then the bootstrap
        // snapshot from answerRefresh, in the order the action calls are expected.
        service().actionAnswers.answer(TaveroJSONObject { { "emailStatus", "submitted" } });
        answerRefresh(accountWithInvitation());
        Json state = run("onlineInviteSupervisor", payload);
        EXPECT_EQ(service().callNames(), (std::vector<std::string> { "action inviteSupervisor", "currentUser", "action bootstrap" }));
        // The role is added to the sent payload, while name and email go out untouched.
        EXPECT_EQ(sentPayload("inviteSupervisor"),
            (TaveroJSONObject { { "role", c.sentRole }, { "name", " Kim Lee " }, { "email", "Kim@Example.com" }, { "requestId", requestID } }));
        EXPECT_EQ(state["online"]["emailStatus"], "submitted");
        EXPECT_EQ(state["online"]["notice"], submittedNotice);
        EXPECT_EQ(state["online"]["invitations"], accountWithInvitation()["invitations"]);
    }
}

TEST_F(CompanyTest, InvitationNotHandedToTheMailServiceIsAnInvalidAnswer)
{
    // No emailStatus, an unexpected status text, and a non-text status are all treated as an
    // invalid response.
    for (TaveroJSONObject answer : { TaveroJSONObject {}, TaveroJSONObject { { "emailStatus", "queued" } }, TaveroJSONObject { { "emailStatus", true } } }) {
        SCOPED_TRACE(TaveroJSONValue(answer));
        m_service = std::make_shared<FakeAccountsService>();
        openAsOwner();
        service().actionAnswers.answer(answer);
        EXPECT_EQ(failure("onlineInviteSupervisor", invitePayload()), TaveroOnlineError::invalidResponse().message());
        EXPECT_FALSE(workspace().emailStatus());
        // An invalid answer stops the action before the refresh, and no emailStatus is recorded.
        EXPECT_EQ(service().callNames(), std::vector<std::string> { "action inviteSupervisor" }) << "no refresh";
    }
}

TEST_F(CompanyTest, SubmittedInvitationSurvivesARefreshThatFailsForAnyReasonButADenial)
{
    struct Case {
        const char* name;
        std::function<void(FakeAccountsService&)> refresh;
    };
    // Only the refresh fails in these cases; the invite itself is answered "submitted". The third
    // case lets currentUser succeed but fails the bootstrap action with a service code that is not
    // a denial.
    const Case cases[] = {
        { "connection lost", [](FakeAccountsService& service) { service.currentUserAnswers.fail(TaveroOnlineError::connectionFailed()); } },
        { "rate limited", [](FakeAccountsService& service) { service.currentUserAnswers.fail(TaveroOnlineError::rateLimited()); } },
        { "team list refused with another code", [](FakeAccountsService& service) {
             service.currentUserAnswers.answer(confirmedUser());
             service.actionAnswers.fail(TaveroOnlineError::service("request_failed"));
         } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_service = std::make_shared<FakeAccountsService>();
        openAsOwner();
        service().actionAnswers.answer(TaveroJSONObject { { "emailStatus", "submitted" } });
        c.refresh(service());
        Json state = run("onlineInviteSupervisor", invitePayload());
        // The submission is still reported, with the unrefreshed notice, and the session and
        // records stay open in the ready phase.
        EXPECT_EQ(state["online"]["emailStatus"], "submitted");
        EXPECT_EQ(state["online"]["notice"], unrefreshedNotice);
        EXPECT_EQ(state["online"]["phase"], "ready");
        EXPECT_NE(workspace().store(), nullptr);
        EXPECT_FALSE(workspace().operation());
    }
}

TEST_F(CompanyTest, RefreshRefusingAccessAfterTheInvitationClearsAuthority)
{
    // A member_inactive service code and a not-signed-in error both count as the service denying
    // access.
    for (TaveroOnlineError denial : { TaveroOnlineError::service("member_inactive"), TaveroOnlineError::notSignedIn() }) {
        SCOPED_TRACE(denial.message());
        m_service = std::make_shared<FakeAccountsService>();
        // A grant is planted before opening so there is saved offline authority to be cleared; the
        // assertion confirms it loaded.
        plantValidGrant();
        openAsOwner();
        ASSERT_TRUE(workspace().offlineAccess().grant());
        service().actionAnswers.answer(TaveroJSONObject { { "emailStatus", "submitted" } });
        service().currentUserAnswers.fail(denial);
        EXPECT_EQ(failure("onlineInviteSupervisor", invitePayload()), denial.message());
        // The denial removes the grant from memory and from the vault, requires manual sign-in,
        // closes the store and signs out, and the earlier "submitted" status is not kept.
        EXPECT_FALSE(workspace().offlineAccess().grant());
        EXPECT_FALSE(m_vault->stored(grantScope()));
        EXPECT_TRUE(workspace().offlineAccess().manualSignInRequired());
        EXPECT_EQ(workspace().store(), nullptr);
        EXPECT_FALSE(workspace().user());
        EXPECT_EQ(workspace().phase(), WorkspacePhase::signedOut);
        EXPECT_FALSE(workspace().emailStatus());
        EXPECT_FALSE(workspace().operation());
    }
}

TEST_F(CompanyTest, SignOutDuringTheFollowUpRefreshEndsTheInvitationWithSessionChanged)
{
    openAsOwner();
    service().actionAnswers.answer(TaveroJSONObject { { "emailStatus", "submitted" } });
    // Holding the currentUser answer freezes the invitation right after the service has accepted
    // it, inside its follow-up refresh.
    Completion<TaveroOnlineUser> held = service().currentUserAnswers.hold();
    TaskProbe<JsonTextObject> invitation = send("onlineInviteSupervisor", invitePayload());
    m_executor.runReady();
    ASSERT_FALSE(invitation.finished());
    run("onlineSignOut");
    // Without the sign-out, a connection failure here would end in the unrefreshed notice, as the
    // earlier test shows; after the sign-out it must end with sessionChanged instead.
    held.fail(std::make_exception_ptr(TaveroOnlineError::connectionFailed()));
    m_executor.runReady();
    EXPECT_EQ(invitation.errorAs<TaveroOnlineError>(), TaveroOnlineError::sessionChanged());
    EXPECT_FALSE(workspace().notice() == std::optional<std::string>(unrefreshedNotice));
}

TEST_F(CompanyTest, AnswerArrivingAfterALockAppliesNothing)
{
    struct Case {
        const char* action;
        Json payload;
    };
    const Case cases[] = {
        { "onlineSetMemberActive", { { "userId", memberID }, { "active", false } } },
        { "onlineRevokeInvitation", { { "invitationId", "inv-1" } } },
        { "onlineInviteSupervisor", invitePayload() },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.action);
        m_service = std::make_shared<FakeAccountsService>();
        openAsOwner();
        // Holding the action answer leaves the request in flight while the lock runs.
        Completion<TaveroJSONObject> held = service().actionAnswers.hold();
        TaskProbe<JsonTextObject> request = send(c.action, c.payload);
        m_executor.runReady();
        run("onlineLock");
        // The same "submitted" answer is used for all three actions; because the session changed,
        // none of it is applied.
        held.succeed(TaveroJSONObject { { "emailStatus", "submitted" } });
        m_executor.runReady();
        EXPECT_EQ(request.errorAs<TaveroOnlineError>(), TaveroOnlineError::sessionChanged());
        EXPECT_EQ(workspace().phase(), WorkspacePhase::signedOut);
        EXPECT_FALSE(workspace().emailStatus());
        // Only the original action call is recorded, so a late answer never triggers a refresh.
        EXPECT_EQ(service().calls.size(), 1u) << "no refresh after a lock";
    }
}

}
}
