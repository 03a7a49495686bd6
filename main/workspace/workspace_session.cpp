#include "workspace/online_workspace.h"

#include "online/online_error.h"

namespace tavero {

void OnlineWorkspace::signOutLocally()
{
    clearAuthority();
    m_manualSignInRequired = true;
    m_verificationEmail.reset();
    m_rememberLogin = false;

    // Both records are attempted: a grant left in the keychain, or a marker that still lets the
    // kept session resume, would undo the sign-out at the next launch.
    std::exception_ptr firstFailure;
    try {
        invalidateOfflineGrant();
    } catch (...) {
        firstFailure = std::current_exception();
    }
    try {
        persistManualSignInRequirement(true);
    } catch (...) {
        if (!firstFailure)
            firstFailure = std::current_exception();
    }
    if (firstFailure)
        std::rethrow_exception(firstFailure);
}

Task<Json> OnlineWorkspace::signOut()
{
    m_generation = UUID::random();
    m_operation.reset();
    const UUID generation = m_generation;

    // The service is told even when the local records could not be updated: a sign-out the user
    // asked for must not leave the online session and its keychain copy behind.
    std::exception_ptr localFailure;
    try {
        signOutLocally();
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
    requireGeneration(generation);
    if (result && !result->onlineSessionRevoked)
        m_notice = "Signed out on this computer. The online session could not be revoked; reconnect before using this account elsewhere.";
    if (localFailure)
        std::rethrow_exception(localFailure);
    if (serviceFailure)
        std::rethrow_exception(serviceFailure);
    co_return currentState();
}

}
