/*
 * Collects XML Spreadsheet 2003 content as the parser reports it. elementStarted opens a
 * worksheet, row or cell and checks its index, charactersFound gathers the text inside Data, and
 * elementEnded stores the cell in its row, the row in its sheet and the sheet in the list. An
 * Index attribute lets rows and cells skip ahead, and the gaps become empty rows or empty text.
 * Limits on worksheets, rows, columns, text bytes and total cells are reported through fail() with
 * the sentence the user sees.
 */
#include "import/legacy_xml_delegate.h"

namespace tavero {

namespace {

const char* const structureMessage = "This workbook has too many worksheets or an invalid structure.";
const char* const rowMessage = "This worksheet has an invalid row or data beyond row 20,000.";
const char* const columnMessage = "This worksheet has an invalid column or data beyond column IV (256 columns).";
const char* const tooMuchTextMessage = "This workbook contains too much text. Please export just the event roster.";
const char* const webPageExportMessage = "This .xls file is a web-page export rather than an Excel workbook. Please save it as .xlsx or CSV before importing it.";

// An absent Index gives nullopt, and callers then fall back to the position after the last one
// read.
std::optional<std::int64_t> indexOf(const SafeXMLDelegate::Attributes& attributes)
{
    std::optional<std::string> value = LegacyXMLDelegate::attribute("Index", attributes);
    if (!value)
        return std::nullopt;
    return xmlDecimalInteger(*value);
}

}

std::vector<ImportedSheet> LegacyXMLDelegate::readWorkbook(std::string_view bytes)
{
    LegacyXMLDelegate delegate;
    SafeXMLParser::parse(bytes, delegate);
    // A parse that saw no Workbook element, or a Workbook with no completed worksheet, is taken
    // for a web-page export.
    if (!delegate.m_validWorkbook || delegate.m_sheets.empty())
        throw SheetError(webPageExportMessage);
    return std::move(delegate.m_sheets);
}

std::optional<std::string> LegacyXMLDelegate::attribute(std::string_view name, const Attributes& attributes)
{
    if (std::optional<std::string> exact = attributes.value(name))
        return exact;
    // Of several prefixed attributes with this local name, the first one written.
    for (std::size_t index = 0; index < attributes.size(); ++index) {
        if (localXMLName(attributes.name(index)) == name)
            return attributes.value(index);
    }
    return std::nullopt;
}

bool LegacyXMLDelegate::countCells(std::size_t added)
{
    // The test is written as added > maximumCells - m_cells so the sum itself never overflows, and
    // m_cells never exceeds maximumCells.
    if (added > maximumCells - m_cells) {
        fail(tooMuchTextMessage);
        return false;
    }
    m_cells += added;
    return true;
}

void LegacyXMLDelegate::elementStarted(std::string_view name, const Attributes& attributes)
{
    std::string_view local = localXMLName(name);
    if (local == "Workbook") {
        m_validWorkbook = true;
    } else if (local == "Worksheet") {
        // A Worksheet nested inside another is refused, as is one that comes before any Workbook
        // or would be the 101st.
        if (!m_validWorkbook || m_sheets.size() >= maximumWorksheets || m_inWorksheet)
            return fail(structureMessage);
        // An unnamed sheet is numbered from the sheets already stored; the third one becomes
        // Worksheet 3.
        m_name = attribute("Name", attributes).value_or("Worksheet " + std::to_string(m_sheets.size() + 1));
        m_rows.clear();
        m_inWorksheet = true;
    } else if (local == "Row" && m_inWorksheet) {
        const auto rowsRead = static_cast<std::int64_t>(m_rows.size());
        // Without an Index a row follows the last one read. An Index may skip ahead but never
        // back: after two rows, Index 5 is accepted, while Index 2 fails.
        m_rowNumber = indexOf(attributes).value_or(rowsRead + 1);
        if (m_rowNumber > static_cast<std::int64_t>(maximumSheetRows) || m_rowNumber <= rowsRead)
            return fail(rowMessage);
        m_row.clear();
        m_column = 0;
    } else if (local == "Cell" && m_inWorksheet) {
        const auto cellsRead = static_cast<std::int64_t>(m_row.size());
        // Cells follow the same rule within a row: a missing Index means the column after the
        // previous cell, and an Index at or before a stored cell fails. From here m_column is
        // zero-based.
        std::int64_t number = indexOf(attributes).value_or(m_column + 1);
        if (number > static_cast<std::int64_t>(maximumSheetColumns) || number <= cellsRead)
            return fail(columnMessage);
        m_column = number - 1;
        m_inCell = true;
        m_text.clear();
    } else if (local == "Data" && m_inCell) {
        // Only text inside Data is kept; text placed directly in a Cell or elsewhere is ignored.
        m_reading = true;
    }
}

void LegacyXMLDelegate::charactersFound(std::string_view characters)
{
    if (!m_reading)
        return;
    // This byte count covers the whole document and is never reset between cells or sheets.
    m_textBytes += characters.size();
    if (m_textBytes > maximumTextBytes)
        return fail(tooMuchTextMessage);
    m_text += characters;
}

void LegacyXMLDelegate::elementEnded(std::string_view name)
{
    // After a failure nothing more is stored.
    if (hasFailed())
        return;
    std::string_view local = localXMLName(name);
    if (local == "Data") {
        m_reading = false;
    } else if (local == "Cell" && m_inCell) {
        const auto position = static_cast<std::size_t>(m_column);
        // Counts the cell plus the empty ones its Index skipped: column 5 in a row holding 2 cells
        // adds 3. Because the Index is past every stored cell, the subtraction cannot go below
        // zero.
        if (!countCells(position + 1 - m_row.size()))
            return;
        m_row.resize(position + 1);
        m_row[position] = std::move(m_text);
        m_text.clear();
        ++m_column;
        m_inCell = false;
    } else if (local == "Row" && m_inWorksheet) {
        // A row nested in a row ends after the inner one; it must still stay within the limit.
        const auto before = static_cast<std::size_t>(m_rowNumber - 1);
        // Pads with empty rows up to the row before this one; row 5 after two rows adds empty rows
        // 3 and 4.
        if (m_rows.size() < before)
            m_rows.resize(before);
        if (m_rows.size() >= maximumSheetRows)
            return fail(rowMessage);
        // A row with no cells is still stored, as an empty row.
        m_rows.push_back(std::move(m_row));
        m_row.clear();
    } else if (local == "Worksheet" && m_inWorksheet) {
        // Sheets are kept in document order, and their rows are not padded to a common width.
        ImportedSheet sheet;
        sheet.name = std::move(m_name);
        sheet.rows = std::move(m_rows);
        m_sheets.push_back(std::move(sheet));
        m_rows.clear();
        m_inWorksheet = false;
    }
}

}
