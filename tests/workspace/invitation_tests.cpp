/*
 * Tests the life of a pending company invitation: receiving it by link or typed code, keeping it
 * in the keyring or only in memory, expiring, dismissing, accepting and signing out.
 * InvitationTest can put the workspace straight into a signed-in state with no company, or send a
 * typed code through the page action. keptInKeyring reads the session vault directly, so it checks
 * the stored copy rather than the workspace's memory. Expiry is seven days from the first receipt
 * of a given token, and each receipt or removal changes the invitation revision. Keyring writes
 * and removals can be made to fail through the m_sessionVault flags.
 */
#include "workspace/workspace_fixture.h"

namespace tavero::test {
namespace {

// Refusal for an account request whose payload has missing or unexpected keys.
constexpr const char* shapeRefusal = "This account request includes unsupported or missing details.";
constexpr const char* receivedNotice = "An invitation is ready to review. Sign in with the email address that received it.";
constexpr const char* expiredNotice = "This saved invitation has expired. Ask the company owner for a fresh invitation.";
constexpr const char* acceptedNotice = "Invitation accepted. Your company access is ready.";
// 7 × 24 × 3600 = 604800 seconds, the lifetime the tests expect for a newly received invitation.
constexpr std::chrono::seconds sevenDays { 604800 };

// Two distinct token values of equal length, 43 characters each, so a test can tell which
// invitation is pending.
const std::string firstTokenValue(43, 'A');
const std::string secondTokenValue = std::string(42, 'B') + "A";

// receiveInvitation takes this link form. token() parses the same link, so expected values compare
// equal to what the workspace stored.
std::string invitationLink(const std::string& token) { return "tavero-company://invitation?token=" + token; }
TaveroInvitationToken token(const std::string& value) { return TaveroInvitationToken::fromURL(invitationLink(value)); }

Json accountWithoutCompany()
{
    Json account = accountJson();
    account["company"] = nullptr;
    account["member"] = nullptr;
    account["members"] = Json::array();
    return account;
}

class InvitationTest : public WorkspaceTest {
protected:
    // The vault scope the tests look under for the kept invitation.
    std::string invitationScope() const { return "installation" + std::string(TaveroPendingInvitationStore::scopeSuffix); }
    bool keptInKeyring() const { return m_sessionVault->stored(invitationScope()).has_value(); }

    // Signed in, verified, in no company yet: where an invitation is accepted.
    void signInWithoutCompany()
    {
        // Sets the user, an account with company, member and members emptied, and the companySetup
        // phase directly, without any service call.
        OnlineWorkspaceTesting::setUser(workspace(), confirmedUser());
        OnlineWorkspaceTesting::setAccount(workspace(), accountWithoutCompany());
        OnlineWorkspaceTesting::setPhase(workspace(), WorkspacePhase::companySetup);
    }

