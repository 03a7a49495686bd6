#pragma once

#include "base/json.h"

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace tavero::payload {

// The value of key when it is a JSON string; any other kind of value counts as missing.
inline std::optional<std::string> text(const Json& payload, std::string_view key)
{
    if (!payload.is_object())
        return std::nullopt;
    auto found = payload.find(key);
    if (found == payload.end() || !found->is_string())
        return std::nullopt;
    return found->get<std::string>();
}

// Whether the text at key is present and equal to expected.
inline bool textEquals(const Json& payload, std::string_view key, std::string_view expected)
{
    auto value = text(payload, key);
    return value && *value == expected;
}

// True when every key of the payload is in the allowed list.
inline bool hasOnlyKeys(const Json& payload, std::initializer_list<std::string_view> allowed)
{
    if (!payload.is_object())
        return true;
    for (auto member = payload.begin(); member != payload.end(); ++member) {
        bool listed = false;
        for (std::string_view key : allowed)
            listed = listed || key == member.key();
        if (!listed)
            return false;
    }
    return true;
}

inline bool isEmpty(const Json& payload)
{
    return !payload.is_object() || payload.empty();
}

}
