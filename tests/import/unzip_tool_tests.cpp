/*
 * Tests the helpers that run an external unzip tool on an opened SpreadsheetFile. unzip runs it
 * with given arguments under an output byte limit, and archiveMember extracts one member under a
 * larger limit of its own. runUnzipTool runs any executable against the archive's descriptor with
 * a caller's pair of messages for "too large" and "failed". Each test either builds a real archive
 * with the zip fixture or writes a shell script posing as the tool, then compares the output or
 * the user-facing message caught by sheetErrorOf. Several tests then check with waitpid that every
 * child started by these calls was reaped.
 */
#include "import/unzip_tool.h"

#include "import/spreadsheet_file.h"
#include "support/environment.h"
#include "zip_fixture.h"
#include "sheet_error.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

using namespace tavero;
using test::sheetErrorOf;
using testing::HasSubstr;
using testing::Not;

namespace {

// Messages compared in full with EXPECT_EQ, so they must match the import code's wording exactly.
// The listing pair comes from unzip and the member pair from archiveMember. invalidPath comes from
// the member-name check, which the refusal test shows runs before any tool starts.
const std::string listingTooLarge = "The Excel file expands to too much data. Please export only the event roster and try again.";
const std::string listingFailed = "The Excel file could not be opened. It may be damaged or password protected. Please save a new .xlsx or .csv copy.";
const std::string memberTooLarge = "A worksheet is too large to import. Please export only the event roster and try again.";
const std::string memberFailed = "A worksheet could not be read. Please save a new .xlsx copy in Excel or Numbers.";
const std::string invalidPath = "This workbook contains an invalid worksheet path. Please save a new copy in Excel or Numbers.";

// True when this process has no child left, exited or running.
bool noChildProcessLeft()
{
    // With WNOHANG, waitpid(-1) returns 0 for a running child and a pid for an unreaped one, so
    // only ECHILD proves none is left in either state.
    return ::waitpid(-1, nullptr, WNOHANG) < 0 && errno == ECHILD;
}

// Writes the script as fake-unzip in folder, so a second call in the same folder replaces the
// first script. owner_all gives the owner execute permission, which the runner needs to start the
// script.
std::filesystem::path writeScript(const test::TemporaryDirectory& folder, const std::string& body)
{
    auto path = folder / "fake-unzip";
    test::writeTestFile(path, "#!/bin/sh\n" + body);
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    return path;
}

}

TEST(UnzipTool, ListsMembersOnePerLine)
{
    test::TemporaryDirectory folder;
    test::makeZipArchive(folder / "book.xlsx", { { "xl/workbook.xml", "<workbook/>" }, { "[Content_Types].xml", "<Types/>" } });
    SpreadsheetFile archive(folder / "book.xlsx");
    // The 4,194,304-byte limit is far above this listing, so all of -Z1's output comes back, one
    // member name per line in the order the archive was built.
    EXPECT_EQ(unzip(archive, { "-Z1" }, 4'194'304), "xl/workbook.xml\n[Content_Types].xml\n");
    EXPECT_EQ(archiveMember(archive, "xl/workbook.xml"), "<workbook/>");
    // Both calls have returned, so any child they started must already have been waited for.
    EXPECT_TRUE(noChildProcessLeft());
}

TEST(UnzipTool, EnforcesTheListingLimitToTheByte)
{
    test::TemporaryDirectory folder;
    // Five bytes: the test passes this exact size, then one byte less, to show that the limit is
    // inclusive and counts bytes.
    const std::string listing = "a\nbb\n";
    test::makeZipArchive(folder / "small.zip", { { "a", "1" }, { "bb", "2" } });
    SpreadsheetFile small(folder / "small.zip");
    EXPECT_EQ(unzip(small, { "-Z1" }, listing.size()), listing);
    // One byte short of the listing gives the "expands to too much data" message rather than a
    // truncated listing.
    EXPECT_EQ(sheetErrorOf([&] { unzip(small, { "-Z1" }, listing.size() - 1); }), listingTooLarge);
    EXPECT_TRUE(noChildProcessLeft());

    // The same runner at the listing's own limit: "-p" writes every member's bytes.
    const std::size_t limit = 4'194'304;
    // -p writes member contents to the output, so the same inclusive limit applies to extracted
    // bytes. Exactly 4,194,304 zero bytes pass, and 4,194,305 fail with the listing message, not
    // the member one.
    test::makeZipArchive(folder / "exact.zip", { { "zeros", std::string(limit, '\0') } });
    test::makeZipArchive(folder / "over.zip", { { "zeros", std::string(limit + 1, '\0') } });
    SpreadsheetFile exact(folder / "exact.zip");
    SpreadsheetFile over(folder / "over.zip");
    EXPECT_EQ(unzip(exact, { "-p" }, limit).size(), limit);
    EXPECT_EQ(sheetErrorOf([&] { unzip(over, { "-p" }, limit); }), listingTooLarge);
    EXPECT_TRUE(noChildProcessLeft());
}

