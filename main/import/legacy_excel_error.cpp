/*
 * Builds the single user-facing sentence for any malformed workbook and attaches the internal
 * reason, which that sentence never shows.
 */
#include "import/legacy_excel_error.h"

namespace tavero {

LegacyExcelError LegacyExcelError::unreadable(std::string reason)
{
    LegacyExcelError error("This .xls workbook could not be read. It may be damaged or use an older unsupported format. Please save a fresh .xlsx or CSV copy in Excel or Numbers.");
    error.m_reason = std::move(reason);
    return error;
}

}
