#include "base/uuid.h"

#include "base/ascii.h"
#include "base/random.h"

namespace tavero {

namespace {

constexpr bool isHyphenPosition(std::size_t index)
{
    return index == 8 || index == 13 || index == 18 || index == 23;
}

std::string format(const std::array<std::uint8_t, 16>& bytes, ascii::HexCase letterCase)
{
    std::string text;
    text.reserve(36);
    for (std::size_t index = 0; index < bytes.size(); ++index) {
        if (index == 4 || index == 6 || index == 8 || index == 10)
            text += '-';
        ascii::appendHexByte(text, bytes[index], letterCase);
    }
    return text;
}

}

UUID UUID::random()
{
    UUID uuid;
    fillSecureRandom(uuid.m_bytes.data(), uuid.m_bytes.size());
    uuid.m_bytes[6] = static_cast<std::uint8_t>((uuid.m_bytes[6] & 0x0F) | 0x40);
    uuid.m_bytes[8] = static_cast<std::uint8_t>((uuid.m_bytes[8] & 0x3F) | 0x80);
    return uuid;
}

std::optional<UUID> UUID::parse(std::string_view text)
{
    if (text.size() != 36)
        return std::nullopt;
    UUID uuid;
    std::size_t byteIndex = 0;
    for (std::size_t index = 0; index < text.size();) {
        if (isHyphenPosition(index)) {
            if (text[index] != '-')
                return std::nullopt;
            ++index;
            continue;
        }
        auto high = ascii::hexDigitValue(text[index]);
        auto low = ascii::hexDigitValue(text[index + 1]);
        if (!high || !low || isHyphenPosition(index + 1))
            return std::nullopt;
        uuid.m_bytes[byteIndex++] = static_cast<std::uint8_t>(*high << 4 | *low);
        index += 2;
    }
    return uuid;
}

std::string UUID::text() const
{
    return format(m_bytes, ascii::HexCase::upper);
}

std::string UUID::lowercaseText() const
{
    return format(m_bytes, ascii::HexCase::lower);
}

std::string newUUIDText()
{
    return UUID::random().text();
}

bool isUUIDText(std::string_view text)
{
    return UUID::parse(text).has_value();
}

}
