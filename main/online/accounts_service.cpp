/*
 * Default bodies for the optional accounts operations. Setting persistence and cancelling do
 * nothing, the summary is idle, and each recovery step fails with invalidRecoveryLink.
 */
#include "online/accounts_service.h"

#include "online/online_error.h"

namespace tavero {

Task<void> TaveroAccountsService::setSessionPersistence(bool)
{
    co_return;
}

Task<TaveroPasswordRecoverySummary> TaveroAccountsService::recoverySummary()
{
    co_return TaveroPasswordRecoverySummary::idle();
}

Task<TaveroPasswordRecoverySummary> TaveroAccountsService::requestRecovery(std::string)
{
    // The co_return below makes this function a coroutine, so the throw runs inside its body.
    throw TaveroOnlineError::invalidRecoveryLink();
    co_return TaveroPasswordRecoverySummary::idle();
}

Task<TaveroPasswordRecoverySummary> TaveroAccountsService::acceptRecovery(TaveroPasswordRecoveryCallback)
{
    throw TaveroOnlineError::invalidRecoveryLink();
    co_return TaveroPasswordRecoverySummary::idle();
}

Task<bool> TaveroAccountsService::completeRecovery(std::string, std::string)
{
    throw TaveroOnlineError::invalidRecoveryLink();
    co_return false;
}

Task<void> TaveroAccountsService::cancelRecovery()
{
    co_return;
}

}
