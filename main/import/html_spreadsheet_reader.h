#pragma once

#include "import/html_sheet_error.h"
#include "import/imported_sheet.h"

#include <string_view>
#include <vector>

namespace tavero {

// Web pages saved with the .xls extension: one sheet per HTML table that has rows, merged cells
// laid out on the grid by their spans.
struct HTMLSpreadsheetReader {
    // The page's text and the file's name (last path component, extension included), which names
    // a page's only sheet and tells weekly position schedules apart. Throws HTMLSheetError.
    static std::vector<ImportedSheet> read(std::string_view text, std::string_view fileName);

    // Whether one of the first 20 rows is a week's heading: exactly eight cells, "name" and
    // seven cells that each begin with a day's abbreviation.
    static bool hasWeekHeading(const std::vector<ImportedSheet::Row>& rows);
};

}
