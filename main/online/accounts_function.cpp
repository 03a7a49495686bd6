/*
 * Sends account actions to the accounts function and decodes its replies. action first checks the
 * name, payload keys, role, text and size against a fixed allow list. It then gets a usable
 * session, posts the body with that session's access token and revision, and unwraps the reply's
 * data object. requireCurrent checks the session again after each await. A bootstrap refused as
 * not signed in is sent once more on a refreshed session; every other failure passes through
 * unchanged.
 */
#include "online/accounts_function.h"

#include "online/online_accounts_client.h"

#include "online/online_error.h"

#include "base/text.h"

#include <array>
#include <set>

namespace tavero {

namespace {

constexpr std::string_view accountsFunctionPath = "functions/v1/tavero-accounts";
// Measured on the compact form, the way the platform's encoder writes the body.
constexpr std::size_t accountsRequestByteLimit = 32768;

struct AllowedAction {
    std::string_view name;
    // Payload keys the action may carry; any of them may be left out.
    std::set<std::string_view> keys;
};

// Every action the client sends to the accounts function, with the payload keys it may carry.
const std::array<AllowedAction, 6>& allowedActions()
{
    // Built once on first use and kept for the rest of the program.
    static const std::array<AllowedAction, 6> actions { {
        { "bootstrap", {} },
        { "createCompany", { "name" } },
        { "inviteSupervisor", { "name", "email", "requestId", "role" } },
        { "acceptInvitation", { "token" } },
        { "setMemberActive", { "userId", "active" } },
        { "revokeInvitation", { "invitationId" } },
    } };
    return actions;
}

// Whether every text of the value, member names included, is UTF-8 that can be sent.
bool hasOnlyReadableText(const TaveroJSONValue& value)
{
    // Numbers, booleans and null hold no text and pass.
    if (const std::string* text = value.stringValue())
        return text::isValidUTF8(*text);
    if (const TaveroJSONObject* members = value.objectValue()) {
        for (const auto& [key, member] : *members) {
            if (!text::isValidUTF8(key) || !hasOnlyReadableText(member))
                return false;
        }
    }
    if (const TaveroJSONValue::Array* elements = value.arrayValue()) {
        for (const TaveroJSONValue& element : *elements) {
            if (!hasOnlyReadableText(element))
                return false;
        }
    }
    return true;
}

// Refuses what the function does not accept, before any session or network work. Returns the
// body to send.
TaveroJSONValue checkedActionBody(const std::string& name, const TaveroJSONObject& payload)
{
    const AllowedAction* allowed = nullptr;
    for (const AllowedAction& action : allowedActions()) {
        if (action.name == name)
            allowed = &action;
    }
    if (!allowed)
        throw TaveroOnlineError::invalidInput("That online action is not supported.");
    // Keys are only checked against the list; none is required.
    for (const auto& [key, value] : payload) {
        if (!allowed->keys.contains(key))
            throw TaveroOnlineError::invalidInput("This account request includes unsupported details.");
    }
    if (name == "inviteSupervisor") {
        auto role = payload.find("role");
        if (role != payload.end()) {
            // A role that is not a string, or is any other word, is refused; a missing role is
            // sent without one.
            const std::string* text = role->second.stringValue();
            if (!text || (*text != "supervisor" && *text != "manager"))
                throw TaveroOnlineError::invalidInput("Choose Supervisor or Manager.");
        }
    }

    // The body sent is {"action": name, "payload": payload}.
    TaveroJSONValue body(TaveroJSONObject { { "action", TaveroJSONValue(name) }, { "payload", TaveroJSONValue(payload) } });
    if (!hasOnlyReadableText(body))
        throw TaveroOnlineError::invalidInput("The account request contains text that could not be read.");
    std::size_t size = 0;
    try {
        size = writeCompactJson(body.toJson()).size();
    } catch (const std::exception&) {
        // With the text checked, only a number that is not finite is left to refuse.
        throw TaveroOnlineError::invalidInput("The account request holds a number that cannot be sent.");
    }
    // The limit counts the bytes of the compact JSON, action wrapper included.
    if (size > accountsRequestByteLimit)
        throw TaveroOnlineError::invalidInput("The account request is too large.");
    return body;
}

// Not a coroutine: the request copies what it needs before this returns.
Task<std::string> requestAction(const TaveroOnlineRequestPipeline& pipeline, const TaveroJSONValue& body, const AuthorizedOnlineSession& session)
{
    // The token and revision come from the session passed in, so a retry sends the refreshed
    // session's values.
    return pipeline.request(std::string(accountsFunctionPath), "POST", {}, body, session.stored.accessToken, session.revision);
}

}

Task<TaveroJSONObject> TaveroOnlineAccountsClient::action(std::string name, TaveroJSONObject payload)
{
    // Checked before any await, so a refused action never touches the session or the network.
    const TaveroJSONValue body = checkedActionBody(name, payload);

    AuthorizedOnlineSession first = co_await usableSession();
    requireCurrent(first);

    try {
        Task<std::string> sent = requestAction(m_pipeline, body, first);
        std::string reply = co_await std::move(sent);
        requireCurrent(first);
        // An invalidResponse from decoding is not notSignedIn, so the catch below rethrows it.
        co_return decodeAction(reply);
    } catch (const TaveroOnlineError& error) {
        // Only a bootstrap refused for its session gets a second attempt, after one refresh.
        if (error.kind() != TaveroOnlineError::Kind::notSignedIn || name != "bootstrap")
            throw;
    }
    // The retry sends the same body; any failure from here on passes out unchanged.
    AuthorizedOnlineSession second = co_await refreshedSession();
    requireCurrent(second);
    Task<std::string> resent = requestAction(m_pipeline, body, second);
    std::string reply = co_await std::move(resent);
    requireCurrent(second);
    co_return decodeAction(reply);
}

Task<TaveroJSONObject> TaveroOnlineAccountsClient::acceptInvitation(TaveroInvitationToken token)
{
    // Refuses before building the payload when no session is kept or its user's email is not
    // confirmed.
    if (!m_session)
        throw TaveroOnlineError::notSignedIn();
    if (!m_session->user.emailConfirmed())
        throw TaveroOnlineError::verificationRequired();
    TaveroJSONObject payload { { "token", TaveroJSONValue(token.value()) } };
    TaveroJSONObject result = co_await action("acceptInvitation", std::move(payload));
    co_return result;
}

TaveroJSONObject decodeAccountsFunctionReply(std::string_view body)
{
    TaveroJSONObject envelope;
    try {
        // Any exception from parsing, or from reading the top level as an object, becomes
        // invalidResponse.
        envelope = TaveroJSONValue::objectFromJson(parseJson(body));
    } catch (const std::exception&) {
        throw TaveroOnlineError::invalidResponse();
    }
    auto ok = envelope.find("ok");
    // Only a JSON true passes: a missing ok, false, "true" or 1 all fail.
    if (ok == envelope.end() || ok->second.boolValue() != std::optional<bool>(true))
        throw TaveroOnlineError::invalidResponse();
    auto data = envelope.find("data");
    if (data == envelope.end() || !data->second.objectValue())
        throw TaveroOnlineError::invalidResponse();
    // Returns a copy of the members of data.
    return *data->second.objectValue();
}

TaveroJSONObject TaveroOnlineAccountsClient::decodeAction(std::string_view body)
{
    return decodeAccountsFunctionReply(body);
}

}
