#pragma once

#include "online/json_value.h"

#include <string_view>

namespace tavero {

// The accounts function's reply: an object whose "ok" is true and whose "data" is an object.
// Returns the members of "data"; anything else throws invalidResponse.
TaveroJSONObject decodeAccountsFunctionReply(std::string_view body);

}
