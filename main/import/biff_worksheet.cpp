#include "import/biff_strings.h"
#include "import/biff_workbook.h"
#include "import/legacy_excel_bytes.h"
#include "import/legacy_excel_error.h"

#include <bit>
#include <charconv>
#include <cmath>

namespace tavero {

namespace {

constexpr std::uint64_t maximumWorkbookCells = 1'000'000;
constexpr std::uint64_t maximumWorkbookTextBytes = 67'108'864;
constexpr std::uint16_t worksheetSubstream = 0x0010;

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
        throw LegacyExcelError::unreadable();
    return value;
}

double doubleAt(std::string_view data, std::uint64_t offset)
{
    std::uint64_t low = dword(data, offset);
    std::uint64_t high = dword(data, offset + 4);
    return std::bit_cast<double>(high << 32 | low);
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
        Row& cells = m_rows[row];
        // Every cell the result will hold counts, the empty ones that pad a row up to a later
        // cell included; a cell stored again counts again.
        std::uint64_t produced = 1;
        if (column >= cells.texts.size()) {
            produced = column + 1u - cells.texts.size();
            cells.texts.resize(column + 1u);
            cells.stored.resize(column + 1u);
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
        std::vector<bool> stored;
    };

    BIFFWorkbook::Totals& m_totals;
    std::vector<Row> m_rows;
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

std::uint8_t byteAt(std::string_view data, std::uint64_t offset)
{
    return static_cast<std::uint8_t>(byteRange(data, offset, 1)[0]);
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
    double value = finite(doubleAt(data, offset));
    if (value == 0)
        return "0";
    return shortestText(value);
}

std::string BIFFWorkbook::rk(std::string_view data, std::uint64_t offset)
{
    return shortestText(rkValue(dword(data, offset)));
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

std::vector<ImportedSheet::Row> BIFFWorkbook::worksheet(std::uint64_t offset)
{
    BIFFRecord first(m_bytes, offset);
    if (first.type != BIFFRecordType::beginningOfFile || first.data.size() < 4 || word(first.data, 2) != worksheetSubstream)
        throw LegacyExcelError::unreadable();

    CellGrid grid(m_totals);
    // The string formula waiting for the STRING record that holds its result.
    struct PendingFormula {
        bool waiting = false;
        std::uint16_t row = 0;
        std::uint16_t column = 0;
    } pendingFormula;

    offset = first.next;
    for (;;) {
        if (offset >= m_bytes.size())
            throw LegacyExcelError::unreadable();
        BIFFRecord record(m_bytes, offset);
        offset = record.next;
        std::string_view data = record.data;

        if (isCellRecord(record.type)) {
            if (pendingFormula.waiting)
                throw LegacyExcelError("A formula has no saved text result. Please save the workbook in Excel or Numbers before importing it.");
            if (data.size() < 4)
                throw LegacyExcelError::unreadable();
        }
        auto row = [&] { return word(data, 0); };
        auto column = [&] { return word(data, 2); };

        switch (record.type) {
        case BIFFRecordType::formula: {
            if (data.size() < 20)
                throw LegacyExcelError::unreadable();
            if (byteAt(data, 12) != 0xFF || byteAt(data, 13) != 0xFF) {
                grid.store(row(), column(), number(data, 6));
                break;
            }
            switch (byteAt(data, 6)) {
            case 0:
                pendingFormula = { true, row(), column() };
                break;
            case 1:
                grid.store(row(), column(), byteAt(data, 8) ? "TRUE" : "FALSE");
                break;
            case 2:
                grid.store(row(), column(), excelError(byteAt(data, 8)));
                break;
            case 3:
                grid.store(row(), column(), "");
                break;
            default:
                throw LegacyExcelError::unreadable();
            }
            break;
        }
        case BIFFRecordType::formulaString: {
            if (!pendingFormula.waiting)
                break;
            std::vector<std::string_view> chunks = withContinuations(record, offset);
            std::string text;
            if (isBIFF8()) {
                BIFFStrings cursor(std::move(chunks));
                text = cursor.string(false);
            } else {
                text = byteText(byteRange(data, 2, word(data, 0)));
            }
            pendingFormula.waiting = false;
            grid.store(pendingFormula.row, pendingFormula.column, std::move(text));
            break;
        }
        case BIFFRecordType::label:
        case BIFFRecordType::richString: {
            std::string text;
            if (isBIFF8()) {
                if (data.size() < 6)
                    throw LegacyExcelError::unreadable();
                BIFFStrings cursor({ data.substr(6) });
                text = cursor.string(false);
            } else {
                if (data.size() < 8)
                    throw LegacyExcelError::unreadable();
                text = byteText(byteRange(data, 8, word(data, 6)));
            }
            grid.store(row(), column(), std::move(text));
            break;
        }
        case BIFFRecordType::labelSharedString: {
            std::uint32_t index = dword(data, 6);
            if (index >= m_shared.size())
                throw LegacyExcelError::unreadable();
            grid.store(row(), column(), m_shared[index]);
            break;
        }
        case BIFFRecordType::number:
            grid.store(row(), column(), number(data, 6));
            break;
        case BIFFRecordType::rk:
            grid.store(row(), column(), rk(data, 6));
            break;
        case BIFFRecordType::booleanOrError: {
            if (data.size() < 8)
                throw LegacyExcelError::unreadable();
            std::uint8_t value = byteAt(data, 6);
            if (byteAt(data, 7))
                grid.store(row(), column(), excelError(value));
            else
                grid.store(row(), column(), value ? "TRUE" : "FALSE");
            break;
        }
        case BIFFRecordType::multipleRK: {
            if (data.size() < 12 || (data.size() - 6) % 6 != 0)
                throw LegacyExcelError::unreadable();
            std::uint64_t count = (data.size() - 6) / 6;
            std::uint16_t firstColumn = column();
            if (word(data, data.size() - 2) != firstColumn + count - 1)
                throw LegacyExcelError::unreadable();
            for (std::uint64_t index = 0; index < count; ++index) {
                std::string text = rk(data, 6 + 6 * index);
                // The last-column check above keeps every column within 16 bits.
                grid.store(row(), static_cast<std::uint16_t>(firstColumn + index), std::move(text));
            }
            break;
        }
        case BIFFRecordType::filePassword:
            throw LegacyExcelError("This .xls file is password protected. Please save an unencrypted copy.");
        case BIFFRecordType::endOfFile:
            if (pendingFormula.waiting)
                throw LegacyExcelError("A formula has no saved result. Open and save the workbook in Excel or Numbers before importing it.");
            return grid.rows();
        default:
            break;
        }
    }
}

}
