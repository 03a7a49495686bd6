#pragma once

#include "online/online_error.h"

#include <exception>

namespace tavero {

// Runs one vault operation; every failure of the keyring, whatever its type, is reported as the
// one storage error, so no library text reaches the user.
template<typename Operation>
auto secureStorageCall(Operation operation)
{
    try {
        return operation();
    } catch (const std::exception&) {
        throw TaveroOnlineError::secureStorageUnavailable();
    }
}

}
