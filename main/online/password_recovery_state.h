#pragma once

#include "base/time.h"
#include "base/uuid.h"
#include "online/credential_vault.h"
#include "online/online_values.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tavero {

// One password-reset request, kept in the keyring until its e-mailed link is opened. Dates are
// seconds since 2001-01-01T00:00:00Z, exactly as the keyring record holds them.
struct StoredPasswordRecovery {
    static constexpr std::string_view scopeSuffix = ".password-recovery.v1";
    // Seconds from the request to the end of the link window.
    static constexpr double linkWindow = 300;
    // Seconds from one reset request to the earliest next one.
    static constexpr double requestInterval = 60;
    static constexpr std::size_t largestRecord = 8192;
    // How far a kept request's creation may lie ahead of the clock.
    static constexpr double clockAllowance = 30;

    std::string id;
    std::string email;
    // The PKCE code verifier.
    std::string verifier;
    double createdAt = 0;
    double expiresAt = 0;
    double requestAvailableAt = 0;

    // A request made now: both later dates come from one reading of the clock.
    static StoredPasswordRecovery made(std::string id, std::string email, std::string verifier, TimePoint now);

    // The keyring record: compact JSON of the six members.
    std::string encoded() const;
    // The record's shape only: at most 8,192 bytes, all six members with their types, every
    // date one the clock can hold. Absent otherwise.
    static std::optional<StoredPasswordRecovery> decoded(std::string_view bytes);
    // The rules a kept request must meet before it is restored.
    bool isValid(TimePoint now) const;
    bool hasExpired(TimePoint now) const;

    TimePoint expiry() const;
    TimePoint nextRequestTime() const;
};

// What an accepted reset link gives: a short-lived session, in memory only, in which the new
// password may be set.
struct PasswordRecoverySession {
    std::string id;
    TaveroOnlineUser user;
    std::string accessToken;
    TimePoint expiresAt;
};

// The largest decoded access-token payload that hasRecoveryProof() looks at.
inline constexpr std::size_t largestTokenPayload = 24576;

// True when the access token's claims say it was issued by the issuer to the user for a password
// recovery ("amr" holds a method "recovery"). The signature is the service's to check.
bool hasRecoveryProof(std::string_view accessToken, std::string_view userID, std::string_view issuer);

// The keyring scope of the pending-recovery record.
std::string passwordRecoveryScope(const std::string& credentialScope);

// The online client's state of a password recovery in progress.
struct PasswordRecoveryState {
    std::optional<StoredPasswordRecovery> request;
    std::optional<PasswordRecoverySession> session;
    // Renewed whenever the recovery is replaced or ended; an operation that waited on the network
    // goes on only while it is unchanged.
    UUID revision = UUID::random();
    // A reset request, link exchange or password change is waiting for the network.
    bool inFlight = false;
    // The earliest time of the next reset request; never cleared, a past value no longer counts.
    std::optional<TimePoint> requestAvailableAt;

    // While a recovery is held the signed-in session is not usable.
    bool held() const { return request || session || inFlight; }

    // Ends any recovery. The keyring record is removed only when a request was held; when that
    // removal fails the memory state is cleared all the same and secureStorageUnavailable thrown.
    void cancel(TaveroCredentialVault& vault, const std::string& scope);

    // Restores a kept request at start-up. A record that breaks a rule throws
    // secureStorageUnavailable and stays in the keyring; an expired one is removed.
    void restore(TaveroCredentialVault& vault, const std::string& scope, TimePoint now);
};

}
