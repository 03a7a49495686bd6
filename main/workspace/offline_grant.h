#pragma once

#include "online/json_value.h"
#include "online/online_values.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tavero {

// What lets the same user of this computer reopen the last verified workspace without a
// connection for a while: the installation, the verified user and a trimmed copy of the account.
// Kept as one compact JSON record in the keyring.
//
// Dates are seconds since 2001-01-01T00:00:00Z, kept as the doubles the record stores, so every
// comparison made after reading a record back sees exactly the numbers that were written.
struct TaveroOfflineGrant {
    static constexpr std::int64_t currentVersion = 1;
    // Seven days, in seconds.
    static constexpr double lifetime = 604800;

    std::int64_t version = currentVersion;
    std::string scope;
    std::string deviceID;
    TaveroOnlineUser user;
    TaveroJSONObject account;
    double verifiedAt = 0;
    double expiresAt = 0;
    double lastUsedAt = 0;

    // Compact JSON with exactly the eight members.
    std::string encode() const;
    // All eight members with their types are required, others are ignored; anything else reads
    // as no grant.
    static std::optional<TaveroOfflineGrant> decode(std::string_view bytes);
};

}
