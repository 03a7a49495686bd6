#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tavero {

// Standard base64 with "=" padding.
std::string base64Encode(std::span<const std::uint8_t> bytes);
std::string base64Encode(std::string_view bytes);

// Standard base64, strictly: the length is a multiple of four, "=" appears only as one or two
// final padding characters and nothing else (no white space) is ignored. Spare low bits of the
// last character are not checked; callers that need the canonical form compare a re-encoding.
std::optional<std::vector<std::uint8_t>> base64Decode(std::string_view text);

// The URL-safe form: "+" written as "-", "/" as "_", and no "=" padding.
std::string base64URLEncode(std::span<const std::uint8_t> bytes);
// "-" read as "+", "_" as "/", "=" appended up to a multiple of four, then decoded as standard
// base64 above.
std::optional<std::vector<std::uint8_t>> base64URLDecode(std::string_view text);

}
