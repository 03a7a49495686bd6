// Weekly position schedules from their table cells: lines are rows and tabs separate cells, with
// a form feed starting another table. Any cells either convert or are refused with a sentence.

#include "fuzz/fuzz_support.h"
#include "import/position_schedule_reader.h"

using namespace tavero;

namespace {

std::vector<ImportedSheet> sheetsFrom(std::string_view text)
{
    std::vector<ImportedSheet> sheets(1);
    sheets.back().name = "Table 1";
    ImportedSheet::Row row;
    std::string cell;
    auto endRow = [&] {
        row.push_back(std::move(cell));
        cell.clear();
        sheets.back().rows.push_back(std::move(row));
        row.clear();
    };
    for (char character : text) {
        if (character == '\t') {
            row.push_back(std::move(cell));
            cell.clear();
        } else if (character == '\n') {
            endRow();
        } else if (character == '\f') {
            endRow();
            sheets.emplace_back();
            sheets.back().name = "Table " + std::to_string(sheets.size());
        } else {
            cell.push_back(character);
        }
    }
    endRow();
    return sheets;
}

}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::vector<ImportedSheet> sheets = sheetsFrom(fuzz::bytes(data, size));
    fuzz::refusedOrRead([&] { PositionScheduleReader::convert(sheets); });
    return 0;
}
