#include "import/compound_workbook.h"

#include "base/text.h"
#include "import/legacy_excel_bytes.h"
#include "import/legacy_excel_error.h"

#include <algorithm>
#include <array>

namespace tavero {

namespace {

constexpr std::uint32_t fatSectorMarker = 0xFFFFFFFD;
constexpr std::uint32_t difatSectorMarker = 0xFFFFFFFC;
constexpr std::uint64_t headerSize = 512;
constexpr std::uint64_t miniSectorSize = 64;
constexpr std::uint64_t miniStreamCutoff = 4096;
constexpr std::uint64_t directoryEntrySize = 128;
constexpr std::uint8_t streamEntry = 2;
constexpr std::uint8_t rootEntry = 5;

void require(bool condition, const char* reason)
{
    if (!condition)
        throw LegacyExcelError::unreadable(reason);
}

// The header fields that are read, in file order.
struct Header {
    std::uint16_t version;
    std::uint16_t byteOrder;
    std::uint16_t sectorShift;
    std::uint16_t miniSectorShift;
    std::uint32_t fatSectorCount;
    std::uint32_t firstDirectorySector;
    std::uint32_t miniStreamCutoff;
    std::uint32_t firstMiniFatSector;
    std::uint32_t miniFatSectorCount;
    std::uint32_t firstDifatSector;
    std::uint32_t difatSectorCount;
    std::array<std::uint32_t, 109> fatSectors;

    explicit Header(std::string_view bytes)
    {
        LittleEndianReader reader(bytes, "header cut short");
        reader.skip(8 + 16 + 2); // signature, class id, minor version
        version = reader.word();
        byteOrder = reader.word();
        sectorShift = reader.word();
        miniSectorShift = reader.word();
        reader.skip(6 + 4); // reserved, directory sector count
        fatSectorCount = reader.dword();
        firstDirectorySector = reader.dword();
        reader.skip(4); // transaction signature
        miniStreamCutoff = reader.dword();
        firstMiniFatSector = reader.dword();
        miniFatSectorCount = reader.dword();
        firstDifatSector = reader.dword();
        difatSectorCount = reader.dword();
        for (std::uint32_t& sector : fatSectors)
            sector = reader.dword();
    }
};

// One 128-byte directory entry, the fields that are read.
struct DirectoryEntry {
    std::string_view name;
    std::uint16_t nameLength;
    std::uint8_t type;
    std::uint32_t start;
    std::uint32_t sizeLow;
    std::uint32_t sizeHigh;

    explicit DirectoryEntry(std::string_view bytes)
    {
        LittleEndianReader reader(bytes, "directory entry cut short");
        name = reader.bytes(64);
        nameLength = reader.word();
        type = reader.byte();
        reader.skip(1 + 3 * 4 + 16 + 4 + 2 * 8); // colour, siblings and child, class id, state bits, times
        start = reader.dword();
        sizeLow = reader.dword();
        sizeHigh = reader.dword();
    }
};

// The little-endian 32-bit values of a run of bytes, in order.
std::vector<std::uint32_t> dwords(std::string_view bytes)
{
    LittleEndianReader reader(bytes);
    std::vector<std::uint32_t> values;
    values.reserve(bytes.size() / 4);
    while (reader.remaining() >= 4)
        values.push_back(reader.dword());
    return values;
}

// Sector numbers already seen on one walk; a number seen twice is a loop.
class VisitedSectors {
public:
    VisitedSectors(std::uint64_t limit, const char* loopReason)
        : m_seen(limit, false)
        , m_loopReason(loopReason)
    {
    }

    void visit(std::uint32_t sector)
    {
        require(sector < m_seen.size(), "sector beyond the file");
        require(!m_seen[sector], m_loopReason);
        m_seen[sector] = true;
        ++m_count;
    }