    // Receives the invitation through the page as a typed code.
    void receiveTyped(const std::string& value)
    {
        // Prefix plus raw value, as a user would type it. This goes through the page action and
        // its payload checks, unlike a direct receiveInvitation call.
        run("onlineReceiveInvitation", { { "invitation", std::string(typedInvitationCodePrefix) + value } });
    }
};

TEST_F(InvitationTest, ReceivingSwitchesToTheInvitationOnlyForASignedInUserOutsideStaffCheckIn)
{
    struct Case {
        const char* name;
        std::function<void()> arrange;
        bool byLink;
        const char* phase;
    };
    // The phase switches to invitation only for a signed-in user outside staff check-in.
    // Signed-out users stay signedOut, and staff check-in stays ready. In every case the token,
    // expiry, keyring copy and notice are still set.
    const Case cases[] = {
        { "signed out, by link", [] {}, true, "signedOut" },
        { "signed out, typed code", [] {}, false, "signedOut" },
        { "ready", [this] { openStore(); }, false, "invitation" },
        { "in a company without records open", [this] {
             OnlineWorkspaceTesting::setUser(workspace(), confirmedUser());
             OnlineWorkspaceTesting::setAccount(workspace(), accountJson());
             OnlineWorkspaceTesting::setPhase(workspace(), WorkspacePhase::ready);
         },
            true, "invitation" },
        { "address not confirmed yet", [this] {
             OnlineWorkspaceTesting::setUser(workspace(), TaveroOnlineUser(workspaceUserID, "sam@example.com", false));
             OnlineWorkspaceTesting::setPhase(workspace(), WorkspacePhase::verifyEmail);
         },
            true, "invitation" },
        { "staff check-in, by link", [this] { openStore(); run("enterStaffMode"); }, true, "ready" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeCompanyEvent();
        // Reopened per case; the keyring copy is removed at the end of each case so a case never
        // inherits the previous case's first expiry.
        open({ .invitationStore = true });
        c.arrange();
        if (c.byLink)
            workspace().receiveInvitation(invitationLink(firstTokenValue));
        else
            receiveTyped(firstTokenValue);
        EXPECT_EQ(workspace().pendingInvitation(), token(firstTokenValue));
        // Expiry is seven days from m_now at the moment of receipt.
        EXPECT_EQ(workspace().pendingInvitationExpiresAt(), m_now + sevenDays);
        EXPECT_TRUE(keptInKeyring());
        EXPECT_EQ(phaseText(workspace().phase()), c.phase);
        EXPECT_EQ(workspace().notice(), receivedNotice);
        EXPECT_EQ(workspace().currentState().json()["online"]["notice"], receivedNotice);
        m_sessionVault->remove(invitationScope());
    }
}

TEST_F(InvitationTest, TheSameInvitationKeepsItsFirstExpiryAndAnotherStartsItsOwnSevenDays)
{
    // Runs once with the keyring-backed store and once with memory only.
    for (bool keyring : { true, false }) {
        SCOPED_TRACE(keyring ? "kept in the keyring" : "in memory only");
        m_sessionVault->remove(invitationScope());
        const TimePoint first = m_now;
        open({ .invitationStore = keyring });
        workspace().receiveInvitation(invitationLink(firstTokenValue));
        const UUID firstRevision = workspace().invitationRevision();

        // The same token received again 30 hours later keeps its first expiry, first + 7 days. It
        // still gets a new revision.
        m_now += std::chrono::hours(30);
        receiveTyped(firstTokenValue);
        EXPECT_EQ(workspace().pendingInvitationExpiresAt(), first + sevenDays);
        EXPECT_NE(workspace().invitationRevision(), firstRevision);

        m_now += std::chrono::hours(30);
        // A different token arriving 60 hours in replaces the first and starts its own seven days
        // from now.
        workspace().receiveInvitation(invitationLink(secondTokenValue));
        EXPECT_EQ(workspace().pendingInvitation(), token(secondTokenValue));
        EXPECT_EQ(workspace().pendingInvitationExpiresAt(), m_now + sevenDays);

        // Only the keyring copy outlives the run, with its expiry.
        open({ .invitationStore = keyring });
        if (keyring) {
            EXPECT_EQ(workspace().pendingInvitation(), token(secondTokenValue));
            EXPECT_EQ(workspace().pendingInvitationExpiresAt(), m_now + sevenDays);
        } else {
            EXPECT_FALSE(workspace().pendingInvitation());
        }
        // Restores the clock so the second iteration starts at the same time as the first.
        m_now = first;
    }
}

TEST_F(InvitationTest, AnInvitationThatCannotBeKeptLeavesTheEarlierOne)
{
    for (bool byLink : { true, false }) {
        SCOPED_TRACE(byLink ? "by link" : "typed code");
        m_sessionVault->failWrites = false;
        m_sessionVault->remove(invitationScope());
        writeCompanyEvent();
        open({ .invitationStore = true });
        openStore();
        workspace().receiveInvitation(invitationLink(firstTokenValue));
        OnlineWorkspaceTesting::setMessages(workspace(), "earlier notice", "", "");
        OnlineWorkspaceTesting::setPhase(workspace(), WorkspacePhase::ready);
        const UUID revision = workspace().invitationRevision();
        const std::optional<TimePoint> expiry = workspace().pendingInvitationExpiresAt();

        m_now += std::chrono::hours(1);
        // With keyring writes failing, the link path throws and the typed path returns the failure
        // text. Either way the earlier invitation, its expiry, its revision, the phase and the
        // open store must stay as they were.
        m_sessionVault->failWrites = true;
        std::string error;
        if (byLink) {
            try {
                workspace().receiveInvitation(invitationLink(secondTokenValue));
            } catch (const std::exception& failure) {
                error = userFacingDescription(failure);
            }
        } else {
            error = failure("onlineReceiveInvitation", { { "invitation", std::string(typedInvitationCodePrefix) + secondTokenValue } });
        }
        EXPECT_EQ(error, TaveroOnlineError::secureStorageUnavailable().message());
        EXPECT_EQ(workspace().pendingInvitation(), token(firstTokenValue));
        EXPECT_EQ(workspace().pendingInvitationExpiresAt(), expiry);
        EXPECT_EQ(workspace().invitationRevision(), revision);
        EXPECT_EQ(workspace().phase(), WorkspacePhase::ready);
        if (byLink) {
            EXPECT_EQ(workspace().notice(), "earlier notice");
        }
        EXPECT_NE(workspace().store(), nullptr);
    }
}

TEST_F(InvitationTest, ReceivingRefusesWhatIsNoInvitation)
{
    struct Case {
        Json payload;
        std::string refusal;
    };
    const std::string invalidLink = TaveroOnlineError::invalidInvitationLink().message();
    const Case cases[] = {
        { Json::object(), shapeRefusal },
        { { { "invitation", invitationLink(firstTokenValue) }, { "source", "mail" } }, shapeRefusal },
        { { { "invitation", "" } }, "Enter a valid invitation." },
        { { { "invitation", 7 } }, "Enter a valid invitation." },
        { { { "invitation", "tavero-company://signin" } }, invalidLink },
        { { { "invitation", "TAVERO-JOIN-short" } }, invalidLink },
    };
    // All cases share one workspace. Each refusal must leave nothing pending and no operation
    // started.
    open({ .invitationStore = true });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.payload.dump());
        EXPECT_EQ(failure("onlineReceiveInvitation", c.payload), c.refusal);
        EXPECT_FALSE(workspace().pendingInvitation());
        EXPECT_FALSE(workspace().operation());
    }
    EXPECT_THROW(workspace().receiveInvitation("tavero-company://signin"), TaveroOnlineError);
    // Leading spaces and a trailing newline are trimmed, so a pasted link is accepted and
    // failure() returns "".
    EXPECT_EQ(failure("onlineReceiveInvitation", { { "invitation", "  " + invitationLink(firstTokenValue) + "\n" } }), "") << "pasted with white space";
    // Receiving, even when accepted, makes no call to the online service.
    EXPECT_TRUE(service().calls.empty());
}

TEST_F(InvitationTest, AnInvitationLapsesAtItsExpiryOnEveryActionAndSnapshot)
{
    struct Case {
        const char* name;
        std::chrono::seconds untilExpiry;
        bool throughAction;
        bool keyringRemovalFails;
        bool lapsed;
    };
    // An invitation lapses once now reaches its expiry. Zero seconds left counts as lapsed; one
    // second left does not. Lapse is checked both on a snapshot and on an action.
    const Case cases[] = {
        { "exactly now, snapshot", std::chrono::seconds(0), false, false, true },
        { "exactly now, action", std::chrono::seconds(0), true, false, true },
        { "a second ago, action", std::chrono::seconds(-1), true, false, true },
        { "keyring removal fails", std::chrono::seconds(0), false, true, true },
        { "a second left, snapshot", std::chrono::seconds(1), false, false, false },
        { "a second left, action", std::chrono::seconds(1), true, false, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_sessionVault->failRemoves = false;
        writeCompanyEvent();
        open({ .invitationStore = true });
        openStore();
        workspace().receiveInvitation(invitationLink(firstTokenValue));
        ASSERT_EQ(workspace().phase(), WorkspacePhase::invitation);
        const UUID revision = workspace().invitationRevision();
        // For example, untilExpiry of 1 second moves now to seven days minus one second, one
        // second before expiry. An untilExpiry of -1 moves it one second past expiry.
        m_now += sevenDays - c.untilExpiry;
        // A failed keyring removal does not stop the invitation lapsing in memory. The stored copy
        // simply stays, so keptInKeyring then equals this flag.
        m_sessionVault->failRemoves = c.keyringRemovalFails;

        Json state;
        if (c.throughAction) {
            // Acceptance is refused only when the invitation lapsed before it ran.
            if (c.lapsed) {
                // Acceptance is refused before the service is reached; acceptedInvitations stays
                // empty.
                EXPECT_EQ(failure("onlineAcceptInvitation"), "Open an invitation link before accepting it.");
            } else {
                service().acceptInvitationAnswers.answer(accountSnapshot());
                run("onlineAcceptInvitation");
            }
            state = workspace().currentState().json();
        } else {
            state = workspace().currentState().json();
            EXPECT_EQ(state["online"]["notice"], c.lapsed ? Json(expiredNotice) : Json(receivedNotice));
        }
        if (c.lapsed) {
            EXPECT_FALSE(workspace().pendingInvitation());
            EXPECT_FALSE(workspace().pendingInvitationExpiresAt());
            EXPECT_NE(workspace().invitationRevision(), revision);
            EXPECT_EQ(keptInKeyring(), c.keyringRemovalFails);
            EXPECT_EQ(state["online"]["pendingInvitation"], false);
            EXPECT_TRUE(service().acceptedInvitations.empty());
        } else if (c.throughAction) {
            EXPECT_EQ(workspace().notice(), acceptedNotice);
        } else {
            EXPECT_TRUE(workspace().pendingInvitation());
        }
        // The phase ends as ready both when the invitation lapsed with records open and when
        // acceptance succeeded. Only an unlapsed snapshot stays in invitation.
        EXPECT_EQ(workspace().phase(), c.lapsed || c.throughAction ? WorkspacePhase::ready : WorkspacePhase::invitation);
        // Undoes the clock step and the failure flag, removes the keyring copy and clears accepted
        // invitations, so the next case starts from the same state.
        m_now -= sevenDays - c.untilExpiry;
        m_sessionVault->failRemoves = false;
        m_sessionVault->remove(invitationScope());
        service().acceptedInvitations.clear();
    }
}

TEST_F(InvitationTest, LeavingTheInvitationPhase)
{
    struct Case {
        const char* name;
        std::function<void()> arrange;
        const char* phase;
    };
    const Case cases[] = {
        { "records open", [this] { openStore(); }, "ready" },
        { "nobody signed in", [] {}, "signedOut" },
        { "signed in without a company", [this] { signInWithoutCompany(); }, "companySetup" },
        { "in a company whose records are not open", [this] {
             OnlineWorkspaceTesting::setUser(workspace(), confirmedUser());
             OnlineWorkspaceTesting::setAccount(workspace(), accountJson());
         },
            "ready" },
    };
    // Leaving the invitation phase, by expiry or by dismissal, lands on the phase that fits the
    // rest of the state. A verifyEmail phase is left unchanged.
    for (bool byExpiry : { false, true }) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (byExpiry ? ", by expiry" : ", by dismissal"));
            writeCompanyEvent();
            open({ .invitationStore = true });
            c.arrange();
            for (WorkspacePhase phase : { WorkspacePhase::invitation, WorkspacePhase::verifyEmail }) {
                // Set directly with one hour left, bypassing receipt, so the starting phase can be
                // forced.
                OnlineWorkspaceTesting::setPendingInvitation(workspace(), token(firstTokenValue), m_now + std::chrono::hours(1));
                OnlineWorkspaceTesting::setPhase(workspace(), phase);
                if (byExpiry) {
                    // Steps forward exactly one hour to reach expiry, and takes a snapshot to
                    // trigger the lapse. The clock is then put back for the next phase in the
                    // loop.
                    m_now += std::chrono::hours(1);
                    workspace().currentState().json();
                    m_now -= std::chrono::hours(1);
                } else {
                    run("onlineDismissInvitation");
                }
                EXPECT_FALSE(workspace().pendingInvitation());
                // From the invitation phase the case's phase is expected; from verifyEmail the
                // phase must stay verifyEmail.
                EXPECT_EQ(phaseText(workspace().phase()), phase == WorkspacePhase::invitation ? c.phase : phaseText(phase)) << "from " << phaseText(phase);
            }
        }
    }
}

