#include "online/secret_service_vault.h"

#include "online/online_error.h"

#include <libsecret/secret.h>

#include <memory>
#include <utility>
#include <vector>

namespace tavero {

namespace {

const SecretSchema* credentialSchema()
{
    static const SecretSchema schema = {
        "app.tavero.Credential",
        SECRET_SCHEMA_NONE,
        {
            { "service", SECRET_SCHEMA_ATTRIBUTE_STRING },
            { "account", SECRET_SCHEMA_ATTRIBUTE_STRING },
            { nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING },
        },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    };
    return &schema;
}

[[noreturn]] void failStorage()
{
    throw TaveroOnlineError::secureStorageUnavailable();
}

// Any failure of the Secret Service becomes the one error; its own text is not shown.
void throwIfFailed(GError* error)
{
    if (error) {
        g_error_free(error);
        failStorage();
    }
}

struct ObjectRelease {
    void operator()(gpointer object) const { g_object_unref(object); }
};

template<typename T>
using ObjectHandle = std::unique_ptr<T, ObjectRelease>;

struct ValueRelease {
    void operator()(SecretValue* value) const { secret_value_unref(value); }
};

using ValueHandle = std::unique_ptr<SecretValue, ValueRelease>;

// The items one search found, in every collection, locked or not.
class FoundItems {
public:
    explicit FoundItems(GList* items)
        : m_items(items)
    {
    }
    ~FoundItems() { g_list_free_full(m_items, g_object_unref); }
    FoundItems(FoundItems&& other) noexcept
        : m_items(std::exchange(other.m_items, nullptr))
    {
    }
    FoundItems(const FoundItems&) = delete;
    FoundItems& operator=(const FoundItems&) = delete;
    FoundItems& operator=(FoundItems&&) = delete;

    GList* list() const { return m_items; }
    std::size_t size() const { return g_list_length(m_items); }
    bool empty() const { return !m_items; }

    std::vector<SecretItem*> items() const
    {
        std::vector<SecretItem*> items;
        for (GList* entry = m_items; entry; entry = entry->next)
            items.push_back(SECRET_ITEM(entry->data));
        return items;
    }

private:
    GList* m_items;
};

ObjectHandle<SecretService> connect()
{
    GError* error = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
    ObjectHandle<SecretService> handle(service);
    throwIfFailed(error);
    if (!handle)
        failStorage();
    return handle;
}

// Locked items are found too, so that a locked match never reads as "no item" and is never
// left behind by a removal.
FoundItems search(SecretService* service, const std::string& vaultService, const std::string& scope)
{
    GHashTable* attributes = secret_attributes_build(credentialSchema(), "service", vaultService.c_str(), "account", scope.c_str(), nullptr);
    GError* error = nullptr;
    GList* found = secret_service_search_sync(service, credentialSchema(), attributes, SECRET_SEARCH_ALL, nullptr, &error);
    g_hash_table_unref(attributes);
    FoundItems items(found);
    throwIfFailed(error);
    return items;
}

// Asks the Secret Service to unlock the given objects; it shows the keyring's own prompt when a
// password is needed. Anything that stays locked (a dismissed prompt, a wrong password) fails.
void unlock(SecretService* service, const std::vector<gpointer>& objects)
{
    if (objects.empty())
        return;
    GList* list = nullptr;
    for (auto object = objects.rbegin(); object != objects.rend(); ++object)
        list = g_list_prepend(list, *object);
    GError* error = nullptr;
    gint unlocked = secret_service_unlock_sync(service, list, nullptr, nullptr, &error);
    g_list_free(list);
    throwIfFailed(error);
    if (unlocked < 0 || static_cast<std::size_t>(unlocked) < objects.size())
        failStorage();
}

void unlockLockedItems(SecretService* service, const FoundItems& found)
{
    std::vector<gpointer> locked;
    for (SecretItem* item : found.items()) {
        if (secret_item_get_locked(item))
            locked.push_back(item);
    }
    unlock(service, locked);
}

// A new item goes to the default collection, which must be unlocked first: creating an item in a
// locked collection fails without asking the user.
void unlockDefaultCollection(SecretService* service)
{
    GError* error = nullptr;
    ObjectHandle<SecretCollection> collection(secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error));
    throwIfFailed(error);
    // Without a default collection, storing creates one.
    if (collection)
        unlock(service, { collection.get() });
}

}

TaveroSecretServiceVault::TaveroSecretServiceVault(std::string service)
    : m_service(std::move(service))
{
}

std::optional<std::string> TaveroSecretServiceVault::read(const std::string& scope)
{
    ObjectHandle<SecretService> service = connect();
    FoundItems found = search(service.get(), m_service, scope);
    if (found.empty())
        return std::nullopt;
    unlockLockedItems(service.get(), found);

    GError* error = nullptr;
    secret_item_load_secrets_sync(found.list(), nullptr, &error);
    throwIfFailed(error);
    // Several items can only come from elsewhere (another program, an older version); the most
    // recently changed one holds the latest blob.
    SecretItem* newest = nullptr;
    for (SecretItem* item : found.items()) {
        if (!newest || secret_item_get_modified(item) > secret_item_get_modified(newest))
            newest = item;
    }
    ValueHandle value(secret_item_get_secret(newest));
    if (!value)
        failStorage();
    gsize length = 0;
    const gchar* bytes = secret_value_get(value.get(), &length);
    return std::string(bytes ? bytes : "", bytes ? length : 0);
}

void TaveroSecretServiceVault::write(std::string_view blob, const std::string& scope)
{
    ObjectHandle<SecretService> service = connect();
    FoundItems found = search(service.get(), m_service, scope);
    ValueHandle value(secret_value_new(blob.empty() ? "" : blob.data(), static_cast<gssize>(blob.size()), "application/octet-stream"));
    GError* error = nullptr;

    if (found.empty()) {
        unlockDefaultCollection(service.get());
        GHashTable* attributes = secret_attributes_build(credentialSchema(), "service", m_service.c_str(), "account", scope.c_str(), nullptr);
        std::string label = "Tavero credential (" + m_service + ")";
        gboolean stored = secret_service_store_sync(service.get(), credentialSchema(), attributes, SECRET_COLLECTION_DEFAULT, label.c_str(),
            value.get(), nullptr, &error);
        g_hash_table_unref(attributes);
        throwIfFailed(error);
        if (!stored)
            failStorage();
    } else {
        // The first item found takes the new blob wherever it lives; every other copy goes, so
        // no stale blob can be read later.
        unlockLockedItems(service.get(), found);
        std::vector<SecretItem*> items = found.items();
        secret_item_set_secret_sync(items.front(), value.get(), nullptr, &error);
        throwIfFailed(error);
        for (std::size_t index = 1; index < items.size(); ++index) {
            secret_item_delete_sync(items[index], nullptr, &error);
            throwIfFailed(error);
        }
    }

    if (search(service.get(), m_service, scope).size() != 1)
        failStorage();
}

void TaveroSecretServiceVault::remove(const std::string& scope)
{
    ObjectHandle<SecretService> service = connect();
    FoundItems found = search(service.get(), m_service, scope);
    if (found.empty())
        return;
    unlockLockedItems(service.get(), found);
    for (SecretItem* item : found.items()) {
        GError* error = nullptr;
        secret_item_delete_sync(item, nullptr, &error);
        throwIfFailed(error);
    }
    if (!search(service.get(), m_service, scope).empty())
        failStorage();
}

}
