/*
 * Tests how OnlineWorkspace dispatches named actions: which actions each state admits (no store,
 * staff check-in, offline session), how payloads are checked against exact key sets before any
 * work starts, and what locking and entering staff mode do to the records and the hand-off marker.
 * It also calls the static payload readers, string and confirmationEmail, directly. Refusals are
 * compared by message through failure. Most refused cases are also checked to leave no operation
 * in flight, and where stated, no service call, no authenticator prompt and no change to the
 * records.
 */
#include "workspace/workspace_fixture.h"

namespace tavero::test {
namespace {

// Refusal for a payload whose keys do not match the action's exact key set.
constexpr const char* shapeRefusal = "This account request includes unsupported or missing details.";
constexpr const char* staffRefusal = "Sign in as a supervisor before managing company accounts.";
// Refusal when the hand-off marker cannot be written, shared by lock and by entering staff mode.
constexpr const char* markerFailure = "The supervisor lock could not be saved. Check this computer’s free space and sign in again before handing it to staff.";

class DispatchTest : public WorkspaceTest {
protected:
    // An open store whose current event "E1" holds one person, "P1".
    void openStoreWithEvent()
    {
        writeCompanyEvent();
        open();
        openStore();
    }

    // Wrapper so the attendance checks read as a question about the person's state.
    bool signedIn(const Person& person) { return person.isSignedIn(); }
};

TEST_F(DispatchTest, LockRefusesAnyPayloadBeforeChangingAnything)
{
    openStoreWithEvent();
    const UUID generation = workspace().generation();
    // Any member in the payload, even one with a null value, is refused before the lock closes
    // anything: the store stays open and the generation is unchanged.
    for (Json payload : { Json { { "reason", "x" } }, Json { { "x", nullptr } } }) {
        EXPECT_EQ(failure("onlineLock", payload), shapeRefusal);
        EXPECT_NE(workspace().store(), nullptr);
        EXPECT_EQ(workspace().generation(), generation);
    }
}

TEST_F(DispatchTest, LockClosesTheRecordsAndRecordsThatSignInIsRequired)
{
    openStoreWithEvent();
    const UUID generation = workspace().generation();
    Json state = run("onlineLock");
    EXPECT_EQ(state["session"]["mode"], "locked");
    EXPECT_EQ(state["online"]["phase"], "signedOut");
    EXPECT_EQ(workspace().store(), nullptr);
    // Locking replaces the generation, so work that started before the lock can tell that the
    // session changed.
    EXPECT_NE(workspace().generation(), generation);
    EXPECT_TRUE(workspace().offlineAccess().manualSignInRequired());
    // The written marker requires sign-in and turns off both offline use and remember-login, and
    // the file is owner-only.
    EXPECT_EQ(parseJson(readTestFile(markerPath())), (Json { { "requiresSignIn", true }, { "offlineAllowed", false }, { "rememberLogin", false } }));
    EXPECT_EQ(fileMode(markerPath()), 0600u);
}

TEST_F(DispatchTest, LockWhoseMarkerCannotBeWrittenStaysLockedInMemory)
{
    openStoreWithEvent();
    // With the marker blocked, the lock reports the failure but still closes the records and signs
    // out in memory.
    blockMarker();
    EXPECT_EQ(failure("onlineLock"), markerFailure);
    EXPECT_EQ(workspace().store(), nullptr);
    EXPECT_EQ(workspace().phase(), WorkspacePhase::signedOut);
}

TEST_F(DispatchTest, LocalActionsReachTheStoreOnlyWhenOneIsOpen)
{
    open();
    EXPECT_EQ(failure("setAttendance", { { "personId", "P1" }, { "kind", "in" } }), OnlineWorkspace::noStoreMessage);

    openStoreWithEvent();
    Json state = run("setAttendance", { { "personId", "P1" }, { "kind", "in" } });
    // The fixture's event E1 is events[0] and its person P1 is people[0], so attendance applied to
    // P1 shows there.
    EXPECT_TRUE(signedIn(workspace().store()->data().events[0].people[0]));
    EXPECT_EQ(state["accountMode"], "online-preview");
    EXPECT_EQ(failure("setAttendance", { { "personId", "nobody" }, { "kind", "in" } }), "The staff record or attendance action could not be found.");
}

TEST_F(DispatchTest, AnActionNameBeginningWithOnlineThatNoBranchServesIsRefused)
{
    open();
    EXPECT_EQ(failure("onlineDoSomethingElse"), "This account action is not supported.");
    EXPECT_FALSE(workspace().operation());
    // "OnlineRefresh" is not recognised as an account action because of its capital letter, so it
    // falls through to local actions and meets the no-store refusal.
    EXPECT_EQ(failure("OnlineRefresh"), OnlineWorkspace::noStoreMessage) << "names are compared with their case";
}

TEST_F(DispatchTest, StaffCheckInAdmitsOnlyCheckInWorkAndTheWaysBackToSupervisor)
{
    openStoreWithEvent();
    run("enterStaffMode");
    ASSERT_EQ(workspace().store()->mode(), StoreMode::staff);

    struct Case {
        const char* action;
        Json payload;
        const char* refusal; // empty: admitted
    };
    // An empty refusal means failure returned no message and the action was admitted. Only
    // attendance work passes in staff check-in, while other local actions get a different sign-in
    // refusal.
    const Case cases[] = {
        { "onlineRefresh", Json::object(), staffRefusal },
        { "onlineDismissInvitation", Json::object(), staffRefusal },
        { "onlineCreateCompany", { { "name", "New" } }, staffRefusal },
        { "onlineRequestPasswordReset", { { "email", "a@b.co" } }, staffRefusal },
        { "setAttendance", { { "personId", "P1" }, { "kind", "in" } }, "" },
        { "createEvent", { { "name", "Another" } }, "Sign in to use this action." },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.action);
        EXPECT_EQ(failure(c.action, c.payload), c.refusal);
    }
    // "bootstrap" is answered at once, without the service.
    Json state = run("bootstrap");
    EXPECT_EQ(state["session"]["mode"], "staff");
    EXPECT_TRUE(service().calls.empty());