TEST(UnzipTool, EnforcesTheMemberLimitToTheByte)
{
    test::TemporaryDirectory folder;
    // archiveMember's own ceiling. One archive holds a member of exactly this size and the other
    // holds a member one byte longer.
    const std::size_t limit = 33'554'432;
    test::makeZipArchive(folder / "exact.xlsx", { { "xl/worksheets/sheet1.xml", std::string(limit, '\0') } });
    test::makeZipArchive(folder / "over.xlsx", { { "xl/worksheets/sheet1.xml", std::string(limit + 1, '\0') } });

    SpreadsheetFile exact(folder / "exact.xlsx");
    std::string member = archiveMember(exact, "xl/worksheets/sheet1.xml");
    EXPECT_EQ(member.size(), limit);
    // Confirms the content survives intact as all zero bytes, not merely its length.
    EXPECT_EQ(member.find_first_not_of('\0'), std::string::npos);

    SpreadsheetFile over(folder / "over.xlsx");
    EXPECT_EQ(sheetErrorOf([&] { archiveMember(over, "xl/worksheets/sheet1.xml"); }), memberTooLarge);
    EXPECT_TRUE(noChildProcessLeft());
}

TEST(UnzipTool, ReportsTheToolsFailures)
{
    test::TemporaryDirectory folder;
    // A text file named .xlsx makes the tool itself fail, which each helper reports with its own
    // failure message.
    test::writeTestFile(folder / "text.xlsx", "Name,Role\nAnn,Lead\n");
    SpreadsheetFile notAnArchive(folder / "text.xlsx");
    EXPECT_EQ(sheetErrorOf([&] { unzip(notAnArchive, { "-Z1" }, 4'194'304); }), listingFailed);
    EXPECT_EQ(sheetErrorOf([&] { archiveMember(notAnArchive, "xl/workbook.xml"); }), memberFailed);

    test::makeZipArchive(folder / "book.xlsx", { { "xl/workbook.xml", "<workbook/>" } });
    SpreadsheetFile archive(folder / "book.xlsx");
    // A member missing from a valid archive is reported the same way as an unreadable archive.
    EXPECT_EQ(sheetErrorOf([&] { archiveMember(archive, "xl/worksheets/sheet1.xml"); }), memberFailed);

    // The trailing arguments make the fixture encrypt the member, so extraction without a password
    // must fail and report memberFailed.
    test::makeZipArchive(folder / "locked.xlsx", { { "xl/workbook.xml", "<workbook/>" } }, { "-P", "secret" });
    SpreadsheetFile locked(folder / "locked.xlsx");
    EXPECT_EQ(sheetErrorOf([&] { archiveMember(locked, "xl/workbook.xml"); }), memberFailed);
    EXPECT_TRUE(noChildProcessLeft());
}

TEST(UnzipTool, RefusesMemberNamesBeforeStartingTheTool)
{
    // member is passed to archiveMember unchanged. refused means the name check must reject it
    // with invalidPath before the tool runs.
    struct Case {
        std::string member;
        bool refused;
    };
    // Refused: any ".." segment, a leading slash, the pattern characters [ ] * ?, backslashes, a
    // leading dash, and an embedded NUL (the explicit length of 21 keeps it). Accepted: doubled
    // slashes, spaces, dots within a segment, a dash after the first character, and a leading
    // "./".
    const Case cases[] = {
        { "xl/worksheets/../../etc", true },
        { "..", true },
        { "xl/..", true },
        { "/xl/workbook.xml", true },
        { "xl/worksheets/sheet[1].xml", true },
        { "xl/worksheets/sheet]1.xml", true },
        { "xl/sheet*.xml", true },
        { "xl/sheet?.xml", true },
        { "xl\\worksheets\\sheet1.xml", true },
        { "-x", true },
        { "-Z1", true },
        { std::string("xl/workbook.xml\0other", 21), true },
        { "xl//worksheets/sheet1.xml", false },
        { "xl/worksheets/my sheet.xml", false },
        { "xl/..hidden/sheet.xml", false },
        { "xl/sheet..xml", false },
        { "xl/-sheet.xml", false },
        { "./xl/sheet.xml", false },
    };
    test::TemporaryDirectory folder;
    // Not an archive: a name that reached the tool gives the tool's failure instead.
    test::writeTestFile(folder / "text.xlsx", "plain text");
    SpreadsheetFile file(folder / "text.xlsx");
    for (const Case& testCase : cases) {
        std::string error = sheetErrorOf([&] { archiveMember(file, testCase.member); });
        // Streaming the member name after the check makes a failing case identify itself.
        EXPECT_EQ(error, testCase.refused ? invalidPath : memberFailed) << testCase.member;
    }
}

