#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Byte-level helpers for the ASCII parts of formats (keywords, digits, hexadecimal), where a
// Unicode-aware service would be wrong as well as slow.
namespace tavero::ascii {

constexpr char lowercase(char character)
{
    return character >= 'A' && character <= 'Z' ? static_cast<char>(character - 'A' + 'a') : character;
}

// Only A-Z change; every other byte, UTF-8 sequences included, is kept.
std::string lowercased(std::string_view text);

bool startsWithIgnoringCase(std::string_view text, std::string_view prefix);

// The value of a run of ASCII digits, all of it; empty text, any other byte or more than nine
// digits answer nothing.
std::optional<int> decimalNumber(std::string_view digits);

// The value written in decimal, padded with leading zeros to at least width digits.
void appendZeroPadded(std::string& out, std::uint64_t value, std::size_t width);
std::string zeroPadded(std::uint64_t value, std::size_t width);

enum class HexCase { lower, upper };

// 0-15 for a hexadecimal digit of either case, otherwise nothing.
std::optional<std::uint8_t> hexDigitValue(char character);
// The byte as two hexadecimal digits.
void appendHexByte(std::string& out, std::uint8_t byte, HexCase letterCase = HexCase::lower);

}
