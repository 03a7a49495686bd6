#pragma once

#include "online/credential_vault.h"

namespace tavero {

// The credential vault on the desktop's Secret Service (GNOME Keyring, KWallet) through
// libsecret: one item per (service, scope), with the attributes "service" and "account". Every
// collection is searched, locked ones included; what is locked is unlocked through the keyring's
// own prompt, and a match that stays locked fails rather than reading as absent or surviving a
// removal. There is no fallback: when no Secret Service answers, every call fails with
// secureStorageUnavailable rather than keeping a secret in clear.
class TaveroSecretServiceVault final : public TaveroCredentialVault {
public:
    static constexpr std::string_view defaultService = "app.tavero.accounts";

    explicit TaveroSecretServiceVault(std::string service = std::string(defaultService));

    std::optional<std::string> read(const std::string& scope) override;
    void write(std::string_view blob, const std::string& scope) override;
    void remove(const std::string& scope) override;

    const std::string& service() const { return m_service; }

private:
    std::string m_service;
};

}
