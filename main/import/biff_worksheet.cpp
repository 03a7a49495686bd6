#include "import/biff_strings.h"
#include "import/biff_workbook.h"
#include "import/legacy_excel_bytes.h"
#include "import/legacy_excel_error.h"

#include <algorithm>
#include <bit>
#include <bitset>
#include <charconv>
#include <cmath>
#include <deque>
#include <optional>

namespace tavero {

namespace {

constexpr std::uint64_t maximumWorkbookCells = 1'000'000;
constexpr std::uint64_t maximumWorkbookTextBytes = 67'108'864;
constexpr std::uint16_t worksheetSubstream = 0x0010;
// How often a walk notes where its run of passed-over records ends: a later walk entering the run
// part way passes at most this many records before it reaches a noted one.
constexpr std::uint64_t runNoteInterval = 16;

// The shortest decimal text that reads back as the same double: integral values keep one
// trailing zero decimal ("3.0"), magnitudes below 0.0001 or from 1e16 up use exponent form
// ("1e-05", "1.5e+16").
std::string shortestText(double value)
{
    char buffer[64];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    std::string_view scientific(buffer, static_cast<std::size_t>(result.ptr - buffer));
    std::size_t exponentMark = scientific.find('e');
    int exponent = 0;
    std::string_view exponentText = scientific.substr(exponentMark + 1);
    if (exponentText.front() == '+')
        exponentText.remove_prefix(1);
    std::from_chars(exponentText.data(), exponentText.data() + exponentText.size(), exponent);
    if (exponent < -4 || exponent >= 16)
        return std::string(scientific);

    std::string_view mantissa = scientific.substr(0, exponentMark);
    std::string text;
    if (mantissa.front() == '-') {
        text += '-';
        mantissa.remove_prefix(1);
    }
    std::string digits;
    for (char character : mantissa)
        if (character != '.')
            digits += character;

    if (exponent < 0)
        return text + "0." + std::string(static_cast<std::size_t>(-exponent - 1), '0') + digits;
    std::size_t integerDigits = static_cast<std::size_t>(exponent) + 1;
    if (digits.size() <= integerDigits)
        return text + digits + std::string(integerDigits - digits.size(), '0') + ".0";
    return text + digits.substr(0, integerDigits) + "." + digits.substr(integerDigits);
}

double finite(double value)
{
    if (!std::isfinite(value))
        throw LegacyExcelError::unreadable("number not finite");
    return value;
}

// The reader positioned at offset of data.
LittleEndianReader readerAt(std::string_view data, std::uint64_t offset, const char* reason)
{
    LittleEndianReader reader(data, reason);
    reader.skip(offset);
    return reader;
}

double rkValue(std::uint32_t rk)
{
    double value;
    if (rk & 0x02)
        value = static_cast<double>(static_cast<std::int32_t>(rk) >> 2);
    else
        value = std::bit_cast<double>(static_cast<std::uint64_t>(rk & 0xFFFFFFFCu) << 32);
    if (rk & 0x01)
        value /= 100;
    return finite(value);
}

// The cells of one worksheet while it is read, with the workbook's running totals.
class CellGrid {
public:
    explicit CellGrid(BIFFWorkbook::Totals& totals)
        : m_totals(totals)
    {
    }

    void store(std::uint16_t row, std::uint16_t column, std::string text)
    {
        if (row >= maximumSheetRows || column >= maximumSheetColumns)
            throw LegacyExcelError("This worksheet has data beyond row 20,000 or column IV (256 columns). Please export just the roster.");
        if (row >= m_rows.size())
            m_rows.resize(row + 1u);
        if (row != m_currentRow) {
            m_previousWidth = m_currentRow < m_rows.size() ? m_rows[m_currentRow].texts.size() : 0;
            m_currentRow = row;
        }
        Row& cells = m_rows[row];
        // Every cell the result will hold counts, the empty ones that pad a row up to a later
        // cell included; a cell stored again counts again.
        std::uint64_t produced = 1;
        if (column >= cells.texts.size()) {
            produced = column + 1u - cells.texts.size();
            // The rows of a sheet are mostly alike: room for as many cells as the row before fits
            // the next one exactly, where growing cell by cell would leave up to twice the room
            // needed. A row wider than that still grows by doubling.
            std::size_t width = column + 1u;
            if (cells.texts.capacity() < width)
                cells.texts.reserve(std::max({ width, m_previousWidth, 2 * cells.texts.capacity() }));
            cells.texts.resize(width);
        } else if (!cells.stored[column]) {
            produced = 0;
        }
        m_totals.add(produced, text.size());
        cells.texts[column] = std::move(text);
        cells.stored[column] = true;
    }

