#pragma once

#include "base/error.h"
#include "base/json.h"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace tavero {

// Every reader keeps a sheet within these bounds; each reader refuses more with its own sentence.
inline constexpr std::size_t maximumSheetRows = 20'000;
inline constexpr std::size_t maximumSheetColumns = 256;

// One sheet of an imported file. rows[i] is spreadsheet row i + 1 and rows[i][j] is column j + 1;
// a row a workbook skips is an empty row, a cell it skips before a later cell is empty text, and
// rows are not padded to a common width unless the reader's format asks for it. Cells are the
// text stored in the file, never trimmed or converted.
struct ImportedSheet {
    using Row = std::vector<std::string>;

    std::string name;
    std::vector<Row> rows;
    // Workbooks only: whether date serial numbers count from 1904-01-01 rather than 1899-12-30.
    std::optional<bool> date1904;
    // Weekly position schedules only.
    std::optional<std::string> eventName;
    std::optional<std::string> eventDate;
    std::optional<std::string> importNotice;
    bool requiresDefaultSupplier = false;

    // The map the page receives: "name" and "rows" always, each optional key only when set, and
    // "requiresDefaultSupplier" only when true.
    Json toJson() const;

    bool operator==(const ImportedSheet&) const = default;
};

// A reader's refusal of the file; message() is the whole sentence the user sees.
class SheetError : public UserFacingError {
public:
    using UserFacingError::UserFacingError;
};

}
