/*
 * Checks what constructing an OnlineWorkspace reads from and creates in its data directory: the
 * hand-off marker that sets the sign-in, offline and remember-login flags, the device identifier
 * file, directory permissions, the offline scope text, the vault's offline grant and a stored
 * pending invitation. Tests write files or vault items before calling open, then inspect
 * offlineAccess or capture the construction error through errorOf. GrantLoadingTest plants a
 * permissive marker and an encoded grant under the scope that the workspace derives from the
 * directory.
 */
#include "base/files.h"
#include "base/reference_date.h"
#include "base/text.h"
#include "workspace/workspace_fixture.h"

namespace tavero::test {
namespace {

using ConstructionTest = WorkspaceTest;

// Returns the user-facing description of any std::exception the action throws, and an empty string
// when nothing is thrown, so an empty result means construction succeeded.
std::string errorOf(const std::function<void()>& action)
{
    try {
        action();
    } catch (const std::exception& error) {
        return userFacingDescription(error);
    }
    return "";
}

TEST_F(ConstructionTest, HandOffMarkerDecidesSignInOfflineUseAndRememberLogin)
{
    struct Case {
        const char* name;
        std::optional<std::string> marker;
        bool authenticator;
        bool manualSignInRequired;
        bool offlineAllowed;
        bool rememberLogin;
    };
    // From the table: a non-boolean value for any known member, or an array, makes the marker act
    // as if absent, and unknown members are ignored. requiresSignIn false clears manual sign-in
    // only when no authenticator is configured. Remember-login follows requiresSignIn false or
    // offlineAllowed true unless rememberLogin is explicitly false.
    const Case cases[] = {
        { "no marker", std::nullopt, true, true, false, false },
        { "no marker, no authenticator", std::nullopt, false, true, false, false },
        { "empty object", "{}", false, true, false, false },
        { "only requiresSignIn false, no authenticator", R"({"requiresSignIn":false})", false, false, false, true },
        { "only requiresSignIn false, authenticator", R"({"requiresSignIn":false})", true, true, false, true },
        { "only requiresSignIn true", R"({"requiresSignIn":true})", false, true, false, false },
        { "only offlineAllowed true", R"({"offlineAllowed":true})", false, true, true, true },
        { "all three false", R"({"requiresSignIn":false,"offlineAllowed":false,"rememberLogin":false})", false, true, false, false },
        { "remember on, sign-in not required", R"({"requiresSignIn":false,"offlineAllowed":false,"rememberLogin":true})", false, false, false, true },
        { "rememberLogin as text", R"({"requiresSignIn":false,"offlineAllowed":true,"rememberLogin":"yes"})", false, true, false, false },
        { "a number member", R"({"requiresSignIn":0})", false, true, false, false },
        { "an array", R"([true])", false, true, false, false },
        { "unknown members beside booleans", R"({"requiresSignIn":false,"note":true})", false, false, false, true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The directory is removed each case so a marker or identifier file from the previous case
        // cannot remain.
        std::filesystem::remove_all(dataDirectory());
        if (c.marker) {
            std::filesystem::create_directories(dataDirectory());
            writeTestFile(markerPath(), *c.marker);
        }
        OnlineWorkspace& opened = open({ .authenticator = c.authenticator });
        EXPECT_EQ(opened.offlineAccess().manualSignInRequired(), c.manualSignInRequired);
        EXPECT_EQ(opened.offlineAccess().offlineAllowed(), c.offlineAllowed);
        EXPECT_EQ(opened.offlineAccess().rememberLogin(), c.rememberLogin);
        EXPECT_EQ(opened.phase(), WorkspacePhase::signedOut);
    }
}

TEST_F(ConstructionTest, MarkerThatIsNoJSONObjectOrArrayStopsConstruction)
{
    // An array marker counts as no marker in the previous test, but empty, scalar and unparsable
    // contents abort construction with the supervisor lock error.
    for (std::string contents : { "", "true", "\"text\"", "12", "{not json" }) {
        SCOPED_TRACE(contents);
        std::filesystem::create_directories(dataDirectory());
        writeTestFile(markerPath(), contents);
        std::string message = errorOf([&] { open(); });
        EXPECT_THAT(message, ::testing::StartsWith("The supervisor lock “"));
    }
}

TEST_F(ConstructionTest, CreatesTheDataDirectoryOwnerOnly)
{
    open();
    EXPECT_EQ(fileMode(dataDirectory()), 0700u);
}

TEST_F(ConstructionTest, DeviceIdentifierIsCreatedOnceInLowerCaseOwnerOnly)
{
    // The identifier is created by the first open; reopening returns the same value, showing it is
    // read back rather than regenerated.
    const std::string first = open().offlineAccess().deviceID();
    const auto path = dataDirectory() / "Device-identifier.json";
    EXPECT_TRUE(isUUIDText(first));
    EXPECT_EQ(first, text::lowercased(first));
    EXPECT_EQ(fileMode(path), 0600u);
    EXPECT_EQ(parseJson(readTestFile(path)), (Json { { "deviceId", first } }));
    EXPECT_EQ(open().offlineAccess().deviceID(), first);
}

TEST_F(ConstructionTest, DeviceIdentifierFileIsReadStrictly)
{
    struct Case {
        const char* contents;
        const char* deviceID; // empty when construction must fail
    };
    // Upper-case text is accepted and reported in lower case. An extra text member is tolerated,
    // but an extra number member, a wrong or missing key, or an array fails construction.
    const Case cases[] = {
        { R"({"deviceId":"3F2504E0-4F89-41D3-9A0C-0305E82C3301"})", "3f2504e0-4f89-41d3-9a0c-0305e82c3301" },
        { R"({"deviceId":"3f2504e0-4f89-41d3-9a0c-0305e82c3301","host":"desk"})", "3f2504e0-4f89-41d3-9a0c-0305e82c3301" },
        { R"({"deviceId":"not-a-uuid"})", "" },
        { R"({"deviceId":12})", "" },
        { R"({"deviceId":"3f2504e0-4f89-41d3-9a0c-0305e82c3301","count":1})", "" },
        { R"({"device":"3f2504e0-4f89-41d3-9a0c-0305e82c3301"})", "" },
        { R"(["3f2504e0-4f89-41d3-9a0c-0305e82c3301"])", "" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.contents);
        std::filesystem::create_directories(dataDirectory());
        const auto path = dataDirectory() / "Device-identifier.json";
        writeTestFile(path, c.contents);
        if (*c.deviceID) {
            EXPECT_EQ(open().offlineAccess().deviceID(), c.deviceID);
            // Even an accepted upper-case identifier leaves the file's bytes as they were.
            EXPECT_EQ(readTestFile(path), c.contents) << "the file is never rewritten";
        } else {
            EXPECT_THAT(errorOf([&] { open(); }), ::testing::AllOf(::testing::HasSubstr("identifier file"), ::testing::EndsWith("Saved events have not been changed.")));
        }
    }
}

TEST_F(ConstructionTest, DeviceIdentifierThatIsNotJSONNamesTheFile)
{
    std::filesystem::create_directories(dataDirectory());
    writeTestFile(dataDirectory() / "Device-identifier.json", "");
    EXPECT_THAT(errorOf([&] { open(); }), ::testing::HasSubstr("Device-identifier.json"));
}

TEST_F(ConstructionTest, OfflineScopeIsOneTextPerDataDirectory)
{
    const std::string scope = open().offlineAccess().scope();
    // The scope is the "installation" prefix, a fixed middle part, and the data directory's path
    // text.
    EXPECT_EQ(scope, "installation.offline.v1." + dataDirectory().string());
    // Spellings with a trailing separator, a "." or a ".." back into the directory must all yield
    // the same scope text.
    for (const std::filesystem::path& spelling : { dataDirectory() / "", dataDirectory() / "." / "", dataDirectory() / ".." / "Data" }) {
        OnlineWorkspace other(m_service, spelling, clock(), nullptr, m_vault, m_authenticator, "installation");
        EXPECT_EQ(other.offlineAccess().scope(), scope) << spelling;
    }
}

class GrantLoadingTest : public WorkspaceTest {
protected:
    void plantGrant(std::string bytes)
    {
        std::filesystem::create_directories(dataDirectory());
        // This marker allows offline use and remember-login, so the planted grant is eligible to
        // load.
        writeTestFile(markerPath(), R"({"requiresSignIn":true,"offlineAllowed":true,"rememberLogin":true})");
        m_vault->plant("installation.offline.v1." + dataDirectory().string(), std::move(bytes));
    }

    std::string grantBytes()
    {
        // Times are seconds since the reference date, making the grant verified and last used now
        // and valid for its full lifetime.
        double now = secondsSinceReferenceDate(m_now);
        TaveroOfflineGrant grant {
            .scope = "installation.offline.v1." + dataDirectory().string(),
            .deviceID = "3f2504e0-4f89-41d3-9a0c-0305e82c3301",
            .user = confirmedUser(),
            .account = accountSnapshot(),
            .verifiedAt = now,
            .expiresAt = now + TaveroOfflineGrant::lifetime,
            .lastUsedAt = now,
        };
        return grant.encode();
    }
};

TEST_F(GrantLoadingTest, LoadsTheGrantOnlyWhenTheMarkerAllowsAndAVaultIsPresent)
{
    plantGrant(grantBytes());
    ASSERT_TRUE(open().offlineAccess().grant());
    EXPECT_EQ(workspace().offlineAccess().grant()->user, confirmedUser());

    // Without a vault no grant loads even though the item is planted; with offlineAllowed false
    // none loads either.
    EXPECT_FALSE(open({ .vault = false }).offlineAccess().grant());

    writeTestFile(markerPath(), R"({"requiresSignIn":true,"offlineAllowed":false,"rememberLogin":true})");
    EXPECT_FALSE(open().offlineAccess().grant());
}

TEST_F(GrantLoadingTest, AnUnusableKeyringItemMeansNoGrant)
{
    // Non-JSON, an empty object, and a valid encoding whose first character is replaced by "[" all
    // leave the workspace with no grant rather than failing construction.
    for (std::string bytes : { std::string("not json"), std::string("{}"), grantBytes().replace(0, 1, "[") }) {
        plantGrant(bytes);
        EXPECT_FALSE(open().offlineAccess().grant());
    }
    plantGrant(grantBytes());
    // A failing vault read is treated the same way: no grant, and construction still succeeds.
    m_vault->failReads = true;
    EXPECT_FALSE(open().offlineAccess().grant());
}

TEST_F(ConstructionTest, MalformedPendingInvitationStopsConstruction)
{
    // An empty object stored under the pending-invitation scope is malformed, and construction
    // fails with the secure-storage error instead of opening.
    m_sessionVault->plant("installation" + std::string(TaveroPendingInvitationStore::scopeSuffix), "{}");
    EXPECT_EQ(errorOf([&] { open({ .invitationStore = true }); }), TaveroOnlineError::secureStorageUnavailable().message());
}

}
}
