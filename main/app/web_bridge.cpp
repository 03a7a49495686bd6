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

JsonTextObject pageReply(const Json& id, const std::optional<JsonTextObject>& data, const std::optional<std::string>& error,
    const std::optional<JsonTextObject>& state)
{
    JsonTextObject reply;
    reply.set("id", id);
    reply.set("ok", !error.has_value());
    if (data)
        reply.setText("data", data->text());
    if (error) {
        reply.set("error", *error);
        if (state)
            reply.setText("state", state->text());
    }
    return reply;
}

std::string replyScript(const JsonTextObject& reply)
{
    return "window.Tavero && window.Tavero.receive(" + reply.text() + ");";
}

std::string stateScript(const JsonTextObject& state)
{
    return "window.Tavero && window.Tavero.updateState && window.Tavero.updateState(" + state.text() + ");";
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
