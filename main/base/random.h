#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tavero {

// Bytes from the operating system's secure random source. Throws UserFacingError when none can
// be had, rather than falling back to something predictable.
void fillSecureRandom(std::uint8_t* buffer, std::size_t count);
std::vector<std::uint8_t> secureRandomBytes(std::size_t count);

}