TEST_F(InvitationTest, DismissingClearsTheKeyringCopyAndTheNoticeOrFailsBeforeAnythingChanges)
{
    writeCompanyEvent();
    open({ .invitationStore = true });
    openStore();
    workspace().receiveInvitation(invitationLink(firstTokenValue));

    // With removal failing, dismissal reports secureStorageUnavailable and leaves the invitation
    // and the phase untouched.
    m_sessionVault->failRemoves = true;
    EXPECT_EQ(failure("onlineDismissInvitation"), TaveroOnlineError::secureStorageUnavailable().message());
    EXPECT_TRUE(workspace().pendingInvitation());
    EXPECT_EQ(workspace().phase(), WorkspacePhase::invitation);

    m_sessionVault->failRemoves = false;
    Json state = run("onlineDismissInvitation");
    EXPECT_FALSE(keptInKeyring());
    EXPECT_EQ(state["online"]["pendingInvitation"], false);
    // After a successful dismissal the notice key is removed from the snapshot, not left empty.
    EXPECT_FALSE(state["online"].contains("notice"));
    EXPECT_EQ(state["online"]["phase"], "ready");
}

TEST_F(InvitationTest, AcceptingOpensTheCompanyAndFinishesTheInvitation)
{
    open({ .invitationStore = true });
    signInWithoutCompany();
    workspace().receiveInvitation(invitationLink(firstTokenValue));
    ASSERT_EQ(workspace().phase(), WorkspacePhase::invitation);
    service().acceptInvitationAnswers.answer(accountSnapshot());

    // The extra key is not refused, unlike receive payloads that are checked for shape.
    Json state = run("onlineAcceptInvitation", { { "ignored", true } });
    // The pending token is sent to the service exactly once. The store then opens for the company
    // from the returned account snapshot, and the keyring copy is cleared.
    ASSERT_EQ(service().acceptedInvitations.size(), 1u);
    EXPECT_EQ(service().acceptedInvitations[0], token(firstTokenValue));
    ASSERT_NE(workspace().store(), nullptr);
    EXPECT_EQ(workspace().store()->identity()->companyID, workspaceCompanyID);
    EXPECT_EQ(state["online"]["phase"], "ready");
    EXPECT_EQ(state["online"]["pendingInvitation"], false);
    EXPECT_EQ(state["online"]["notice"], acceptedNotice);
    EXPECT_EQ(state["online"]["company"], accountJson()["company"]);
    EXPECT_FALSE(keptInKeyring());
}

