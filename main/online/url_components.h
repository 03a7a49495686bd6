#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavero {

struct URLQueryItem {
    std::string name;
    // Absent when the item has no "=".
    std::optional<std::string> value;

    bool operator==(const URLQueryItem&) const = default;
};

// A URL split into its parts without resolving it against any base. Parsing is strict: only
// the characters a URL may hold, well-formed percent escapes and one authority shape are
// accepted. Parts keep their percent-encoded form as written; a present but empty part (a
// bare "?" or "#", "//" with no host) is present and empty, not absent.
class URLComponents {
public:
    static std::optional<URLComponents> parse(std::string_view text);

    std::optional<std::string> scheme;
    std::optional<std::string> user;
    std::optional<std::string> password;
    // As written; an IPv6 literal keeps its brackets ("[::1]").
    std::optional<std::string> host;
    std::optional<std::uint32_t> port;
    std::string path;
    std::optional<std::string> query;
    std::optional<std::string> fragment;

    // The query split at "&" and the first "=" of each item, percent-decoded. Absent when there
    // is no query or a name or value does not decode to UTF-8; an empty query has no items.
    std::optional<std::vector<URLQueryItem>> queryItems() const;
    // Replaces the query; every character outside the unreserved set is percent-encoded.
    void setQueryItems(const std::vector<URLQueryItem>& items);

    // The URL text of these parts.
    std::string string() const;

    bool operator==(const URLComponents&) const = default;
};

}
