#include "import/legacy_excel_error.h"

namespace tavero {

LegacyExcelError LegacyExcelError::unreadable()
{
    return LegacyExcelError("This .xls workbook could not be read. It may be damaged or use an older unsupported format. Please save a fresh .xlsx or CSV copy in Excel or Numbers.");
}

}
