#pragma once

#include "base/time.h"
#include "online/credential_vault.h"
#include "online/custom_scheme_links.h"

#include <memory>
#include <optional>
#include <string>

namespace tavero {

// Keeps at most one invitation token in the keyring for seven days, so an invitation that
// arrives while nobody is signed in survives until it is accepted. What it reads back is checked
// strictly; every failure is secureStorageUnavailable, and a record that fails its checks stays
// in place until clear().
class TaveroPendingInvitationStore {
public:
    static constexpr std::string_view scopeSuffix = ".pending-invitation.v1";
    // Seconds; the record's expiry is its save time plus exactly this.
    static constexpr double lifetime = 604800;
    static constexpr std::size_t largestRecord = 1024;
    // How far a record's save time may lie ahead of the clock.
    static constexpr double clockAllowance = 30;

    TaveroPendingInvitationStore(std::shared_ptr<TaveroCredentialVault> vault, std::string scope, Clock now);

    // The kept token when it is valid and not expired; an expired one is removed.
    std::optional<TaveroInvitationToken> load();
    // Keeps the token for seven days from now, unless that very token is already kept (its
    // first seven days then still run).
    void save(const TaveroInvitationToken& token);
    void clear();

    // The expiry of the token last loaded or saved; absent at first and after clear().
    const std::optional<TimePoint>& expiresAt() const { return m_expiresAt; }
    const std::string& scope() const { return m_scope; }

private:
    std::shared_ptr<TaveroCredentialVault> m_vault;
    std::string m_scope;
    Clock m_now;
    std::optional<TimePoint> m_expiresAt;
};

}
