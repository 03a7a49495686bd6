/*
 * Reads and writes the account user in the service's JSON shape and holds the shared idle recovery
 * summary.
 */
#include "online/online_values.h"

#include "online/online_error.h"

namespace tavero {

TaveroOnlineUser TaveroOnlineUser::fromJson(const Json& value)
{
    JsonObjectReader reader(value, "user");
    std::string id = reader.string("id");
    std::optional<std::string> email = reader.optionalString("email");
    // Only a string counts as confirmed; an absent or null member leaves the address unconfirmed.
    bool confirmed = reader.optional("email_confirmed_at", Json::value_t::string) != nullptr;
    if (id.empty())
        throw TaveroOnlineError::invalidResponse();
    return TaveroOnlineUser(std::move(id), std::move(email), confirmed);
}

Json TaveroOnlineUser::toJson() const
{
    Json object = { { "id", m_id } };
    if (m_email)
        object["email"] = *m_email;
    // A fixed string is enough for fromJson to read it back as confirmed, so a round trip keeps
    // the flag.
    if (m_emailConfirmed)
        object["email_confirmed_at"] = "confirmed";
    return object;
}

std::ostream& operator<<(std::ostream& stream, const TaveroOnlineUser& user)
{
    return stream << writeCompactJson(user.toJson());
}

const TaveroPasswordRecoverySummary& TaveroPasswordRecoverySummary::idle()
{
    // Built once, on first use, and shared by every caller.
    static const TaveroPasswordRecoverySummary summary { "idle", {}, {}, {}, {}, {} };
    return summary;
}

}
