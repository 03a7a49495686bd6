/*
 * Reads one worksheet part into rows of text cells. The parser drives the delegate's element and
 * character callbacks. A row element resets the row being built, and each cell fills one slot,
 * found from its reference or from the running column. When the row ends, its cell count and text
 * bytes are spent from a WorkbookOutputBudget shared by every sheet of the workbook. Row numbers
 * must rise, so each stored row sits at index row number minus one, with empty rows filling any
 * gap. A limit or a bad reference fails the delegate with a message, and after that no further
 * cell or row is stored.
 */
#include "import/xlsx_worksheet.h"

#include <algorithm>
#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace tavero {

namespace {

const char* const tooMuchDataMessage = "This workbook contains too much worksheet data. Please export only the event roster.";
const char* const rowLimitMessage = "This worksheet has data beyond row 20,000. Please export only the event roster.";
const char* const rowOrderMessage = "This workbook has rows in an unsupported order. Please save a new copy in Excel or Numbers.";
const char* const columnLimitMessage = "This worksheet has data beyond column IV (256 columns). Please export only the roster columns.";
const char* const textReferenceMessage = "A cell has an invalid text reference. Please save a new workbook copy.";

// The column number (A = 1) of a cell reference's leading letters, in any case; 0 without any.
// Reading stops once the number is past the last column, so long runs of letters cannot overflow.
std::int64_t referenceColumnNumber(std::string_view reference)
{
    std::u16string upper;
    if (std::all_of(reference.begin(), reference.end(), [](char byte) { return static_cast<unsigned char>(byte) < 0x80; })) {
        for (char byte : reference)
            upper += static_cast<char16_t>(byte >= 'a' && byte <= 'z' ? byte - 'a' + 'A' : byte);
    } else {
        // Full case mapping, as for any text: a dotless i upper-cases to I.
        icu::UnicodeString mapped = icu::UnicodeString::fromUTF8(icu::StringPiece(reference.data(), static_cast<int32_t>(reference.size())));
        mapped.toUpper(icu::Locale::getRoot());
        upper.assign(mapped.getBuffer(), static_cast<std::size_t>(mapped.length()));
    }
    // Bijective base 26: "AB7" gives A = 1, then 1 × 26 + 2 = 28; a digit or any other character
    // ends the letters.
    std::int64_t number = 0;
    for (char16_t unit : upper) {
        if (unit < u'A' || unit > u'Z')
            break;
        number = number * 26 + (unit - u'A' + 1);
        // Stopping here keeps the result at most the column limit times 26 plus 26.
        if (number > static_cast<std::int64_t>(maximumSheetColumns))
            break;
    }
    return number;
}

}

void TextRuns::elementStarted(std::string_view localName, bool wanted)
{
    if (localName == "rPh")
        ++m_phoneticDepth;
    else if (localName == "t" && wanted && m_phoneticDepth == 0)
        m_reading = true;
}

void TextRuns::elementEnded(std::string_view localName)
{
    if (localName == "t")
        m_reading = false;
    else if (localName == "rPh")
        --m_phoneticDepth;
}

bool WorkbookOutputBudget::fits(std::size_t cells, std::size_t textBytes) const
{
    // Written as the room left under each limit so that no sum can overflow; spend only adds after
    // fits, which keeps both totals within their limits.
    return cells <= maximumCells - m_cells && textBytes <= maximumTextBytes - m_textBytes;
}

bool WorkbookOutputBudget::spend(std::size_t cells, std::size_t textBytes)
{
    if (!fits(cells, textBytes))
        return false;
    m_cells += cells;
    m_textBytes += textBytes;
    return true;
}

WorksheetDelegate::WorksheetDelegate(const std::vector<std::string>& sharedStrings, WorkbookOutputBudget& budget)
    : m_sharedStrings(sharedStrings)
    , m_budget(budget)
{
}

void WorksheetDelegate::elementStarted(std::string_view name, const Attributes& attributes)
{
    std::string_view local = localXMLName(name);
    if (local == "row") {
        startRow(attributes);
    } else if (local == "c") {
        startCell(attributes);
    } else if (local == "v") {
        if (m_inCell) {
            m_readingValue = true;
            m_hadValue = true;
        }
    } else if (local == "t" || local == "rPh") {
        m_inlineRuns.elementStarted(local, m_inCell);
    } else if (local == "f") {
        if (m_inCell)
            m_hasFormula = true;
    }
}

void WorksheetDelegate::charactersFound(std::string_view characters)
{
    if (m_readingValue)
        m_value += characters;
    if (m_inlineRuns.reading())
        m_inlineText += characters;
}

