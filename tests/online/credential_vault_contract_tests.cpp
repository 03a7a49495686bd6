/*
 * One contract suite runs against both the in-memory credential vault and the Secret Service
 * vault; the second run is skipped unless the test script enables it. Each test makes vaults under
 * service names unique to its run and records every write, so TearDown can remove it. Items are
 * counted either in the shared in-memory keyring or by a direct D-Bus SearchItems across all
 * collections. A second fixture runs the real vault against a private keyring: TestKeyring creates
 * collections with known passwords, locks and unlocks them, plants items, and counts unlock
 * prompts that fail at once. A death test in a fresh process expects every operation to fail when
 * no bus answers.
 */
#include "online/secret_service_vault.h"

#include "base/uuid.h"
#include "support/in_memory_credential_vault.h"

#include <gtest/gtest.h>
#define SECRET_API_SUBJECT_TO_CHANGE
#include <libsecret/secret.h>

#include <algorithm>
#include <atomic>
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
    // Only the exact value "1" enables these runs; an unset variable or any other value skips
    // them.
    const char* flag = std::getenv("TAVERO_SECRET_SERVICE_TESTS");
    return flag && std::string_view(flag) == "1";
}

// Holds the sizes of the two path lists from SearchItems; total adds them.
struct SecretServiceMatches {
    std::size_t unlocked = 0;
    std::size_t locked = 0;
    std::size_t total() const { return unlocked + locked; }
};

// The items the Secret Service holds for (service, scope) in every collection, asked over D-Bus
// directly.
SecretServiceMatches secretServiceMatches(const std::string& service, const std::string& scope)
{
    GError* error = nullptr;
    // On any D-Bus failure the test is marked failed and zero counts are returned.
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        g_error_free(error);
        ADD_FAILURE() << "no session bus";
        return {};
    }
    // The service and account attributes match those that plant writes, so planted items and vault
    // items are both found.
    GVariantBuilder attributes;
    g_variant_builder_init(&attributes, G_VARIANT_TYPE("a{ss}"));
    g_variant_builder_add(&attributes, "{ss}", "service", service.c_str());
    g_variant_builder_add(&attributes, "{ss}", "account", scope.c_str());
    // SearchItems on the Service object searches every collection. Its reply holds unlocked item
    // paths first and locked item paths second.
    GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.secrets", "/org/freedesktop/secrets",
        "org.freedesktop.Secret.Service", "SearchItems", g_variant_new("(a{ss})", &attributes), G_VARIANT_TYPE("(aoao)"),
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    // Only the reply is needed from here on, so the bus reference is dropped before the reply is
    // checked.
    g_object_unref(bus);
    if (!reply) {
        g_error_free(error);
        ADD_FAILURE() << "the Secret Service could not be searched";
        return {};
    }
    // Each child value is a new reference and is released once counted.
    GVariant* unlocked = g_variant_get_child_value(reply, 0);
    GVariant* locked = g_variant_get_child_value(reply, 1);
    SecretServiceMatches matches { g_variant_n_children(unlocked), g_variant_n_children(locked) };
    g_variant_unref(unlocked);
    g_variant_unref(locked);
    g_variant_unref(reply);
    return matches;
}

// Drops libsecret's shared connection at the end, so the leak checker sees only real leaks.
class SecretServiceConnection : public testing::Environment {
public:
    // Runs once, after every test in the binary has finished.
    void TearDown() override { secret_service_disconnect(); }
};

// Registering at static initialisation hands the environment to gtest, which owns and deletes it.
const testing::Environment* const secretServiceConnection = testing::AddGlobalTestEnvironment(new SecretServiceConnection);

enum class VaultKind { memory, secretService };

class CredentialVaultContract : public testing::TestWithParam<VaultKind> {
protected:
    void SetUp() override
    {
        // In-memory runs always proceed; Secret Service runs need the script's private keyring.
        if (GetParam() == VaultKind::secretService && !secretServiceTestsEnabled())
            GTEST_SKIP() << "No private Secret Service; run through scripts/test to include these tests.";
    }

