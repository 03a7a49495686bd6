#pragma once

#include "online/credential_vault.h"
#include "online/online_error.h"

#include <map>
#include <memory>
#include <utility>

namespace tavero::test {

// What a keyring holds: blobs by (service, scope). Several vaults may share one, like vaults
// with different services on the same machine.
struct InMemoryKeyring {
    std::map<std::pair<std::string, std::string>, std::string> items;
};

// A credential vault in memory, with a switch per operation that makes it fail the way the
// Secret Service vault does.
class InMemoryCredentialVault final : public TaveroCredentialVault {
public:
    explicit InMemoryCredentialVault(std::string service = "app.tavero.tests", std::shared_ptr<InMemoryKeyring> keyring = std::make_shared<InMemoryKeyring>())
        : m_service(std::move(service))
        , m_keyring(std::move(keyring))
    {
    }

    std::optional<std::string> read(const std::string& scope) override
    {
        ++reads;
        if (failReads)
            throw TaveroOnlineError::secureStorageUnavailable();
        auto item = m_keyring->items.find({ m_service, scope });
        if (item == m_keyring->items.end())
            return std::nullopt;
        return item->second;
    }

    void write(std::string_view blob, const std::string& scope) override
    {
        ++writes;
        if (failWrites)
            throw TaveroOnlineError::secureStorageUnavailable();
        m_keyring->items[{ m_service, scope }] = std::string(blob);
    }

    void remove(const std::string& scope) override
    {
        ++removes;
        if (failRemoves)
            throw TaveroOnlineError::secureStorageUnavailable();
        m_keyring->items.erase({ m_service, scope });
    }

    // Direct access for planting and inspecting records, bypassing the switches.
    std::optional<std::string> stored(const std::string& scope) const
    {
        auto item = m_keyring->items.find({ m_service, scope });
        if (item == m_keyring->items.end())
            return std::nullopt;
        return item->second;
    }
    void plant(const std::string& scope, std::string blob) { m_keyring->items[{ m_service, scope }] = std::move(blob); }
    std::size_t itemCount() const { return m_keyring->items.size(); }
    const std::shared_ptr<InMemoryKeyring>& keyring() const { return m_keyring; }

    bool failReads = false;
    bool failWrites = false;
    bool failRemoves = false;
    int reads = 0;
    int writes = 0;
    int removes = 0;

private:
    std::string m_service;
    std::shared_ptr<InMemoryKeyring> m_keyring;
};

}
