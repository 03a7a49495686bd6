#pragma once

#include "base/error.h"

#include <string>

namespace tavero {

// The legacy .xls reader's refusal of a file; message() is the whole sentence the user sees.
class LegacyExcelError : public UserFacingError {
public:
    using UserFacingError::UserFacingError;

    // The one sentence for every malformed structure, from the container to a cell record. The
    // reason says which check refused, for tests and debugging; the user never sees it.
    static LegacyExcelError unreadable(std::string reason);

    const std::string& reason() const { return m_reason; }

private:
    std::string m_reason;
};

}
