#include "import/legacy_excel_reader.h"

#include "import/biff_workbook.h"
#include "import/compound_workbook.h"

namespace tavero {

std::vector<ImportedSheet> LegacyExcelReader::read(std::string_view bytes)
{
    static constexpr std::string_view signature { "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8 };
    if (!bytes.starts_with(signature))
        return BIFFWorkbook(bytes).read();
    std::string stream = CompoundWorkbook::open(bytes).workbook();
    return BIFFWorkbook(stream).read();
}

}
