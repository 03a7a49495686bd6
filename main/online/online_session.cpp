/*
 * Converts a signed-in session to and from its compact JSON keyring record, and turns
 * token-service replies into sessions. AuthResponse::decoded reads every member as optional and
 * checks nothing; session() then applies all the checks before building a StoredOnlineSession.
 * StoredOnlineSession::decoded reads a stored record back and returns nothing for anything
 * incomplete. Errors thrown as UserFacingError while reading become invalidResponse for service
 * replies, or an absent result for stored records.
 */
#include "online/online_session.h"

#include "base/json.h"
#include "base/reference_date.h"
#include "base/text.h"
#include "online/account_input.h"
#include "online/online_error.h"

namespace tavero {

std::string StoredOnlineSession::encoded() const
{
    return writeCompactJson(Json {
        { "accessToken", accessToken },
        { "refreshToken", refreshToken },
        { "expiresAt", secondsSinceReferenceDate(expiresAt) },
        { "user", user.toJson() },
    });
}

std::optional<StoredOnlineSession> StoredOnlineSession::decoded(std::string_view bytes)
{
    // The size limit is checked before parsing, so a record over 65,536 bytes is never parsed at
    // all.
    if (bytes.size() > largestRecord)
        return std::nullopt;
    try {
        Json json = parseJson(bytes);
        JsonObjectReader reader(json);
        std::string accessToken = reader.string("accessToken");
        std::string refreshToken = reader.string("refreshToken");
        // Absent when the stored seconds cannot be held by the clock. That case is rejected below
        // instead of being thrown.
        std::optional<TimePoint> expiresAt = timePointFromReferenceSeconds(reader.number("expiresAt"));
        // The user member must be a JSON object; anything else throws and is caught below.
        TaveroOnlineUser user = TaveroOnlineUser::fromJson(reader.required("user", Json::value_t::object));
        // These checks run only after every member has been read, so a missing member throws first
        // and is caught.
        if (!expiresAt || accessToken.empty() || refreshToken.empty())
            return std::nullopt;
        return StoredOnlineSession { std::move(accessToken), std::move(refreshToken), *expiresAt, std::move(user) };
    } catch (const UserFacingError&) {
        // A malformed record or an empty user identifier.
        return std::nullopt;
    }
}

TaveroOnlineUser decodedUserResponse(std::string_view body)
{
    try {
        return TaveroOnlineUser::fromJson(parseJson(body));
    } catch (const UserFacingError&) {
        throw TaveroOnlineError::invalidResponse();
    }
}

bool isJsonObjectText(std::string_view body)
{
    try {
        // Any parse failure means false; a well-formed array or string is also false.
        return parseJson(body).is_object();
    } catch (const JsonError&) {
        return false;
    }
}

AuthResponse AuthResponse::decoded(std::string_view body)
{
    try {
        Json json = parseJson(body);
        JsonObjectReader reader(json);
        AuthResponse response;
        response.accessToken = reader.optionalString("access_token");
        response.refreshToken = reader.optionalString("refresh_token");
        response.expiresIn = reader.optionalNumber("expires_in");
        response.expiresAt = reader.optionalNumber("expires_at");
        response.tokenType = reader.optionalString("token_type");
        // The user is decoded only when present as an object. A user that fails to decode throws,
        // and becomes invalidResponse below.
        if (const Json* user = reader.optional("user", Json::value_t::object))
            response.user = TaveroOnlineUser::fromJson(*user);
        return response;
    } catch (const UserFacingError&) {
        throw TaveroOnlineError::invalidResponse();
    }
}

namespace {

bool isUsableToken(const std::optional<std::string>& token, std::size_t longest)
{
    // The length limit counts characters, not bytes. Any white space anywhere rejects the token.
    return token && !token->empty() && text::characterCount(*token) <= longest && !containsWhiteSpace(*token);
}

}

StoredOnlineSession AuthResponse::session(TimePoint now) const
{
    if (!isUsableToken(accessToken, longestAccessToken) || !isUsableToken(refreshToken, longestRefreshToken))
        throw TaveroOnlineError::invalidResponse();
    // Compared case-insensitively, so "Bearer" and "BEARER" both pass.
    if (!tokenType || text::lowercased(*tokenType) != "bearer")
        throw TaveroOnlineError::invalidResponse();
    if (!user)
        throw TaveroOnlineError::invalidResponse();
    // Written as !(x > 0) so that NaN is rejected too. expires_in is required even when expires_at
    // is also given.
    if (!expiresIn || !(*expiresIn > 0) || *expiresIn > longestLifetime)
        throw TaveroOnlineError::invalidResponse();

    // Compared as seconds before anything becomes a time point, so no value can overflow the clock.
    double nowSeconds = std::chrono::duration<double>(now.time_since_epoch()).count();
    // expires_at wins when present. For example, with now at 1,000 s and expires_in 3,600 and no
    // expires_at, the expiry is 4,600. That passes, since it is after 1,000 and before 1,000 +
    // 2,764,800.
    double expiry = expiresAt ? *expiresAt : nowSeconds + *expiresIn;
    // Both tests are negated comparisons, so a NaN expiry fails them.
    if (!(expiry > nowSeconds) || !(expiry < nowSeconds + latestExpiry))
        throw TaveroOnlineError::invalidResponse();
    // Only reached once the range check has passed. The double seconds are rounded to the clock's
    // tick before a TimePoint is made.
    TimePoint expiryTime = expiresAt ? TimePoint(std::chrono::round<TimePoint::duration>(std::chrono::duration<double>(*expiresAt)))
                                     : now + std::chrono::round<TimePoint::duration>(std::chrono::duration<double>(*expiresIn));
    return StoredOnlineSession { *accessToken, *refreshToken, expiryTime, *user };
}

}
