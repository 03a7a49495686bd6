#include "online/secret_service_vault.h"

#include "online/online_error.h"

#include <libsecret/secret.h>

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

// Any failure of the Secret Service becomes the one error; its own text is not shown.
void throwIfFailed(GError* error)
{
    if (error) {
        g_error_free(error);
        throw TaveroOnlineError::secureStorageUnavailable();
    }
}

}

TaveroSecretServiceVault::TaveroSecretServiceVault(std::string service)
    : m_service(std::move(service))
{
}

std::optional<std::string> TaveroSecretServiceVault::read(const std::string& scope)
{
    GError* error = nullptr;
    SecretValue* value = secret_password_lookup_binary_sync(credentialSchema(), nullptr, &error,
        "service", m_service.c_str(), "account", scope.c_str(), nullptr);
    if (error) {
        if (value)
            secret_value_unref(value);
        throwIfFailed(error);
    }
    if (!value)
        return std::nullopt;
    gsize length = 0;
    const gchar* bytes = secret_value_get(value, &length);
    std::string blob(bytes ? bytes : "", bytes ? length : 0);
    secret_value_unref(value);
    return blob;
}

void TaveroSecretServiceVault::write(std::string_view blob, const std::string& scope)
{
    SecretValue* value = secret_value_new(blob.empty() ? "" : blob.data(), static_cast<gssize>(blob.size()), "application/octet-stream");
    std::string label = "Tavero credential (" + m_service + ")";
    GError* error = nullptr;
    // Storing replaces an item with the same attributes in the default collection.
    gboolean stored = secret_password_store_binary_sync(credentialSchema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value, nullptr, &error,
        "service", m_service.c_str(), "account", scope.c_str(), nullptr);
    secret_value_unref(value);
    throwIfFailed(error);
    if (!stored)
        throw TaveroOnlineError::secureStorageUnavailable();
}

void TaveroSecretServiceVault::remove(const std::string& scope)
{
    GError* error = nullptr;
    // False without an error means there was nothing to delete, which is success.
    secret_password_clear_sync(credentialSchema(), nullptr, &error, "service", m_service.c_str(), "account", scope.c_str(), nullptr);
    throwIfFailed(error);
}

}
