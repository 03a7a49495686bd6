/*
 * Tests the workspace's "onlineSignUp" and "onlineResendConfirmation" actions against the fake
 * accounts service. A sign-up first switches session persistence off, then signs out locally and
 * online, then calls signUp. Depending on the answer, it waits in verifyEmail, checks and
 * bootstraps a confirmed account, or stays signed out. Every path is checked to leave the local
 * sign-out behind: store closed, grant removed and marker asking for a sign-in.
 * ResendConfirmationTest covers address normalisation, a one-minute throttle kept in the state
 * snapshot, refusals that come before the throttle is set, and a resend overtaken by a sign-out.
 * Held completions and lockForHandoff show that a sign-up overtaken part-way applies nothing more.
 */
#include "workspace/workspace_fixture.h"

namespace tavero::test {
namespace {

// Notice shown when a sign-up answer needs email confirmation.
constexpr const char* checkEmailNotice = "Check your email for a confirmation link, then return to Tavero and sign in.";
// Notice shown after a resend succeeds.
constexpr const char* resendNotice
    = "If this address has an unconfirmed account, another confirmation email has been requested. Check your inbox and spam folder, then return to sign in.";
// Refusal given while the resend throttle is still closed.
constexpr const char* throttleRefusal = "Please wait a minute before requesting another confirmation email.";
// Refusal given when a user or open records are present.
constexpr const char* signedInRefusal = "Sign out before requesting an account confirmation email.";
// Refusal given for a resend payload with missing or extra keys.
constexpr const char* shapeRefusal = "This account request includes unsupported or missing details.";

// The complete sign-up payload that the cases below vary.
const Json signUpPayload = { { "email", "sam@example.com" }, { "password", "secret-words" }, { "name", "Sam Carter" } };

// A discarded Json removes the key, so a case can test a missing field; any other value replaces
// the field.
Json signUpPayloadWith(const char* key, Json value)
{
    Json payload = signUpPayload;
    if (value.is_discarded())
        payload.erase(key);
    else
        payload[key] = std::move(value);
    return payload;
}

class SignUpTest : public WorkspaceTest {
protected:
    // A supervisor signed in with remember-login on, an offline grant saved and the records open:
    // everything a sign-up must leave behind.
    void openSignedInWithGrant()
    {
        // The grant must be planted before open() so that it is loaded with the marker.
        plantValidGrant();
        writeCompanyEvent();
        open();
        openStore();
        // Plants earlier messages so the tests can see that a sign-up clears or replaces them.
        OnlineWorkspaceTesting::setMessages(workspace(), "A notice.", "submitted", "old@example.com");
        ASSERT_TRUE(workspace().offlineAccess().rememberLogin());
        ASSERT_TRUE(workspace().offlineAccess().validGrant(clock()));
    }

    // Reads the marker file again on each call, so it shows what was last written to disk.
    Json marker() { return parseJson(readTestFile(markerPath())); }

    // What every sign-up leaves once its local sign-out steps ran.
    void expectSignedOutWithoutGrant()
    {
        EXPECT_EQ(workspace().store(), nullptr);
        EXPECT_FALSE(workspace().user());
        EXPECT_FALSE(workspace().offlineAccess().rememberLogin());
        EXPECT_TRUE(workspace().offlineAccess().manualSignInRequired());
        EXPECT_FALSE(workspace().offlineAccess().grant());
        EXPECT_FALSE(m_vault->stored(grantScope()));
        // The same locked-down marker that a plain sign-out writes.
        EXPECT_EQ(marker(), (Json { { "requiresSignIn", true }, { "offlineAllowed", false }, { "rememberLogin", false } }));
    }

