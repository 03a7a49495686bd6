#pragma once

#include "import/html_sheet_error.h"

#include <string>

namespace tavero::test {

// The message of the HTMLSheetError that action throws, or "(no error)".
template<typename Action>
std::string htmlSheetErrorOf(Action action)
{
    try {
        action();
    } catch (const HTMLSheetError& error) {
        return error.message();
    }
    return "(no error)";
}

}
