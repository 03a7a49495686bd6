#pragma once

#include <cstdint>
#include <string_view>

namespace tavero {

// Reads the little-endian numbers and byte runs of a legacy workbook from front to back. Reading
// past the end throws LegacyExcelError::unreadable() with the given reason, so no caller counts
// offsets or checks lengths by hand.
class LittleEndianReader {
public:
    // reason names what is being read, for the refusal when it runs out.
    explicit LittleEndianReader(std::string_view bytes, const char* reason = "data runs out");

    std::uint8_t byte();
    std::uint16_t word();
    std::uint32_t dword();
    std::uint64_t qword();
    std::string_view bytes(std::uint64_t count);
    void skip(std::uint64_t count);

    std::uint64_t position() const { return m_position; }
    std::uint64_t remaining() const { return m_bytes.size() - m_position; }
    std::string_view rest() const { return m_bytes.substr(m_position); }

private:
    std::string_view m_bytes;
    std::uint64_t m_position = 0;
    const char* m_reason;
};

}
