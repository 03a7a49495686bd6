#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tavero {

// A cursor over one record and its CONTINUE records, for BIFF8 Unicode strings that may run from
// one record into the next. Each cursor has its own budget of string characters.
class BIFFStrings {
public:
    // chunks: the record's data, then the data of each of its CONTINUE records, in order.
    explicit BIFFStrings(std::vector<std::string_view> chunks);

    // The next byte; a used-up chunk is left for the start of the next non-empty one.
    std::uint8_t byte();
    // Skips count bytes across chunks.
    void skip(std::uint64_t count);
    // One BIFF8 string with an 8-bit (isShort) or 16-bit character count, as UTF-8.
    std::string string(bool isShort);

    std::uint32_t dword();

private:
    std::uint16_t word();
    bool chunkUsedUp() const;
    void moveToNextChunk();

    std::vector<std::string_view> m_chunks;
    std::size_t m_chunk = 0;
    std::size_t m_position = 0;
    std::uint64_t m_budget = 0;
};

}