TEST_F(InvitationTest, AcceptanceRefusals)
{
    struct Case {
        const char* name;
        TaveroOnlineUser user;
        bool pending;
        std::string refusal;
    };
    // Both refusals happen before any service call, so service().calls stays empty.
    const Case cases[] = {
        { "nothing pending", confirmedUser(), false, "Open an invitation link before accepting it." },
        { "address not confirmed", TaveroOnlineUser(workspaceUserID, "sam@example.com", false), true, TaveroOnlineError::notSignedIn().message() },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        open();
        OnlineWorkspaceTesting::setUser(workspace(), c.user);
        if (c.pending)
            workspace().receiveInvitation(invitationLink(firstTokenValue));
        EXPECT_EQ(failure("onlineAcceptInvitation"), c.refusal);
        EXPECT_TRUE(service().calls.empty());
    }
    open();
    workspace().receiveInvitation(invitationLink(firstTokenValue));
    // With nobody signed in, a pending invitation is refused with the not-signed-in message.
    EXPECT_EQ(failure("onlineAcceptInvitation"), TaveroOnlineError::notSignedIn().message()) << "nobody signed in";
}

TEST_F(InvitationTest, AnAcceptanceOvertakenByANewLinkOrADismissalFinishesOnlyItsOwnInvitation)
{
    struct Case {
        const char* name;
        bool newLink;
        const char* phase;
    };
    const Case cases[] = {
        { "a new link arrives", true, "invitation" },
        { "the invitation is dismissed", false, "ready" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_sessionVault->remove(invitationScope());
        open({ .invitationStore = true });
        signInWithoutCompany();
        workspace().receiveInvitation(invitationLink(firstTokenValue));
        // Holding the answer keeps the acceptance waiting in the service, so a new link or a
        // dismissal can arrive while it is in flight.
        Completion<TaveroJSONObject> held = service().acceptInvitationAnswers.hold();
        TaskProbe<JsonTextObject> acceptance = send("onlineAcceptInvitation");
        m_executor.runReady();
        ASSERT_FALSE(acceptance.finished());

        if (c.newLink)
            workspace().receiveInvitation(invitationLink(secondTokenValue));
        else
            run("onlineDismissInvitation");

        // The acceptance still succeeds, opens the store and shows the accepted notice. It
        // finishes only the token it started with: a newer link stays pending, with its keyring
        // copy, in the invitation phase.
        held.succeed(accountSnapshot());
        m_executor.runReady();
        ASSERT_TRUE(acceptance.succeeded()) << userFacingDescription(acceptance.error());
        EXPECT_NE(workspace().store(), nullptr);
        EXPECT_EQ(phaseText(workspace().phase()), c.phase);
        EXPECT_EQ(acceptance.value()["online"]["phase"], c.phase);
        EXPECT_EQ(workspace().notice(), acceptedNotice);
        if (c.newLink) {
            EXPECT_EQ(workspace().pendingInvitation(), token(secondTokenValue));
            EXPECT_EQ(acceptance.value()["online"]["pendingInvitation"], true);
            EXPECT_TRUE(keptInKeyring()) << "the new invitation keeps its keyring copy";
        } else {
            EXPECT_FALSE(workspace().pendingInvitation());
        }
    }
}

TEST_F(InvitationTest, AnExpiredRefusalDropsOnlyTheInvitationTheAcceptanceStartedWith)
{
    for (bool newLink : { false, true }) {
        SCOPED_TRACE(newLink ? "a new link arrived meanwhile" : "the same invitation");
        m_sessionVault->remove(invitationScope());
        writeCompanyEvent();
        open({ .invitationStore = true });
        openStore();
        workspace().receiveInvitation(invitationLink(firstTokenValue));
        Completion<TaveroJSONObject> held = service().acceptInvitationAnswers.hold();
        TaskProbe<JsonTextObject> acceptance = send("onlineAcceptInvitation");
        m_executor.runReady();
        if (newLink)
            workspace().receiveInvitation(invitationLink(secondTokenValue));

        // An invite_expired refusal drops the invitation the acceptance started with, and only
        // while that invitation is still the pending one. A newer link stays pending in the
        // keyring and in the invitation phase.
        held.fail(std::make_exception_ptr(TaveroOnlineError::service("invite_expired")));
        m_executor.runReady();
        EXPECT_EQ(acceptance.errorAs<TaveroOnlineError>(), TaveroOnlineError::service("invite_expired"));
        // The refusal does not touch the session: the records stay open and the user stays signed
        // in.
        EXPECT_NE(workspace().store(), nullptr) << "the records stay open";
        EXPECT_TRUE(workspace().user());
        if (newLink) {
            EXPECT_EQ(workspace().pendingInvitation(), token(secondTokenValue));
            EXPECT_TRUE(keptInKeyring());
            EXPECT_EQ(workspace().phase(), WorkspacePhase::invitation);
        } else {
            EXPECT_FALSE(workspace().pendingInvitation());
            EXPECT_FALSE(keptInKeyring());
            EXPECT_EQ(workspace().phase(), WorkspacePhase::ready);
        }
    }
}

TEST_F(InvitationTest, AcceptanceWhoseKeyringCopyCannotBeClearedFailsWithTheCompanyOpen)
{
    open({ .invitationStore = true });
    signInWithoutCompany();
    workspace().receiveInvitation(invitationLink(firstTokenValue));
    service().acceptInvitationAnswers.answer(accountSnapshot());
    // The acceptance itself goes through, so the company opens. Failing to remove the keyring copy
    // then reports secureStorageUnavailable, leaves the invitation pending and clears the
    // operation token.
    m_sessionVault->failRemoves = true;
    EXPECT_EQ(failure("onlineAcceptInvitation"), TaveroOnlineError::secureStorageUnavailable().message());
    EXPECT_NE(workspace().store(), nullptr);
    EXPECT_EQ(workspace().account()["company"], accountJson()["company"]);
    EXPECT_TRUE(workspace().pendingInvitation());
    EXPECT_FALSE(workspace().operation());
}

TEST_F(InvitationTest, SigningOutLeavesTheInvitationPending)
{
    writeCompanyEvent();
    open({ .invitationStore = true });
    openStore();
    workspace().receiveInvitation(invitationLink(firstTokenValue));
    // Signing out leaves the invitation pending, both in memory and in the keyring.
    Json state = run("onlineSignOut");
    EXPECT_EQ(state["online"]["phase"], "signedOut");
    EXPECT_EQ(state["online"]["pendingInvitation"], true);
    EXPECT_TRUE(keptInKeyring());
}

}
}
