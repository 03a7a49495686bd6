#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tavero {

class UUID {
public:
    // Version 4, from the secure random source.
    static UUID random();
    // The standard 36-character hyphenated form, hexadecimal digits of either case.
    static std::optional<UUID> parse(std::string_view text);

    std::string text() const; // upper case
    std::string lowercaseText() const;

    const std::array<std::uint8_t, 16>& bytes() const { return m_bytes; }
    bool operator==(const UUID&) const = default;

private:
    std::array<std::uint8_t, 16> m_bytes {};
};

// A fresh random UUID in its upper-case text form.
std::string newUUIDText();

bool isUUIDText(std::string_view text);

}
