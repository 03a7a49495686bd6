#include "app/web_bridge.h"

#include <glib.h>
#include <webkit2/webkit2.h>

namespace tavero {

namespace {

// The page's engine reads a script that is a single call of a named function with one literal
// argument without compiling it; for the largest event that is about ten times faster than any
// other form, and leaves no compiled copy of the text behind. A guard such as "window.Tavero &&"
// sends the whole script through the compiler, so the guard lives in a helper that the page gets
// before its own scripts run, and each delivery is one call of it. The JSON goes as a string for
// JSON.parse: read as a literal, a member named "__proto__" would set the object's prototype
// instead of becoming a member.
std::string pageDeliverySource()
{
    return std::string(R"JS((function () {
  "use strict";
  var page = window, parse = JSON.parse, apply = Reflect.apply;
  function deliver(name) {
    return function (text) {
      var tavero = page.Tavero;
      if (!tavero)
        return;
      var handler = tavero[name];
      if (typeof handler === "function")
        apply(handler, tavero, [parse(text)]);
    };
  }
  Object.defineProperty(page, ")JS") + std::string(pageDeliveryName) + R"JS(", {
    value: Object.freeze({ receive: deliver("receive"), updateState: deliver("updateState") })
  });
})();
)JS";
}

// "<helper>.<function>('<json>');", the string's value being the JSON text itself.
std::string deliveryScript(std::string_view function, const std::string& json)
{
    std::string script;
    script.reserve(pageDeliveryName.size() + function.size() + json.size() + json.size() / 32 + 8);
    script.append(pageDeliveryName).append(".").append(function).append("('");
    // JSON text leaves the line and paragraph separators raw, which older script engines end a
    // string at.
    std::size_t start = 0;
    for (std::size_t special = json.find_first_of("'\\\xe2"); special != std::string::npos; special = json.find_first_of("'\\\xe2", start)) {
        script.append(json, start, special - start);
        start = special + 1;
        if (json[special] != '\xe2') {
            script.push_back('\\');
            script.push_back(json[special]);
        } else if (json.compare(special, 2, "\xe2\x80") == 0 && special + 2 < json.size() && (json[special + 2] == '\xa8' || json[special + 2] == '\xa9')) {
            script.append(json[special + 2] == '\xa8' ? "\\u2028" : "\\u2029");
            start = special + 3;
        } else {
            script.push_back(json[special]);
        }
    }
    script.append(json, start).append("');");
    return script;
}

// The code unit of a "\uXXXX" escape at the given place, if one is there.
std::optional<unsigned> escapedCodeUnit(std::string_view json, std::size_t at)
{
    if (at + 6 > json.size() || json[at] != '\\' || json[at + 1] != 'u')
        return std::nullopt;
    unsigned unit = 0;
    for (std::size_t digit = at + 2; digit < at + 6; ++digit) {
        int value = g_ascii_xdigit_value(json[digit]);
        if (value < 0)
            return std::nullopt;
        unit = unit * 16 + static_cast<unsigned>(value);
    }
    return unit;
}

// The page's engine writes a string cut between the halves of a surrogate pair with a lone
// "\ud800" escape, which names no character; it reads as U+FFFD, like other text that is not
// Unicode, so the message still gets its reply.
std::string replaceLoneSurrogates(std::string_view json)
{
    std::string result;
    result.reserve(json.size());
    bool inString = false;
    std::size_t at = 0;
    while (at < json.size()) {
        char character = json[at];
        if (character == '"') {
            inString = !inString;
        } else if (inString && character == '\\') {
            std::optional<unsigned> unit = escapedCodeUnit(json, at);
            if (!unit) {
                // Another escape: copy it whole, so an escaped quote does not end the string.
                result.append(json.substr(at, 2));
                at += 2;
                continue;
            }
            bool high = *unit >= 0xD800 && *unit <= 0xDBFF;
            bool low = *unit >= 0xDC00 && *unit <= 0xDFFF;
            std::optional<unsigned> next = high ? escapedCodeUnit(json, at + 6) : std::nullopt;
            if (high && next && *next >= 0xDC00 && *next <= 0xDFFF) {
                result.append(json.substr(at, 12));
                at += 12;
            } else {
                result.append(high || low ? "\\ufffd" : json.substr(at, 6));
                at += 6;
            }
            continue;
        }
        result += character;
        ++at;
    }
    return result;
}

}

std::optional<PageMessage> PageMessage::fromBody(std::string_view bodyJSON)
{
    Json body;
    try {
        body = parseJson(bodyJSON);
    } catch (const JsonError&) {
        try {
            body = parseJson(replaceLoneSurrogates(bodyJSON));
        } catch (const JsonError&) {
            return std::nullopt;
        }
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

void installPageDelivery(WebKitUserContentManager* contentManager)
{
    std::string source = pageDeliverySource();
    WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(contentManager, script);
    webkit_user_script_unref(script);
}

std::string replyScript(const JsonTextObject& reply)
{
    return deliveryScript("receive", reply.text());
}

std::string stateScript(const JsonTextObject& state)
{
    return deliveryScript("updateState", state.text());
}

std::optional<std::filesystem::path> standardisedFilePath(std::string_view uri)
{
    // An anchor or a history entry of the page adds a fragment or a query; the file is the same.
    std::string text(uri.substr(0, uri.find_first_of("?#")));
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
