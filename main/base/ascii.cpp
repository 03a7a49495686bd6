/*
 * Byte-level ASCII helpers: case folding and prefix tests that touch only A-Z, strict decimal
 * parsing, zero-padded decimal output, and reading and writing hexadecimal digits.
 */
#include "base/ascii.h"

#include <charconv>

namespace tavero::ascii {

std::string lowercased(std::string_view text)
{
    std::string result(text);
    for (char& character : result)
        character = lowercase(character);
    return result;
}

bool startsWithIgnoringCase(std::string_view text, std::string_view prefix)
{
    // A prefix longer than the text can never match, and testing this first keeps text[index] in
    // range below.
    if (text.size() < prefix.size())
        return false;
    for (std::size_t index = 0; index < prefix.size(); ++index) {
        if (lowercase(text[index]) != lowercase(prefix[index]))
            return false;
    }
    return true;
}

std::optional<int> decimalNumber(std::string_view digits)
{
    // Nine digits always fit an int.
    if (digits.empty() || digits.size() > 9)
        return std::nullopt;
    int value = 0;
    for (char digit : digits) {
        if (digit < '0' || digit > '9')
            return std::nullopt;
        // Example: "042" builds 0, then 4, then 42; a sign, space or dot anywhere answers nothing.
        value = value * 10 + (digit - '0');
    }
    return value;
}

void appendZeroPadded(std::string& out, std::uint64_t value, std::size_t width)
{
    // Twenty bytes hold the longest std::uint64_t in decimal, so to_chars always succeeds here.
    char buffer[20];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    auto length = static_cast<std::size_t>(result.ptr - buffer);
    // Width is only a minimum: zeroPadded(7, 3) gives "007", and zeroPadded(1234, 3) gives "1234"
    // unchanged.
    if (length < width)
        out.append(width - length, '0');
    out.append(buffer, length);
}

std::string zeroPadded(std::uint64_t value, std::size_t width)
{
    std::string result;
    appendZeroPadded(result, value, width);
    return result;
}

std::optional<std::uint8_t> hexDigitValue(char character)
{
    if (character >= '0' && character <= '9')
        return static_cast<std::uint8_t>(character - '0');
    if (character >= 'a' && character <= 'f')
        return static_cast<std::uint8_t>(character - 'a' + 10);
    if (character >= 'A' && character <= 'F')
        return static_cast<std::uint8_t>(character - 'A' + 10);
    return std::nullopt;
}

void appendHexByte(std::string& out, std::uint8_t byte, HexCase letterCase)
{
    const char* digits = letterCase == HexCase::upper ? "0123456789ABCDEF" : "0123456789abcdef";
    // The high nibble comes first, so 0x3C writes "3c", or "3C" in upper case.
    out += digits[byte >> 4];
    out += digits[byte & 0xF];
}

}
