#pragma once

#include "base/ascii.h"
#include "base/json.h"

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace tavero::payload {

// The value under key, whatever its kind, or nullptr when the key is missing.
inline const Json* value(const Json& payload, std::string_view key)
{
    if (!payload.is_object())
        return nullptr;
    auto found = payload.find(key);
    return found == payload.end() ? nullptr : &*found;
}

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

// "HH:mm" from 00:00 to 23:59, two ASCII digits each.
inline bool isPlannedTime(std::string_view text)
{
    if (text.size() != 5 || text[2] != ':')
        return false;
    auto hour = ascii::decimalNumber(text.substr(0, 2));
    auto minute = ascii::decimalNumber(text.substr(3, 2));
    return hour && minute && *hour < 24 && *minute < 60;
}

}
