#pragma once

#include "import/imported_sheet.h"

#include <string>
#include <string_view>
#include <vector>

namespace tavero {

class CompoundWorkbook;

// The legacy .xls reader: a compound-file workbook, or a bare BIFF workbook stream, to one sheet
// per worksheet. Throws LegacyExcelError.
struct LegacyExcelReader {
    static std::vector<ImportedSheet> read(std::string_view bytes);
    // The same, letting the file's bytes go once the workbook stream is taken out of them.
    static std::vector<ImportedSheet> read(std::string&& bytes);

    // The container's one Workbook (BIFF8) or Book (BIFF5) stream, named in any letter case.
    static std::string workbookStream(const CompoundWorkbook& container);
};

}