    std::vector<ImportedSheet::Row> rows()
    {
        std::vector<ImportedSheet::Row> result;
        result.reserve(m_rows.size());
        for (Row& row : m_rows)
            result.push_back(std::move(row.texts));
        return result;
    }

private:
    struct Row {
        ImportedSheet::Row texts;
        // Which cells were stored rather than padded; held in the row, with nothing to allocate.
        std::bitset<maximumSheetColumns> stored;
    };

    BIFFWorkbook::Totals& m_totals;
    // A deque grows without moving the rows it holds, nor keeping room for as many again.
    std::deque<Row> m_rows;
    // The row cells were last stored in, and how wide the one before it was.
    std::size_t m_currentRow = SIZE_MAX;
    std::size_t m_previousWidth = 0;
};

bool isCellRecord(std::uint16_t type)
{
    switch (type) {
    case BIFFRecordType::formula:
    case BIFFRecordType::multipleRK:
    case BIFFRecordType::richString:
    case BIFFRecordType::labelSharedString:
    case BIFFRecordType::number:
    case BIFFRecordType::label:
    case BIFFRecordType::booleanOrError:
    case BIFFRecordType::rk:
        return true;
    default:
        return false;
    }
}

}

BIFFWorkbook::WalkMemory::WalkMemory(std::uint64_t streamSize)
    : m_noted(streamSize)
{
}

std::optional<std::uint64_t> BIFFWorkbook::WalkMemory::runEnd(bool awaitingText, std::uint64_t position) const
{
    if (position >= m_noted.size() || !m_noted[position])
        return std::nullopt;
    auto found = m_runEnds.find(key(awaitingText, position));
    if (found == m_runEnds.end())
        return std::nullopt;
    return found->second;
}

void BIFFWorkbook::WalkMemory::noteRun(bool awaitingText, const std::vector<std::uint64_t>& positions, std::uint64_t end)
{
    for (std::uint64_t position : positions) {
        m_noted[position] = true;
        m_runEnds.emplace(key(awaitingText, position), end);
    }
}

void BIFFWorkbook::Totals::add(std::uint64_t cells, std::uint64_t textBytes)
{
    m_cells += cells;
    m_textBytes += textBytes;
    if (m_cells > maximumWorkbookCells || m_textBytes > maximumWorkbookTextBytes)
        throw LegacyExcelError("This workbook is too large. Please export just the event roster.");
}

std::string BIFFWorkbook::number(std::string_view data, std::uint64_t offset)
{
    double value = finite(std::bit_cast<double>(readerAt(data, offset, "number cut short").qword()));
    if (value == 0)
        return "0";
    return shortestText(value);
}

std::string BIFFWorkbook::rk(std::string_view data, std::uint64_t offset)
{
    return shortestText(rkValue(readerAt(data, offset, "RK value cut short").dword()));
}

std::string BIFFWorkbook::excelError(std::uint8_t code)
{
    switch (code) {
    case 0x00: return "#NULL!";
    case 0x07: return "#DIV/0!";
    case 0x0F: return "#VALUE!";
    case 0x17: return "#REF!";
    case 0x1D: return "#NAME?";
    case 0x24: return "#NUM!";
    case 0x2A: return "#N/A";
    default: return "#ERROR!";
    }
}

class BIFFWorkbook::WorksheetReader {
public:
    explicit WorksheetReader(BIFFWorkbook& workbook)
        : m_workbook(workbook)
        , m_grid(workbook.m_totals)
    {
    }

