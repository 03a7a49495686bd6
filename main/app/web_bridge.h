#pragma once

#include "base/json.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tavero {

// One message the page posted to the "app" handler.
struct PageMessage {
    Json id;
    std::string action;
    // Always an object; a payload of another type, or none, reads as {}.
    Json payload;

    // The message in a posted body (JSON text), or nothing when the body is not an object with
    // an "id" and a text "action"; such messages get no reply.
    static std::optional<PageMessage> fromBody(std::string_view bodyJSON);
};

// What a failed message is answered with when its reply cannot be written at all.
inline constexpr std::string_view unsendableReplyMessage = "Tavero could not send its answer to the screen. Please try again.";
inline constexpr std::string_view startupErrorPrefix = "Tavero could not open the account workspace: ";
inline constexpr std::string_view workspaceUnavailableMessage = "The account workspace is unavailable.";

// The reply object: "id", "ok", and "data" or "error" (with "state" when one is given).
Json pageReply(const Json& id, const std::optional<Json>& data, const std::optional<std::string>& error, const std::optional<Json>& state);

// The scripts that deliver a reply and a state push. Texts that are not valid UTF-8 are repaired
// first, so that every message with an id gets its one reply; a reply that still cannot be
// written becomes a failure reply with the same id.
std::string replyScript(const Json& reply);
// Nothing when the state cannot be written.
std::optional<std::string> stateScript(const Json& state);

// The same JSON value with every text (keys included) made valid UTF-8.
Json withValidUTF8(const Json& value);

// The file a "file:" URI names, made absolute and normalised, or nothing for any other URI (and
// for one with a query or fragment), so two spellings of one file compare equal.
std::optional<std::filesystem::path> standardisedFilePath(std::string_view uri);

}
