#pragma once

#include "base/json.h"
#include "base/task.h"
#include "base/time.h"
#include "base/uuid.h"
#include "online/accounts_service.h"
#include "online/credential_vault.h"
#include "online/online_configuration.h"
#include "online/pending_invitation_store.h"
#include "store/report.h"
#include "store/store.h"
#include "workspace/offline_access.h"
#include "workspace/offline_authentication.h"
#include "workspace/offline_grant.h"
#include "workspace/workspace_failure.h"

#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavero {

// Where the user is on the way to the company's records; the page reads it as text.
enum class WorkspacePhase {
    signedOut, // no verified user
    verifyEmail, // an account waits for its address to be confirmed
    invitation, // the signed-in user has an invitation to accept or dismiss
    ready, // the verified member's company records are open
    companySetup, // the verified user belongs to no company yet
};
std::string_view phaseText(WorkspacePhase phase);

// The one gate between the page, the signed-in company's store and the accounts service. It
// admits or refuses each page action, runs one account request at a time, opens the company's
// store only for a verified member, keeps what offline reopening needs, and builds the state the
// page shows. Everything runs on one executor; requests interleave only where they await.
class OnlineWorkspace {
public:
    // The keyring service of offline grants, apart from the online session's.
    static constexpr std::string_view offlineGrantService = "app.tavero.accounts.offline-grant";

    // The launch workspace: offline grants in the keyring under their own service, scoped to the
    // client's backend installation and this data directory. The local authenticator is handed in
    // because its password prompt belongs to the windowed shell.
    OnlineWorkspace(std::shared_ptr<TaveroAccountsService> client, const TaveroOnlineConfiguration& configuration,
        std::filesystem::path directory, std::shared_ptr<TaveroPendingInvitationStore> invitationStore,
        std::shared_ptr<TaveroOfflineAuthentication> offlineAuthentication);

    // Creates the data directory, reads the hand-off marker and the device identifier (creating
    // the identifier once), and loads the offline grant when the marker allows it. Throws when the
    // directory, the marker, the identifier or the pending invitation cannot be used.
    OnlineWorkspace(std::shared_ptr<TaveroAccountsService> service, std::filesystem::path directory,
        Clock now = systemClock(), std::shared_ptr<TaveroPendingInvitationStore> invitationStore = nullptr,
        std::shared_ptr<TaveroCredentialVault> offlineVault = nullptr,
        std::shared_ptr<TaveroOfflineAuthentication> offlineAuthentication = nullptr, std::string offlineScope = "test");

    ~OnlineWorkspace();
    OnlineWorkspace(const OnlineWorkspace&) = delete;
    OnlineWorkspace& operator=(const OnlineWorkspace&) = delete;

    // The single entry of every page action. Answers currentState() (with "importPreview" for
    // "previewImport"); throws OnlineWorkspaceFailure, TaveroOnlineError or TaveroFailure.
    Task<JsonTextObject> handle(std::string action, Json payload);

    // The complete state the page shows. Never fails; may end a lapsed offline session or drop a
    // lapsed invitation first.
    JsonTextObject currentState() { return currentState(std::nullopt); }

    // An opened sign-in link: refreshes the company access of the signed-in user. Never fails;
    // the outcome is left in notice().
    Task<void> receiveSignInRequest();

    // Closes the company's records before the computer is handed over. Never fails.
    void lockForHandoff();
    // Whether the open store allows the action now, for the shell's native panels.
    void authorizeLocal(std::string_view action);
    // The attendance report, after checking the page's view (empty, or the five keys) against the
    // live store.
    AttendanceReport exportCSV(const Json& payload = Json::object());

    // Takes up an opened password-reset link while signed out: when the service has a request
    // waiting, it supersedes any account request in flight and hands the link's code over. Never
    // fails; the outcome shows as the recovery summary and a notice.
    Task<void> receivePasswordRecovery(std::string url);

    // Passes only for the active owner of the company, with company management, outside staff
    // check-in.
    void authorizeOwner() const;

    // An opened invitation link becomes the pending invitation. Throws invalidInvitationLink for
    // any other link and secureStorageUnavailable when it cannot be kept; runs even while an
    // account request is in flight.
    void receiveInvitation(std::string_view url);

