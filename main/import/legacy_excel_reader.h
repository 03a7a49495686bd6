#pragma once

#include "import/imported_sheet.h"

#include <string_view>
#include <vector>

namespace tavero {

// The legacy .xls reader: a compound-file workbook, or a bare BIFF workbook stream, to one sheet
// per worksheet. Throws LegacyExcelError.
struct LegacyExcelReader {
    static std::vector<ImportedSheet> read(std::string_view bytes);
};

}
