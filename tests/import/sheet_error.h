#pragma once

#include "import/imported_sheet.h"

#include <string>

namespace tavero::test {

// The message of the SheetError that action throws, or "(no error)".
template<typename Action>
std::string sheetErrorOf(Action action)
{
    try {
        action();
    } catch (const SheetError& error) {
        return error.message();
    }
    return "(no error)";
}

}
