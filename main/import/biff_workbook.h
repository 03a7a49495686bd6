#pragma once

#include "import/biff_text.h"
#include "import/imported_sheet.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tavero {

namespace BIFFRecordType {
inline constexpr std::uint16_t beginningOfFile = 0x0809;
inline constexpr std::uint16_t endOfFile = 0x000A;
inline constexpr std::uint16_t dateMode = 0x0022;
inline constexpr std::uint16_t filePassword = 0x002F;
inline constexpr std::uint16_t codePage = 0x0042;
inline constexpr std::uint16_t boundSheet = 0x0085;
inline constexpr std::uint16_t sharedStrings = 0x00FC;
inline constexpr std::uint16_t continuation = 0x003C;
inline constexpr std::uint16_t formula = 0x0006;
inline constexpr std::uint16_t formulaString = 0x0207;
inline constexpr std::uint16_t labelSharedString = 0x00FD;
inline constexpr std::uint16_t label = 0x0204;
inline constexpr std::uint16_t richString = 0x00D6;
inline constexpr std::uint16_t number = 0x0203;
inline constexpr std::uint16_t rk = 0x027E;
inline constexpr std::uint16_t multipleRK = 0x00BD;
inline constexpr std::uint16_t booleanOrError = 0x0205;
}

// One record of a workbook stream: type, data and the stream offset just past it. A header or
// length that runs past the end of the stream throws LegacyExcelError::unreadable().
struct BIFFRecord {
    BIFFRecord(std::string_view stream, std::uint64_t offset);

    std::uint16_t type = 0;
    std::string_view data;
    std::uint64_t next = 0;
};

// Reads a BIFF5 or BIFF8 workbook stream into one sheet per worksheet. The stream's bytes must
// outlive the reader. Totals of cells and text run over all worksheets of the one stream.
class BIFFWorkbook {
public:
    explicit BIFFWorkbook(std::string_view bytes);

    std::vector<ImportedSheet> read();
    // The rows of the worksheet whose BOF record starts at offset.
    std::vector<ImportedSheet::Row> worksheet(std::uint64_t offset);

    static std::string number(std::string_view data, std::uint64_t offset);
    static std::string rk(std::string_view data, std::uint64_t offset);
    static std::string excelError(std::uint8_t code);

    // Cells and text bytes stored over all worksheets of the stream, held to the workbook's limits.
    class Totals {
    public:
        // Throws LegacyExcelError once either total passes its limit.
        void add(std::uint64_t cells, std::uint64_t textBytes);
        std::uint64_t cells() const { return m_cells; }
        std::uint64_t textBytes() const { return m_textBytes; }

    private:
        std::uint64_t m_cells = 0;
        std::uint64_t m_textBytes = 0;
    };

private:
    // Reads one worksheet substream, one member function per kind of cell record.
    class WorksheetReader;

    struct ListedSheet {
        std::string name;
        std::uint64_t offset;
    };

    // What one worksheet walk learns that a walk from another sheet entry can reuse, so that
    // entries naming different starts of one long substream cost the stream once, not once each.
    class WalkMemory {
    public:
        explicit WalkMemory(std::uint64_t streamSize);

        // Where the run of passed-over records holding position ends, if a walk noted it. Which
        // records a walk passes over depends on whether a formula awaits its text result.
        std::optional<std::uint64_t> runEnd(bool awaitingText, std::uint64_t position) const;
        void noteRun(bool awaitingText, const std::vector<std::uint64_t>& positions, std::uint64_t end);

        // A STRING record's text and the offset past its CONTINUE records.
        struct FormulaText {
            std::string text;
            std::uint64_t next;
        };
        std::unordered_map<std::uint64_t, FormulaText> formulaTexts;

    private:
        static std::uint64_t key(bool awaitingText, std::uint64_t position) { return position * 2 + (awaitingText ? 1 : 0); }

        // Positions with a noted run end, looked up before the map on every record.
        std::vector<bool> m_noted;
        std::unordered_map<std::uint64_t, std::uint64_t> m_runEnds;
    };

    bool isBIFF8() const { return m_version == 0x0600; }
    // Byte text of a BIFF5 workbook, in the workbook's code page.
    std::string byteText(std::string_view bytes);
    void readSheetListing(const BIFFRecord& record);
    std::vector<ImportedSheet> readWorksheets();
    // The record's data and that of every CONTINUE record right after it; offset moves past them.
    std::vector<std::string_view> withContinuations(const BIFFRecord& record, std::uint64_t& offset) const;
    std::uint64_t readSharedStrings(const BIFFRecord& record);

    std::string_view m_bytes;
    std::uint16_t m_version = 0;
    bool m_date1904 = false;
    std::uint32_t m_codepage = 1252;
    std::vector<std::string> m_shared;
    std::vector<ListedSheet> m_sheets;
    Totals m_totals;
    // Kept only while sheet entries name more than one worksheet start.
    std::optional<WalkMemory> m_walkMemory;
    BIFFCodePage m_codePageDecoder;
};

}
