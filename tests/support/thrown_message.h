#pragma once

#include "base/error.h"

#include <string>

namespace tavero::test {

// The message of the Error that action throws, or an empty text when it throws nothing. Any
// other exception escapes and fails the test that asked.
template<typename Error = UserFacingError, typename Action>
std::string thrownMessage(Action&& action)
{
    try {
        action();
    } catch (const Error& error) {
        return error.message();
    }
    return {};
}

}
