#pragma once

#include "import/legacy_excel_error.h"
#include "support/thrown_message.h"

#include <string>

namespace tavero::test {

// The sentence a legacy-workbook read refuses with, or a marker when it reads without error.
template<typename Read>
std::string legacyExcelRefusal(Read read)
{
    std::string message = thrownMessage<LegacyExcelError>(read);
    return message.empty() ? "(read without error)" : message;
}

// Which check refused a malformed workbook (the reason of the generic sentence), the sentence of
// any other refusal, or a marker when it reads without error.
template<typename Read>
std::string legacyExcelRefusalReason(Read read)
{
    try {
        read();
    } catch (const LegacyExcelError& error) {
        return error.reason().empty() ? error.message() : error.reason();
    }
    return "(read without error)";
}

// One line of a table of refused inputs.
struct RefusalCase {
    const char* name;
    std::string bytes;
    std::string message;
};

}