void WorksheetDelegate::elementEnded(std::string_view name)
{
    std::string_view local = localXMLName(name);
    if (local == "v") {
        m_readingValue = false;
    } else if (local == "t" || local == "rPh") {
        m_inlineRuns.elementEnded(local);
    } else if (local == "c") {
        if (!hasFailed())
            endCell();
    } else if (local == "row") {
        if (!hasFailed())
            endRow();
    }
}

void WorksheetDelegate::startRow(const Attributes& attributes)
{
    const auto finishedRows = static_cast<std::int64_t>(m_rows.size());
    std::optional<std::string> number = attributes.value("r");
    // A missing or unreadable r takes the number after the stored rows, so rows without numbers
    // follow on from the last one.
    m_rowNumber = (number ? xmlDecimalInteger(*number) : std::nullopt).value_or(finishedRows + 1);
    if (m_rowNumber < 1 || m_rowNumber > static_cast<std::int64_t>(maximumSheetRows))
        return fail(rowLimitMessage);
    // m_rows holds every row up to the last stored number, so its size is that number; an equal or
    // lower number, such as row 5 after row 5, is refused.
    if (m_rowNumber <= finishedRows)
        return fail(rowOrderMessage);
    m_row.clear();
    m_rowTextBytes = 0;
    // Cells without a reference start at column A.
    m_column = 0;
}

void WorksheetDelegate::startCell(const Attributes& attributes)
{
    m_inCell = true;
    m_value.clear();
    m_inlineText.clear();
    m_readingValue = false;
    // A run left open by an earlier malformed cell must not carry its text into this one.
    m_inlineRuns.endRun();
    m_hasFormula = false;
    m_hadValue = false;
    m_cellType = attributes.value("t").value_or("n");
    if (std::optional<std::string> reference = attributes.value("r"))
        m_column = referenceColumnNumber(*reference) - 1;
    if (m_column < 0 || m_column >= static_cast<std::int64_t>(maximumSheetColumns))
        fail(columnLimitMessage);
}

void WorksheetDelegate::endCell()
{
    const auto index = static_cast<std::size_t>(m_column);
    // Skipped columns are padded with empty texts.
    if (m_row.size() <= index)
        m_row.resize(index + 1);

    std::string text;
    if (m_cellType == "s") {
        auto sharedIndex = xmlDecimalInteger(m_value);
        if (!sharedIndex || *sharedIndex < 0 || static_cast<std::uint64_t>(*sharedIndex) >= m_sharedStrings.size())
            return fail(textReferenceMessage);
        text = m_sharedStrings[static_cast<std::size_t>(*sharedIndex)];
    } else if (m_cellType == "inlineStr") {
        text = std::move(m_inlineText);
    } else if (m_cellType == "b") {
        // Any value other than "1" reads as FALSE.
        text = m_value == "1" ? "TRUE" : "FALSE";
    } else {
        // Numbers, formula strings and every other type keep their saved text as it is.
        text = std::move(m_value);
    }
    // The row is spent when it ends; until then it must still fit.
    m_rowTextBytes = m_rowTextBytes - m_row[index].size() + text.size();
    // A repeated reference takes back the earlier text's bytes, so "abc" then "de" in one slot
    // leaves 3 − 3 + 2 = 2; the whole row, padding included, must fit what the budget has left.
    if (!m_budget.fits(m_row.size(), m_rowTextBytes))
        return fail(tooMuchDataMessage);
    m_row[index] = std::move(text);

    // A shared or plain cell holding a formula but no v element has nothing to show; an inline
    // string carries its own text.
    if (m_hasFormula && !m_hadValue && m_cellType != "inlineStr") {
        return fail("A formula near row " + std::to_string(m_rowNumber)
            + " has no saved result. Open and save the workbook in Excel or Numbers, then import it again.");
    }
    // The next cell without a reference goes one column to the right.
    ++m_column;
    m_inCell = false;
}

void WorksheetDelegate::endRow()
{
    if (!m_budget.spend(m_row.size(), m_rowTextBytes))
        return fail(tooMuchDataMessage);
    // Row 4 after row 1: m_rows grows from 1 to 3 with empty rows, then row 4 lands at index 3.
    const auto rowsBefore = static_cast<std::size_t>(std::max<std::int64_t>(m_rowNumber - 1, 0));
    if (m_rows.size() < rowsBefore)
        m_rows.resize(rowsBefore);
    m_rows.push_back(std::move(m_row));
    m_row.clear();
}

}
