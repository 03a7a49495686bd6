/*
 * Covers three launch decisions. resolveDataDirectory takes an environment lookup and a
 * user-data-folder function, so each case supplies both as lambdas and counts how often the folder
 * is asked for. loadOnlineConfiguration reads a property-list file written into a fresh temporary
 * folder. initialWindowSize derives the first window size from an optional work area.
 */
#include "app/launch_settings.h"

#include "online/online_error.h"
#include "support/environment.h"

#include <gtest/gtest.h>
#include <map>

namespace tavero {
namespace {

struct DataDirectoryCase {
    const char* name;
    std::optional<std::string> variable;
    const char* expected; // nullptr when refused
};

TEST(DataDirectory, ComesFromTheVariableOrTheUserDataFolder)
{
    const std::filesystem::path current = std::filesystem::current_path();
    const DataDirectoryCase cases[] = {
        { "absolute", "/srv/tavero", "/srv/tavero" },
        { "trailing separator", "/srv/tavero/", "/srv/tavero" },
        { "several trailing separators", "/srv/tavero///", "/srv/tavero" },
        { "root", "/", "/" },
        { "relative", "data/tavero", nullptr },
        { "empty", "", nullptr },
        { "unset", std::nullopt, "/home/someone/.local/share/Tavero Accounts Preview" },
    };
    for (const DataDirectoryCase& test : cases) {
        SCOPED_TRACE(test.name);
        // The user folder may be asked for only when the variable is unset, and then exactly once,
        // as checked after each case.
        int userFolderLookups = 0;
        auto environment = [&](std::string_view name) -> std::optional<std::string> {
            EXPECT_EQ(name, "TAVERO_DATA_DIR");
            return test.variable;
        };
        auto userDataFolder = [&] {
            ++userFolderLookups;
            return std::filesystem::path("/home/someone/.local/share");
        };
        // An empty variable is refused with a user-facing sentence rather than treated as unset.
        if (test.variable && test.variable->empty()) {
            try {
                resolveDataDirectory(environment, userDataFolder);
                ADD_FAILURE() << "an empty TAVERO_DATA_DIR was accepted";
            } catch (const UserFacingError& error) {
                EXPECT_EQ(error.message(), "TAVERO_DATA_DIR is set but empty. Set it to a folder, or unset it to use the usual data folder.");
            }
        } else if (test.expected) {
            EXPECT_EQ(resolveDataDirectory(environment, userDataFolder), std::filesystem::path(test.expected));
        } else {
            // A relative variable is not refused: it is resolved against the current working
            // directory.
            EXPECT_EQ(resolveDataDirectory(environment, userDataFolder), current / "data/tavero");
        }
        EXPECT_EQ(userFolderLookups, test.variable ? 0 : 1);
    }
}

TEST(DataDirectory, AnUnusableUserDataFolderIsASentence)
{
    auto unset = [](std::string_view) -> std::optional<std::string> { return std::nullopt; };
    // With the variable unset, an empty or relative user data folder also throws UserFacingError.
    for (const char* folder : { "", "relative/share" }) {
        SCOPED_TRACE(folder);
        EXPECT_THROW(resolveDataDirectory(unset, [folder] { return std::filesystem::path(folder); }), UserFacingError);
    }
}

struct ConfigurationCase {
    const char* name;
    std::optional<std::string> document; // nullptr: no file
    bool accepted;
};

// Wraps a body in the XML header and plist element, so each case states only what differs.
std::string plist(const std::string& body)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">" + body + "</plist>";
}

TEST(OnlineConfigurationFile, EveryFlawIsInvalidConfiguration)
{
    // Only a dictionary of string values with a usable URL and a PublicKey the client accepts will
    // load. Unknown string keys are ignored, but a non-string value anywhere is refused. The
    // resource file as shipped in the source tree is refused too.
    const ConfigurationCase cases[] = {
        { "valid", plist("<dict><key>URL</key><string>https://accounts.example.com</string><key>PublicKey</key><string>sb_publishable_abcdefghi</string></dict>"), true },
        { "extra text key", plist("<dict><key>URL</key><string>https://accounts.example.com</string><key>PublicKey</key><string>sb_publishable_abcdefghi</string><key>Note</key><string>x</string></dict>"), true },
        { "missing", std::nullopt, false },
        { "unreadable", std::string("\xff\xfe<plist"), false },
        { "not a dictionary", plist("<array><string>https://accounts.example.com</string></array>"), false },
        { "a value that is not text", plist("<dict><key>URL</key><string>https://accounts.example.com</string><key>PublicKey</key><string>sb_publishable_abcdefghi</string><key>Items</key><array/></dict>"), false },
        { "no URL", plist("<dict><key>PublicKey</key><string>sb_publishable_abcdefghi</string></dict>"), false },
        { "URL that does not split", plist("<dict><key>URL</key><string>https://exa mple.com</string><key>PublicKey</key><string>sb_publishable_abcdefghi</string></dict>"), false },
        { "no PublicKey", plist("<dict><key>URL</key><string>https://accounts.example.com</string></dict>"), false },
        { "key refused by the client", plist("<dict><key>URL</key><string>https://accounts.example.com</string><key>PublicKey</key><string>sb_secret_abcdefghi</string></dict>"), false },
        { "the shipped placeholders", test::readTestFile(std::filesystem::path(TAVERO_SOURCE_DIR) / "resources/OnlineAccounts.plist"), false },
    };
    for (const ConfigurationCase& test : cases) {
        SCOPED_TRACE(test.name);
        // Each case gets its own folder; the missing case writes nothing, so no file exists.
        test::TemporaryDirectory folder;
        std::filesystem::path file = folder / "OnlineAccounts.plist";
        if (test.document)
            test::writeTestFile(file, *test.document);
        if (test.accepted) {
            EXPECT_EQ(loadOnlineConfiguration(file, false).baseURL(), "https://accounts.example.com");
            continue;
        }
        try {
            loadOnlineConfiguration(file, false);
            ADD_FAILURE() << "accepted";
        } catch (const TaveroOnlineError& error) {
            // Whatever the flaw, from a missing file to a refused key, the error kind is
            // invalidConfiguration.
            EXPECT_EQ(error.kind(), TaveroOnlineError::Kind::invalidConfiguration);
        }
    }
}

TEST(WindowSize, FollowsTheWorkAreaWithinLimits)
{
    struct Case {
        std::optional<WindowSize> workArea;
        WindowSize expected;
    };
    // Worked through the table, each side is the work area less 48, capped at 1420 by 940. So 1280
    // by 775 gives 1232 by 727, and 1468 by 988 just reaches the cap. A tiny 40 by 30 gives 1 by
    // 1, and with no work area the size is 1392 by 852.
    const Case cases[] = {
        { WindowSize { 1920, 1055 }, { 1420, 940 } },
        { WindowSize { 1280, 775 }, { 1232, 727 } },
        { std::nullopt, { 1392, 852 } },
        { WindowSize { 1468, 988 }, { 1420, 940 } },
        { WindowSize { 1467, 987 }, { 1419, 939 } },
        { WindowSize { 800, 600 }, { 752, 552 } },
        { WindowSize { 40, 30 }, { 1, 1 } },
    };
    for (const Case& test : cases) {
        EXPECT_EQ(initialWindowSize(test.workArea), test.expected);
    }
}

}
}
