/*
 * Builds a complete compound file in memory from a list of named streams and returns both its
 * bytes and a Layout recording which sector numbers each structure received. build first packs
 * small streams into the mini stream. It then finds the smallest FAT (plus DIFAT) that covers
 * every sector, hands out sector numbers in file order through one allocator, and finally writes
 * the header and each part in that same order. Because sector numbers and byte positions follow
 * one order, Layout's offset helpers can locate any field, and its set methods let a test
 * overwrite one field of the finished bytes.
 */
#pragma once

// A small writer of compound files for tests. It lays out a valid container (FAT sectors, DIFAT
// sectors, directory, mini FAT, mini stream, then the regular streams) and reports where each
// part went, so that a test can damage exactly one field of an otherwise sound file.

#include "import/biff_test_writer.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace tavero::test::compound {

// Written as the FAT or mini FAT link of a chain's last sector, and as the start of any chain that
// is absent.
constexpr std::uint32_t endOfChain = 0xFFFFFFFE;
// Written into unused FAT, mini FAT, header FAT list and directory link slots.
constexpr std::uint32_t freeSector = 0xFFFFFFFF;

// Data of 1 to 4095 bytes goes to the mini stream, data of 4096 bytes or more gets regular
// sectors, and empty data gets neither, keeping endOfChain as its start; type becomes the entry's
// type byte, with 5 giving the root's link.
struct Stream {
    std::string name;
    std::string data;
    std::uint8_t type = 2;
};

struct Options {
    // Version 4 switches build to 4096-byte sectors and writes a directory sector count; any other
    // value gives 512-byte sectors.
    std::uint16_t version = 3;
    // How many FAT sector numbers the header holds before the rest go to DIFAT sectors.
    std::size_t headerFatEntries = 109;
    // Written as the next link of the last DIFAT sector, so a test can end the DIFAT chain with a
    // value other than endOfChain.
    std::uint32_t lastDifatNext = endOfChain;
    // When false, no root entry is written and the streams' entries start at index 0.
    bool withRoot = true;
    // Free sectors added at the end, so that the table has room to spare.
    std::size_t spareSectors = 0;
};

// What build produced: the file bytes with the sector numbers of each structure, each list in
// allocation order.
struct Layout {
    std::string bytes;
    std::size_t sectorSize = 0;
    std::vector<std::uint32_t> fatSectors;
    std::vector<std::uint32_t> difatSectors;
    std::vector<std::uint32_t> directorySectors;
    std::vector<std::uint32_t> miniFatSectors;
    std::vector<std::uint32_t> miniStreamSectors;
    // The first sector (regular streams) or mini sector (small streams) of each stream.
    std::vector<std::uint32_t> streamStarts;
    // The sectors of each regular stream, empty for a small one.
    std::vector<std::vector<std::uint32_t>> streamSectors;

    // The header fills the first sector-sized block, so with 512-byte sectors sector 0 starts at
    // 512 and sector 3 at 2048.
    std::size_t sectorOffset(std::uint32_t sector) const { return (sector + 1) * sectorSize; }
    // With 512-byte sectors each FAT sector holds 128 entries, so sector 200 is entry 72 of
    // fatSectors[1], at sectorOffset(fatSectors[1]) + 288.
    std::size_t fatEntryOffset(std::uint32_t sector) const
    {
        std::size_t perSector = sectorSize / 4;
        return sectorOffset(fatSectors.at(sector / perSector)) + sector % perSector * 4;
    }
    // The offset of directory entry index (0 is the root when there is one).
    std::size_t directoryEntryOffset(std::size_t index) const
    {
        // Entries are 128 bytes, so a 512-byte sector holds 4 and index 5 is the second entry of
        // directorySectors[1].
        std::size_t perSector = sectorSize / 128;
        return sectorOffset(directorySectors.at(index / perSector)) + index % perSector * 128;
    }
    // std::string::replace overwrites the field in place so nothing after it moves; setFat goes
    // through fatEntryOffset and so reaches only sectors that fatSectors covers.
    void setDword(std::size_t offset, std::uint32_t value) { bytes.replace(offset, 4, biff::u32(value)); }
    void setWord(std::size_t offset, std::uint16_t value) { bytes.replace(offset, 2, biff::u16(value)); }
    void setFat(std::uint32_t sector, std::uint32_t value) { setDword(fatEntryOffset(sector), value); }
};

// Produces one 128-byte entry: the UTF-16 name plus a zero unit padded to 64 bytes, then that byte
// length including the terminator (18 for "Workbook"), the type byte and a byte of 1, three links,
// zeros up to byte 116, then the start and the 64-bit size split into halves at 120 and 124. Only
// a root's (type 5) last link is set, to entry 1; the others hold freeSector.
inline std::string directoryEntry(const std::string& utf8Name, std::uint8_t type, std::uint32_t start, std::uint64_t size)
{
    std::u16string name = biff::utf16(utf8Name);
    std::string entry = biff::characters(name, true) + biff::u16(0);
    entry.resize(64, '\0');
    entry += biff::u16(static_cast<std::uint16_t>(name.size() * 2 + 2));
    entry += biff::u8(type) + biff::u8(1);
    entry += biff::u32(freeSector) + biff::u32(freeSector) + biff::u32(type == 5 ? 1 : freeSector);
    entry.resize(116, '\0');
    entry += biff::u32(start) + biff::u32(static_cast<std::uint32_t>(size)) + biff::u32(static_cast<std::uint32_t>(size >> 32));
    return entry;
}