    // These three are exempt from the staff refusal. Each only has to fail for some other reason,
    // and a failed sign-in closes the records, so the store is reopened and staff mode re-entered
    // before every attempt.
    for (const char* exempt : { "onlineSignIn", "onlineOpenOffline", "onlineUnlockSaved" }) {
        // A failed sign-in closes the records, so each starts from staff check-in again.
        openStore();
        run("enterStaffMode");
        EXPECT_NE(failure(exempt), staffRefusal) << exempt;
    }
}

TEST_F(DispatchTest, EnteringStaffCheckInWritesTheMarkerFirst)
{
    openStoreWithEvent();
    // The marker is written before the mode changes: when it cannot be saved, the store stays in
    // supervisor mode.
    blockMarker();
    EXPECT_EQ(failure("enterStaffMode"), markerFailure);
    EXPECT_EQ(workspace().store()->mode(), StoreMode::supervisor);

    std::filesystem::remove_all(markerPath());
    run("enterStaffMode");
    EXPECT_EQ(workspace().store()->mode(), StoreMode::staff);
    EXPECT_TRUE(workspace().offlineAccess().manualSignInRequired());
    EXPECT_EQ(parseJson(readTestFile(markerPath()))["requiresSignIn"], true);
}

TEST_F(DispatchTest, PreviewCarriesTheAnalysisAndImportOnlyTheState)
{
    openStoreWithEvent();
    Json payload = {
        { "name", "Summer Fair" },
        // The unnamed slot makes the store add a warning to its answer, which must not reach the page.
        { "sheet", { { "name", "Roster" }, { "rows", Json::array({ Json::array({ "Name", "Supplier" }), Json::array({ "Ann Lee", "Crew Co" }), Json::array({ "TBC", "Crew Co" }) }) } } },
        { "mapping", { { "name", 0 }, { "supplier", 1 } } },
    };
    Json preview = run("previewImport", payload);
    ASSERT_TRUE(preview.contains("importPreview"));
    EXPECT_TRUE(preview["importPreview"].is_object());
    EXPECT_TRUE(preview.contains("online"));

    Json imported = run("importRoster", payload);
    // The import's state carries neither the preview nor the store's warning, while the preview
    // answer does carry importPreview and the online section.
    EXPECT_FALSE(imported.contains("importPreview"));
    EXPECT_FALSE(imported.contains("warning"));
    EXPECT_EQ(imported["event"]["name"], "Summer Fair");
}

TEST_F(DispatchTest, DismissingAnInvitationTakesAnEmptyPayloadAndSucceedsWithNothingPending)
{
    open();
    // Any member, even one that names a token, is a shape refusal; the empty payload succeeds and
    // reports no pending invitation.
    EXPECT_EQ(failure("onlineDismissInvitation", { { "token", "x" } }), shapeRefusal);
    Json state = run("onlineDismissInvitation");
    EXPECT_EQ(state["online"]["pendingInvitation"], false);
}

TEST_F(DispatchTest, ExactKeySetsCountAKeyAsPresentWhateverItsValue)
{
    const std::string reachedService = TaveroOnlineError::connectionFailed().message();
    struct Case {
        const char* action;
        Json payload;
        std::string outcome;
    };
    // A key counts as present even when its value is null. An extra null key, or a missing
    // required key, is therefore a shape refusal, while a null in an allowed key such as email or
    // rememberLogin fails the later value check. reachedService means the request got past
    // validation to the fake service.
    const Case cases[] = {
        { "onlineSignIn", { { "email", "sam@example.com" }, { "password", "pw" } }, reachedService },
        { "onlineSignIn", { { "email", "sam@example.com" }, { "password", "pw" }, { "rememberLogin", false } }, reachedService },
        { "onlineSignIn", { { "email", "sam@example.com" }, { "password", "pw" }, { "rememberLogin", nullptr } },
            "Choose whether to remember this login on the computer." },
        { "onlineSignIn", { { "email", "sam@example.com" } }, shapeRefusal },
        { "onlineSignIn", { { "email", "sam@example.com" }, { "password", "pw" }, { "name", nullptr } }, shapeRefusal },
        { "onlineSignIn", { { "email", "sam@example.com" }, { "password", "pw" }, { "rememberLogin", true }, { "x", nullptr } }, shapeRefusal },
        { "onlineSignIn", { { "email", nullptr }, { "password", "pw" } }, "Enter a valid email." },
        { "onlineLock", { { "x", nullptr } }, shapeRefusal },
        { "onlineDismissInvitation", { { "x", nullptr } }, shapeRefusal },
        { "onlineUnlockSaved", { { "x", nullptr } }, shapeRefusal },
        { "onlineOpenOffline", { { "x", nullptr } }, shapeRefusal },
        { "onlineResendConfirmation", { { "email", "sam@example.com" } }, reachedService },
        { "onlineResendConfirmation", { { "email", "sam@example.com" }, { "x", nullptr } }, shapeRefusal },
        { "onlineResendConfirmation", Json::object(), shapeRefusal },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.action + (" " + c.payload.dump()));
        m_service = std::make_shared<FakeAccountsService>();
        // Failing sign-in and resend with a connection error gives every admitted request the same
        // recognisable outcome.
        service().signInAnswers.fail(TaveroOnlineError::connectionFailed());
        service().resendAnswers.fail(TaveroOnlineError::connectionFailed());
        open();
        EXPECT_EQ(failure(c.action, c.payload), c.outcome);
        EXPECT_FALSE(workspace().operation());
    }
}

