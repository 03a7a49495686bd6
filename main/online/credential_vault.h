#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tavero {

// Storage of opaque byte blobs in the keyring, one per scope. Callers decide what a blob holds
// and how large it may be. Every failure is secureStorageUnavailable. Implementations are
// shared by their users (std::shared_ptr).
class TaveroCredentialVault {
public:
    virtual ~TaveroCredentialVault() = default;

    // The blob kept under the scope, or nothing when there is none.
    virtual std::optional<std::string> read(const std::string& scope) = 0;
    // Keeps the blob under the scope, replacing any earlier one.
    virtual void write(std::string_view blob, const std::string& scope) = 0;
    // Deletes the blob; deleting one that does not exist succeeds.
    virtual void remove(const std::string& scope) = 0;
};

}