TEST(UnzipTool, ReadsTheChosenFileEvenWhenItsPathLooksLikeAPattern)
{
    test::TemporaryDirectory folder;
    // The bracketed path would match a1.xlsx as a glob, and "-Z1 *.xlsx" looks like an option plus
    // a pattern. Each read must still return its own file's member.
    test::makeZipArchive(folder / "a[1].xlsx", { { "xl/workbook.xml", "chosen" } });
    test::makeZipArchive(folder / "a1.xlsx", { { "xl/workbook.xml", "neighbour" } });
    test::makeZipArchive(folder / "-Z1 *.xlsx", { { "xl/workbook.xml", "dashed" } });

    SpreadsheetFile bracketed(folder / "a[1].xlsx");
    EXPECT_EQ(archiveMember(bracketed, "xl/workbook.xml"), "chosen");
    // The listing comes from the bracketed archive alone, not from any file the path could match.
    EXPECT_EQ(unzip(bracketed, { "-Z1" }, 100), "xl/workbook.xml\n");
    SpreadsheetFile dashed(folder / "-Z1 *.xlsx");
    EXPECT_EQ(archiveMember(dashed, "xl/workbook.xml"), "dashed");
}

TEST(UnzipTool, ReadsTheFileThatWasOpenedNotWhatThePathNamesLater)
{
    test::TemporaryDirectory folder;
    test::makeZipArchive(folder / "book.xlsx", { { "xl/workbook.xml", "opened" } });
    SpreadsheetFile archive(folder / "book.xlsx");
    test::makeZipArchive(folder / "other.xlsx", { { "xl/workbook.xml", "swapped in" } });
    // Replacing the path after opening leaves the descriptor held by SpreadsheetFile on the
    // original file, and the reader must use that descriptor.
    std::filesystem::rename(folder / "other.xlsx", folder / "book.xlsx");
    EXPECT_EQ(archiveMember(archive, "xl/workbook.xml"), "opened");
}

