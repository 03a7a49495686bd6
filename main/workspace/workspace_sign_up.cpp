#include "workspace/online_workspace.h"

#include "online/online_error.h"

namespace tavero {

namespace {

constexpr auto confirmationResendInterval = std::chrono::seconds(60);

}

Task<JsonTextObject> OnlineWorkspace::signUp(RequestContext context)
{
    // A new account always starts from a signed-out workspace that keeps no session, no offline
    // grant and no open records, whichever way the sign-up ends.
    m_offline.setRememberLogin(false);
    co_await m_service->setSessionPersistence(false);
    requireGeneration(context.generation);
    signOutLocally(context);

    // The texts go to the service exactly as typed: the address pattern and the lengths are its
    // rules.
    const std::string email = string(context.payload, "email");
    const std::string password = string(context.payload, "password");
    const std::string name = string(context.payload, "name");

    co_await m_service->signOut();
    requireGeneration(context.generation);
    TaveroOnlineSignUpResult result = co_await m_service->signUp(email, password, name);
    requireGeneration(context.generation);

    if (result.kind() == TaveroOnlineSignUpResult::Kind::verificationRequired) {
        m_phase = WorkspacePhase::verifyEmail;
        m_verificationEmail = email;
        m_notice = "Check your email for a confirmation link, then return to Tavero and sign in.";
        co_return currentState();
    }

    if (!result.user() || !result.user()->emailConfirmed())
        throw TaveroOnlineError::verificationRequired();
    m_user = *result.user();
    co_await refreshAccount(context.generation, true);
    // In memory only, and only once the account check is done: the check may rewrite the marker
    // (an account without a company discards the grant), which must keep asking for a sign-in at
    // the next start.
    m_offline.setManualSignInRequiredForThisRun(false);
    co_return currentState();
}

Task<JsonTextObject> OnlineWorkspace::resendConfirmation(RequestContext context)
{
    if (!isSignedOut())
        throw OnlineWorkspaceFailure("Sign out before requesting an account confirmation email.");
    requireExactKeys(context.payload, { "email" });
    const std::string email = confirmationEmail(context.payload);

    // Tested and set with no await in between, and kept when the request fails, so a failing
    // service cannot be asked again and again.
    const TimePoint now = m_now();
    if (m_confirmationResendAvailableAt && *m_confirmationResendAvailableAt > now)
        throw OnlineWorkspaceFailure("Please wait a minute before requesting another confirmation email.");
    m_confirmationResendAvailableAt = now + confirmationResendInterval;
    m_verificationEmail = email;
    m_phase = WorkspacePhase::verifyEmail;

    co_await m_service->resendConfirmation(email);
    requireGeneration(context.generation);
    m_notice = "If this address has an unconfirmed account, another confirmation email has been requested. Check your inbox and spam folder, then return to sign in.";
    co_return currentState();
}

}