    // Read-only views for the shell and for tests.
    WorkspacePhase phase() const { return m_phase; }
    const std::filesystem::path& directory() const { return m_directory; }
    // The hand-off marker, the device identifier, the offline grant and the offline session.
    const OfflineAccess& offlineAccess() const { return m_offline; }
    const std::optional<TaveroOnlineUser>& user() const { return m_user; }
    const Json& account() const { return m_account; }
    TaveroStore* store() const { return m_store.get(); }
    const std::optional<std::string>& notice() const { return m_notice; }
    const std::optional<std::string>& emailStatus() const { return m_emailStatus; }
    const std::optional<std::string>& verificationEmail() const { return m_verificationEmail; }
    const std::optional<TaveroInvitationToken>& pendingInvitation() const { return m_pendingInvitation; }
    const std::optional<TimePoint>& pendingInvitationExpiresAt() const { return m_pendingInvitationExpiresAt; }
    const UUID& generation() const { return m_generation; }
    const std::optional<UUID>& operation() const { return m_operation; }
    const UUID& invitationRevision() const { return m_invitationRevision; }
    const TaveroPasswordRecoverySummary& recovery() const { return m_recovery; }
    const UUID& recoveryRevision() const { return m_recoveryRevision; }

    // The payload's text for the key: any non-empty text, unchanged. Otherwise throws
    // "Enter a valid <key>."
    static std::string string(const Json& payload, std::string_view key);
    // The payload's "email", trimmed and lower-cased, when it is a plausible address.
    static std::string confirmationEmail(const Json& payload);

    // The refusal of a local action, an authorisation or an export while no store is open.
    static constexpr std::string_view noStoreMessage = "Sign in before opening this company’s event records.";
    static constexpr std::string_view shapeMessage = "This account request includes unsupported or missing details.";
    // The notice of an offline session found lapsed.
    static constexpr std::string_view offlineLapsedNotice = "Offline access has expired or this computer’s clock changed. Connect and sign in online. Saved events are kept.";

private:
    friend class OnlineWorkspaceTesting;

    // What one call of handle() holds for its whole length; nothing of it is stored.
    struct RequestContext {
        std::string action;
        Json payload;
        bool staffCheckIn = false;
        // The notice of an offline session that this call found lapsed: whichever way the call
        // goes on, clearing messages or authority keeps it, so the page learns why it was signed
        // out. Only a notice of the call's own outcome replaces it.
        std::optional<std::string> offlineExpiryNotice;
        // Account requests only.
        UUID token {};
        UUID generation {};
        UUID invitationRevision {};
    };
    using AccountAction = Task<JsonTextObject> (OnlineWorkspace::*)(RequestContext context);
    struct AccountActionEntry {
        std::string_view name;
        AccountAction steps;
    };
    // Every account request the workspace serves, by exact name.
    static const std::vector<AccountActionEntry>& accountActions();

    // Dispatcher.
    bool isInStaffCheckIn() const;
    // Ends a lapsed offline session, closing the records with a notice that says why; true when
    // it did.
    bool expireOfflineSessionIfNeeded();
    // No user, no open records, and nothing but the signed-out or confirmation screen shown.
    bool isSignedOut() const;
    // As currentState(), built on the store's answer to the action just carried out when there is
    // one, so a large event's snapshot is not written a second time.
    JsonTextObject currentState(std::optional<JsonTextObject> storeAnswer);
    JsonTextObject lock(const RequestContext& context);
    JsonTextObject dismissInvitation(const RequestContext& context);
    Task<JsonTextObject> runAccountRequest(RequestContext context);
    JsonTextObject runLocalAction(const std::string& action, const Json& payload);
    void releaseOperation(const RequestContext& context);
    // The one way out of a failed account request: decides what the failure leaves behind,
    // frees the token and answers the error the request ends with.
    Task<std::exception_ptr> failRequest(RequestContext context, std::exception_ptr failure);
    // A password-reset action wraps the failures that follow its guard and preparatory writes in
    // this, so the failure path refreshes the recovery summary before anything else.
    struct RecoveryRefreshDue {
        std::exception_ptr failure;
    };
    // Whether the failure takes the user's access away: the offline grant goes with it.
    static bool isAccessDenial(const std::exception_ptr& failure);
    void requireGeneration(const UUID& expected) const;
    static void requireExactKeys(const Json& payload, std::initializer_list<std::string_view> keys,
        std::initializer_list<std::string_view> optionalKeys = {});

    // Account verification: asks the service who is signed in and what their account is, then
    // applies it. The only way a company store is opened.
    Task<void> refreshAccount(UUID expected, bool restoreSupervisor);
    void applyAccount(const TaveroJSONObject& snapshot, bool restoreSupervisor);
    void requireVerifiedUser() const;
    void requireOwner() const;