    std::vector<ImportedSheet::Row> read(std::uint64_t offset)
    {
        BIFFRecord first(m_workbook.m_bytes, offset);
        if (first.type != BIFFRecordType::beginningOfFile)
            throw LegacyExcelError::unreadable("worksheet does not start with a BOF");
        LittleEndianReader bof(first.data, "worksheet BOF cut short");
        bof.skip(2); // version
        if (bof.word() != worksheetSubstream)
            throw LegacyExcelError::unreadable("substream is not a worksheet");

        offset = first.next;
        for (;;) {
            if (auto end = knownRunEnd(offset)) {
                endRun(*end);
                offset = *end;
            }
            if (offset >= m_workbook.m_bytes.size())
                throw LegacyExcelError::unreadable("worksheet without an EOF");
            BIFFRecord record(m_workbook.m_bytes, offset);
            if (passesOver(record.type)) {
                passed(offset);
                offset = record.next;
                continue;
            }
            endRun(offset);
            std::uint64_t recordOffset = offset;
            offset = record.next;
            if (record.type == BIFFRecordType::endOfFile) {
                if (m_pending)
                    throw LegacyExcelError("A formula has no saved result. Open and save the workbook in Excel or Numbers before importing it.");
                return m_grid.rows();
            }
            if (record.type == BIFFRecordType::filePassword)
                throw LegacyExcelError("This .xls file is password protected. Please save an unencrypted copy.");
            if (record.type == BIFFRecordType::formulaString)
                formulaString(record, recordOffset, offset);
            else
                cell(record);
        }
    }

private:
    // Where the cell of a record goes, and a reader of the fields after its format index.
    struct CellRecord {
        std::uint16_t row;
        std::uint16_t column;
        LittleEndianReader fields;
    };

    // The string formula waiting for the STRING record that holds its result.
    struct PendingFormula {
        std::uint16_t row;
        std::uint16_t column;
    };

    // Records that change nothing: all but cells, the end, a password and, while a formula
    // awaits it, its STRING.
    bool passesOver(std::uint16_t type) const
    {
        if (type == BIFFRecordType::formulaString)
            return !m_pending;
        return type != BIFFRecordType::endOfFile && type != BIFFRecordType::filePassword && !isCellRecord(type);
    }

    std::optional<std::uint64_t> knownRunEnd(std::uint64_t offset) const
    {
        if (!m_workbook.m_walkMemory)
            return std::nullopt;
        return m_workbook.m_walkMemory->runEnd(m_pending.has_value(), offset);
    }

    void passed(std::uint64_t offset)
    {
        if (!m_workbook.m_walkMemory)
            return;
        if (m_runLength % runNoteInterval == 0)
            m_runNotes.push_back(offset);
        ++m_runLength;
    }

    // The run of passed-over records, if any, ends at offset.
    void endRun(std::uint64_t offset)
    {
        if (!m_runNotes.empty())
            m_workbook.m_walkMemory->noteRun(m_pending.has_value(), m_runNotes, offset);
        m_runNotes.clear();
        m_runLength = 0;
    }

    void cell(const BIFFRecord& record)
    {
        if (m_pending)
            throw LegacyExcelError("A formula has no saved text result. Please save the workbook in Excel or Numbers before importing it.");
        if (record.data.size() < 4)
            throw LegacyExcelError::unreadable("cell record cut short");
        LittleEndianReader reader(record.data, "cell record cut short");
        std::uint16_t row = reader.word();
        std::uint16_t column = reader.word();
        CellRecord cell { row, column, reader };
        switch (record.type) {
        case BIFFRecordType::formula: return formula(cell);
        case BIFFRecordType::label:
        case BIFFRecordType::richString: return label(cell);
        case BIFFRecordType::labelSharedString: return labelSharedString(cell);
        case BIFFRecordType::number: return m_grid.store(row, column, number(record.data, 6));
        case BIFFRecordType::rk: return m_grid.store(row, column, rk(record.data, 6));
        case BIFFRecordType::booleanOrError: return booleanOrError(cell);
        case BIFFRecordType::multipleRK: return multipleRK(cell, record.data);
        }
    }

    void formula(CellRecord& cell)
    {
        if (cell.fields.remaining() < 16)
            throw LegacyExcelError::unreadable("FORMULA cut short");
        cell.fields.skip(2); // format
        std::string_view result = cell.fields.bytes(8);
        // A result that is not a number is marked by 0xFFFF in its last two bytes.
        if (result.substr(6) != "\xFF\xFF") {
            m_grid.store(cell.row, cell.column, number(result, 0));
            return;
        }
        LittleEndianReader fields(result);
        std::uint8_t type = fields.byte();
        fields.skip(1);
        std::uint8_t value = fields.byte();
        switch (type) {
        case 0:
            m_pending = PendingFormula { cell.row, cell.column };
            return;
        case 1:
            return m_grid.store(cell.row, cell.column, value ? "TRUE" : "FALSE");
        case 2:
            return m_grid.store(cell.row, cell.column, excelError(value));
        case 3:
            return m_grid.store(cell.row, cell.column, "");
        default:
            throw LegacyExcelError::unreadable("FORMULA result type");
        }
    }

