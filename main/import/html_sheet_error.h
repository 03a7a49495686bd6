#pragma once

#include "base/error.h"

namespace tavero {

// The refusal of a web-page export or of a weekly position schedule read from one; message() is
// the whole sentence the user sees.
class HTMLSheetError : public UserFacingError {
public:
    using UserFacingError::UserFacingError;
};

}