    void TearDown() override
    {
        // Removes every scope ever written and swallows errors, so even a failed test leaves the
        // keyring clean. Scopes written twice are removed twice, which the contract allows.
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
        // Gives names such as app.tavero.tests.<run>.session; m_run is fresh for each test.
        std::string service = "app.tavero.tests." + m_run + "." + name;
        m_services.push_back(service);
        // In-memory vaults of one test share m_keyring, just as separate Secret Service vaults
        // share one keyring.
        if (GetParam() == VaultKind::memory)
            return std::make_shared<test::InMemoryCredentialVault>(service, m_keyring);
        return std::make_shared<TaveroSecretServiceVault>(service);
    }

    void write(const std::shared_ptr<TaveroCredentialVault>& vault, std::string_view blob, const std::string& scope)
    {
        // The write is recorded before it is attempted, so even one that throws is cleaned up.
        m_written.emplace_back(vault, scope);
        vault->write(blob, scope);
    }

    std::size_t itemCount(const std::string& service, const std::string& scope)
    {
        if (GetParam() == VaultKind::memory)
            return m_keyring->items.count({ service, scope });
        return secretServiceMatches(service, scope).total();
    }

    // Indexes follow the order of makeVault calls; at throws for an index never made.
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
    // The explicit length of 9 keeps the embedded NUL and the bytes after it, which a plain
    // C-string constructor would cut off.
    const std::string blob("a\0b\xFF\xFE\n\xE2\x80\x99", 9);
    write(vault, blob, "scope.binary");
    EXPECT_EQ(vault->read("scope.binary"), blob);
    // 40000 bytes checks that a blob of that size survives unchanged.
    const std::string large(40000, 'x');
    write(vault, large, "scope.large");
    EXPECT_EQ(vault->read("scope.large"), large);
}

TEST_P(CredentialVaultContract, ANewVaultSeesWhatAnotherWrote)
{
    // Nothing is cached: a second vault of the same service reads the first one's item.
    auto first = makeVault("session");
    write(first, "kept", "scope.shared");
    // An in-memory second vault must share the first vault's keyring to see its items. A Secret
    // Service vault only needs the same service name.
    std::shared_ptr<TaveroCredentialVault> second = GetParam() == VaultKind::memory
        ? std::shared_ptr<TaveroCredentialVault>(std::make_shared<test::InMemoryCredentialVault>(service(0),
              std::static_pointer_cast<test::InMemoryCredentialVault>(first)->keyring()))
        : std::make_shared<TaveroSecretServiceVault>(service(0));
    EXPECT_EQ(second->read("scope.shared"), "kept");
    second->remove("scope.shared");
    EXPECT_EQ(first->read("scope.shared"), std::nullopt);
}

// The name generator gives the two runs the suffixes InMemory and SecretService.
INSTANTIATE_TEST_SUITE_P(Vaults, CredentialVaultContract, testing::Values(VaultKind::memory, VaultKind::secretService),
    [](const testing::TestParamInfo<VaultKind>& info) { return info.param == VaultKind::memory ? "InMemory" : "SecretService"; });

// Unlock prompts of the private keyring go to a bus name this program owns without serving a
// prompter there, so each prompt fails at once as a dismissed one would, and can be counted.
std::atomic<int> promptsAsked { 0 };

// GDBus runs connection filters on its worker thread, so the counter is atomic. The message is
// returned unchanged, so counting never blocks delivery.
GDBusMessage* countPrompts(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer)
{
    // Only incoming method calls on paths under /org/gnome/keyring/Prompter count; a message
    // without a path is treated as an empty path.
    if (incoming && g_dbus_message_get_message_type(message) == G_DBUS_MESSAGE_TYPE_METHOD_CALL
        && std::string_view(g_dbus_message_get_path(message) ? g_dbus_message_get_path(message) : "").starts_with("/org/gnome/keyring/Prompter"))
        ++promptsAsked;
    return message;
}

