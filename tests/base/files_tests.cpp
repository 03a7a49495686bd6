#include "base/files.h"

#include "support/environment.h"

#include <gmock/gmock.h>
#include <sys/stat.h>

using namespace tavero;
using tavero::test::TemporaryDirectory;
namespace fixture = tavero::test;

TEST(AtomicWrite, WritesWithExactModeWhateverTheUmask)
{
    TemporaryDirectory directory;
    mode_t previous = ::umask(077);
    atomicWrite(directory / "a.json", "one", 0600);
    ::umask(022);
    atomicWrite(directory / "b.json", "two", 0640);
    ::umask(previous);
    EXPECT_EQ(fixture::readTestFile(directory / "a.json"), "one");
    EXPECT_EQ(fixture::fileMode(directory / "a.json"), 0600u);
    EXPECT_EQ(fixture::fileMode(directory / "b.json"), 0640u);
}

TEST(AtomicWrite, DefaultPermissionsFollowTheUmask)
{
    TemporaryDirectory directory;
    mode_t previous = ::umask(027);
    atomicWrite(directory / "report.csv", "x", std::nullopt);
    ::umask(previous);
    EXPECT_EQ(fixture::fileMode(directory / "report.csv"), 0640u);
}

TEST(AtomicWrite, ReplacesExistingFileAndLeavesNoTemporaryFiles)
{
    TemporaryDirectory directory;
    fixture::writeTestFile(directory / "data", "old");
    ::chmod((directory / "data").c_str(), 0644);
    atomicWrite(directory / "data", "new", 0600);
    EXPECT_EQ(fixture::readTestFile(directory / "data"), "new");
    EXPECT_EQ(fixture::fileMode(directory / "data"), 0600u);
    int entries = 0;
    for ([[maybe_unused]] auto& entry : std::filesystem::directory_iterator(directory.path()))
        ++entries;
    EXPECT_EQ(entries, 1);
}

TEST(AtomicWrite, FailureLeavesFolderAtTargetAndNoTemporaryFiles)
{
    TemporaryDirectory directory;
    std::filesystem::create_directory(directory / "data");
    try {
        atomicWrite(directory / "data", "new", 0600);
        FAIL() << "wrote over a folder";
    } catch (const FileError& error) {
        EXPECT_THAT(error.message(), ::testing::StartsWith("Could not replace “" + (directory / "data").string() + "”: "));
    }
    EXPECT_TRUE(std::filesystem::is_directory(directory / "data"));
    int entries = 0;
    for ([[maybe_unused]] auto& entry : std::filesystem::directory_iterator(directory.path()))
        ++entries;
    EXPECT_EQ(entries, 1);
}

TEST(AtomicWrite, MissingFolderIsAnError)
{
    TemporaryDirectory directory;
    EXPECT_THROW(atomicWrite(directory / "missing" / "data", "x", 0600), FileError);
}

TEST(CreateDirectories, CreatesParentsWithExactMode)
{
    TemporaryDirectory directory;
    mode_t previous = ::umask(077);
    createDirectories(directory / "a" / "b" / "c", 0700);
    ::umask(previous);
    EXPECT_EQ(fixture::fileMode(directory / "a"), 0700u);
    EXPECT_EQ(fixture::fileMode(directory / "a" / "b" / "c"), 0700u);
    EXPECT_NO_THROW(createDirectories(directory / "a" / "b" / "c", 0700));
}

TEST(CreateDirectories, RefusesAFileInTheWay)
{
    TemporaryDirectory directory;
    fixture::writeTestFile(directory / "file", "");
    EXPECT_THROW(createDirectories(directory / "file" / "sub", 0700), FileError);
    EXPECT_THROW(createDirectories(directory / "file", 0700), FileError);
}

TEST(ReadFile, OnlyNoSuchFileMeansAbsent)
{
    TemporaryDirectory directory;
    EXPECT_FALSE(readFileIfExists(directory / "missing"));
    EXPECT_FALSE(pathExists(directory / "missing"));
    fixture::writeTestFile(directory / "file", "abc");
    EXPECT_EQ(readFileIfExists(directory / "file"), "abc");
    EXPECT_TRUE(pathExists(directory / "file"));

    // A path through a regular file fails with ENOTDIR, which is not absence.
    EXPECT_THROW(readFileIfExists(directory / "file" / "inner"), FileError);
    EXPECT_THROW(pathExists(directory / "file" / "inner"), FileError);
    std::filesystem::create_directory(directory / "folder");
    EXPECT_THROW(readFileIfExists(directory / "folder"), FileError);
}
