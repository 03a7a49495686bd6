#include "import/biff_strings.h"

#include "base/text.h"
#include "import/legacy_excel_error.h"

namespace tavero {

namespace {

// Characters of one cursor, counted two bytes each, and any one skip are held to 32 MiB, so a
// hostile length cannot make the reader allocate or walk without bound.
constexpr std::uint64_t maximumCursorBytes = 33'554'432;

constexpr std::uint8_t sixteenBitCharacters = 0x01;
constexpr std::uint8_t hasExtendedData = 0x04;
constexpr std::uint8_t hasFormattingRuns = 0x08;
constexpr std::uint8_t unknownOptions = 0xF2;

}

BIFFStrings::BIFFStrings(std::vector<std::string_view> chunks)
    : m_chunks(std::move(chunks))
{
}

bool BIFFStrings::chunkUsedUp() const
{
    return m_chunk >= m_chunks.size() || m_position >= m_chunks[m_chunk].size();
}

void BIFFStrings::moveToNextChunk()
{
    do {
        if (m_chunk >= m_chunks.size() || m_chunk + 1 >= m_chunks.size())
            throw LegacyExcelError::unreadable("string runs past its records");
        ++m_chunk;
        m_position = 0;
    } while (m_chunks[m_chunk].empty());
}

std::uint8_t BIFFStrings::byte()
{
    if (chunkUsedUp())
        moveToNextChunk();
    return static_cast<std::uint8_t>(m_chunks[m_chunk][m_position++]);
}

std::uint16_t BIFFStrings::word()
{
    std::uint16_t low = byte();
    return static_cast<std::uint16_t>(low | byte() << 8);
}

std::uint32_t BIFFStrings::dword()
{
    std::uint32_t low = word();
    return low | static_cast<std::uint32_t>(word()) << 16;
}

void BIFFStrings::skip(std::uint64_t count)
{
    if (count > maximumCursorBytes)
        throw LegacyExcelError::unreadable("skip too long");
    while (count > 0) {
        if (chunkUsedUp())
            moveToNextChunk();
        std::uint64_t available = m_chunks[m_chunk].size() - m_position;
        std::uint64_t step = std::min(available, count);
        m_position += step;
        count -= step;
    }
}

std::string BIFFStrings::string(bool isShort)
{
    std::uint32_t characterCount = isShort ? byte() : word();
    std::uint8_t options = byte();
    if (options & unknownOptions)
        throw LegacyExcelError::unreadable("unknown string options");
    std::uint32_t runCount = options & hasFormattingRuns ? word() : 0;
    std::uint32_t extendedSize = options & hasExtendedData ? dword() : 0;

    m_budget += 2 * static_cast<std::uint64_t>(characterCount);
    if (m_budget > maximumCursorBytes)
        throw LegacyExcelError("This workbook contains too much text. Please export just the event roster.");

    bool wide = options & sixteenBitCharacters;
    std::u16string units;
    units.reserve(characterCount);
    while (units.size() < characterCount) {
        // Characters that continue in a new record are preceded by a byte that sets their width.
        while (chunkUsedUp()) {
            moveToNextChunk();
            std::uint8_t continuation = static_cast<std::uint8_t>(m_chunks[m_chunk][m_position++]);
            if (continuation > 1)
                throw LegacyExcelError::unreadable("bad continuation options");
            wide = continuation == 1;
        }
        std::string_view chunk = m_chunks[m_chunk].substr(m_position);
        std::size_t wanted = characterCount - units.size();
        if (!wide) {
            std::size_t count = std::min(wanted, chunk.size());
            for (std::size_t index = 0; index < count; ++index)
                units += static_cast<char16_t>(static_cast<unsigned char>(chunk[index]));
            m_position += count;
            continue;
        }
        // Both bytes of a 16-bit character must lie in the same record.
        if (chunk.size() < 2)
            throw LegacyExcelError::unreadable("wide character split between records");
        std::size_t count = std::min(wanted, chunk.size() / 2);
        for (std::size_t index = 0; index < count; ++index)
            units += static_cast<char16_t>(static_cast<unsigned char>(chunk[2 * index]) | static_cast<unsigned char>(chunk[2 * index + 1]) << 8);
        m_position += 2 * count;
    }

    skip(4 * static_cast<std::uint64_t>(runCount));
    skip(extendedSize);
    return text::utf8FromUTF16(units);
}

}