// What the tests do to the keyring besides using the vault: collections with known passwords,
// locking and unlocking them, and items planted in a chosen collection.
class TestKeyring {
public:
    TestKeyring()
    {
        GError* error = nullptr;
        // Opening a session here lets encodedSecret wrap passwords for transfer.
        m_service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
        if (!m_service) {
            // If this fails, m_bus stays null, so call returns nullptr and every later helper does
            // nothing.
            ADD_FAILURE() << "no Secret Service: " << error->message;
            g_error_free(error);
            return;
        }
        m_bus = g_dbus_proxy_get_connection(G_DBUS_PROXY(m_service));
        // The static flag makes the filter and the name request happen once per process, although
        // a TestKeyring is built for every test.
        static bool prompterOwned = false;
        if (!prompterOwned) {
            g_dbus_connection_add_filter(m_bus, countPrompts, nullptr, nullptr);
            // The test script's environment supplies the prompter bus name.
            const char* prompter = std::getenv("TAVERO_TEST_KEYRING_PROMPTER");
            // 4: fail rather than queue when the name is taken.
            call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName", g_variant_new("(su)", prompter ? prompter : "", 4u));
            prompterOwned = true;
        }
    }

    ~TestKeyring()
    {
        for (const auto& [path, password] : m_collections) {
            unlockWithPassword(path, password);
            call("org.freedesktop.secrets", path.c_str(), "org.freedesktop.Secret.Collection", "Delete", nullptr);
        }
        if (m_service)
            g_object_unref(m_service);
    }

