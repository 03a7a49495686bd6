#include "online/secret_service_vault.h"

#include "base/uuid.h"
#include "support/in_memory_credential_vault.h"

#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <unistd.h>

namespace tavero {
namespace {

// The same contract holds for the in-memory vault the other tests use and for the real vault
// on the Secret Service. The test script runs a private gnome-keyring-daemon and sets
// TAVERO_SECRET_SERVICE_TESTS=1; without it the Secret Service runs are skipped.
bool secretServiceTestsEnabled()
{
    const char* flag = std::getenv("TAVERO_SECRET_SERVICE_TESTS");
    return flag && std::string_view(flag) == "1";
}

// How many items the Secret Service holds for (service, scope), asked over D-Bus directly.
std::size_t secretServiceItemCount(const std::string& service, const std::string& scope)
{
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        g_error_free(error);
        ADD_FAILURE() << "no session bus";
        return 0;
    }
    GVariantBuilder attributes;
    g_variant_builder_init(&attributes, G_VARIANT_TYPE("a{ss}"));
    g_variant_builder_add(&attributes, "{ss}", "service", service.c_str());
    g_variant_builder_add(&attributes, "{ss}", "account", scope.c_str());
    GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.secrets", "/org/freedesktop/secrets",
        "org.freedesktop.Secret.Service", "SearchItems", g_variant_new("(a{ss})", &attributes), G_VARIANT_TYPE("(aoao)"),
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    g_object_unref(bus);
    if (!reply) {
        g_error_free(error);
        ADD_FAILURE() << "the Secret Service could not be searched";
        return 0;
    }
    GVariant* unlocked = g_variant_get_child_value(reply, 0);
    GVariant* locked = g_variant_get_child_value(reply, 1);
    std::size_t count = g_variant_n_children(unlocked) + g_variant_n_children(locked);
    g_variant_unref(unlocked);
    g_variant_unref(locked);
    g_variant_unref(reply);
    return count;
}

// Drops libsecret's shared connection at the end, so the leak checker sees only real leaks.
class SecretServiceConnection : public testing::Environment {
public:
    void TearDown() override { secret_service_disconnect(); }
};

const testing::Environment* const secretServiceConnection = testing::AddGlobalTestEnvironment(new SecretServiceConnection);

enum class VaultKind { memory, secretService };

class CredentialVaultContract : public testing::TestWithParam<VaultKind> {
protected:
    void SetUp() override
    {
        if (GetParam() == VaultKind::secretService && !secretServiceTestsEnabled())
            GTEST_SKIP() << "No private Secret Service; run through scripts/test to include these tests.";
    }

    void TearDown() override
    {
        for (auto& [vault, scope] : m_written) {
            try {
                vault->remove(scope);
            } catch (...) {
            }
        }
    }

    // Services are unique to the test, so a run never touches anything else in the keyring.
    std::shared_ptr<TaveroCredentialVault> makeVault(const std::string& name)
    {
        std::string service = "app.tavero.tests." + m_run + "." + name;
        m_services.push_back(service);
        if (GetParam() == VaultKind::memory)
            return std::make_shared<test::InMemoryCredentialVault>(service, m_keyring);
        return std::make_shared<TaveroSecretServiceVault>(service);
    }

    void write(const std::shared_ptr<TaveroCredentialVault>& vault, std::string_view blob, const std::string& scope)
    {
        m_written.emplace_back(vault, scope);
        vault->write(blob, scope);
    }

    std::size_t itemCount(const std::string& service, const std::string& scope)
    {
        if (GetParam() == VaultKind::memory)
            return m_keyring->items.count({ service, scope });
        return secretServiceItemCount(service, scope);
    }

