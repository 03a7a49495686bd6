#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace tavero {

std::array<std::uint8_t, 32> sha256(std::string_view bytes);

// Two lower-case hexadecimal digits per byte, without separators.
std::string lowercaseHex(std::span<const std::uint8_t> bytes);

}