    std::string defaultCollection()
    {
        // Resolves the default alias to a collection path; a failed call gives an empty path.
        GVariant* reply = call("org.freedesktop.secrets", "/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "ReadAlias", g_variant_new("(s)", "default"));
        return objectPath(reply);
    }

    std::string createCollection(const std::string& password)
    {
        GVariantBuilder properties;
        g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
        g_variant_builder_add(&properties, "{sv}", "org.freedesktop.Secret.Collection.Label", g_variant_new_string("Tavero tests"));
        // This gnome-keyring internal method makes a collection with a known password without
        // showing any prompt.
        GVariant* reply = call("org.freedesktop.secrets", "/org/freedesktop/secrets", "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface",
            "CreateWithMasterPassword", g_variant_new("(a{sv}@(oayays))", &properties, encodedSecret(password)));
        std::string path = objectPath(reply);
        // Recorded so the destructor can unlock the collection with this password and delete it.
        m_collections.emplace_back(path, password);
        return path;
    }

    void lock(const std::string& collection)
    {
        const gchar* paths[] = { collection.c_str(), nullptr };
        // A failed call was already reported by call and returns null, so only a real reply is
        // released.
        if (GVariant* reply = call("org.freedesktop.secrets", "/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "Lock", g_variant_new("(^ao)", paths)))
            g_variant_unref(reply);
    }

    void unlockWithPassword(const std::string& collection, const std::string& password)
    {
        // Unlocks with the known password, so no prompt is involved.
        if (GVariant* reply = call("org.freedesktop.secrets", "/org/freedesktop/secrets", "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface",
                "UnlockWithMasterPassword", g_variant_new("(o@(oayays))", collection.c_str(), encodedSecret(password))))
            g_variant_unref(reply);
    }

    // An item as the vault would have written it, in the given collection.
    void plant(const std::string& collection, const std::string& service, const std::string& scope, const std::string& blob)
    {
        GHashTable* properties = itemProperties(service, scope);
        // The blob is stored as raw bytes, embedded NULs included, since its length is passed
        // explicitly.
        SecretValue* value = secret_value_new(blob.data(), static_cast<gssize>(blob.size()), "application/octet-stream");
        GError* error = nullptr;
        // Not replacing: an item already in that collection stays beside the new one.
        gchar* path = secret_service_create_item_dbus_path_sync(m_service, collection.c_str(), properties, value, SECRET_ITEM_CREATE_NONE, nullptr, &error);
        g_free(path);
        secret_value_unref(value);
        g_hash_table_unref(properties);
        // The path and value are freed whether or not creation worked; any error is reported
        // afterwards.
        if (error) {
            ADD_FAILURE() << "could not plant an item: " << error->message;
            g_error_free(error);
        }
    }

private:
    // Keys are string literals, so the table frees none of them. Values are sunk to full
    // references, and the table releases them with g_variant_unref.
    static GHashTable* itemProperties(const std::string& service, const std::string& scope)
    {
        GVariantBuilder attributes;
        g_variant_builder_init(&attributes, G_VARIANT_TYPE("a{ss}"));
        g_variant_builder_add(&attributes, "{ss}", "xdg:schema", "app.tavero.Credential");
        g_variant_builder_add(&attributes, "{ss}", "service", service.c_str());
        g_variant_builder_add(&attributes, "{ss}", "account", scope.c_str());
        GHashTable* properties = g_hash_table_new_full(g_str_hash, g_str_equal, nullptr, reinterpret_cast<GDestroyNotify>(g_variant_unref));
        g_hash_table_insert(properties, const_cast<gchar*>("org.freedesktop.Secret.Item.Label"), g_variant_ref_sink(g_variant_new_string("planted")));
        g_hash_table_insert(properties, const_cast<gchar*>("org.freedesktop.Secret.Item.Attributes"), g_variant_ref_sink(g_variant_builder_end(&attributes)));
        return properties;
    }

    // Wraps the password with the session opened in the constructor, giving the (oayays) secret
    // form the master-password calls take.
    GVariant* encodedSecret(const std::string& password)
    {
        SecretValue* value = secret_value_new(password.data(), static_cast<gssize>(password.size()), "text/plain");
        GVariant* encoded = secret_service_encode_dbus_secret(m_service, value);
        secret_value_unref(value);
        return encoded;
    }

    // The (&o) format borrows the path from the reply, so it is copied before the reply is
    // released. A null reply gives an empty string.
    static std::string objectPath(GVariant* reply)
    {
        if (!reply)
            return {};
        const gchar* path = nullptr;
        g_variant_get(reply, "(&o)", &path);
        std::string result = path;
        g_variant_unref(reply);
        return result;
    }

    // Every failure is added as a test failure and returns nullptr. Callers must release any
    // non-null reply.
    GVariant* call(const char* destination, const char* path, const char* interface, const char* method, GVariant* arguments)
    {
        if (!m_bus)
            return nullptr;
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_sync(m_bus, destination, path, interface, method, arguments, nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
        if (!reply) {
            ADD_FAILURE() << interface << "." << method << ": " << error->message;
            g_error_free(error);
        }
        return reply;
    }

    SecretService* m_service = nullptr;
    GDBusConnection* m_bus = nullptr;
    // Each entry pairs a collection path with the password it was created with.
    std::vector<std::pair<std::string, std::string>> m_collections;
};

// The real vault against a keyring as a desktop has it: items in more than one collection, and
// collections that are locked.
class SecretServiceVaultTest : public testing::Test {
protected:
    void SetUp() override
    {
        // Both the enabling flag and the login password are required; the password is what unlocks
        // the default collection again.
        const char* password = std::getenv("TAVERO_TEST_KEYRING_PASSWORD");
        if (!secretServiceTestsEnabled() || !password)
            GTEST_SKIP() << "No private Secret Service; run through scripts/test to include these tests.";
        m_loginPassword = password;
        m_keyring = std::make_unique<TestKeyring>();
        // The default collection stands in for the desktop login collection in the cases below.
        m_login = m_keyring->defaultCollection();
    }

    void TearDown() override
    {
        if (!m_keyring)
            return;
        // A test may leave the default collection locked, so it is unlocked before the cleanup
        // remove. Resetting the keyring then deletes every collection it created.
        m_keyring->unlockWithPassword(m_login, m_loginPassword);
        try {
            m_vault.remove(m_scope);
        } catch (...) {
        }
        m_keyring.reset();
    }

    const std::string& service() const { return m_vault.service(); }
    SecretServiceMatches matches() const { return secretServiceMatches(service(), m_scope); }

    std::string m_scope = "scope.session";
    // Each test gets a fresh random service name, so no run meets items from another.
    TaveroSecretServiceVault m_vault { "app.tavero.tests." + UUID::random().lowercaseText() };
    std::unique_ptr<TestKeyring> m_keyring;
    std::string m_login;
    std::string m_loginPassword;
};

// lockedWithoutPassword means the collection created with an empty password and then locked.
enum class Place { login, other, lockedWithoutPassword };

TEST_F(SecretServiceVaultTest, FindsItemsInEveryCollectionAndLeavesExactlyOne)
{
    struct Case {
        const char* name;
        std::vector<Place> olderItems;
    };
    const Case cases[] = {
        { "in another collection", { Place::other } },
        { "in the default and another collection", { Place::login, Place::other } },
        { "twice in another collection", { Place::other, Place::other } },
        // The keyring unlocks a collection without a password without asking anyone.
        { "in a locked collection that opens without asking", { Place::lockedWithoutPassword } },
    };
    // Both collections are made once and reused. Each case ends with zero matches, so the next
    // case starts clean.
    const std::string other = m_keyring->createCollection("other collection password");
    const std::string open = m_keyring->createCollection("");
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        for (Place place : testCase.olderItems)
            m_keyring->plant(place == Place::login ? m_login : place == Place::other ? other : open, service(), m_scope, "older");
        // The collection is locked only after planting, so the planted item ends up locked.
        if (std::ranges::count(testCase.olderItems, Place::lockedWithoutPassword))
            m_keyring->lock(open);
        // The keyring holds exactly the planted items before the vault touches it.
        ASSERT_EQ(matches().total(), testCase.olderItems.size());

        const int promptsBefore = promptsAsked;
        // The read finds the older value in whichever collection holds it. The write then
        // collapses all matches to one, and remove clears that one.
        EXPECT_EQ(m_vault.read(m_scope), "older");
        m_vault.write("newer", m_scope);
        EXPECT_EQ(matches().total(), 1u);
        EXPECT_EQ(m_vault.read(m_scope), "newer");
        m_vault.remove(m_scope);
        EXPECT_EQ(matches().total(), 0u);
        EXPECT_EQ(m_vault.read(m_scope), std::nullopt);
        // None of the cases may ask the user to unlock anything.
        EXPECT_EQ(promptsAsked, promptsBefore);
    }
}

TEST_F(SecretServiceVaultTest, AMatchThatStaysLockedFailsAndIsKept)
{
    enum class Operation { read, write, remove };
    struct Case {
        const char* name;
        bool inDefaultCollection;
        Operation operation;
    };
    const Case cases[] = {
        { "read from the locked default collection", true, Operation::read },
        { "write over an item in the locked default collection", true, Operation::write },
        { "remove from the locked default collection", true, Operation::remove },
        { "read from another locked collection", false, Operation::read },
        { "write over an item in another locked collection", false, Operation::write },
        { "remove from another locked collection", false, Operation::remove },
    };
    const std::string otherPassword = "other collection password";
    const std::string other = m_keyring->createCollection(otherPassword);
    // Each case plants an item, locks its collection, expects the operation to fail, then unlocks
    // the collection and removes the item so the next case starts empty.
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        const std::string& collection = testCase.inDefaultCollection ? m_login : other;
        const std::string& password = testCase.inDefaultCollection ? m_loginPassword : otherPassword;
        m_keyring->plant(collection, service(), m_scope, "kept");
        m_keyring->lock(collection);
        // The only match is in the locked collection before the operation runs.
        ASSERT_EQ(matches().locked, 1u);

        const int promptsBefore = promptsAsked;
        try {
            switch (testCase.operation) {
            case Operation::read: m_vault.read(m_scope); break;
            case Operation::write: m_vault.write("replacement", m_scope); break;
            case Operation::remove: m_vault.remove(m_scope); break;
            }
            // Reaching this line means the operation did not throw.
            ADD_FAILURE() << "the operation succeeded";
        } catch (const TaveroOnlineError& error) {
            EXPECT_EQ(error, TaveroOnlineError::secureStorageUnavailable());
        }
        // The vault asked the keyring to unlock; the prompt was dismissed.
        EXPECT_GT(promptsAsked, promptsBefore);
        // The failed operation neither unlocked nor deleted the item.
        EXPECT_EQ(matches().locked, 1u);

        m_keyring->unlockWithPassword(collection, password);
        // Once unlocked, the item is intact: a failed write did not replace it, and a failed
        // remove did not delete it.
        EXPECT_EQ(m_vault.read(m_scope), "kept");
        m_vault.remove(m_scope);
        ASSERT_EQ(matches().total(), 0u);
    }
}

TEST_F(SecretServiceVaultTest, ANewItemNeedsTheDefaultCollectionUnlocked)
{
    // The default collection is where a new item goes, so locking it blocks any write.
    m_keyring->lock(m_login);
    const int promptsBefore = promptsAsked;
    // Nothing is kept anywhere, so reading and removing need no unlock.
    EXPECT_EQ(m_vault.read(m_scope), std::nullopt);
    EXPECT_NO_THROW(m_vault.remove(m_scope));
    EXPECT_EQ(promptsAsked, promptsBefore);

    try {
        m_vault.write("blob", m_scope);
        ADD_FAILURE() << "the write succeeded";
    } catch (const TaveroOnlineError& error) {
        EXPECT_EQ(error, TaveroOnlineError::secureStorageUnavailable());
    }
    EXPECT_GT(promptsAsked, promptsBefore);
    // The refused write left no item in any collection.
    EXPECT_EQ(matches().total(), 0u);

    m_keyring->unlockWithPassword(m_login, m_loginPassword);
    m_vault.write("blob", m_scope);
    // After unlocking, the new item lands in the default collection, which is now unlocked.
    EXPECT_EQ(matches().unlocked, 1u);
}

TEST(InMemoryCredentialVault, EachSwitchFailsItsOperationOnly)
{
    // Each fail switch is turned on in turn, and the others must keep working.
    test::InMemoryCredentialVault vault;
    vault.write("blob", "scope");
    vault.failReads = true;
    EXPECT_THROW(vault.read("scope"), TaveroOnlineError);
    // Writing still works while reads fail.
    vault.write("second", "scope");
    vault.failReads = false;
    vault.failWrites = true;
    EXPECT_THROW(vault.write("third", "scope"), TaveroOnlineError);
    // The refused write left the earlier value in place.
    EXPECT_EQ(vault.read("scope"), "second");
    vault.failRemoves = true;
    EXPECT_THROW(vault.remove("scope"), TaveroOnlineError);
    // The refused remove left the item in place.
    EXPECT_EQ(vault.read("scope"), "second");
}

// Run in a fresh process, so that no earlier connection to a Secret Service exists.
void expectEveryOperationFailsWithoutASecretService()
{
    // Points the session bus at a path that does not exist, so no connection can be made. The
    // third argument replaces any existing value.
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/tavero-test-bus", 1);
    TaveroSecretServiceVault vault("app.tavero.tests.unreachable");
    int failures = 0;
    auto expectFailure = [&](const std::function<void()>& operation) {
        try {
            operation();
        } catch (const TaveroOnlineError& error) {
            // Only secureStorageUnavailable counts. Any other exception type is not caught here
            // and ends the child abnormally.
            failures += error == TaveroOnlineError::secureStorageUnavailable();
        }
    };
    expectFailure([&] { vault.read("scope"); });
    expectFailure([&] { vault.write("blob", "scope"); });
    // The child exits with 0 only when all three operations failed in the expected way.
    expectFailure([&] { vault.remove("scope"); });
    // _exit: the child leaves without running exit handlers of the libraries it loaded.
    _exit(failures == 3 ? 0 : 1);
}

TEST(TaveroSecretServiceVaultDeathTest, FailsWithoutFallbackWhenNoSecretServiceAnswers)
{
    // The threadsafe style runs the statement in a freshly started copy of the test binary, so no
    // earlier Secret Service connection exists.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The empty pattern accepts any stderr output; only the exit code decides.
    EXPECT_EXIT(expectEveryOperationFailsWithoutASecretService(), testing::ExitedWithCode(0), "");
}

}
}