    std::optional<std::string> resendAvailableAt() const
    {
        // Reads from the full state snapshot the page sees. A missing or null value gives nullopt.
        Json value = m_workspace->currentState().json()["online"]["confirmationResendAvailableAt"];
        return value.is_string() ? std::optional<std::string>(value.get<std::string>()) : std::nullopt;
    }
};

TEST_F(SignUpTest, UnusablePayloadTextFailsOnlyAfterTheWorkspaceWasSignedOut)
{
    struct Case {
        const char* key;
        Json value; // discarded: the key is missing
        const char* refusal;
    };
    // Name, email and password are each refused when missing or of the wrong type; the name is
    // also refused when empty.
    const Case cases[] = {
        { "name", Json(Json::value_t::discarded), "Enter a valid name." },
        { "name", "", "Enter a valid name." },
        { "name", 42, "Enter a valid name." },
        { "name", nullptr, "Enter a valid name." },
        { "email", Json(Json::value_t::discarded), "Enter a valid email." },
        { "password", true, "Enter a valid password." },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " " + c.value.dump());
        std::filesystem::remove_all(dataDirectory());
        service().calls.clear();
        openSignedInWithGrant();

        // The refusal arrives only after the local sign-out steps have run.
        EXPECT_EQ(failure("onlineSignUp", signUpPayloadWith(c.key, c.value)), c.refusal);
        expectSignedOutWithoutGrant();
        EXPECT_EQ(workspace().phase(), WorkspacePhase::signedOut);
        EXPECT_FALSE(workspace().verificationEmail());
        EXPECT_FALSE(workspace().notice());
        EXPECT_FALSE(workspace().operation());
        // Persistence is switched off before the payload is checked, so a refused payload leaves
        // one call and never reaches the service's sign-out or sign-up.
        EXPECT_EQ(service().callNames(), std::vector<std::string> { "setSessionPersistence" }) << "neither signOut() nor signUp()";
        // The recorded detail shows that persistence was set to false.
        EXPECT_EQ(service().calls[0].detail, "false");
    }
}

TEST_F(SignUpTest, AddressAwaitingConfirmationIsKeptExactlyAsTyped)
{
    openSignedInWithGrant();
    // The answer's user carries a differently spaced address, to show which address the workspace
    // keeps.
    service().signUpAnswers.answer(TaveroOnlineSignUpResult::verificationRequired(TaveroOnlineUser("new-user", " Sam@Example.COM", false)));
    Json payload = signUpPayloadWith("email", " Sam@Example.COM ");
    // Unknown keys in the sign-up payload are ignored.
    payload["company"] = "ignored";

    Json state = run("onlineSignUp", payload);

    EXPECT_EQ(service().callNames(), (std::vector<std::string> { "setSessionPersistence", "signOut", "signUp" }));
    EXPECT_EQ(service().calls[2].detail, " Sam@Example.COM  Sam Carter");
    expectSignedOutWithoutGrant();
    EXPECT_EQ(workspace().phase(), WorkspacePhase::verifyEmail);
    // The typed address is kept, not the one in the answer's user.
    EXPECT_EQ(workspace().verificationEmail(), " Sam@Example.COM ");
    EXPECT_EQ(state["online"]["phase"], "verifyEmail");
    EXPECT_EQ(state["online"]["verificationEmail"], " Sam@Example.COM ");
    EXPECT_EQ(state["online"]["notice"], checkEmailNotice);
    EXPECT_EQ(state["online"]["user"], nullptr) << "the answer's user is not signed in";
    // While confirmation is awaited, the session is locked.
    EXPECT_EQ(state["session"]["mode"], "locked");
    EXPECT_FALSE(state["online"].contains("emailStatus"));
}

TEST_F(SignUpTest, ConfirmedNewUserIsVerifiedWithoutAnOfflineGrantWhileTheMarkerStillAsksForASignIn)
{
    struct Case {
        const char* name;
        Json account;
        const char* phase;
        bool storeOpen;
    };
    // An account with no company: the sign-up goes to companySetup and opens no records.
    const Json withoutCompany = {
        { "company", nullptr },
        { "member", nullptr },
        { "members", Json::array() },
        { "invitations", Json::array() },
        { "capabilities", { { "manageCompany", false }, { "inviteUsers", false } } },
        { "emailReady", false },
    };
    const Case cases[] = {
        { "member of a company", accountJson(), "ready", true },
        { "no company yet", withoutCompany, "companySetup", false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(dataDirectory());
        // A fresh fake service, so answers and calls queued in the previous case do not carry
        // over.
        m_service = std::make_shared<FakeAccountsService>();
        openSignedInWithGrant();
        service().signUpAnswers.answer(TaveroOnlineSignUpResult::signedIn(confirmedUser()));
        service().currentUserAnswers.answer(confirmedUser());
        service().actionAnswers.answer(accountSnapshot(c.account));

        Json state = run("onlineSignUp", signUpPayload);

        // A signed-in answer leads to a current-user check and then the bootstrap action.
        EXPECT_EQ(service().callNames(), (std::vector<std::string> { "setSessionPersistence", "signOut", "signUp", "currentUser", "action bootstrap" }));
        EXPECT_EQ(phaseText(workspace().phase()), c.phase);
        EXPECT_EQ(workspace().store() != nullptr, c.storeOpen);
        EXPECT_EQ(workspace().user(), confirmedUser());
        // The user is verified for this run, but remember-login stays off, so nothing is saved for
        // later starts.
        EXPECT_FALSE(workspace().offlineAccess().manualSignInRequired());
        EXPECT_EQ(marker()["requiresSignIn"], true) << "the next start still asks for a sign-in";
        EXPECT_FALSE(workspace().offlineAccess().rememberLogin());
        EXPECT_FALSE(workspace().offlineAccess().grant());
        EXPECT_FALSE(m_vault->stored(grantScope())) << "remember-login is off, so no grant is saved";
        EXPECT_FALSE(workspace().verificationEmail());
        EXPECT_EQ(state["online"]["phase"], c.phase);
        EXPECT_EQ(state["online"]["authenticated"], true);
        EXPECT_EQ(state["online"]["offlineAvailable"], false);
        EXPECT_FALSE(state["online"].contains("notice"));
    }
}

TEST_F(SignUpTest, SignedInAnswerWithAnUnconfirmedUserIsRefused)
{
    openSignedInWithGrant();
    // The answer claims a signed-in user whose address is not confirmed.
    service().signUpAnswers.answer(TaveroOnlineSignUpResult::signedIn(TaveroOnlineUser(workspaceUserID, "sam@example.com", false)));

    TaskProbe<JsonTextObject> probe = send("onlineSignUp", signUpPayload);
    m_executor.runReady();

    // The sign-up is refused with verificationRequired, yet it does not enter verifyEmail.
    EXPECT_EQ(probe.errorAs<TaveroOnlineError>(), TaveroOnlineError::verificationRequired());
    EXPECT_EQ(service().callNames(), (std::vector<std::string> { "setSessionPersistence", "signOut", "signUp" }));
    expectSignedOutWithoutGrant();
    EXPECT_EQ(workspace().phase(), WorkspacePhase::signedOut) << "only a verification-required answer leads to verifyEmail";
    EXPECT_FALSE(workspace().verificationEmail());
}

TEST_F(SignUpTest, FailureOnceTheServiceWasAskedLeavesTheWorkspaceSignedOut)
{
    Json otherMember = accountJson();
    // Points the member at a different user ID, so the snapshot does not belong to the signed-in
    // user and is rejected as an invalid response.
    otherMember["member"]["userId"] = "9b2c4f10-1d2e-4c3b-8a7f-0e6d5c4b3a21";
    struct Case {
        const char* name;
        std::function<void(FakeAccountsService&)> script;
        TaveroOnlineError error;
    };
    // Each script queues the service answers for one way of failing after signUp was called.
    const Case cases[] = {
        { "sign-up refused as unconfirmed", [](FakeAccountsService& service) { service.signUpAnswers.fail(TaveroOnlineError::verificationRequired()); },
            TaveroOnlineError::verificationRequired() },
        { "sign-up rate limited", [](FakeAccountsService& service) { service.signUpAnswers.fail(TaveroOnlineError::rateLimited()); },
            TaveroOnlineError::rateLimited() },
        { "account check unreachable",
            [](FakeAccountsService& service) {
                service.signUpAnswers.answer(TaveroOnlineSignUpResult::signedIn(confirmedUser()));
                service.currentUserAnswers.fail(TaveroOnlineError::connectionFailed());
            },
            TaveroOnlineError::connectionFailed() },
        { "account of another member",
            [&](FakeAccountsService& service) {
                service.signUpAnswers.answer(TaveroOnlineSignUpResult::signedIn(confirmedUser()));
                service.currentUserAnswers.answer(confirmedUser());
                service.actionAnswers.answer(accountSnapshot(otherMember));
            },
            TaveroOnlineError::invalidResponse() },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(dataDirectory());
        m_service = std::make_shared<FakeAccountsService>();
        openSignedInWithGrant();
        // Queues the case's answers on the fresh service before the sign-up runs.
        c.script(service());

        TaskProbe<JsonTextObject> probe = send("onlineSignUp", signUpPayload);
        m_executor.runReady();

        EXPECT_EQ(probe.errorAs<TaveroOnlineError>(), c.error);
        expectSignedOutWithoutGrant();
        EXPECT_EQ(workspace().phase(), WorkspacePhase::signedOut) << "only a sign-in refused as unconfirmed waits in verifyEmail";
        EXPECT_FALSE(workspace().verificationEmail());
        EXPECT_FALSE(workspace().operation());
    }
}

TEST_F(SignUpTest, FailedSwitchOffOfSessionPersistenceStillTurnsRememberLoginOff)
{
    openSignedInWithGrant();
    // Switching persistence off fails, and this is the first step of the sign-up.
    service().persistenceAnswers.fail(TaveroOnlineError::secureStorageUnavailable());
    EXPECT_EQ(failure("onlineSignUp", signUpPayload), TaveroOnlineError::secureStorageUnavailable().message());
    // Remember-login is turned off locally even though the service call failed.
    EXPECT_FALSE(workspace().offlineAccess().rememberLogin());
    // Nothing after the failed persistence call runs.
    EXPECT_EQ(service().callNames(), std::vector<std::string> { "setSessionPersistence" });
}

TEST_F(SignUpTest, SignUpOvertakenByALockAppliesNothingMore)
{
    // Marks which service call is left pending while the workspace is locked.
    enum class Held { persistence, signOut, signUp, currentUser };
    struct Case {
        const char* name;
        Held held;
        std::vector<std::string> calls;
        bool grantDiscarded;
    };
    // The calls list shows where the sign-up stopped. The grant is discarded in every case whose
    // held call comes after the persistence step.
    const Case cases[] = {
        { "during setSessionPersistence", Held::persistence, { "setSessionPersistence" }, false },
        { "during signOut", Held::signOut, { "setSessionPersistence", "signOut" }, true },
        { "during signUp", Held::signUp, { "setSessionPersistence", "signOut", "signUp" }, true },
        { "during the account check", Held::currentUser, { "setSessionPersistence", "signOut", "signUp", "currentUser" }, true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(dataDirectory());
        m_service = std::make_shared<FakeAccountsService>();
        openSignedInWithGrant();

        // Every answer the sign-up would need up to the held one; the held one succeeds late.
        std::function<void()> release;
        // Each release moves the held completion into a mutable lambda, so it can be completed
        // after the lock.
        if (c.held == Held::persistence) {
            release = [completion = service().persistenceAnswers.hold()]() mutable { completion.succeed(); };
        } else if (c.held == Held::signOut) {
            release = [completion = service().signOutAnswers.hold()]() mutable { completion.succeed(TaveroOnlineSignOutResult { true, true }); };
        } else if (c.held == Held::signUp) {
            release = [completion = service().signUpAnswers.hold()]() mutable { completion.succeed(TaveroOnlineSignUpResult::verificationRequired(std::nullopt)); };
        } else {
            // Sign-up and bootstrap are answered at once, so only the current-user check is left
            // pending.
            service().signUpAnswers.answer(TaveroOnlineSignUpResult::signedIn(confirmedUser()));
            release = [completion = service().currentUserAnswers.hold()]() mutable { completion.succeed(confirmedUser()); };
            service().actionAnswers.answer(accountSnapshot());
        }

        TaskProbe<JsonTextObject> probe = send("onlineSignUp", signUpPayload);
        m_executor.runReady();
        // The sign-up must still be waiting on the held call when the lock comes.
        ASSERT_FALSE(probe.finished());
        workspace().lockForHandoff();
        release();
        m_executor.runReady();

        // Whatever the late answer was, the sign-up reports only that the session changed.
        EXPECT_EQ(probe.errorAs<TaveroOnlineError>(), TaveroOnlineError::sessionChanged());
        EXPECT_EQ(service().callNames(), c.calls);
        EXPECT_EQ(m_vault->stored(grantScope()).has_value(), !c.grantDiscarded);
        EXPECT_EQ(workspace().phase(), WorkspacePhase::signedOut);
        EXPECT_FALSE(workspace().user());
        EXPECT_EQ(workspace().store(), nullptr);
        EXPECT_FALSE(workspace().notice());
        // The typed address is never recorded as awaiting confirmation.
        EXPECT_NE(workspace().verificationEmail(), "sam@example.com");
    }
}

class ResendConfirmationTest : public SignUpTest {
protected:
    // By default the payload holds only an email key, which is the one key a resend accepts.
    Json resendPayload(std::string email = "sam@example.com") { return Json { { "email", std::move(email) } }; }
};

TEST_F(ResendConfirmationTest, ResendAsksForTheNormalisedAddressAndWaitsAMinute)
{
    open();
    service().resendAnswers.answer();
    // The typed address has surrounding whitespace and mixed case.
    Json state = run("onlineResendConfirmation", resendPayload("  Sam@Example.COM\n"));

    EXPECT_EQ(service().callNames(), std::vector<std::string> { "resendConfirmation" });
    // The service receives the address trimmed and lowercased.
    EXPECT_EQ(service().calls[0].detail, "sam@example.com");
    EXPECT_EQ(workspace().phase(), WorkspacePhase::verifyEmail);
    EXPECT_EQ(workspace().verificationEmail(), "sam@example.com");
    EXPECT_EQ(state["online"]["phase"], "verifyEmail");
    EXPECT_EQ(state["online"]["notice"], resendNotice);
    // The next resend opens one minute after this one, going by the fixture clock.
    EXPECT_EQ(state["online"]["confirmationResendAvailableAt"], "2024-05-01T09:31:00Z");
}

TEST_F(ResendConfirmationTest, ThrottleOpensExactlyAtTheStoredMoment)
{
    open();
    const TimePoint firstResend = m_now;
    service().resendAnswers.answer();
    run("onlineResendConfirmation", resendPayload());

    // 59 seconds after the first resend, the throttle is still closed.
    m_now = firstResend + std::chrono::seconds(59);
    EXPECT_EQ(failure("onlineResendConfirmation", resendPayload("other@example.com")), throttleRefusal);
    // A throttled request never reaches the service and does not replace the stored address.
    EXPECT_EQ(service().resendAnswers.calls(), 1u) << "the service is not contacted";
    EXPECT_EQ(workspace().verificationEmail(), "sam@example.com");
    EXPECT_EQ(resendAvailableAt(), "2024-05-01T09:31:00Z");

    // At exactly 60 seconds the resend is allowed, so the stored moment itself counts as open.
    m_now = firstResend + std::chrono::seconds(60);
    service().resendAnswers.answer();
    Json state = run("onlineResendConfirmation", resendPayload("other@example.com"));
    EXPECT_EQ(service().resendAnswers.calls(), 2u);
    // A successful resend moves the throttle one more minute ahead.
    EXPECT_EQ(state["online"]["confirmationResendAvailableAt"], "2024-05-01T09:32:00Z");
    EXPECT_EQ(workspace().verificationEmail(), "other@example.com");
}

TEST_F(ResendConfirmationTest, FailedResendKeepsTheThrottleAndTheConfirmationPhase)
{
    open();
    // Even a failed resend enters verifyEmail, stores the address and starts the throttle.
    service().resendAnswers.fail(TaveroOnlineError::connectionFailed());
    EXPECT_EQ(failure("onlineResendConfirmation", resendPayload()), TaveroOnlineError::connectionFailed().message());
    EXPECT_EQ(workspace().phase(), WorkspacePhase::verifyEmail);
    EXPECT_EQ(workspace().verificationEmail(), "sam@example.com");
    EXPECT_FALSE(workspace().notice());
    EXPECT_EQ(resendAvailableAt(), "2024-05-01T09:31:00Z");

    // 30 seconds after the failure, the throttle still refuses the request and the service is not
    // called again.
    m_now += std::chrono::seconds(30);
    EXPECT_EQ(failure("onlineResendConfirmation", resendPayload()), throttleRefusal);
    EXPECT_EQ(service().resendAnswers.calls(), 1u);
}

TEST_F(ResendConfirmationTest, RefusalsBeforeTheThrottleLeaveItUnset)
{
    struct Case {
        const char* name;
        bool signedIn; // a user and open records
        bool userOnly;
        Json payload;
        const char* refusal;
    };
    // The signed-in refusal is checked before the payload's shape, as the malformed first case
    // shows. An invalid address and an empty address get different messages.
    const Case cases[] = {
        { "records open, malformed payload", true, false, { { "email", 7 }, { "extra", true } }, signedInRefusal },
        { "user held without records", false, true, Json { { "email", "sam@example.com" } }, signedInRefusal },
        { "extra key", false, false, { { "email", "sam@example.com" }, { "name", "Sam" } }, shapeRefusal },
        { "no key", false, false, Json::object(), shapeRefusal },
        { "not an address", false, false, Json { { "email", "sam@example" } }, "Enter a valid email address." },
        { "empty address", false, false, Json { { "email", "" } }, "Enter a valid email." },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(dataDirectory());
        m_service = std::make_shared<FakeAccountsService>();
        writeCompanyEvent();
        open();
        if (c.signedIn)
            openStore();
        if (c.userOnly)
            OnlineWorkspaceTesting::setUser(workspace(), confirmedUser());
        const WorkspacePhase phase = workspace().phase();

        EXPECT_EQ(failure("onlineResendConfirmation", c.payload), c.refusal);
        // No refusal here contacts the service.
        EXPECT_TRUE(service().calls.empty());
        EXPECT_EQ(workspace().phase(), phase);
        EXPECT_FALSE(workspace().verificationEmail());
        EXPECT_FALSE(workspace().operation());
        // Signed out, the snapshot would show a throttle had one been set.
        run("onlineSignOut");
        EXPECT_EQ(resendAvailableAt(), std::nullopt);
    }
}

TEST_F(ResendConfirmationTest, ResendOvertakenByASignOutSetsNoNotice)
{
    open();
    // The resend stays pending until it is released after the sign-out.
    Completion<void> held = service().resendAnswers.hold();
    TaskProbe<JsonTextObject> probe = send("onlineResendConfirmation", resendPayload());
    m_executor.runReady();
    run("onlineSignOut");
    held.succeed();
    m_executor.runReady();

    // The overtaken resend reports that the session changed.
    EXPECT_EQ(probe.errorAs<TaveroOnlineError>(), TaveroOnlineError::sessionChanged());
    EXPECT_FALSE(workspace().notice());
    EXPECT_EQ(resendAvailableAt(), "2024-05-01T09:31:00Z") << "the throttle outlives sign-out";
}

}
}
