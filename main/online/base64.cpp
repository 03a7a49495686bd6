/*
 * Implements standard base64 with padding, with the URL-safe unpadded form built on top of it.
 * Encoding goes through OpenSSL's EVP_EncodeBlock. Decoding uses a table built at compile time and
 * refuses any length or character it does not accept.
 */
#include "online/base64.h"

#include <array>
#include <openssl/evp.h>

namespace tavero {

namespace {

constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<int, 256> decodingTable()
{
    // Every byte outside the alphabet, '=' included, maps to -1.
    std::array<int, 256> table {};
    table.fill(-1);
    for (std::size_t index = 0; index < alphabet.size(); ++index)
        table[static_cast<unsigned char>(alphabet[index])] = static_cast<int>(index);
    return table;
}

constexpr std::array<int, 256> sextets = decodingTable();

}

std::string base64Encode(std::span<const std::uint8_t> bytes)
{
    // Four characters for each started group of three bytes: 4 bytes give 8 characters.
    std::string text(4 * ((bytes.size() + 2) / 3), '\0');
    if (bytes.empty())
        return text;
    // EVP_EncodeBlock takes an int length; encode in slices that keep whole three-byte groups.
    constexpr std::size_t slice = 3 * 1024 * 1024;
    std::size_t written = 0;
    for (std::size_t offset = 0; offset < bytes.size(); offset += slice) {
        // A slice of 3 MiB is a multiple of 3, so only the last slice can end in padding.
        std::size_t count = std::min(slice, bytes.size() - offset);
        written += static_cast<std::size_t>(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data() + written), bytes.data() + offset, static_cast<int>(count)));
    }
    text.resize(written);
    return text;
}

std::string base64Encode(std::string_view bytes)
{
    return base64Encode(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

std::optional<std::vector<std::uint8_t>> base64Decode(std::string_view text)
{
    if (text.size() % 4 != 0)
        return std::nullopt;
    std::size_t padding = 0;
    // Only trailing "=" count as padding; an "=" anywhere else hits the table's -1 and fails.
    if (!text.empty() && text.back() == '=')
        padding = text.size() >= 2 && text[text.size() - 2] == '=' ? 2 : 1;

    std::vector<std::uint8_t> bytes;
    bytes.reserve(text.size() / 4 * 3);
    std::uint32_t group = 0;
    int filled = 0;
    for (std::size_t index = 0; index < text.size() - padding; ++index) {
        int sextet = sextets[static_cast<unsigned char>(text[index])];
        if (sextet < 0)
            return std::nullopt;
        group = (group << 6) | static_cast<std::uint32_t>(sextet);
        if (++filled == 4) {
            bytes.push_back(static_cast<std::uint8_t>(group >> 16));
            bytes.push_back(static_cast<std::uint8_t>(group >> 8));
            bytes.push_back(static_cast<std::uint8_t>(group));
            group = 0;
            filled = 0;
        }
    }
    // filled is 3 with one "=" and 2 with two.
    if (filled == 3) {
        // "TWE=": T, W and E fill 18 bits; bits 17–10 give 'M' and bits 9–2 give 'a'.
        bytes.push_back(static_cast<std::uint8_t>(group >> 10));
        bytes.push_back(static_cast<std::uint8_t>(group >> 2));
    } else if (filled == 2) {
        bytes.push_back(static_cast<std::uint8_t>(group >> 4));
    }
    return bytes;
}

std::string base64URLEncode(std::span<const std::uint8_t> bytes)
{
    std::string text = base64Encode(bytes);
    // Drops the padding and swaps + and / for - and _.
    while (!text.empty() && text.back() == '=')
        text.pop_back();
    for (char& character : text) {
        if (character == '+')
            character = '-';
        else if (character == '/')
            character = '_';
    }
    return text;
}

std::optional<std::vector<std::uint8_t>> base64URLDecode(std::string_view text)
{
    std::string standard(text);
    for (char& character : standard) {
        if (character == '-')
            character = '+';
        else if (character == '_')
            character = '/';
    }
    // Restores the padding, so "TWE" becomes "TWE="; a length one past a multiple of 4 gets "===",
    // which the decoder refuses.
    while (standard.size() % 4 != 0)
        standard += '=';
    return base64Decode(standard);
}

}