    // Session actions.
    Task<JsonTextObject> refresh(RequestContext context);
    Task<JsonTextObject> signIn(RequestContext context);
    // The page's first message after it loads: resumes the kept session at most once per run.
    Task<JsonTextObject> bootstrap(RequestContext context);
    // The local half of a sign-out: closes the records, forgets the user and the remember-login
    // choice, and records on disk that the next start needs a sign-in and has no offline grant.
    // Throws the first failure once both records were attempted.
    void signOutLocally(const RequestContext& context);
    Task<JsonTextObject> signOut(RequestContext context);

    // Sign-up and e-mail confirmation.
    Task<JsonTextObject> signUp(RequestContext context);
    Task<JsonTextObject> resendConfirmation(RequestContext context);

    // After a verified online opening: a fresh seven-day grant. Never fails; a failure turns
    // offline reopening off and leaves a notice.
    void saveOfflineGrant();

    // Reopening the saved workspace after the user of this computer authenticates: quick unlock
    // checks the remembered online session again, offline reopening opens the records from the
    // offline grant.
    Task<JsonTextObject> unlockSaved(RequestContext context);
    Task<JsonTextObject> openOffline(RequestContext context);
    // The valid grant when reopening may be offered now; checked before any prompt is shown.
    std::optional<TaveroOfflineGrant> reopenableGrant(const RequestContext& context) const;

    // Password recovery (workspace_recovery.cpp): the three reset actions share one set of steps.
    Task<JsonTextObject> passwordRecovery(RequestContext context);
    Task<TaveroPasswordRecoverySummary> passwordRecoveryRequest(std::string action, Json payload);
    // Replaces the copy of the service's recovery summary (idle when it cannot be had).
    Task<void> refreshPasswordRecovery();
    // Every replacement of the recovery summary goes through here, so the page can tell one
    // summary from the next by its revision.
    void replaceRecovery(TaveroPasswordRecoverySummary recovery);

    // Pending invitation, company and member actions.
    void receiveInvitation(const TaveroInvitationToken& token);
    void expirePendingInvitationIfNeeded();
    void invitationFinished();
    void leaveInvitationPhase();
    WorkspacePhase phaseWithoutInvitation() const;
    Task<JsonTextObject> receiveInvitationAction(RequestContext context);
    Task<JsonTextObject> acceptInvitation(RequestContext context);
    Task<JsonTextObject> createCompany(RequestContext context);
    Task<JsonTextObject> setMemberActive(RequestContext context);
    Task<JsonTextObject> revokeInvitation(RequestContext context);
    Task<JsonTextObject> inviteSupervisor(RequestContext context);
    // A company action whose answer is the account: sent, then applied unless superseded.
    Task<JsonTextObject> sendCompanyAction(UUID generation, std::string serviceAction, TaveroJSONObject request, bool restoreSupervisor);

    // The one reset to the signed-out state. It clears the notice, except the notice of an
    // offline expiry that the current call found, given here.
    void clearAuthority(const std::optional<std::string>& offlineExpiryNotice);

    // Fixed at construction.
    std::shared_ptr<TaveroAccountsService> m_service;
    std::filesystem::path m_directory;
    Clock m_now;
    std::shared_ptr<TaveroPendingInvitationStore> m_invitationStore;

    // Loaded before the data directory is touched, so an unusable keyring item stops
    // construction first.
    std::optional<TaveroInvitationToken> m_pendingInvitation;
    std::optional<TimePoint> m_pendingInvitationExpiresAt;
    OfflineAccess m_offline;
    std::optional<TaveroOnlineUser> m_user;
    Json m_account = Json::object();
    std::unique_ptr<TaveroStore> m_store;
    UUID m_invitationRevision = UUID::random();
    WorkspacePhase m_phase = WorkspacePhase::signedOut;
    std::optional<std::string> m_notice;
    UUID m_generation = UUID::random();
    std::optional<UUID> m_operation;
    bool m_bootstrapAttempted = false;
    std::optional<std::string> m_verificationEmail;
    std::optional<std::string> m_emailStatus;
    TaveroPasswordRecoverySummary m_recovery = TaveroPasswordRecoverySummary::idle();
    UUID m_recoveryRevision = UUID::random();
    std::optional<TimePoint> m_confirmationResendAvailableAt;
};

}
