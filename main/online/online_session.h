#pragma once

#include "base/time.h"
#include "base/uuid.h"
#include "online/online_values.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tavero {

// The signed-in session the client holds, and keeps in the keyring while persistence is on.
struct StoredOnlineSession {
    static constexpr std::size_t largestRecord = 65536;

    std::string accessToken;
    std::string refreshToken;
    TimePoint expiresAt;
    TaveroOnlineUser user;

    // The keyring record: compact JSON with the expiry in seconds since 2001-01-01T00:00:00Z.
    std::string encoded() const;
    // Absent when the record is over 65,536 bytes, lacks a member or holds one of the wrong
    // type, or has an empty token or user identifier.
    static std::optional<StoredOnlineSession> decoded(std::string_view bytes);
};

// A session together with the revision under which it was current: every authorised request is
// made from one and checked against it again when its answer arrives.
struct AuthorizedOnlineSession {
    StoredOnlineSession stored;
    UUID revision;
};

// A user object as the authentication service answers it; throws invalidResponse otherwise.
TaveroOnlineUser decodedUserResponse(std::string_view body);
// True when the body is JSON whose top level is an object, whatever its members.
bool isJsonObjectText(std::string_view body);

// The body of a token response. Every member is optional.
struct AuthResponse {
    static constexpr std::size_t longestAccessToken = 32768;
    static constexpr std::size_t longestRefreshToken = 8192;
    // The longest "expires_in" taken: 31 days.
    static constexpr double longestLifetime = 2'678'400;
    // An expiry must lie before now plus 32 days.
    static constexpr double latestExpiry = 2'764'800;

    std::optional<std::string> accessToken;
    std::optional<std::string> refreshToken;
    std::optional<double> expiresIn;
    // Seconds since 1970-01-01T00:00:00Z.
    std::optional<double> expiresAt;
    std::optional<std::string> tokenType;
    std::optional<TaveroOnlineUser> user;

    // Missing and null members are absent; a member of the wrong type, a user that does not
    // decode or a body that is not a JSON object throws invalidResponse.
    static AuthResponse decoded(std::string_view body);
    // The session the response gives, checked as the service must have issued it; any check that
    // fails throws invalidResponse. The tokens are kept exactly as received.
    StoredOnlineSession session(TimePoint now) const;
};

}
