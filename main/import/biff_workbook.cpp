#include "import/biff_workbook.h"

#include "import/biff_strings.h"
#include "import/legacy_excel_bytes.h"
#include "import/legacy_excel_error.h"

#include <map>

namespace tavero {

namespace {

constexpr std::size_t maximumWorksheets = 100;
constexpr std::uint32_t maximumSharedStrings = 500'000;

LegacyExcelError noWorksheets()
{
    return LegacyExcelError("This .xls file has no readable Excel worksheets. Please save a fresh .xlsx or CSV copy.");
}

}

BIFFRecord::BIFFRecord(std::string_view stream, std::uint64_t offset)
{
    LittleEndianReader reader(stream, "record cut short");
    reader.skip(offset);
    type = reader.word();
    std::uint16_t length = reader.word();
    data = reader.bytes(length);
    next = reader.position();
}

BIFFWorkbook::BIFFWorkbook(std::string_view bytes)
    : m_bytes(bytes)
{
}

std::string BIFFWorkbook::byteText(std::string_view bytes)
{
    return m_codePageDecoder.decode(m_codepage, bytes);
}

std::vector<ImportedSheet> BIFFWorkbook::read()
{
    BIFFRecord first(m_bytes, 0);
    if (first.type != BIFFRecordType::beginningOfFile)
        throw LegacyExcelError::unreadable("stream does not start with a BOF");
    m_version = LittleEndianReader(first.data, "BOF cut short").word();
    if (m_version != 0x0500 && m_version != 0x0600)
        throw LegacyExcelError::unreadable("BIFF version");

    std::uint64_t offset = first.next;
    for (;;) {
        if (offset >= m_bytes.size())
            throw noWorksheets();
        BIFFRecord record(m_bytes, offset);
        offset = record.next;
        switch (record.type) {
        case BIFFRecordType::dateMode:
            m_date1904 = LittleEndianReader(record.data, "DATEMODE cut short").word() != 0;
            break;
        case BIFFRecordType::filePassword:
            throw LegacyExcelError("This .xls file is password protected. Save an unencrypted .xlsx or CSV copy before importing it.");
        case BIFFRecordType::codePage:
            m_codepage = LittleEndianReader(record.data, "CODEPAGE cut short").word();
            break;
        case BIFFRecordType::boundSheet:
            readSheetListing(record);
            break;
        case BIFFRecordType::sharedStrings:
            offset = readSharedStrings(record);
            break;
        case BIFFRecordType::endOfFile: {
            if (m_sheets.empty())
                throw noWorksheets();
            return readWorksheets();
        }
        default:
            break;
        }
    }
}

std::vector<ImportedSheet> BIFFWorkbook::readWorksheets()
{
    // Entries naming one substream share its decoding; each still counts what it holds toward
    // the totals, exactly as reading it again would.
    struct Decoded {
        std::vector<ImportedSheet::Row> rows;
        std::uint64_t cells;
        std::uint64_t textBytes;
    };
    std::map<std::uint64_t, Decoded> decoded;
    // How many entries still name each start: the last one takes the rows, the others copy them.
    std::map<std::uint64_t, std::size_t> entriesLeft;
    for (const ListedSheet& listed : m_sheets)
        ++entriesLeft[listed.offset];
    if (entriesLeft.size() > 1)
        m_walkMemory.emplace(m_bytes.size());
    std::vector<ImportedSheet> result;
    result.reserve(m_sheets.size());
    for (const ListedSheet& listed : m_sheets) {
        auto found = decoded.find(listed.offset);
        if (found != decoded.end()) {
            m_totals.add(found->second.cells, found->second.textBytes);
        } else {
            Totals before = m_totals;
            auto rows = worksheet(listed.offset);
            Decoded entry { std::move(rows), m_totals.cells() - before.cells(), m_totals.textBytes() - before.textBytes() };
            found = decoded.emplace(listed.offset, std::move(entry)).first;
        }
        ImportedSheet sheet;
        sheet.name = listed.name;
        if (--entriesLeft[listed.offset] == 0)
            sheet.rows = std::move(found->second.rows);
        else
            sheet.rows = found->second.rows;
        sheet.date1904 = m_date1904;
        result.push_back(std::move(sheet));
    }
    return result;
}

void BIFFWorkbook::readSheetListing(const BIFFRecord& record)
{
    if (record.data.size() < 7)
        throw LegacyExcelError::unreadable("BOUNDSHEET cut short");
    LittleEndianReader reader(record.data, "sheet name runs past its record");
    std::uint64_t sheetOffset = reader.dword();
    reader.skip(1); // visibility: hidden worksheets are read too
    // Chart sheets, macro sheets and modules hold no cells to import.
    if (reader.byte() != 0)
        return;
    std::string name;
    if (isBIFF8()) {
        BIFFStrings cursor({ reader.rest() });
        name = cursor.string(true);
    } else {
        std::uint8_t length = reader.byte();
        name = byteText(reader.bytes(length));
    }
    if (m_sheets.size() >= maximumWorksheets || sheetOffset >= m_bytes.size())
        throw LegacyExcelError("This workbook has too many worksheets or an invalid worksheet reference.");
    m_sheets.push_back({ std::move(name), sheetOffset });
}

std::vector<std::string_view> BIFFWorkbook::withContinuations(const BIFFRecord& record, std::uint64_t& offset) const
{
    std::vector<std::string_view> chunks { record.data };
    offset = record.next;
    while (offset < m_bytes.size()) {
        BIFFRecord next(m_bytes, offset);
        if (next.type != BIFFRecordType::continuation)
            break;
        chunks.push_back(next.data);
        offset = next.next;
    }
    return chunks;
}

std::uint64_t BIFFWorkbook::readSharedStrings(const BIFFRecord& record)
{
    std::uint64_t offset;
    BIFFStrings cursor(withContinuations(record, offset));
    cursor.skip(4);
    std::uint32_t uniqueCount = cursor.dword();
    // The limit holds for the table as a whole, also when a second SST record adds to it.
    if (uniqueCount > maximumSharedStrings - m_shared.size())
        throw LegacyExcelError("This workbook contains too much shared text. Please export just the event roster.");
    m_shared.reserve(m_shared.size() + uniqueCount);
    for (std::uint32_t index = 0; index < uniqueCount; ++index)
        m_shared.push_back(cursor.string(false));
    return offset;
}

}
