#pragma once

#include "base/json.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

typedef struct _WebKitUserContentManager WebKitUserContentManager;

namespace tavero {

// One message the page posted to the "app" handler.
struct PageMessage {
    Json id;
    std::string action;
    // Always an object; a payload of another type, or none, reads as {}.
    Json payload;

    // The message in a posted body (JSON text), or nothing when the body is not an object with
    // an "id" and a text "action"; such messages get no reply. A lone surrogate escape reads as
    // U+FFFD.
    static std::optional<PageMessage> fromBody(std::string_view bodyJSON);
};

inline constexpr std::string_view startupErrorPrefix = "Tavero could not open the account workspace: ";
inline constexpr std::string_view workspaceUnavailableMessage = "The account workspace is unavailable.";

// The reply object: "id", "ok", and "data" or "error" (with "state" when one is given).
JsonTextObject pageReply(const Json& id, const std::optional<JsonTextObject>& data, const std::optional<std::string>& error,
    const std::optional<JsonTextObject>& state);

// The page's half of delivery, added to every document of the view before the page's own
// scripts: a function object under pageDeliveryName, not enumerable and not replaceable, whose
// receive and updateState call window.Tavero's functions of those names with the parsed JSON
// text, and do nothing when window.Tavero or the function is missing.
inline constexpr std::string_view pageDeliveryName = "__taveroPageDelivery";
void installPageDelivery(WebKitUserContentManager* contentManager);

// The scripts that deliver a reply and a state push: window.Tavero.receive(reply) and
// window.Tavero.updateState(state), through the page's half above. Their text was made valid
// UTF-8 as it was set, so every message with an id gets its one reply.
std::string replyScript(const JsonTextObject& reply);
std::string stateScript(const JsonTextObject& state);

// The file a "file:" URI names, made absolute and normalised, with any query or fragment left
// out, or nothing for any other URI, so two spellings of one file compare equal.
std::optional<std::filesystem::path> standardisedFilePath(std::string_view uri);

}
