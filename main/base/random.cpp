/*
 * Draws bytes from OpenSSL's RAND_bytes in chunks of at most INT_MAX, since it takes an int
 * length, and throws on any failed chunk; secureRandomBytes allocates the vector and fills it that
 * way.
 */
#include "base/random.h"

#include "base/error.h"

#include <climits>
#include <openssl/rand.h>

namespace tavero {

void fillSecureRandom(std::uint8_t* buffer, std::size_t count)
{
    while (count > 0) {
        int chunk = count > INT_MAX ? INT_MAX : static_cast<int>(count);
        if (RAND_bytes(buffer, chunk) != 1)
            throw UserFacingError("The system could not provide secure random data.");
        buffer += chunk;
        count -= static_cast<std::size_t>(chunk);
    }
}

std::vector<std::uint8_t> secureRandomBytes(std::size_t count)
{
    std::vector<std::uint8_t> bytes(count);
    fillSecureRandom(bytes.data(), count);
    return bytes;
}

}
