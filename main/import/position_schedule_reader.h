#pragma once

#include "import/html_sheet_error.h"
#include "import/imported_sheet.h"

#include <string>
#include <string_view>
#include <vector>

namespace tavero {

// A week of shifts exported by a scheduling system as an HTML table (one row per event or
// position, one column per day) turned into one staff list per event and day.
struct PositionScheduleReader {
    // The tables' sheets to one sheet per (event or position, day), in the order their first
    // shifts appear. Refuses the whole file at the first doubt. Throws HTMLSheetError.
    static std::vector<ImportedSheet> convert(const std::vector<ImportedSheet>& sheets);

    // The text lower-cased, with only its letters and digits kept.
    static std::string normalized(std::string_view text);
};

}
