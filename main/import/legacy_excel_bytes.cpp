#include "import/legacy_excel_bytes.h"

#include "import/legacy_excel_error.h"

namespace tavero {

std::string_view byteRange(std::string_view bytes, std::uint64_t offset, std::uint64_t count)
{
    // Written so that no sum can wrap around, whatever the offset and count.
    if (offset > bytes.size() || count > bytes.size() - offset)
        throw LegacyExcelError::unreadable();
    return bytes.substr(offset, count);
}

std::uint16_t word(std::string_view bytes, std::uint64_t offset)
{
    std::string_view range = byteRange(bytes, offset, 2);
    return static_cast<std::uint16_t>(static_cast<unsigned char>(range[0]) | static_cast<unsigned char>(range[1]) << 8);
}

std::uint32_t dword(std::string_view bytes, std::uint64_t offset)
{
    std::string_view range = byteRange(bytes, offset, 4);
    std::uint32_t value = 0;
    for (int index = 3; index >= 0; --index)
        value = value << 8 | static_cast<unsigned char>(range[index]);
    return value;
}

}