    // The text result of the pending formula, which waits for it; offset moves past the
    // record's CONTINUE records.
    void formulaString(const BIFFRecord& record, std::uint64_t recordOffset, std::uint64_t& offset)
    {
        std::string text = formulaText(record, recordOffset, offset);
        PendingFormula pending = *m_pending;
        m_pending.reset();
        m_grid.store(pending.row, pending.column, std::move(text));
    }

    // Decoded once per STRING record when walks share what they learn.
    std::string formulaText(const BIFFRecord& record, std::uint64_t recordOffset, std::uint64_t& offset)
    {
        if (!m_workbook.m_walkMemory)
            return formulaStringText(record, offset);
        auto& remembered = m_workbook.m_walkMemory->formulaTexts;
        auto found = remembered.find(recordOffset);
        if (found == remembered.end()) {
            std::string text = formulaStringText(record, offset);
            found = remembered.emplace(recordOffset, WalkMemory::FormulaText { std::move(text), offset }).first;
        }
        offset = found->second.next;
        return found->second.text;
    }

    std::string formulaStringText(const BIFFRecord& record, std::uint64_t& offset)
    {
        std::vector<std::string_view> chunks = m_workbook.withContinuations(record, offset);
        if (m_workbook.isBIFF8()) {
            BIFFStrings cursor(std::move(chunks));
            return cursor.string(false);
        }
        LittleEndianReader reader(record.data, "STRING cut short");
        std::uint16_t length = reader.word();
        return m_workbook.byteText(reader.bytes(length));
    }

    void label(CellRecord& cell)
    {
        std::string text;
        if (m_workbook.isBIFF8()) {
            if (cell.fields.remaining() < 2)
                throw LegacyExcelError::unreadable("LABEL cut short");
            cell.fields.skip(2); // format
            // CONTINUE records are not joined to a label.
            BIFFStrings cursor({ cell.fields.rest() });
            text = cursor.string(false);
        } else {
            if (cell.fields.remaining() < 4)
                throw LegacyExcelError::unreadable("LABEL cut short");
            cell.fields.skip(2); // format
            std::uint16_t length = cell.fields.word();
            text = m_workbook.byteText(cell.fields.bytes(length));
        }
        m_grid.store(cell.row, cell.column, std::move(text));
    }

    void labelSharedString(CellRecord& cell)
    {
        cell.fields.skip(2); // format
        std::uint32_t index = cell.fields.dword();
        if (index >= m_workbook.m_shared.size())
            throw LegacyExcelError::unreadable("shared string index out of range");
        m_grid.store(cell.row, cell.column, m_workbook.m_shared[index]);
    }

    void booleanOrError(CellRecord& cell)
    {
        if (cell.fields.remaining() < 4)
            throw LegacyExcelError::unreadable("BOOLERR cut short");
        cell.fields.skip(2); // format
        std::uint8_t value = cell.fields.byte();
        if (cell.fields.byte())
            m_grid.store(cell.row, cell.column, excelError(value));
        else
            m_grid.store(cell.row, cell.column, value ? "TRUE" : "FALSE");
    }

    void multipleRK(CellRecord& cell, std::string_view data)
    {
        if (data.size() < 12 || (data.size() - 6) % 6 != 0)
            throw LegacyExcelError::unreadable("MULRK length");
        std::uint64_t count = (data.size() - 6) / 6;
        std::uint16_t firstColumn = cell.column;
        std::string_view entries = cell.fields.bytes(6 * count);
        if (cell.fields.word() != firstColumn + count - 1)
            throw LegacyExcelError::unreadable("MULRK last column");
        LittleEndianReader reader(entries);
        for (std::uint64_t index = 0; index < count; ++index) {
            std::string_view entry = reader.bytes(6);
            // Each entry is a format index, then the value.
            std::string text = rk(entry, 2);
            // The last-column check above keeps every column within 16 bits.
            m_grid.store(cell.row, static_cast<std::uint16_t>(firstColumn + index), std::move(text));
        }
    }

    BIFFWorkbook& m_workbook;
    CellGrid m_grid;
    std::optional<PendingFormula> m_pending;
    // The run of passed-over records being walked: its length and the positions to note.
    std::uint64_t m_runLength = 0;
    std::vector<std::uint64_t> m_runNotes;
};

std::vector<ImportedSheet::Row> BIFFWorkbook::worksheet(std::uint64_t offset)
{
    return WorksheetReader(*this).read(offset);
}

}