// Parts go in this order, which allocation and writing must both follow: FAT sectors, DIFAT
// sectors, directory, mini FAT, mini stream, regular streams in input order, then spare sectors.
inline Layout build(const std::vector<Stream>& streams, const Options& options = {})
{
    Layout layout;
    std::size_t sectorSize = options.version == 4 ? 4096 : 512;
    layout.sectorSize = sectorSize;
    std::size_t perSector = sectorSize / 4;
    // Rounds up to whole sectors: 1000 bytes need 2 sectors of 512, and 0 bytes need none.
    auto sectorsFor = [&](std::size_t size) { return (size + sectorSize - 1) / sectorSize; };

    // The mini stream: small streams packed in 64-byte mini sectors.
    std::string miniStream;
    std::vector<std::uint32_t> miniFat;
    std::vector<std::uint32_t> miniStarts(streams.size(), endOfChain);
    for (std::size_t index = 0; index < streams.size(); ++index) {
        const Stream& stream = streams[index];
        // The 4096 limit matches the mini stream cutoff written into the header at offset 56.
        if (stream.data.size() >= 4096 || stream.data.empty())
            continue;
        std::uint32_t first = static_cast<std::uint32_t>(miniFat.size());
        // Each small stream takes consecutive mini sectors linked one to the next: a leading
        // 200-byte stream takes 0 to 3, and a following 1000-byte stream takes 16, from 4 to 19,
        // with endOfChain at 19.
        std::size_t count = (stream.data.size() + 63) / 64;
        for (std::size_t mini = 0; mini < count; ++mini)
            miniFat.push_back(mini + 1 == count ? endOfChain : first + static_cast<std::uint32_t>(mini) + 1);
        miniStarts[index] = first;
        std::string data = stream.data;
        // Padding to whole mini sectors keeps the next stream's first byte at first * 64 within
        // the mini stream.
        data.resize(count * 64, '\0');
        miniStream += data;
    }
    std::string miniFatBytes;
    for (std::uint32_t entry : miniFat)
        miniFatBytes += biff::u32(entry);
    // 0xFF bytes make every unused mini FAT slot read as freeSector.
    if (!miniFatBytes.empty())
        miniFatBytes.resize(sectorsFor(miniFatBytes.size()) * sectorSize, '\xFF');

    std::size_t entryCount = streams.size() + (options.withRoot ? 1 : 0);
    // Four 128-byte entries fit a 512-byte sector, so three entries take one sector.
    std::size_t directoryCount = sectorsFor(entryCount * 128);
    // Counts every sector except FAT and DIFAT ones, spare sectors included.
    std::size_t otherSectors = directoryCount + sectorsFor(miniFatBytes.size()) + sectorsFor(miniStream.size()) + options.spareSectors;
    for (const Stream& stream : streams)
        if (stream.data.size() >= 4096)
            otherSectors += sectorsFor(stream.data.size());

    std::size_t fatCount = 1;
    std::size_t difatCount = 0;
    // Finds the smallest FAT count whose entries cover every sector, FAT and DIFAT sectors
    // included; each DIFAT sector lists perSector - 1 FAT sectors, its last slot being the next
    // link, hence the rounded-up division. Example with 512-byte sectors, a 200-byte and a
    // 6000-byte stream and 200 spare sectors: otherSectors is 215, one FAT sector covers 128 <
    // 216, two cover 256 >= 217, so fatCount is 2; with headerFatEntries 0 both go to one DIFAT
    // sector, as (2 + 126) / 127 is 1.
    for (;;) {
        std::size_t overflow = fatCount > options.headerFatEntries ? fatCount - options.headerFatEntries : 0;
        difatCount = (overflow + perSector - 2) / (perSector - 1);
        std::size_t total = otherSectors + fatCount + difatCount;
        if (fatCount * perSector >= total)
            break;
        ++fatCount;
    }

    std::vector<std::uint32_t> fat;
    std::uint32_t next = 0;
    // Takes the next sector numbers in file order, appending them to into and writing each FAT
    // entry: a nonzero marker is written for every sector, while marker 0 links each sector to the
    // next and ends the last with endOfChain; a count of 0 takes nothing.
    auto allocate = [&](std::size_t count, std::uint32_t marker, std::vector<std::uint32_t>& into) {
        for (std::size_t index = 0; index < count; ++index) {
            into.push_back(next);
            fat.push_back(marker != 0 ? marker : (index + 1 == count ? endOfChain : next + 1));
            ++next;
        }
    };
    // The FAT marks its own sectors with 0xFFFFFFFD and DIFAT sectors with 0xFFFFFFFC, as the
    // compound file format requires.
    allocate(fatCount, 0xFFFFFFFD, layout.fatSectors);
    allocate(difatCount, 0xFFFFFFFC, layout.difatSectors);
    allocate(directoryCount, 0, layout.directorySectors);
    allocate(sectorsFor(miniFatBytes.size()), 0, layout.miniFatSectors);
    allocate(sectorsFor(miniStream.size()), 0, layout.miniStreamSectors);
    for (std::size_t index = 0; index < streams.size(); ++index) {
        std::vector<std::uint32_t> sectors;
        if (streams[index].data.size() >= 4096)
            allocate(sectorsFor(streams[index].data.size()), 0, sectors);
        // A regular stream starts at its first sector; any other keeps its mini start, which is
        // endOfChain for an empty stream.
        layout.streamStarts.push_back(sectors.empty() ? miniStarts[index] : sectors.front());
        layout.streamSectors.push_back(sectors);
    }
    // Spare sectors are never allocated: their FAT entries stay freeSector after the resize below,
    // and their bytes are zero.
    std::size_t totalSectors = next + options.spareSectors;
    fat.resize(fatCount * perSector, freeSector);

    // Header fields sit at fixed offsets that the tests address directly: version at 26,
    // byte-order mark at 28, sector and mini sector shifts at 30 and 32 (9, 12 and 6 give 512,
    // 4096 and 64 bytes), FAT count at 44, first directory sector at 48, cutoff at 56, mini FAT
    // start and count at 60 and 64, DIFAT start and count at 68 and 72, and the FAT list from 76.
    std::string header = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1" + std::string(16, '\0');
    header += biff::u16(0x3E) + biff::u16(options.version) + biff::u16(0xFFFE) + biff::u16(options.version == 4 ? 12 : 9) + biff::u16(6);
    header += std::string(6, '\0');
    header += biff::u32(options.version == 4 ? static_cast<std::uint32_t>(directoryCount) : 0);
    header += biff::u32(static_cast<std::uint32_t>(fatCount));
    header += biff::u32(layout.directorySectors.front()) + biff::u32(0) + biff::u32(4096);
    header += biff::u32(layout.miniFatSectors.empty() ? endOfChain : layout.miniFatSectors.front());
    header += biff::u32(static_cast<std::uint32_t>(layout.miniFatSectors.size()));
    header += biff::u32(layout.difatSectors.empty() ? endOfChain : layout.difatSectors.front());
    header += biff::u32(static_cast<std::uint32_t>(difatCount));
    // The header list always has 109 slots; the first min(fatCount, headerFatEntries) get FAT
    // sector numbers and the rest freeSector.
    for (std::size_t index = 0; index < 109; ++index)
        header += biff::u32(index < fatCount && index < options.headerFatEntries ? layout.fatSectors[index] : freeSector);
    // With version 4 the header block is 4096 bytes, zero after the fields.
    header.resize(sectorSize, '\0');

    std::string body;
    // FAT sectors come first in the body, as in allocation, so body byte n * sectorSize is the
    // start of sector n.
    for (std::size_t sector = 0; sector < fatCount; ++sector)
        for (std::size_t index = 0; index < perSector; ++index)
            body += biff::u32(fat[sector * perSector + index]);
    // DIFAT sectors continue the FAT list where the header stopped; slots left over in the last
    // one get freeSector.
    std::size_t placed = std::min(fatCount, options.headerFatEntries);
    for (std::size_t sector = 0; sector < difatCount; ++sector) {
        std::string difat;
        for (std::size_t index = 0; index + 1 < perSector; ++index)
            difat += biff::u32(placed < fatCount ? layout.fatSectors[placed++] : freeSector);
        // The last slot links to the next DIFAT sector, or holds lastDifatNext in the final one.
        difat += biff::u32(sector + 1 == difatCount ? options.lastDifatNext : layout.difatSectors[sector + 1]);
        body += difat;
    }
    std::string directory;
    // The root's stream is the mini stream: it starts at the first mini stream sector, or
    // endOfChain when there are no small streams, and its size is the mini stream's length in
    // whole 64-byte mini sectors.
    if (options.withRoot)
        directory += directoryEntry("Root Entry", 5, layout.miniStreamSectors.empty() ? endOfChain : layout.miniStreamSectors.front(), miniStream.size());
    for (std::size_t index = 0; index < streams.size(); ++index)
        directory += directoryEntry(streams[index].name, streams[index].type, layout.streamStarts[index], streams[index].data.size());
    directory.resize(directoryCount * sectorSize, '\0');
    body += directory + miniFatBytes;
    std::string paddedMini = miniStream;
    // Padding the mini stream to whole sectors puts each regular stream after it on the sectors
    // allocated to it.
    paddedMini.resize(sectorsFor(miniStream.size()) * sectorSize, '\0');
    body += paddedMini;
    for (const Stream& stream : streams) {
        // Streams under 4096 bytes are already in the mini stream, and empty ones have no bytes to
        // write.
        if (stream.data.size() < 4096)
            continue;
        std::string data = stream.data;
        data.resize(sectorsFor(data.size()) * sectorSize, '\0');
        body += data;
    }
    // The added zero bytes are the spare sectors.
    body.resize(totalSectors * sectorSize, '\0');
    layout.bytes = header + body;
    return layout;
}

}
