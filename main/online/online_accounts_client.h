#pragma once

#include "base/task.h"
#include "base/time.h"
#include "base/uuid.h"
#include "online/accounts_service.h"
#include "online/credential_vault.h"
#include "online/custom_scheme_links.h"
#include "online/http_transport.h"
#include "online/json_value.h"
#include "online/online_configuration.h"
#include "online/online_session.h"
#include "online/online_values.h"
#include "online/password_recovery_state.h"
#include "online/request_pipeline.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tavero {

// The one client of the hosted accounts backend. It runs on the program's single executor: its
// state changes only between the awaits of its operations, and every operation that waited on
// the network checks that the session (or the recovery) it began under is still the current one.
// Its members are defined by concept: sessions in online_accounts_client.cpp, accounts-function
// actions in accounts_function.cpp.
class TaveroOnlineAccountsClient final : public TaveroAccountsService {
public:
    // An item kept at the credential scope restores the signed-in session, one at the recovery
    // scope a pending password reset. Throws secureStorageUnavailable when the keyring cannot be
    // read or holds an item that fails its checks; the item is left in place. A null transport
    // is the HTTPS transport, a null vault the desktop's Secret Service. The client must outlive
    // its operations in flight, or be destroyed just before their executor.
    explicit TaveroOnlineAccountsClient(TaveroOnlineConfiguration configuration, std::shared_ptr<TaveroOnlineHTTPTransport> transport = nullptr,
        std::shared_ptr<TaveroCredentialVault> vault = nullptr, Clock now = systemClock());
    ~TaveroOnlineAccountsClient() override;
    TaveroOnlineAccountsClient(const TaveroOnlineAccountsClient&) = delete;
    TaveroOnlineAccountsClient& operator=(const TaveroOnlineAccountsClient&) = delete;

    const TaveroOnlineConfiguration& configuration() const { return m_pipeline.configuration(); }

    // The kept session's user and expiry; nothing while signed out or while a password recovery
    // is held. An expired session is reported too. Never fails and sends nothing.
    Task<std::optional<TaveroOnlineSessionSummary>> sessionSummary() override;
    std::optional<TaveroOnlineSessionSummary> heldSessionSummary() const;
    // Off also removes the keyring copy of the session; on writes nothing until the next
    // session is committed.
    Task<void> setSessionPersistence(bool persistent) override;

    // Sign-up, sign-in and sign-out (online_sign_in.cpp). Each checks what was typed before
    // anything is sent.

    // Signed in when the service returns a session for a confirmed address; otherwise the
    // account must confirm its address first and no session is kept.
    Task<TaveroOnlineSignUpResult> signUp(std::string email, std::string password, std::string name) override;
    Task<void> resendConfirmation(std::string email) override;
    // The user of the new session, confirmed or not.
    Task<TaveroOnlineUser> signIn(std::string email, std::string password) override;
    // A new session for the held one, shared with every caller that asks while it runs.
    Task<TaveroOnlineUser> refresh();
    // The user as the service reports it now; one refresh and one retry when the access token
    // is refused.
    Task<TaveroOnlineUser> currentUser() override;
    Task<TaveroOnlineUser> updatePassword(std::string password);
    // Signed out here whenever the keyring copy could be removed; the revocation request that
    // follows only decides onlineSessionRevoked.
    Task<TaveroOnlineSignOutResult> signOut() override;

    // Password recovery (password_recovery.cpp): a reset e-mail whose link is bound to this
    // installation by a PKCE verifier kept in the keyring, then a short recovery session in
    // which the new password is set.

    // Which step is due: "idle", "requested" or "ready", with its times.
    TaveroPasswordRecoverySummary passwordRecoverySummary();
    // Asks for a reset e-mail; at most one request a minute.
    Task<TaveroPasswordRecoverySummary> requestPasswordRecovery(std::string email);
    // Exchanges the code of an opened reset link for a recovery session.
    Task<TaveroPasswordRecoverySummary> acceptPasswordRecovery(TaveroPasswordRecoveryCallback callback);
    // Sets the new password and signs out here. True when the recovery token's own sign-out
    // succeeded as well.
    Task<bool> resetPasswordForRecovery(std::string password, std::string recoveryId);
    // Ends any password recovery in progress (removing its keyring record when a request was
    // held). Does not suspend.
    void cancelPasswordRecovery();

    // The accounts service's names for password recovery: each forwards to the member above,
    // results and errors unchanged.
    Task<TaveroPasswordRecoverySummary> recoverySummary() override;
    Task<TaveroPasswordRecoverySummary> requestRecovery(std::string email) override;
    Task<TaveroPasswordRecoverySummary> acceptRecovery(TaveroPasswordRecoveryCallback callback) override;
    Task<bool> completeRecovery(std::string password, std::string recoveryId) override;
    Task<void> cancelRecovery() override;

    // Accounts-function actions (accounts_function.cpp).
    Task<TaveroJSONObject> action(std::string name, TaveroJSONObject payload) override;
    Task<TaveroJSONObject> acceptInvitation(TaveroInvitationToken token) override;

private:
    static constexpr std::chrono::seconds refreshMargin { 30 };

    // The held session, refreshed first when it expires within 30 seconds. Throws notSignedIn
    // while signed out or while a password recovery is held.
    Task<AuthorizedOnlineSession> usableSession();
    // Joins the refresh in flight or starts one.
    Task<AuthorizedOnlineSession> refreshedSession();
    Task<AuthorizedOnlineSession> refreshExchange(StoredOnlineSession noted, UUID notedRevision);
    // Throws sessionChanged unless the snapshot is still the held session.
    void requireCurrent(const AuthorizedOnlineSession& snapshot) const;
    // Holds the session (and keeps it in the keyring while persistence is on) under a new
    // revision; throws sessionChanged when the revision is no longer the expected one.
    void commit(StoredOnlineSession session, const UUID& expected);
    // Ends the held session in memory: the next revision, and no refresh running.
    void dropSession();

    Task<std::string> sendCurrentUserRequest(AuthorizedOnlineSession snapshot);

    // Ends a request or recovery session whose window has passed.
    void expirePasswordRecovery();
    // A recovery operation that waits on the network notes the recovery revision and marks the
    // recovery in flight; when it ends, the mark is lifted only if nothing replaced the recovery
    // meanwhile.
    UUID startRecoveryGuard();
    void requireRecoveryUnchanged(const UUID& noted) const;
    void finishRecoveryGuard(const UUID& noted);
    Task<void> sendRecoveryRequest(StoredPasswordRecovery record, UUID noted);
    Task<PasswordRecoverySession> exchangeRecoveryCode(StoredPasswordRecovery request, std::string code, UUID noted);
    Task<bool> sendNewPassword(PasswordRecoverySession recovery, std::string password, UUID noted);
    std::string recoveryIssuer() const;

    // The reply of the accounts function: the members of its "data" object.
    static TaveroJSONObject decodeAction(std::string_view body);

    const std::string& credentialScope() const { return configuration().credentialScope(); }

    TaveroOnlineRequestPipeline m_pipeline;
    std::shared_ptr<TaveroCredentialVault> m_vault;
    Clock m_now;
    std::optional<StoredOnlineSession> m_session;
    bool m_sessionPersistenceEnabled = true;
    UUID m_revision = UUID::random();
    SharedTask<AuthorizedOnlineSession> m_refreshTask;
    std::optional<UUID> m_refreshTaskID;
    PasswordRecoveryState m_recovery;
    std::string m_recoveryScope;
};

}
