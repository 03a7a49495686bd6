#include "import/compound_workbook.h"

#include "base/text.h"
#include "import/biff_text.h"
#include "import/legacy_excel_bytes.h"
#include "import/legacy_excel_error.h"

#include <algorithm>
#include <unicode/utf16.h>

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

[[noreturn]] void refuse()
{
    throw LegacyExcelError::unreadable();
}

void require(bool condition)
{
    if (!condition)
        refuse();
}

// Sector numbers already seen on one walk; a number seen twice is a loop.
class VisitedSectors {
public:
    explicit VisitedSectors(std::uint64_t limit)
        : m_seen(limit, false)
    {
    }

    void visit(std::uint32_t sector)
    {
        require(sector < m_seen.size() && !m_seen[sector]);
        m_seen[sector] = true;
        ++m_count;
    }

    std::uint64_t count() const { return m_count; }

private:
    std::vector<bool> m_seen;
    std::uint64_t m_count = 0;
};

struct DirectoryEntry {
    std::uint32_t start;
    std::uint64_t size;
};

// The entry's UTF-16LE name; text that does not decode (an unpaired surrogate) is refused.
std::string entryName(std::string_view bytes)
{
    std::u16string units;
    for (std::size_t offset = 0; offset < bytes.size(); offset += 2)
        units += static_cast<char16_t>(word(bytes, offset));
    for (std::size_t index = 0; index < units.size(); ++index) {
        if (U16_IS_LEAD(units[index]) && index + 1 < units.size() && U16_IS_TRAIL(units[index + 1]))
            ++index;
        else if (U16_IS_SURROGATE(units[index]))
            refuse();
    }
    return utf8FromUTF16(units);
}

}

CompoundWorkbook::CompoundWorkbook(std::string_view bytes, std::uint64_t sectorSize, std::uint64_t sectorCount, std::uint16_t version, std::vector<std::uint32_t> fat)
    : m_bytes(bytes)
    , m_sectorSize(sectorSize)
    , m_sectorCount(sectorCount)
    , m_version(version)
    , m_fat(std::move(fat))
{
}

CompoundWorkbook CompoundWorkbook::open(std::string_view bytes)
{
    require(bytes.size() >= headerSize);
    require(word(bytes, 28) == 0xFFFE);
    std::uint16_t version = word(bytes, 26);
    std::uint16_t sectorShift = word(bytes, 30);
    require((version == 3 && sectorShift == 9) || (version == 4 && sectorShift == 12));
    require(word(bytes, 32) == 6);
    require(dword(bytes, 56) == miniStreamCutoff);

    std::uint64_t sectorSize = std::uint64_t { 1 } << sectorShift;
    require(bytes.size() >= 3 * sectorSize && bytes.size() % sectorSize == 0);
    std::uint64_t sectorTotal = bytes.size() / sectorSize;
    std::uint32_t fatSectorCount = dword(bytes, 44);
    std::uint32_t difatSectorCount = dword(bytes, 72);
    require(fatSectorCount >= 1 && fatSectorCount < sectorTotal);
    require(difatSectorCount < sectorTotal);
    std::uint64_t sectorCount = sectorTotal - 1;

    // A free header entry does not end the list: later entries still count.
    std::vector<std::uint32_t> fatSectors;
    for (std::uint64_t offset = 76; offset < headerSize; offset += 4) {
        std::uint32_t entry = dword(bytes, offset);
        if (entry != free)
            fatSectors.push_back(entry);
    }

    // The header is enough to read single sectors while the table itself is gathered.
    CompoundWorkbook container(bytes, sectorSize, sectorCount, version, {});
    std::vector<std::uint32_t> difatSectors;
    if (difatSectorCount != 0) {
        VisitedSectors visited(sectorCount);
        std::uint32_t current = dword(bytes, 68);
        visited.visit(current);
        for (std::uint32_t index = 0; index < difatSectorCount; ++index) {
            std::string_view sector = container.sector(current);
            difatSectors.push_back(current);
            for (std::uint64_t offset = 0; offset + 4 < sectorSize; offset += 4) {
                std::uint32_t entry = dword(sector, offset);
                if (entry != free)
                    fatSectors.push_back(entry);
            }
            // More numbers than the header counts can never match it; stop before they pile up.
            require(fatSectors.size() <= fatSectorCount);
            std::uint32_t next = dword(sector, sectorSize - 4);
            if (index + 1 == difatSectorCount) {
                // Writers end the DIFAT with either marker.
                require(next == end || next == free);
                break;
            }
            visited.visit(next);
            current = next;
        }
    }

    require(fatSectors.size() == fatSectorCount);
    std::vector<std::uint32_t> sorted = fatSectors;
    std::sort(sorted.begin(), sorted.end());
    require(std::adjacent_find(sorted.begin(), sorted.end()) == sorted.end());

    std::vector<std::uint32_t> fat;
    fat.reserve(fatSectors.size() * (sectorSize / 4));
    for (std::uint32_t fatSector : fatSectors) {
        std::string_view sector = container.sector(fatSector);
        for (std::uint64_t offset = 0; offset < sectorSize; offset += 4)
            fat.push_back(dword(sector, offset));
    }
    require(fat.size() >= sectorCount);
    for (std::uint32_t fatSector : fatSectors)
        require(fat[fatSector] == fatSectorMarker);
    for (std::uint32_t difatSector : difatSectors)
        require(fat[difatSector] == difatSectorMarker);

    container.m_fat = std::move(fat);
    return container;
}

