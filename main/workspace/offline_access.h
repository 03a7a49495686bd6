#pragma once

#include "base/json.h"
#include "base/time.h"
#include "online/credential_vault.h"
#include "online/online_values.h"
#include "workspace/offline_authentication.h"
#include "workspace/offline_grant.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tavero {

// What lets the same user of this computer get back to the last verified workspace without a
// fresh online sign-in: the hand-off marker with its three flags, the installation's device
// identifier, the offline grant in memory and in the keyring, and the offline session that runs
// from it, and the local authentication that confirms the user before a reopening. It never
// opens or closes records itself; the workspace does that on its answers. The workspace owns the
// clock and hands it to each operation that reads the time.
class OfflineAccess {
public:
    static constexpr std::string_view unlockMarkerName = "Supervisor-unlock.json";
    static constexpr std::string_view deviceIdentifierName = "Device-identifier.json";

    enum class GrantSave {
        notDue, // nothing to save: no remembered login, no keyring or local authentication, no company member, or offline
        saved,
        failed, // offline reopening is off until the next verified opening
    };

    // Creates the data directory, reads the hand-off marker and the device identifier (creating
    // the identifier once), and loads the grant when the marker allows it. The grant lives in
    // the vault under scopePrefix ".offline.v1." and the data directory's path. Without local
    // authentication no grant is saved, none is offered for reopening, and a kept online session
    // never resumes by itself. Throws when the directory, the marker or the identifier cannot be
    // used.
    OfflineAccess(const std::filesystem::path& directory, std::string_view scopePrefix, std::shared_ptr<TaveroCredentialVault> vault,
        std::shared_ptr<TaveroOfflineAuthentication> localAuthentication);

    const std::string& deviceID() const { return m_deviceID; }
    const std::string& scope() const { return m_scope; }
    const std::filesystem::path& unlockMarkerURL() const { return m_unlockMarkerURL; }

    // The marker's flags.
    bool manualSignInRequired() const { return m_manualSignInRequired; }
    bool offlineAllowed() const { return m_offlineAllowed; }
    bool rememberLogin() const { return m_rememberLogin; }
    // Memory only; the next marker write records it.
    void setRememberLogin(bool remember) { m_rememberLogin = remember; }
    // Sets the flag and records it in the marker. A requirement takes hold in memory before the
    // write, so a marker that cannot be written still holds for this run; dropping it waits for
    // the write. Throws the marker's failure.
    void setManualSignInRequired(bool required);
    // Memory only: the marker keeps what it says.
    void setManualSignInRequiredForThisRun(bool required) { m_manualSignInRequired = required; }

    // Whether the user of this computer can be asked to confirm who they are.
    bool hasLocalAuthentication() const { return m_localAuthentication != nullptr; }
    // Asks the user of this computer to authenticate; only when hasLocalAuthentication().
    Task<void> authenticateLocally() { return m_localAuthentication->authenticate(); }

    // The grant in memory when it may be used now; changes nothing.
    std::optional<TaveroOfflineGrant> validGrant(const Clock& now) const;
    // The valid grant when the user of this computer can also confirm who they are: what a
    // reopening needs and what the page may offer.
    std::optional<TaveroOfflineGrant> reopenableGrant(const Clock& now) const;
    const std::optional<TaveroOfflineGrant>& grant() const { return m_grant; }
    // After a verified online opening: a fresh seven-day grant for the user and a trimmed copy of
    // the account. Never throws.
    GrantSave saveGrant(const std::optional<TaveroOnlineUser>& user, const Json& account, const Clock& now);
    // Discards the grant in memory, in the marker and in the keyring. Both records are attempted;
    // the first failure is thrown.
    void invalidateGrant();

    // The offline session: the open records came from the grant, with no online check since.
    bool session() const { return m_session; }
    const std::optional<TimePoint>& lastSeen() const { return m_lastSeen; }
    // Stamps the grant's last use, in the keyring first, then starts the session. A failed
    // keyring write throws with nothing changed.
    void startSession(TaveroOfflineGrant grant, const Clock& now);
    void endSession();
    // Keeps a running session while the grant and the clock allow it. Otherwise the session has
    // lapsed: the grant is discarded (a failure is ignored), the session ends, a sign-in is
    // required for this run, and the answer is true so the caller closes the records.
    bool expireSessionIfLapsed(const Clock& now);

private:
    void readUnlockMarker();
    void readOrCreateDeviceIdentifier(const std::filesystem::path& directory);
    void loadGrant();
    // Rewrites the marker with the three flags, requiresSignIn as given.
    void writeMarker(bool requiresSignIn);

    std::shared_ptr<TaveroCredentialVault> m_vault;
    std::shared_ptr<TaveroOfflineAuthentication> m_localAuthentication;
    std::string m_scope;
    std::filesystem::path m_unlockMarkerURL;
    std::string m_deviceID;

    bool m_manualSignInRequired = false;
    bool m_offlineAllowed = false;
    bool m_rememberLogin = false;
    std::optional<TaveroOfflineGrant> m_grant;
    bool m_session = false;
    std::optional<TimePoint> m_lastSeen;
};

}
