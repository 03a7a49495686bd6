/*
 * Tests how the user-defaults store loads and replaces its settings file. A file that parses whole
 * gives its values. A file with any bad line or a NUL reads as empty: its bytes are kept byte for
 * byte at unreadableCopy(), and the next write replaces the file with mode 0600. A missing file
 * and folder read as empty until the first write. A named pipe at the path is read without
 * blocking and ends up at the copy path.
 */
#include "app/user_defaults.h"

#include "support/environment.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace tavero::test {
namespace {

// A string-array key: the stored text "2.0.0:7;" reads back as the one element "2.0.0:7".
const std::string key = "TaveroAcknowledgedReleaseNotes";

TEST(UserDefaults, AFileReadsWholeOrAsEmptyAndAnUnreadableOneIsKeptAside)
{
    struct Case {
        const char* name;
        std::string contents;
        bool loads;
    };
    // Each broken case differs from "whole" by one defect, first, middle or last (unterminated),
    // or a NUL. A file that fails anywhere must be dropped whole, so even the good key line before
    // the defect reads as nothing.
    const Case cases[] = {
        { "whole", "[Defaults]\n" + key + "=2.0.0:7;\nOther=kept\n", true },
        { "broken first line", "[Defaults\n" + key + "=2.0.0:7;\nOther=kept\n", false },
        { "broken middle line", "[Defaults]\n" + key + "=2.0.0:7;\nnot a setting\nOther=kept\n", false },
        { "broken last line", "[Defaults]\n" + key + "=2.0.0:7;\nOther=kept\nnot a setting", false },
        { "a NUL", "[Defaults]\n" + key + "=2.0.0:7;\n" + std::string(1, '\0') + "Other=kept\n", false },
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        TemporaryDirectory folder;
        TaveroUserDefaults defaults(folder / "defaults.ini");
        writeTestFile(defaults.file(), testCase.contents);

        EXPECT_EQ(defaults.stringArray(key), testCase.loads ? std::vector<std::string> { "2.0.0:7" } : std::vector<std::string> {});
        defaults.setStringArray(key, { "2.1.0:42" });
        EXPECT_EQ(defaults.stringArray(key), std::vector<std::string> { "2.1.0:42" });
        // The write rebuilt the file from what was loaded, so a rejected file's Other=kept is gone
        // after it.
        EXPECT_EQ(defaults.stringArray("Other"), testCase.loads ? std::vector<std::string> { "kept" } : std::vector<std::string> {});
        // The mode is 0600 even though the test wrote the file with its own default mode.
        EXPECT_EQ(fileMode(defaults.file()), 0600u);
        if (testCase.loads) {
            EXPECT_FALSE(std::filesystem::exists(defaults.unreadableCopy()));
            continue;
        }
        EXPECT_EQ(readTestFile(defaults.unreadableCopy()), testCase.contents);
        // The fresh file reads whole, so the next change leaves the copy alone.
        defaults.setStringArray("Other", { "new" });
        EXPECT_EQ(defaults.stringArray(key), std::vector<std::string> { "2.1.0:42" });
        EXPECT_EQ(readTestFile(defaults.unreadableCopy()), testCase.contents);
    }
}

TEST(UserDefaults, MissingFileReadsAsEmptyAndANamedPipeIsNotWaitedOn)
{
    TemporaryDirectory folder;
    // Neither the file nor its "config" folder exists; the first write must create both.
    TaveroUserDefaults missing(folder / "config" / "defaults.ini");
    EXPECT_EQ(missing.stringArray(key), std::vector<std::string> {});
    missing.setStringArray(key, { "a" });
    EXPECT_EQ(missing.stringArray(key), std::vector<std::string> { "a" });
    EXPECT_FALSE(std::filesystem::exists(missing.unreadableCopy()));

    TaveroUserDefaults pipe(folder / "pipe.ini");
    // With no writer attached, a plain blocking open for reading would hang, so reaching the next
    // line shows the store does not wait on it.
    ASSERT_EQ(::mkfifo(pipe.file().c_str(), 0600), 0);
    EXPECT_EQ(pipe.stringArray(key), std::vector<std::string> {});
    pipe.setStringArray(key, { "b" });
    EXPECT_EQ(pipe.stringArray(key), std::vector<std::string> { "b" });
    // The pipe itself is moved to the copy path rather than its contents being copied there.
    EXPECT_TRUE(std::filesystem::is_fifo(pipe.unreadableCopy()));
}

}
}
