/*
 * Bounds-checked little-endian reading: every read goes through bytes(), which throws the stored
 * reason before the position moves, and wider reads are built from two narrower ones, low half
 * first.
 */
#include "import/legacy_excel_bytes.h"

#include "import/legacy_excel_error.h"

namespace tavero {

LittleEndianReader::LittleEndianReader(std::string_view bytes, const char* reason)
    : m_bytes(bytes)
    , m_reason(reason)
{
}

std::string_view LittleEndianReader::bytes(std::uint64_t count)
{
    // Comparing count with remaining() avoids adding count to the position, so a huge count cannot
    // wrap around.
    if (count > remaining())
        throw LegacyExcelError::unreadable(m_reason);
    std::string_view range = m_bytes.substr(m_position, count);
    m_position += count;
    return range;
}

void LittleEndianReader::skip(std::uint64_t count)
{
    bytes(count);
}

std::uint8_t LittleEndianReader::byte()
{
    return static_cast<std::uint8_t>(bytes(1)[0]);
}

std::uint16_t LittleEndianReader::word()
{
    std::string_view range = bytes(2);
    return static_cast<std::uint16_t>(static_cast<unsigned char>(range[0]) | static_cast<unsigned char>(range[1]) << 8);
}

std::uint32_t LittleEndianReader::dword()
{
    std::uint32_t low = word();
    // The low word is read into a variable first so the two reads happen in order; bytes 01 02 03
    // 04 give 0x04030201.
    return low | static_cast<std::uint32_t>(word()) << 16;
}

std::uint64_t LittleEndianReader::qword()
{
    std::uint64_t low = dword();
    return low | static_cast<std::uint64_t>(dword()) << 32;
}

}
