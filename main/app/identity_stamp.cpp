/*
 * Builds the sign-in stamp from state.online: the company id and the member's userId joined by a
 * colon, so company "c1" and user "u7" give "c1:u7". A missing object or a non-string id gives
 * nothing, never a partial stamp.
 */
#include "app/identity_stamp.h"

namespace tavero {

std::optional<std::string> identityStamp(const Json& state)
{
    const Json* online = jsonMember(state, "online", Json::value_t::object);
    if (!online)
        return std::nullopt;
    const Json* memberObject = jsonMember(*online, "member", Json::value_t::object);
    const Json* company = jsonMember(*online, "company", Json::value_t::object);
    if (!memberObject || !company)
        return std::nullopt;
    const Json* userID = jsonMember(*memberObject, "userId", Json::value_t::string);
    const Json* companyID = jsonMember(*company, "id", Json::value_t::string);
    if (!userID || !companyID)
        return std::nullopt;
    return companyID->get<std::string>() + ":" + userID->get<std::string>();
}

}