TEST_F(DispatchTest, PayloadTextReaderTakesAnyNonEmptyTextUnchanged)
{
    struct Case {
        Json value;
        const char* result; // empty: refused
    };
    // Any non-empty text is returned unchanged, including whitespace only; empty text and every
    // non-text value are refused.
    const Case cases[] = {
        { "  ", "  " },
        { " Harbour ", " Harbour " },
        { "", "" },
        { 12, "" },
        { true, "" },
        { nullptr, "" },
        { Json::array({ "a" }), "" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value.dump());
        Json payload = { { "companyName", c.value } };
        if (*c.result)
            EXPECT_EQ(OnlineWorkspace::string(payload, "companyName"), c.result);
        else
            EXPECT_THROW(
                {
                    try {
                        OnlineWorkspace::string(payload, "companyName");
                    } catch (const OnlineWorkspaceFailure& refusal) {
                        EXPECT_EQ(refusal.message(), "Enter a valid companyName.");
                        throw;
                    }
                },
                OnlineWorkspaceFailure);
    }
    // A missing key is refused like a wrong-typed one.
    EXPECT_THROW(OnlineWorkspace::string(Json::object(), "name"), OnlineWorkspaceFailure);
}

TEST_F(DispatchTest, ConfirmationEmailIsTrimmedLowerCasedAndChecked)
{
    // "@example.com" is 12 characters, so the local part is 242 and the whole address is 254. One
    // more "a" makes 255, and that address is refused.
    const std::string longLocalPart(254 - std::string("@example.com").size(), 'a');
    struct Case {
        std::string address;
        std::string result; // empty: refused
    };
    const Case cases[] = {
        { "  Sam.Carter@Example.COM \n", "sam.carter@example.com" },
        { "sam@example", "" },
        { "sam carter@example.com", "" },
        { "sam@exa\tmple.com", "" },
        { "sam\x01@example.com", "" },
        { "sam\u200B@example.com", "" },
        { "sam@@example.com", "" },
        { longLocalPart + "@example.com", longLocalPart + "@example.com" },
        { longLocalPart + "a@example.com", "" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        Json payload = { { "email", c.address } };
        if (!c.result.empty()) {
            EXPECT_EQ(OnlineWorkspace::confirmationEmail(payload), c.result);
        } else {
            try {
                OnlineWorkspace::confirmationEmail(payload);
                ADD_FAILURE() << "accepted";
            } catch (const TaveroOnlineError& error) {
                // This reader refuses with its own invalidInput message, which differs from the
                // "Enter a valid email." text used by other actions.
                EXPECT_EQ(error, TaveroOnlineError::invalidInput("Enter a valid email address."));
            }
        }
    }
}

TEST_F(DispatchTest, InStaffCheckInAQuickUnlockPromptLeavesBootstrapAnsweredAndLocalWorkBusy)
{
    // A planted grant gives the quick unlock something to open, so it reaches the authenticator
    // prompt, which is then held.
    plantValidGrant();
    openStoreWithEvent();
    run("enterStaffMode");
    Completion<void> prompt = m_authenticator->answers.hold();
    TaskProbe<JsonTextObject> unlock = send("onlineUnlockSaved");
    m_executor.runReady();
    ASSERT_FALSE(unlock.finished());
    ASSERT_TRUE(workspace().operation());

    // While the unlock waits, bootstrap is still answered from memory, local attendance is refused
    // as busy and not applied, and an account action still gets the staff refusal rather than the
    // busy one.
    Json state = run("bootstrap");
    EXPECT_EQ(state["session"]["mode"], "staff");
    EXPECT_EQ(failure("setAttendance", { { "personId", "P1" }, { "kind", "in" } }), "Please wait for the current account request to finish.");
    EXPECT_FALSE(signedIn(workspace().store()->data().events[0].people[0]));
    EXPECT_EQ(failure("onlineRefresh"), staffRefusal);
    EXPECT_TRUE(service().calls.empty());

    // Failing the prompt ends the unlock and releases the busy operation.
    prompt.fail(std::make_exception_ptr(OnlineWorkspaceFailure("Offline unlock was cancelled or could not be verified. Your saved events have not been changed.")));
    m_executor.runReady();
    EXPECT_TRUE(unlock.finished());
    EXPECT_FALSE(workspace().operation());
}

TEST_F(DispatchTest, AnOfflineSessionAdmitsOnlyRefreshSignInAndOfflineReopening)
{
    const std::string offlineRefusal = "This workspace is open offline. Connect and sign in online before managing company accounts.";
    struct Case {
        const char* action;
        Json payload;
        bool refused;
        // A failed sign-up always signs out, whatever its failure.
        bool signsOut = false;
    };
    const Case cases[] = {
        { "onlineUnlockSaved", Json::object(), true },
        { "onlineSignUp", { { "email", "new@example.com" }, { "password", "pw" }, { "name", "New" } }, true, true },
        { "onlineResendConfirmation", { { "email", "sam@example.com" } }, true },
        { "onlineRequestPasswordReset", { { "email", "sam@example.com" } }, true },
        { "onlineResetPassword", { { "password", "pw" }, { "recoveryId", "R" } }, true },
        { "onlineCancelPasswordReset", Json::object(), true },
        { "onlineReceiveInvitation", { { "invitation", "tavero-company://invitation?token=AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA" } }, true },
        { "onlineCreateCompany", { { "name", "New" } }, true },
        { "onlineAcceptInvitation", Json::object(), true },
        { "onlineSetMemberActive", { { "userId", workspaceUserID }, { "active", false } }, true },
        { "onlineRevokeInvitation", { { "invitationId", "I" } }, true },
        { "onlineInviteSupervisor", { { "name", "Kim" }, { "email", "kim@example.com" }, { "requestId", "Q" } }, true },
        { "onlineNotAnAction", Json::object(), true },
        { "onlineRefresh", Json::object(), false },
        { "onlineSignIn", { { "email", "sam@example.com" }, { "password", "pw" } }, false },
        { "onlineOpenOffline", Json::object(), false },
        { "bootstrap", Json::object(), false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.action);
        m_service = std::make_shared<FakeAccountsService>();
        // Connection failures are queued, and the keyring is cleared, so that admitted actions
        // fail quickly and no saved item changes the outcome.
        service().currentUserAnswers.fail(TaveroOnlineError::connectionFailed());
        service().signInAnswers.fail(TaveroOnlineError::connectionFailed());
        m_keyring->items.clear();
        writeCompanyEvent();
        openOfflineSession();
        // The prompt count taken before the action lets a refused case prove that it triggered no
        // authenticator prompt.
        const std::size_t prompts = m_authenticator->answers.calls();
        // Messages are set first so a refusal can be seen clearing the notice and emailStatus.
        OnlineWorkspaceTesting::setMessages(workspace(), "A notice.", "submitted", "sam@example.com");

        const std::string outcome = failure(c.action, c.payload);
        EXPECT_EQ(outcome == offlineRefusal, c.refused) << outcome;
        EXPECT_FALSE(workspace().operation());
        if (c.refused) {
            EXPECT_FALSE(workspace().notice());
            EXPECT_FALSE(workspace().emailStatus());
            // A refused action keeps the offline session and store, except sign-up, whose failure
            // signs out.
            EXPECT_EQ(workspace().offlineAccess().session(), !c.signsOut) << "a refusal changes nothing else";
            EXPECT_EQ(workspace().store() != nullptr, !c.signsOut);
            EXPECT_TRUE(service().calls.empty());
            EXPECT_EQ(m_authenticator->answers.calls(), prompts);
        }
    }
}

}
}
