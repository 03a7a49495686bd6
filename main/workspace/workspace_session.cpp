#include "workspace/online_workspace.h"

#include "online/online_error.h"

namespace tavero {

void OnlineWorkspace::signOutLocally(const RequestContext& context)
{
    clearAuthority(context.offlineExpiryNotice);
    m_offline.setManualSignInRequiredForThisRun(true);
    m_verificationEmail.reset();
    m_offline.setRememberLogin(false);

    // Both records are attempted: a grant left in the keyring, or a marker that still lets the
    // kept session resume, would undo the sign-out at the next launch.
    std::exception_ptr firstFailure;
    try {
        m_offline.invalidateGrant();
    } catch (...) {
        firstFailure = std::current_exception();
    }
    try {
        m_offline.setManualSignInRequired(true);
    } catch (...) {
        if (!firstFailure)
            firstFailure = std::current_exception();
    }
    if (firstFailure)
        std::rethrow_exception(firstFailure);
}

Task<JsonTextObject> OnlineWorkspace::signOut(RequestContext context)
{
    m_generation = UUID::random();
    m_operation.reset();
    const UUID generation = m_generation;

    // The service is told even when the local records could not be updated: a sign-out the user
    // asked for must not leave the online session and its keyring copy behind.
    std::exception_ptr localFailure;
    try {
        signOutLocally(context);
    } catch (...) {
        localFailure = std::current_exception();
    }

    std::optional<TaveroOnlineSignOutResult> result;
    std::exception_ptr serviceFailure;
    try {
        result = co_await m_service->signOut();
    } catch (...) {
        serviceFailure = std::current_exception();
    }
    if (serviceFailure)
        std::rethrow_exception(localFailure ? localFailure : serviceFailure);
    requireGeneration(generation);
    // The client has dropped its session either way, so a later sign-out cannot ask the service
    // again: an online session left live is told now, beside whatever failed here.
    constexpr std::string_view notRevoked = "The online session could not be revoked; reconnect before using this account elsewhere.";
    if (localFailure) {
        if (result->onlineSessionRevoked)
            std::rethrow_exception(localFailure);
        // No words claim a sign-out on this computer, whose records say otherwise.
        m_notice = std::string(notRevoked);
        throw OnlineWorkspaceFailure(userFacingDescription(localFailure) + " " + std::string(notRevoked));
    }
    if (!result->onlineSessionRevoked)
        m_notice = "Signed out on this computer. " + std::string(notRevoked);
    co_return currentState();
}

Task<JsonTextObject> OnlineWorkspace::signIn(RequestContext context)
{
    requireExactKeys(context.payload, { "email", "password" }, { "rememberLogin" });
    bool remember = true;
    if (auto choice = context.payload.find("rememberLogin"); choice != context.payload.end()) {
        if (!choice->is_boolean())
            throw OnlineWorkspaceFailure("Choose whether to remember this login on the computer.");
        remember = choice->get<bool>();
    }
    m_offline.setRememberLogin(remember);

    // Whoever was signed in before is gone before the service is asked about the new user.
    m_offline.invalidateGrant();
    clearAuthority(context.offlineExpiryNotice);
    m_verificationEmail.reset();
    m_offline.setManualSignInRequired(true);

    co_await m_service->setSessionPersistence(remember);
    requireGeneration(context.generation);
    const std::string email = string(context.payload, "email");
    const std::string password = string(context.payload, "password");
    TaveroOnlineUser user = co_await m_service->signIn(email, password);
    requireGeneration(context.generation);
    if (!user.emailConfirmed())
        throw TaveroOnlineError::verificationRequired();

    m_user = std::move(user);
    co_await refreshAccount(context.generation, true);
    m_offline.setManualSignInRequired(false);
    co_return currentState();
}

Task<JsonTextObject> OnlineWorkspace::bootstrap(RequestContext context)
{
    co_await m_service->setSessionPersistence(m_offline.rememberLogin());
    requireGeneration(context.generation);
    replaceRecovery(co_await m_service->recoverySummary());
    requireGeneration(context.generation);

    // A pending password reset means the kept session may belong to a password being replaced.
    if (m_recovery.phase != "idle") {
        m_offline.setManualSignInRequiredForThisRun(true);
        co_return currentState();
    }
    if (m_bootstrapAttempted || m_offline.manualSignInRequired())
        co_return currentState();

    // Once per run: a reload of the page never resumes the kept session again.
    m_bootstrapAttempted = true;
    std::optional<TaveroOnlineSessionSummary> summary = co_await m_service->sessionSummary();
    if (!summary)
        co_return currentState();
    requireGeneration(context.generation);
    co_await refreshAccount(context.generation, false);
    co_return currentState();
}

Task<void> OnlineWorkspace::receiveSignInRequest()
{
    if (!m_user) {
        m_notice = "Sign in with the account you used to join your company online.";
        co_return;
    }
    if (isInStaffCheckIn())
        co_return;
    if (m_operation) {
        m_notice = "Finish the current account request, then choose Refresh account to check your company access.";
        co_return;
    }

    const UUID generation = m_generation;
    std::exception_ptr failure;
    try {
        co_await handle("onlineRefresh", Json::object());
    } catch (...) {
        failure = std::current_exception();
    }
    // A sign-out or lock during the refresh has the last word.
    if (m_generation != generation)
        co_return;
    if (failure) {
        m_notice = userFacingDescription(failure);
        co_return;
    }
    const bool hasCompany = m_account.is_object() && m_account.contains("company") && m_account["company"].is_object();
    if (m_pendingInvitation && hasCompany)
        m_notice = "Your company access is up to date. If you already joined online, dismiss the saved invitation to continue to your company.";
    else
        m_notice = "Your company access is up to date.";
}

}
