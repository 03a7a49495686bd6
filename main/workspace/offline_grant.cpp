/*
 * Turns an offline grant into one compact JSON record and back again. encode writes all eight
 * members and nests the user and the account as JSON objects. decode reads them back through a
 * JSON object reader. It turns any parse, type or date failure into an empty result instead of an
 * exception.
 */
#include "workspace/offline_grant.h"

#include "base/json.h"

#include <cmath>

namespace tavero {

std::string TaveroOfflineGrant::encode() const
{
    Json record = {
        { "version", version },
        { "scope", scope },
        { "deviceID", deviceID },
        { "user", user.toJson() },
        { "account", TaveroJSONValue::toJson(account) },
        { "verifiedAt", verifiedAt },
        { "expiresAt", expiresAt },
        { "lastUsedAt", lastUsedAt },
    };
    return writeCompactJson(record);
}

std::optional<TaveroOfflineGrant> TaveroOfflineGrant::decode(std::string_view bytes)
{
    try {
        Json record = parseJson(bytes);
        JsonObjectReader reader(record, "grant");
        // A date that is not finite rejects the whole record, so such a value never reaches a
        // later expiry comparison.
        auto date = [&](std::string_view key) {
            double seconds = reader.number(key);
            if (!std::isfinite(seconds))
                throw JsonError("The grant's date is not finite.");
            return seconds;
        };
        TaveroOfflineGrant grant {
            .version = reader.integer("version"),
            .scope = reader.string("scope"),
            .deviceID = reader.string("deviceID"),
            .user = TaveroOnlineUser::fromJson(reader.required("user", Json::value_t::object)),
            .account = TaveroJSONValue::objectFromJson(reader.required("account", Json::value_t::object)),
            .verifiedAt = date("verifiedAt"),
            .expiresAt = date("expiresAt"),
            .lastUsedAt = date("lastUsedAt"),
        };
        return grant;
    } catch (const std::exception&) {
        // Any exception reads as no grant, whether it comes from parsing, a missing or mistyped
        // member, or a bad date.
        return std::nullopt;
    }
}

}
