#pragma once

#include "base/error.h"

namespace tavero {

// The workspace's own refusals, and failed local authentication. message() is the sentence the
// page shows unchanged.
class OnlineWorkspaceFailure : public UserFacingError {
public:
    using UserFacingError::UserFacingError;
};

}