    const std::string& service(std::size_t index) const { return m_services.at(index); }

private:
    std::string m_run = UUID::random().lowercaseText();
    std::shared_ptr<test::InMemoryKeyring> m_keyring = std::make_shared<test::InMemoryKeyring>();
    std::vector<std::string> m_services;
    std::vector<std::pair<std::shared_ptr<TaveroCredentialVault>, std::string>> m_written;
};

TEST_P(CredentialVaultContract, MissingItemReadsAsNothingAndRemovesCleanly)
{
    auto vault = makeVault("session");
    EXPECT_EQ(vault->read("scope.never-written"), std::nullopt);
    EXPECT_NO_THROW(vault->remove("scope.never-written"));
    EXPECT_EQ(vault->read("scope.never-written"), std::nullopt);
}

TEST_P(CredentialVaultContract, SecondWriteReplacesTheFirst)
{
    auto vault = makeVault("session");
    write(vault, R"({"first":true})", "scope.session");
    write(vault, R"({"second":true})", "scope.session");
    EXPECT_EQ(vault->read("scope.session"), R"({"second":true})");
    EXPECT_EQ(itemCount(service(0), "scope.session"), 1u);
}

TEST_P(CredentialVaultContract, RemoveDeletesTheItem)
{
    auto vault = makeVault("session");
    write(vault, "blob", "scope.session");
    vault->remove("scope.session");
    EXPECT_EQ(vault->read("scope.session"), std::nullopt);
    EXPECT_EQ(itemCount(service(0), "scope.session"), 0u);
    EXPECT_NO_THROW(vault->remove("scope.session"));
}

TEST_P(CredentialVaultContract, ServicesAndScopesKeepSeparateItems)
{
    auto session = makeVault("session");
    auto offline = makeVault("offline");
    write(session, "session blob", "scope");
    write(offline, "offline blob", "scope");
    write(session, "other scope blob", "scope.other");
    EXPECT_EQ(session->read("scope"), "session blob");
    EXPECT_EQ(offline->read("scope"), "offline blob");
    EXPECT_EQ(session->read("scope.other"), "other scope blob");
    EXPECT_EQ(offline->read("scope.other"), std::nullopt);

    offline->remove("scope");
    EXPECT_EQ(offline->read("scope"), std::nullopt);
    EXPECT_EQ(session->read("scope"), "session blob");
}

TEST_P(CredentialVaultContract, BlobsAreOpaqueBytes)
{
    auto vault = makeVault("session");
    const std::string blob("a\0b\xFF\xFE\n\xE2\x80\x99", 9);
    write(vault, blob, "scope.binary");
    EXPECT_EQ(vault->read("scope.binary"), blob);
    const std::string large(40000, 'x');
    write(vault, large, "scope.large");
    EXPECT_EQ(vault->read("scope.large"), large);
}

TEST_P(CredentialVaultContract, ANewVaultSeesWhatAnotherWrote)
{
    // Nothing is cached: a second vault of the same service reads the first one's item.
    auto first = makeVault("session");
    write(first, "kept", "scope.shared");
    std::shared_ptr<TaveroCredentialVault> second = GetParam() == VaultKind::memory
        ? std::shared_ptr<TaveroCredentialVault>(std::make_shared<test::InMemoryCredentialVault>(service(0),
              std::static_pointer_cast<test::InMemoryCredentialVault>(first)->keyring()))
        : std::make_shared<TaveroSecretServiceVault>(service(0));
    EXPECT_EQ(second->read("scope.shared"), "kept");
    second->remove("scope.shared");
    EXPECT_EQ(first->read("scope.shared"), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(Vaults, CredentialVaultContract, testing::Values(VaultKind::memory, VaultKind::secretService),
    [](const testing::TestParamInfo<VaultKind>& info) { return info.param == VaultKind::memory ? "InMemory" : "SecretService"; });

TEST(InMemoryCredentialVault, EachSwitchFailsItsOperationOnly)
{
    test::InMemoryCredentialVault vault;
    vault.write("blob", "scope");
    vault.failReads = true;
    EXPECT_THROW(vault.read("scope"), TaveroOnlineError);
    vault.write("second", "scope");
    vault.failReads = false;
    vault.failWrites = true;
    EXPECT_THROW(vault.write("third", "scope"), TaveroOnlineError);
    EXPECT_EQ(vault.read("scope"), "second");
    vault.failRemoves = true;
    EXPECT_THROW(vault.remove("scope"), TaveroOnlineError);
    EXPECT_EQ(vault.read("scope"), "second");
}

// Run in a fresh process, so that no earlier connection to a Secret Service exists.
void expectEveryOperationFailsWithoutASecretService()
{
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/tavero-test-bus", 1);
    TaveroSecretServiceVault vault("app.tavero.tests.unreachable");
    int failures = 0;
    auto expectFailure = [&](const std::function<void()>& operation) {
        try {
            operation();
        } catch (const TaveroOnlineError& error) {
            failures += error == TaveroOnlineError::secureStorageUnavailable();
        }
    };
    expectFailure([&] { vault.read("scope"); });
    expectFailure([&] { vault.write("blob", "scope"); });
    expectFailure([&] { vault.remove("scope"); });
    // _exit: the child leaves without running exit handlers of the libraries it loaded.
    _exit(failures == 3 ? 0 : 1);
}

TEST(TaveroSecretServiceVaultDeathTest, FailsWithoutFallbackWhenNoSecretServiceAnswers)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(expectEveryOperationFailsWithoutASecretService(), testing::ExitedWithCode(0), "");
}

}
}
