#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavero {

// The compound-file container of a legacy .xls workbook: a FAT of 512- or 4096-byte sectors
// holding named streams. open() checks the header and builds the allocation table; directory()
// lists the streams and read() gives one of them. Every walk is bounded by a visited set, the
// sector count and the file length; every refusal is LegacyExcelError::unreadable(). The bytes
// must outlive the value.
class CompoundWorkbook {
public:
    // Allocation-table values that are not sector numbers.
    static constexpr std::uint32_t endOfChain = 0xFFFFFFFE;
    static constexpr std::uint32_t freeSector = 0xFFFFFFFF;

    struct Stream {
        std::string name;
        std::uint32_t start;
        std::uint64_t size;
    };
    struct Directory {
        std::optional<Stream> root;
        // The stream entries, in directory order.
        std::vector<Stream> streams;
    };

    // The bytes must begin with the compound-file signature.
    static CompoundWorkbook open(std::string_view bytes);

    // Exactly sectorSize bytes of sector number.
    std::string_view sector(std::uint32_t number) const;
    // Exactly size bytes along the allocation table from start; the chain must end right after.
    std::string chain(std::uint32_t start, std::uint64_t size) const;
    // The root and stream entries, each checked, whatever its name.
    Directory directory() const;
    // The bytes of one of the directory's streams: small ones from the root's mini stream.
    std::string read(const Directory& directory, const Stream& stream) const;

    std::uint64_t sectorSize() const { return m_sectorSize; }
    std::uint64_t sectorCount() const { return m_sectorCount; }

private:
    // The header fields read after open().
    struct Locations {
        std::uint16_t version;
        std::uint32_t firstDirectorySector;
        std::uint32_t firstMiniFatSector;
        std::uint32_t miniFatSectorCount;
    };

    CompoundWorkbook(std::string_view bytes, std::uint64_t sectorSize, std::uint64_t sectorCount, Locations locations);

    // The sectors from start to the end marker (size absent) or exactly enough for size bytes.
    std::string walk(std::uint32_t start, std::optional<std::uint64_t> size) const;
    std::string miniStream(std::uint32_t start, std::uint64_t size, const Stream& root) const;

    std::string_view m_bytes;
    std::uint64_t m_sectorSize;
    std::uint64_t m_sectorCount;
    Locations m_locations;
    std::vector<std::uint32_t> m_fat;
};

}
