#pragma once

#include "base/error.h"
#include "base/json.h"

#include <filesystem>
#include <string_view>

namespace tavero {

// A property list that cannot be used; the callers decide what that means for the user.
class PropertyListError : public UserFacingError {
public:
    using UserFacingError::UserFacingError;
};

// Reads an XML property list of dictionaries, keys, strings and arrays into JSON objects, arrays
// and strings. Nothing is fetched or expanded: the network is off, no DTD is loaded and no entity
// is substituted; a document that declares anything of its own, or holds any other kind of value,
// is refused.
class PropertyList {
public:
    PropertyList() = delete;

    static constexpr std::size_t largestFile = 1'048'576;

    static Json parse(std::string_view bytes);
    // Throws PropertyListError for a missing or unreadable file as well.
    static Json read(const std::filesystem::path& path);
};

}
