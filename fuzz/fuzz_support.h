#pragma once

#include "base/error.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace tavero::fuzz {

inline std::string_view bytes(const std::uint8_t* data, std::size_t size)
{
    return std::string_view(reinterpret_cast<const char*>(data), size);
}

// A round trip that does not hold is a finding: stop where the fuzzer can see it.
inline void require(bool condition)
{
    if (!condition)
        std::abort();
}

// Runs one reading of outside input. A refusal with a sentence for the user is the expected
// outcome for bad input; any other exception escapes and is reported by libFuzzer.
template<typename Reading>
void refusedOrRead(Reading reading)
{
    try {
        reading();
    } catch (const UserFacingError&) {
    }
}

}