    std::uint64_t count() const { return m_count; }

private:
    std::vector<bool> m_seen;
    const char* m_loopReason;
    std::uint64_t m_count = 0;
};

// The entry's UTF-16LE name; text that does not decode (an unpaired surrogate) is refused.
std::string entryName(std::string_view bytes)
{
    LittleEndianReader reader(bytes);
    std::u16string units;
    while (reader.remaining() >= 2)
        units += static_cast<char16_t>(reader.word());
    require(text::isWellFormedUTF16(units), "entry name does not decode");
    return text::utf8FromUTF16(units);
}

}

CompoundWorkbook::CompoundWorkbook(std::string_view bytes, std::uint64_t sectorSize, std::uint64_t sectorCount, Locations locations)
    : m_bytes(bytes)
    , m_sectorSize(sectorSize)
    , m_sectorCount(sectorCount)
    , m_locations(locations)
{
}

CompoundWorkbook CompoundWorkbook::open(std::string_view bytes)
{
    require(bytes.size() >= headerSize, "file shorter than its header");
    Header header(bytes);
    require(header.byteOrder == 0xFFFE, "byte-order mark");
    require((header.version == 3 && header.sectorShift == 9) || (header.version == 4 && header.sectorShift == 12), "version and sector size");
    require(header.miniSectorShift == 6, "mini sector size");
    require(header.miniStreamCutoff == miniStreamCutoff, "mini stream cutoff");

    std::uint64_t sectorSize = std::uint64_t { 1 } << header.sectorShift;
    require(bytes.size() >= 3 * sectorSize, "file shorter than three sectors");
    require(bytes.size() % sectorSize == 0, "file not a whole number of sectors");
    std::uint64_t sectorTotal = bytes.size() / sectorSize;
    require(header.fatSectorCount >= 1 && header.fatSectorCount < sectorTotal, "FAT sector count");
    require(header.difatSectorCount < sectorTotal, "DIFAT sector count");
    std::uint64_t sectorCount = sectorTotal - 1;

    // A free header entry does not end the list: later entries still count.
    std::vector<std::uint32_t> fatSectors;
    for (std::uint32_t entry : header.fatSectors) {
        if (entry != freeSector)
            fatSectors.push_back(entry);
    }

    // The header is enough to read single sectors while the table itself is gathered.
    CompoundWorkbook container(bytes, sectorSize, sectorCount,
        { header.version, header.firstDirectorySector, header.firstMiniFatSector, header.miniFatSectorCount });
    std::vector<std::uint32_t> difatSectors;
    if (header.difatSectorCount != 0) {
        VisitedSectors visited(sectorCount, "DIFAT loop");
        std::uint32_t current = header.firstDifatSector;
        visited.visit(current);
        for (std::uint32_t index = 0; index < header.difatSectorCount; ++index) {
            std::vector<std::uint32_t> entries = dwords(container.sector(current));
            difatSectors.push_back(current);
            // The last entry is the next DIFAT sector.
            std::uint32_t next = entries.back();
            entries.pop_back();
            for (std::uint32_t entry : entries) {
                if (entry != freeSector)
                    fatSectors.push_back(entry);
            }
            // More numbers than the header counts can never match it; stop before they pile up.
            require(fatSectors.size() <= header.fatSectorCount, "more FAT sectors than counted");
            if (index + 1 == header.difatSectorCount) {
                // Writers end the DIFAT with either marker.
                require(next == endOfChain || next == freeSector, "DIFAT does not end");
                break;
            }
            visited.visit(next);
            current = next;
        }
    }

    require(fatSectors.size() == header.fatSectorCount, "FAT sectors other than counted");
    std::vector<std::uint32_t> sorted = fatSectors;
    std::sort(sorted.begin(), sorted.end());
    require(std::adjacent_find(sorted.begin(), sorted.end()) == sorted.end(), "FAT sector listed twice");

    std::vector<std::uint32_t> fat;
    fat.reserve(fatSectors.size() * (sectorSize / 4));
    for (std::uint32_t fatSector : fatSectors) {
        std::vector<std::uint32_t> entries = dwords(container.sector(fatSector));
        fat.insert(fat.end(), entries.begin(), entries.end());
    }
    require(fat.size() >= sectorCount, "FAT shorter than the file");
    for (std::uint32_t fatSector : fatSectors)
        require(fat[fatSector] == fatSectorMarker, "FAT sector not marked");
    for (std::uint32_t difatSector : difatSectors)
        require(fat[difatSector] == difatSectorMarker, "DIFAT sector not marked");

    container.m_fat = std::move(fat);
    return container;
}

std::string_view CompoundWorkbook::sector(std::uint32_t number) const
{
    require(number < m_sectorCount, "sector beyond the file");
    LittleEndianReader reader(m_bytes, "sector beyond the file");
    reader.skip((number + std::uint64_t { 1 }) * m_sectorSize);
    return reader.bytes(m_sectorSize);
}

std::string CompoundWorkbook::walk(std::uint32_t start, std::optional<std::uint64_t> size) const
{
    require(start != endOfChain && start < m_sectorCount, "chain starts outside the file");
    VisitedSectors visited(m_sectorCount, "chain loop");
    std::string collected;
    if (size)
        collected.reserve(*size);
    std::uint32_t current = start;
    for (;;) {
        visited.visit(current);
        require(visited.count() <= m_sectorCount, "chain longer than the file");
        require(collected.size() <= m_bytes.size() - m_sectorSize, "chain longer than the file");
        collected += sector(current);
        require(current < m_fat.size(), "sector beyond the FAT");
        std::uint32_t next = m_fat[current];
        if (!size) {
            if (next == endOfChain)
                return collected;
        } else if (collected.size() >= *size) {
            // A chain longer than its stream is as damaged as a short one.
            require(next == endOfChain, "chain longer than its stream");
            collected.resize(*size);
            return collected;
        } else {
            require(next != endOfChain, "chain shorter than its stream");
        }
        require(next < m_sectorCount, "chain leaves the file");
        current = next;
    }
}

std::string CompoundWorkbook::chain(std::uint32_t start, std::uint64_t size) const
{
    if (size == 0)
        return {};
    require(size <= m_bytes.size(), "stream larger than the file");
    return walk(start, size);
}

CompoundWorkbook::Directory CompoundWorkbook::directory() const
{
    std::string bytes = walk(m_locations.firstDirectorySector, std::nullopt);
    Directory directory;
    LittleEndianReader entries(bytes);
    while (entries.remaining() >= directoryEntrySize) {
        DirectoryEntry entry(entries.bytes(directoryEntrySize));
        if (entry.type != streamEntry && entry.type != rootEntry)
            continue;
        require(entry.nameLength % 2 == 0 && entry.nameLength >= 2 && entry.nameLength <= 64, "entry name length");
        std::string name = entryName(entry.name.substr(0, entry.nameLength - 2u));
        std::uint64_t size = entry.sizeLow;
        // Version 3 files may leave garbage in the high half of the size.
        if (m_locations.version == 4)
            size |= std::uint64_t { entry.sizeHigh } << 32;
        require(size <= m_bytes.size(), "entry larger than the file");
        Stream stream { std::move(name), entry.start, size };
        if (entry.type == rootEntry) {
            require(!directory.root, "second root entry");
            directory.root = std::move(stream);
        } else {
            directory.streams.push_back(std::move(stream));
        }
    }
    return directory;
}

std::string CompoundWorkbook::read(const Directory& directory, const Stream& stream) const
{
    if (stream.size >= miniStreamCutoff)
        return chain(stream.start, stream.size);
    require(directory.root.has_value(), "small stream without a root entry");
    return miniStream(stream.start, stream.size, *directory.root);
}

std::string CompoundWorkbook::miniStream(std::uint32_t start, std::uint64_t size, const Stream& root) const
{
    require(m_locations.miniFatSectorCount >= 1 && m_locations.miniFatSectorCount <= m_sectorCount, "mini FAT sector count");
    std::vector<std::uint32_t> miniFat = dwords(chain(m_locations.firstMiniFatSector, m_locations.miniFatSectorCount * m_sectorSize));
    std::string container = chain(root.start, root.size);
    std::uint64_t miniSectorsInContainer = container.size() / miniSectorSize;

    VisitedSectors visited(miniFat.size(), "mini chain loop");
    std::string collected;
    std::uint32_t current = start;
    for (;;) {
        require(current != endOfChain && current < miniFat.size() && current < miniSectorsInContainer, "mini sector outside the mini stream");
        visited.visit(current);
        collected.append(container, current * miniSectorSize, miniSectorSize);
        std::uint32_t next = miniFat[current];
        if (collected.size() >= size) {
            require(next == endOfChain, "mini chain longer than its stream");
            collected.resize(size);
            return collected;
        }
        require(next != endOfChain, "mini chain shorter than its stream");
        current = next;
    }
}

}
