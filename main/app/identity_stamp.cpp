#include "app/identity_stamp.h"

namespace tavero {

namespace {

const Json* member(const Json& object, const char* key, Json::value_t type)
{
    if (!object.is_object())
        return nullptr;
    auto found = object.find(key);
    if (found == object.end() || found->type() != type)
        return nullptr;
    return &*found;
}

}

std::optional<std::string> identityStamp(const Json& state)
{
    const Json* online = member(state, "online", Json::value_t::object);
    if (!online)
        return std::nullopt;
    const Json* memberObject = member(*online, "member", Json::value_t::object);
    const Json* company = member(*online, "company", Json::value_t::object);
    if (!memberObject || !company)
        return std::nullopt;
    const Json* userID = member(*memberObject, "userId", Json::value_t::string);
    const Json* companyID = member(*company, "id", Json::value_t::string);
    if (!userID || !companyID)
        return std::nullopt;
    return companyID->get<std::string>() + ":" + userID->get<std::string>();
}

}
