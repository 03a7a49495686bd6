/*
 * Checks the desktop entry produced for an installed program. The desktop-entry script runs in
 * bash over the packaged entry for a given program path. The resulting Exec line is compared with
 * the expected text, then read back through GLib's key-file and shell parsers to recover the same
 * path and the %u argument.
 */
#include "support/environment.h"

#include <filesystem>
#include <glib.h>
#include <gtest/gtest.h>
#include <string>

namespace tavero::test {
namespace {

// The desktop file that scripts/install writes for a program at the given path.
std::string desktopEntryFor(const std::string& program)
{
    std::filesystem::path source(TAVERO_SOURCE_DIR);
    std::string script = (source / "scripts" / "desktop-entry").string();
    std::string entry = (source / "resources" / "app.tavero.Tavero.desktop").string();
    // bash -c receives the script, the program and the entry file as $0, $1 and $2, so none of
    // them is split again by the shell; the entry file is fed to the script on standard input.
    const char* argv[] = { "bash", "-c", "bash \"$0\" \"$1\" < \"$2\"", script.c_str(), program.c_str(), entry.c_str(), nullptr };
    gchar* output = nullptr;
    gint status = 0;
    GError* error = nullptr;
    // bash is found on PATH and standard output is captured; failures are reported through EXPECT,
    // so the caller still gets whatever text came back.
    bool ran = g_spawn_sync(nullptr, const_cast<char**>(argv), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, &output, nullptr, &status, &error);
    EXPECT_TRUE(ran) << (error ? error->message : "");
    g_clear_error(&error);
    EXPECT_TRUE(g_spawn_check_wait_status(status, nullptr));
    std::string text = output ? output : "";
    g_free(output);
    return text;
}

TEST(DesktopEntry, QuotesTheProgramOnlyWhenItHoldsAReservedCharacter)
{
    struct Case {
        std::string program;
        std::string execLine;
    };
    // Letters, digits and - . _ + = , @ / stay bare. A space, tilde, quote, parenthesis, # or ;
    // forces double quotes. Inside those quotes, each double quote, dollar, backtick and backslash
    // gets an escaping backslash, which the file then writes doubled.
    const Case cases[] = {
        { "/usr/local/bin/tavero", "Exec=/usr/local/bin/tavero %u" },
        { "/opt/tavero-2.1_x+y=z,@/bin/tavero", "Exec=/opt/tavero-2.1_x+y=z,@/bin/tavero %u" },
        { "/opt/my apps/bin/tavero", "Exec=\"/opt/my apps/bin/tavero\" %u" },
        { "/opt/a\"b$c`d\\e/tavero", "Exec=\"/opt/a\\\\\"b\\\\$c\\\\`d\\\\\\\\e/tavero\" %u" },
        { "/home/ann/~tools/tavero", "Exec=\"/home/ann/~tools/tavero\" %u" },
        { "/opt/it's (new)/tavero", "Exec=\"/opt/it's (new)/tavero\" %u" },
        { "/opt/a#b;c/tavero", "Exec=\"/opt/a#b;c/tavero\" %u" },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.program);
        std::string entry = desktopEntryFor(test.program);
        EXPECT_NE(entry.find("\n" + test.execLine + "\n"), std::string::npos) << entry;

        // Read back the way desktop environments read it: the string value, then its arguments.
        GKeyFile* file = g_key_file_new();
        ASSERT_TRUE(g_key_file_load_from_data(file, entry.c_str(), entry.size(), G_KEY_FILE_NONE, nullptr));
        gchar* exec = g_key_file_get_string(file, "Desktop Entry", "Exec", nullptr);
        ASSERT_TRUE(exec);
        gchar** argv = nullptr;
        ASSERT_TRUE(g_shell_parse_argv(exec, nullptr, &argv, nullptr)) << exec;
        // The first argument must equal the original path, so the quoting survives the round trip.
        EXPECT_EQ(argv[0], test.program);
        EXPECT_STREQ(argv[1], "%u");
        g_strfreev(argv);
        g_free(exec);
        g_key_file_free(file);
    }
}

TEST(DesktopEntry, APercentSignIsDoubled)
{
    // A percent sign starts a field code in Exec, so a literal one is written as %%.
    EXPECT_NE(desktopEntryFor("/opt/100%/tavero").find("\nExec=/opt/100%%/tavero %u\n"), std::string::npos);
}

}
}
