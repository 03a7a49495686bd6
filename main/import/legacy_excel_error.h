#pragma once

#include "base/error.h"

namespace tavero {

// The legacy .xls reader's refusal of a file; message() is the whole sentence the user sees.
class LegacyExcelError : public UserFacingError {
public:
    using UserFacingError::UserFacingError;

    // The one sentence for every malformed structure, from the container to a cell record.
    static LegacyExcelError unreadable();
};

}
