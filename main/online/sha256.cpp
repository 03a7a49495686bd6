/*
 * Computes a SHA-256 digest through OpenSSL's one-shot EVP_Digest and writes bytes as lower-case
 * hexadecimal.
 */
#include "online/sha256.h"


#include "base/error.h"

#include <openssl/evp.h>

namespace tavero {

std::array<std::uint8_t, 32> sha256(std::string_view bytes)
{
    std::array<std::uint8_t, 32> digest {};
    unsigned int length = 0;
    // It fails when OpenSSL reports an error or returns a length other than 32.
    if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1 || length != digest.size())
        throw UserFacingError("A SHA-256 digest could not be computed.");
    return digest;
}

std::string lowercaseHex(std::span<const std::uint8_t> bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (std::uint8_t byte : bytes) {
        // The high nibble comes first: 0x3A gives "3a".
        text += digits[byte >> 4];
        text += digits[byte & 0xF];
    }
    return text;
}

}
