#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavero {

// The compound-file container of a legacy .xls workbook: a FAT of 512- or 4096-byte sectors
// holding named streams. open() checks the header and builds the allocation table; workbook()
// picks the one Workbook or Book stream. Every walk is bounded by a visited set, the sector
// count and the file length; every refusal is LegacyExcelError::unreadable(). The bytes must
// outlive the value.
class CompoundWorkbook {
public:
    static constexpr std::uint32_t end = 0xFFFFFFFE;
    static constexpr std::uint32_t free = 0xFFFFFFFF;

    // The bytes must begin with the compound-file signature.
    static CompoundWorkbook open(std::string_view bytes);

    // Exactly sectorSize bytes of sector number.
    std::string_view sector(std::uint32_t number) const;
    // Exactly size bytes along the allocation table from start; the chain must end right after.
    std::string chain(std::uint32_t start, std::uint64_t size) const;
    std::string workbook() const;

    std::uint64_t sectorSize() const { return m_sectorSize; }
    std::uint64_t sectorCount() const { return m_sectorCount; }

private:
    CompoundWorkbook(std::string_view bytes, std::uint64_t sectorSize, std::uint64_t sectorCount, std::uint16_t version, std::vector<std::uint32_t> fat);

    // The sectors from start to the end marker (size absent) or exactly enough for size bytes.
    std::string walk(std::uint32_t start, std::optional<std::uint64_t> size) const;
    std::string miniStream(std::uint32_t start, std::uint64_t size, std::uint32_t rootStart, std::uint64_t rootSize) const;

    std::string_view m_bytes;
    std::uint64_t m_sectorSize;
    std::uint64_t m_sectorCount;
    std::uint16_t m_version;
    std::vector<std::uint32_t> m_fat;
};

}