std::string_view CompoundWorkbook::sector(std::uint32_t number) const
{
    require(number < m_sectorCount);
    return byteRange(m_bytes, (number + std::uint64_t { 1 }) * m_sectorSize, m_sectorSize);
}

std::string CompoundWorkbook::walk(std::uint32_t start, std::optional<std::uint64_t> size) const
{
    require(start != end && start < m_sectorCount);
    VisitedSectors visited(m_sectorCount);
    std::string collected;
    if (size)
        collected.reserve(*size);
    std::uint32_t current = start;
    for (;;) {
        visited.visit(current);
        require(visited.count() <= m_sectorCount);
        require(collected.size() <= m_bytes.size() - m_sectorSize);
        collected += sector(current);
        require(current < m_fat.size());
        std::uint32_t next = m_fat[current];
        if (!size) {
            if (next == end)
                return collected;
        } else if (collected.size() >= *size) {
            // A chain longer than its stream is as damaged as a short one.
            require(next == end);
            collected.resize(*size);
            return collected;
        } else {
            require(next != end);
        }
        require(next < m_sectorCount);
        current = next;
    }
}

std::string CompoundWorkbook::chain(std::uint32_t start, std::uint64_t size) const
{
    if (size == 0)
        return {};
    require(size <= m_bytes.size());
    return walk(start, size);
}

std::string CompoundWorkbook::workbook() const
{
    std::string directory = walk(dword(m_bytes, 48), std::nullopt);

    std::optional<DirectoryEntry> root;
    std::optional<DirectoryEntry> workbookStream;
    for (std::uint64_t offset = 0; offset + directoryEntrySize <= directory.size(); offset += directoryEntrySize) {
        std::string_view entry = std::string_view(directory).substr(offset, directoryEntrySize);
        std::uint8_t type = static_cast<std::uint8_t>(entry[66]);
        if (type != streamEntry && type != rootEntry)
            continue;
        std::uint16_t nameLength = word(entry, 64);
        require(nameLength % 2 == 0 && nameLength >= 2 && nameLength <= 64);
        std::string name = entryName(entry.substr(0, nameLength - 2u));
        std::uint64_t size = dword(entry, 120);
        // Version 3 files may leave garbage in the high half of the size.
        if (m_version == 4)
            size |= std::uint64_t { dword(entry, 124) } << 32;
        require(size <= m_bytes.size());
        DirectoryEntry found { dword(entry, 116), size };
        if (type == rootEntry) {
            require(!root);
            root = found;
            continue;
        }
        std::string lowercaseName = text::lowercased(name);
        if (lowercaseName == "workbook" || lowercaseName == "book") {
            require(!workbookStream);
            workbookStream = found;
        }
    }

    require(workbookStream && workbookStream->size != 0);
    if (workbookStream->size >= miniStreamCutoff)
        return chain(workbookStream->start, workbookStream->size);
    require(root.has_value());
    return miniStream(workbookStream->start, workbookStream->size, root->start, root->size);
}

std::string CompoundWorkbook::miniStream(std::uint32_t start, std::uint64_t size, std::uint32_t rootStart, std::uint64_t rootSize) const
{
    std::uint32_t miniFatSectorCount = dword(m_bytes, 64);
    require(miniFatSectorCount >= 1 && miniFatSectorCount <= m_sectorCount);
    std::string miniFatBytes = chain(dword(m_bytes, 60), miniFatSectorCount * m_sectorSize);
    std::uint64_t miniFatEntries = miniFatBytes.size() / 4;
    std::string container = chain(rootStart, rootSize);
    std::uint64_t miniSectorsInContainer = container.size() / miniSectorSize;

    VisitedSectors visited(miniFatEntries);
    std::string collected;
    std::uint32_t current = start;
    for (;;) {
        require(current != end && current < miniFatEntries && current < miniSectorsInContainer);
        visited.visit(current);
        collected.append(container, current * miniSectorSize, miniSectorSize);
        std::uint32_t next = dword(miniFatBytes, current * std::uint64_t { 4 });
        if (collected.size() >= size) {
            require(next == end);
            collected.resize(size);
            return collected;
        }
        require(next != end);
        current = next;
    }
}

}