TEST(UnzipTool, RunsTheChildInAFixedCleanSetting)
{
    test::TemporaryDirectory folder;
    // The fake tool prints its arguments, its sorted environment on one line, the target of its
    // standard input, and whether field 1 (pid) of its /proc stat equals field 6 (session id). It
    // then writes to standard error and copies descriptor 3 to its output.
    auto tool = writeScript(folder, R"sh(
echo "arguments:$*"
echo "environment:$(env | sort | tr '\n' ' ')"
echo "input:$(readlink /proc/$$/fd/0)"
set -- $(cat /proc/$$/stat)
[ "$1" = "$6" ] && echo "own session"
echo "noise on the error stream" >&2
cat /dev/fd/3
)sh");
    test::writeTestFile(folder / "archive", "archive bytes");
    SpreadsheetFile archive(folder / "archive");
    // A descriptor this process holds without close-on-exec must not reach the child.
    int inheritable = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(inheritable, 0);
    ::setenv("UNZIP", "-o", 1);
    ::setenv("ZIPINFOOPT", "-v", 1);

    // unzipArchiveArgument reaches the child as /dev/fd/3, the descriptor carrying the archive. "x
    // y" stays a single argument, which $* prints with its space. UNZIP and ZIPINFOOPT hold
    // default options for the unzip tool, so the environment check shows they are dropped.
    std::string output = runUnzipTool(tool, archive.descriptor(), { "-p", unzipArchiveArgument, "x y" }, 10'000, { "large", "failed" });

    ::unsetenv("UNZIP");
    ::unsetenv("ZIPINFOOPT");
    EXPECT_THAT(output, HasSubstr("arguments:-p /dev/fd/3 x y\n"));
    // LANG and LC_ALL set to C.UTF-8 must sit directly before PWD in sorted order, so no inherited
    // variable that sorts between them survives.
    EXPECT_THAT(output, HasSubstr("environment:LANG=C.UTF-8 LC_ALL=C.UTF-8 PWD="));
    EXPECT_THAT(output, Not(HasSubstr("UNZIP")));
    // Standard input is /dev/null, so the tool can never read from the caller's input.
    EXPECT_THAT(output, HasSubstr("input:/dev/null\n"));
    EXPECT_THAT(output, HasSubstr("own session\n"));
    // Standard error is discarded, so the returned text holds only the tool's standard output.
    EXPECT_THAT(output, Not(HasSubstr("noise")));
    EXPECT_THAT(output, testing::EndsWith("archive bytes"));

    // This script reports whether the descriptor number opened above exists in the child. Empty
    // output shows it was closed before the tool started.
    auto leakCheck = writeScript(folder, "[ -e /proc/$$/fd/" + std::to_string(inheritable) + " ] && echo leaked\nexit 0\n");
    EXPECT_EQ(runUnzipTool(leakCheck, archive.descriptor(), {}, 100, { "large", "failed" }), "");
    ::close(inheritable);
}

TEST(UnzipTool, EndsAndReapsTheChildOnEveryPath)
{
    // expected is either the message the runner raises or "(no error)", the text sheetErrorOf
    // gives when the call throws nothing.
    struct Case {
        const char* name;
        std::string script;
        std::string expected;
    };
    // Endless output must be cut off at the 1,000-byte limit and reported as large. A nonzero exit
    // or death by signal is reported as failed, even after some output. A clean exit under the
    // limit raises nothing.
    const Case cases[] = {
        { "endless output", "while :; do echo 0123456789; done\n", "large" },
        { "exit status", "echo partial\nexit 3\n", "failed" },
        { "killed by a signal", "kill -9 $$\n", "failed" },
        { "output then success", "printf 12345\n", "(no error)" },
    };
    for (const Case& testCase : cases) {
        // Each case gets a fresh folder, so each script is its own fake-unzip and one archive
        // file.
        test::TemporaryDirectory folder;
        auto tool = writeScript(folder, testCase.script);
        test::writeTestFile(folder / "archive", "x");
        SpreadsheetFile archive(folder / "archive");
        EXPECT_EQ(sheetErrorOf([&] { runUnzipTool(tool, archive.descriptor(), {}, 1000, { "large", "failed" }); }), testCase.expected) << testCase.name;
        EXPECT_TRUE(noChildProcessLeft()) << testCase.name;
    }
}

TEST(UnzipTool, ReportsAMissingToolClearly)
{
    test::TemporaryDirectory folder;
    test::writeTestFile(folder / "archive", "x");
    SpreadsheetFile archive(folder / "archive");
    // A tool path that does not exist gets a dedicated installation message instead of the
    // caller's failed message.
    EXPECT_EQ(sheetErrorOf([&] { runUnzipTool(folder / "no-such-tool", archive.descriptor(), {}, 100, { "large", "failed" }); }),
        "Excel .xlsx files cannot be read because the unzip tool is not installed. Please install unzip, or save the roster as a .csv file.");
}

TEST(UnzipTool, EncryptedMemberDoesNotWaitForAPasswordOnATerminal)
{
    test::TemporaryDirectory folder;
    test::makeZipArchive(folder / "locked.xlsx", { { "xl/workbook.xml", "<workbook/>" } }, { "-P", "secret" });
    SpreadsheetFile locked(folder / "locked.xlsx");

    // The reader runs in a child whose controlling terminal is a pseudo-terminal, as when the
    // program is started from a terminal.
    int terminal = -1;
    // forkpty starts the child in a new session whose controlling terminal is the pseudo-terminal,
    // and hands the parent its master side in terminal.
    pid_t pid = ::forkpty(&terminal, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // In the child, a failed extraction with memberFailed becomes exit code 0. _exit skips the
        // test framework's exit handling in this forked copy.
        std::string error = sheetErrorOf([&] { archiveMember(locked, "xl/workbook.xml"); });
        ::_exit(error == memberFailed ? 0 : 1);
    }

    // A tool that asks for a password turns the terminal's echo off before it reads one (its
    // prompt goes to its error output, which is not the terminal): that is the fault.
    int status = 0;
    bool exited = false;
    bool asked = false;
    // Every 100 ms, drains the master so the child cannot block on terminal output, then checks
    // whether ECHO was cleared (a password read began) or the child exited.
    while (!exited && !asked) {
        pollfd readable { terminal, POLLIN, 0 };
        if (::poll(&readable, 1, 100) > 0) {
            char discard[256];
            [[maybe_unused]] ssize_t ignored = ::read(terminal, discard, sizeof discard);
        }
        termios settings {};
        asked = ::tcgetattr(terminal, &settings) == 0 && (settings.c_lflag & ECHO) == 0;
        exited = ::waitpid(pid, &status, WNOHANG) == pid;
    }
    // A child still waiting for a password is killed and reaped, so the assertions below run
    // without hanging or leaving a child behind.
    if (!exited) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
    }
    ::close(terminal);
    ASSERT_FALSE(asked) << "the extraction waited for a password on the terminal";
    ASSERT_TRUE(exited);
    // Exit code 0 carries the child's result: the extraction failed with memberFailed instead of
    // prompting.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}
