#pragma once

#include "import/safe_xml.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tavero {

// Follows the text runs ("t") of a shared string item or an inline string, leaving out phonetic
// readings ("rPh"), so that their characters can be collected as one text.
class TextRuns {
public:
    // A "t" starts a run only where runs are wanted (inside a cell, for inline strings).
    void elementStarted(std::string_view localName, bool wanted = true);
    void elementEnded(std::string_view localName);
    bool reading() const { return m_reading; }
    // Stops collecting until the next run starts.
    void endRun() { m_reading = false; }

private:
    bool m_reading = false;
    std::int64_t m_phoneticDepth = 0;
};

// What all the worksheets of one workbook read may produce together. Padding counts: a few
// kilobytes of archive can name far-away cells, or one worksheet part from many sheets, or one
// long shared string from many cells.
class WorkbookOutputBudget {
public:
    static constexpr std::size_t maximumCells = 5'120'000;
    static constexpr std::size_t maximumTextBytes = 100'663'296;

    // Whether that much more output still fits.
    bool fits(std::size_t cells, std::size_t textBytes) const;
    // Adds finished output; false once the total passes a limit.
    bool spend(std::size_t cells, std::size_t textBytes);

private:
    std::size_t m_cells = 0;
    std::size_t m_textBytes = 0;
};

// Turns one worksheet part into rows of text cells placed by their row and cell references.
class WorksheetDelegate final : public SafeXMLDelegate {
public:
    WorksheetDelegate(const std::vector<std::string>& sharedStrings, WorkbookOutputBudget& budget);

    void elementStarted(std::string_view name, const Attributes& attributes) override;
    void charactersFound(std::string_view characters) override;
    void elementEnded(std::string_view name) override;

    std::vector<ImportedSheet::Row> takeRows() { return std::move(m_rows); }

private:
    void startRow(const Attributes& attributes);
    void startCell(const Attributes& attributes);
    void endCell();
    void endRow();

    const std::vector<std::string>& m_sharedStrings;
    WorkbookOutputBudget& m_budget;
    std::vector<ImportedSheet::Row> m_rows;
    ImportedSheet::Row m_row;
    std::size_t m_rowTextBytes = 0;
    std::int64_t m_rowNumber = 0;
    std::int64_t m_column = 0;
    std::string m_cellType;
    std::string m_value;
    std::string m_inlineText;
    bool m_readingValue = false;
    TextRuns m_inlineRuns;
    bool m_inCell = false;
    bool m_hasFormula = false;
    bool m_hadValue = false;
};

}
