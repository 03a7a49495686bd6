/*
 * Reopens saved records without the service. expireOfflineSessionIfNeeded ends a lapsed offline
 * session with a notice. reopenableGrant refuses while someone is signed in outside check-in,
 * while a recovery is not idle, or while an invitation is pending. unlockSaved and openOffline
 * both finish every refusal before the local authentication prompt and check the generation after
 * it. unlockSaved then refreshes the account online. openOffline instead starts an offline session
 * from the grant.
 */
#include "workspace/online_workspace.h"

#include "base/reference_date.h"

namespace tavero {

namespace {

constexpr const char* quickUnlockUnavailable = "Sign in with your email and password first to enable quick unlock on this computer.";
constexpr const char* offlineUnavailable = "Offline access is not available on this computer. Sign in online first. Your saved events have not been changed.";
constexpr const char* offlineExpired = "Offline access has expired. Connect and sign in online.";
constexpr const char* openedOffline = "The saved workspace is open offline. Company and account changes need an online connection.";

}

// Returns true only when a session actually lapsed, and handle then carries the lapse notice into
// the request's context.
bool OnlineWorkspace::expireOfflineSessionIfNeeded()
{
    if (!m_offline.expireSessionIfLapsed(m_now))
        return false;
    clearAuthority(std::string(offlineLapsedNotice));
    return true;
}

std::optional<TaveroOfflineGrant> OnlineWorkspace::reopenableGrant(const RequestContext& context) const
{
    // With someone signed in, reopening only serves to leave staff check-in.
    if (m_user && !context.staffCheckIn)
        return std::nullopt;
    if (m_recovery.phase != "idle" || m_pendingInvitation)
        return std::nullopt;
    return m_offline.reopenableGrant(m_now);
}

Task<JsonTextObject> OnlineWorkspace::unlockSaved(RequestContext context)
{
    requireExactKeys(context.payload, {});
    // Every refusal comes before the prompt: nobody is asked for a password that cannot help.
    if (!reopenableGrant(context))
        throw OnlineWorkspaceFailure(quickUnlockUnavailable);
    co_await m_offline.authenticateLocally();
    requireGeneration(context.generation);
    // Quick unlock still refreshes the account online. The manual sign-in marker is only lifted
    // after that refresh succeeds.
    co_await refreshAccount(context.generation, true);
    m_offline.setManualSignInRequired(false);
    co_return currentState();
}

Task<JsonTextObject> OnlineWorkspace::openOffline(RequestContext context)
{
    requireExactKeys(context.payload, {});
    std::optional<TaveroOfflineGrant> grant = reopenableGrant(context);
    if (!grant)
        throw OnlineWorkspaceFailure(offlineUnavailable);
    co_await m_offline.authenticateLocally();
    requireGeneration(context.generation);
    // The grant may have lapsed, or been discarded, while the prompt was open.
    if (!m_offline.validGrant(m_now))
        throw OnlineWorkspaceFailure(offlineExpired);

    // The grant read before the prompt is used here, after validGrant confirmed that a valid grant
    // still exists.
    m_offline.startSession(*grant, m_now);
    m_user = grant->user;
    try {
        applyAccount(grant->account, true);
    } catch (...) {
        // A grant account that cannot be applied leaves nothing half-open. The user, store and
        // session are cleared before the failure is rethrown.
        clearAuthority(context.offlineExpiryNotice);
        throw;
    }
    m_notice = openedOffline;
    co_return currentState();
}

}
