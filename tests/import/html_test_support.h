#pragma once

#include "import/html_sheet_error.h"

#include "support/thrown_message.h"

#include <string>

namespace tavero::test {

// The message of the HTMLSheetError that action throws, or "(no error)".
template<typename Action>
std::string htmlSheetErrorOf(Action action)
{
    std::string message = thrownMessage<HTMLSheetError>(action);
    return message.empty() ? "(no error)" : message;
}

}
