#pragma once

#include <cstdint>
#include <string_view>

namespace tavero {

// Little-endian numbers of a legacy workbook. An offset whose number does not lie wholly inside
// bytes throws LegacyExcelError::unreadable(), so no caller ever reads past the end.
std::uint16_t word(std::string_view bytes, std::uint64_t offset);
std::uint32_t dword(std::string_view bytes, std::uint64_t offset);

// The count bytes at offset, refused the same way when they do not lie wholly inside bytes.
std::string_view byteRange(std::string_view bytes, std::uint64_t offset, std::uint64_t count);

}
