#include "workspace/online_workspace.h"

#include "online/online_error.h"

namespace tavero {

namespace {

constexpr std::string_view requestAction = "onlineRequestPasswordReset";
constexpr std::string_view resetAction = "onlineResetPassword";

constexpr const char* requestedNotice = "If an account exists for this email, a password reset has been requested. Open the newest email on this computer within five minutes.";
constexpr const char* resetNotice = "Your password has been updated. Sign in with your new password.";
constexpr const char* linkAcceptedNotice = "Choose a new password, then sign in normally.";
constexpr const char* linkRefusedNotice = "This password reset link could not be confirmed. Request a new link on this computer.";

}

Task<JsonTextObject> OnlineWorkspace::passwordRecovery(RequestContext context)
{
    // A reset is only ever for someone signed out: nothing of a signed-in workspace may outlive it.
    if (!isSignedOut())
        throw TaveroOnlineError::notSignedIn();
    // Cancelling keeps the grant: it changes no password.
    if (context.action != "onlineCancelPasswordReset")
        m_offline.invalidateGrant();
    m_offline.setManualSignInRequired(true);

    // From here on a failure leaves the page the service's own view of the recovery.
    TaveroPasswordRecoverySummary summary = TaveroPasswordRecoverySummary::idle();
    try {
        summary = co_await passwordRecoveryRequest(context.action, context.payload);
        requireGeneration(context.generation);
    } catch (...) {
        throw RecoveryRefreshDue { std::current_exception() };
    }

    replaceRecovery(std::move(summary));
    if (context.action == requestAction)
        m_notice = requestedNotice;
    else if (context.action == resetAction)
        m_notice = resetNotice;
    m_phase = WorkspacePhase::signedOut;
    co_return currentState();
}

// The action's own call of the service: the new summary for a request, the idle one otherwise.
Task<TaveroPasswordRecoverySummary> OnlineWorkspace::passwordRecoveryRequest(std::string action, Json payload)
{
    if (action == requestAction) {
        requireExactKeys(payload, { "email" });
        std::string email = confirmationEmail(payload);
        TaveroPasswordRecoverySummary requested = co_await m_service->requestRecovery(std::move(email));
        co_return requested;
    }
    if (action == resetAction) {
        requireExactKeys(payload, { "password", "recoveryId" });
        std::string password = string(payload, "password");
        std::string recoveryID = string(payload, "recoveryId");
        co_await m_service->completeRecovery(std::move(password), std::move(recoveryID));
        co_return TaveroPasswordRecoverySummary::idle();
    }
    requireExactKeys(payload, {});
    co_await m_service->cancelRecovery();
    co_return TaveroPasswordRecoverySummary::idle();
}

Task<void> OnlineWorkspace::refreshPasswordRecovery()
{
    TaveroPasswordRecoverySummary summary = TaveroPasswordRecoverySummary::idle();
    try {
        summary = co_await m_service->recoverySummary();
    } catch (...) {
        // Without the service's answer nothing is known to be pending.
        summary = TaveroPasswordRecoverySummary::idle();
    }
    replaceRecovery(std::move(summary));
}

void OnlineWorkspace::replaceRecovery(TaveroPasswordRecoverySummary recovery)
{
    m_recovery = std::move(recovery);
    m_recoveryRevision = UUID::random();
}

Task<void> OnlineWorkspace::receivePasswordRecovery(std::string url)
{
    if (m_user || m_store)
        co_return;
    const UUID noted = m_generation;
    std::optional<TaveroPasswordRecoverySummary> pending;
    try {
        pending = co_await m_service->recoverySummary();
    } catch (...) {
        co_return;
    }
    // A link with no request waiting for it leaves no trace.
    if (pending->phase != "requested")
        co_return;
    if (m_generation != noted || m_user || m_store)
        co_return;

    // The link wins over any account request still awaiting the service.
    m_generation = UUID::random();
    m_operation.reset();
    m_recoveryRevision = UUID::random();
    const UUID superseding = m_generation;

    std::optional<TaveroPasswordRecoverySummary> accepted;
    bool failed = false;
    try {
        m_offline.setManualSignInRequired(true);
        TaveroPasswordRecoveryCallback callback = TaveroPasswordRecoveryCallback::fromURL(url);
        accepted = co_await m_service->acceptRecovery(std::move(callback));
    } catch (...) {
        failed = true;
    }
    // Overtaken by a sign-out, a lock or another link.
    if (m_generation != superseding)
        co_return;
    if (failed) {
        co_await refreshPasswordRecovery();
        m_notice = linkRefusedNotice;
        co_return;
    }
    replaceRecovery(std::move(*accepted));
    m_notice = linkAcceptedNotice;
}

}
