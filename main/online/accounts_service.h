#pragma once

#include "base/task.h"
#include "online/custom_scheme_links.h"
#include "online/json_value.h"
#include "online/online_values.h"

#include <optional>
#include <string>

namespace tavero {

// The accounts service as the workspace drives it. The online client is the one implementation;
// tests give the workspace fakes of their own. Every operation may be awaited from any task;
// failures are TaveroOnlineError values, passed through unchanged. Parameters are taken by value
// because each operation is a coroutine.
class TaveroAccountsService {
public:
    virtual ~TaveroAccountsService() = default;

    // Default: does nothing and succeeds.
    virtual Task<void> setSessionPersistence(bool persistent);
    // The kept session's user and expiry, or nothing; never fails.
    virtual Task<std::optional<TaveroOnlineSessionSummary>> sessionSummary() = 0;
    virtual Task<TaveroOnlineSignUpResult> signUp(std::string email, std::string password, std::string name) = 0;
    virtual Task<void> resendConfirmation(std::string email) = 0;
    // Default: the idle summary.
    virtual Task<TaveroPasswordRecoverySummary> recoverySummary();
    // Default: fails with invalidRecoveryLink.
    virtual Task<TaveroPasswordRecoverySummary> requestRecovery(std::string email);
    // Default: fails with invalidRecoveryLink.
    virtual Task<TaveroPasswordRecoverySummary> acceptRecovery(TaveroPasswordRecoveryCallback callback);
    // True when the recovery token's own sign-out also succeeded. Default: fails with
    // invalidRecoveryLink.
    virtual Task<bool> completeRecovery(std::string password, std::string recoveryId);
    // Default: does nothing and succeeds.
    virtual Task<void> cancelRecovery();
    virtual Task<TaveroOnlineUser> signIn(std::string email, std::string password) = 0;
    virtual Task<TaveroOnlineUser> currentUser() = 0;
    virtual Task<TaveroOnlineSignOutResult> signOut() = 0;
    // The members of the accounts function's "data" object.
    virtual Task<TaveroJSONObject> action(std::string name, TaveroJSONObject payload) = 0;
    virtual Task<TaveroJSONObject> acceptInvitation(TaveroInvitationToken token) = 0;
};

}
