#pragma once

#include "import/safe_xml.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavero {

// Reads an XML Spreadsheet 2003 document (a Workbook of Worksheets with Row, Cell and Data
// elements), as older spreadsheet programs save it under the .xls extension.
class LegacyXMLDelegate : public SafeXMLDelegate {
public:
    static constexpr std::size_t maximumWorksheets = 100;
    static constexpr std::size_t maximumTextBytes = 33'554'432;
    // Cells of the whole document, the empty ones that skipped columns leave included: sparse
    // indexes must not make a small file fill memory.
    static constexpr std::size_t maximumCells = 1'000'000;

    // The sheets of a document's bytes. Throws SheetError: the parser's refusal, the delegate's
    // own, or the web-page-export sentence when there is no Workbook or no worksheet in it.
    static std::vector<ImportedSheet> readWorkbook(std::string_view bytes);

    // The attribute named exactly name, else one whose local name is name (ss:Index for Index).
    static std::optional<std::string> attribute(std::string_view name, const Attributes& attributes);

    void elementStarted(std::string_view name, const Attributes& attributes) override;
    void charactersFound(std::string_view characters) override;
    void elementEnded(std::string_view name) override;

    const std::vector<ImportedSheet>& sheets() const { return m_sheets; }
    bool validWorkbook() const { return m_validWorkbook; }

private:
    bool countCells(std::size_t added);

    std::vector<ImportedSheet> m_sheets;
    bool m_validWorkbook = false;
    std::string m_name;
    std::vector<ImportedSheet::Row> m_rows;
    ImportedSheet::Row m_row;
    std::int64_t m_rowNumber = 0;
    std::int64_t m_column = 0;
    std::string m_text;
    bool m_reading = false;
    bool m_inWorksheet = false;
    bool m_inCell = false;
    std::size_t m_textBytes = 0;
    std::size_t m_cells = 0;
};

}
