#pragma once

#include "import/imported_sheet.h"
#include "support/thrown_message.h"

#include <string>

namespace tavero::test {

// The message of the SheetError that action throws, or "(no error)".
template<typename Action>
std::string sheetErrorOf(Action action)
{
    std::string message = thrownMessage<SheetError>(action);
    return message.empty() ? "(no error)" : message;
}

}
