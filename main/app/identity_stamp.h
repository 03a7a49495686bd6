#pragma once

#include "base/json.h"

#include <optional>
#include <string>

namespace tavero {

// Who is signed in, as "companyId:userId" from the state's "online" object; nothing when either
// is missing. Native sheets take one before they open and refuse to go on when it changed.
std::optional<std::string> identityStamp(const Json& state);

}
