#include "app/web_bridge.h"

#include <glib.h>

namespace tavero {

std::optional<PageMessage> PageMessage::fromBody(std::string_view bodyJSON)
{
    Json body;
    try {
        body = parseJson(bodyJSON);
    } catch (const JsonError&) {
        return std::nullopt;
    }
    if (!body.is_object() || !body.contains("id"))
        return std::nullopt;
    auto action = body.find("action");
    if (action == body.end() || !action->is_string())
        return std::nullopt;
    auto payload = body.find("payload");
    return PageMessage {
        body["id"],
        action->get<std::string>(),
        payload != body.end() && payload->is_object() ? *payload : Json::object(),
    };
}

Json pageReply(const Json& id, const std::optional<Json>& data, const std::optional<std::string>& error, const std::optional<Json>& state)
{
    Json reply = { { "id", id }, { "ok", !error.has_value() } };
    if (data)
        reply["data"] = *data;
    if (error) {
        reply["error"] = *error;
        if (state)
            reply["state"] = *state;
    }
    return reply;
}

namespace {

std::string validUTF8(const std::string& text)
{
    if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr))
        return text;
    gchar* repaired = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
    std::string result = repaired;
    g_free(repaired);
    return result;
}

std::optional<std::string> writeForPage(const Json& value)
{
    try {
        return writeCompactJson(withValidUTF8(value));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}

Json withValidUTF8(const Json& value)
{
    if (value.is_string())
        return validUTF8(value.get<std::string>());
    if (value.is_array()) {
        Json array = Json::array();
        for (const Json& element : value)
            array.push_back(withValidUTF8(element));
        return array;
    }
    if (value.is_object()) {
        Json object = Json::object();
        for (const auto& [key, member] : value.items())
            object[validUTF8(key)] = withValidUTF8(member);
        return object;
    }
    return value;
}

std::string replyScript(const Json& reply)
{
    std::optional<std::string> text = writeForPage(reply);
    if (!text) {
        Json fallback = pageReply(reply.contains("id") ? reply["id"] : Json(), std::nullopt, std::string(unsendableReplyMessage), std::nullopt);
        text = writeForPage(fallback);
        if (!text)
            text = writeCompactJson(pageReply(Json(), std::nullopt, std::string(unsendableReplyMessage), std::nullopt));
    }
    return "window.Tavero && window.Tavero.receive(" + *text + ");";
}

std::optional<std::string> stateScript(const Json& state)
{
    std::optional<std::string> text = writeForPage(state);
    if (!text)
        return std::nullopt;
    return "window.Tavero && window.Tavero.updateState && window.Tavero.updateState(" + *text + ");";
}

std::optional<std::filesystem::path> standardisedFilePath(std::string_view uri)
{
    std::string text(uri);
    if (text.find('?') != std::string::npos || text.find('#') != std::string::npos)
        return std::nullopt;
    gchar* filename = g_filename_from_uri(text.c_str(), nullptr, nullptr);
    if (!filename)
        return std::nullopt;
    std::filesystem::path path(filename);
    g_free(filename);
    if (!path.is_absolute())
        return std::nullopt;
    return path.lexically_normal();
}

}
