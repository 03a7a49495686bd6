/*
 * Tests the file helpers. atomicWrite replaces a file with an exact or umask-derived mode and
 * leaves no temporary file. createDirectories makes parents with an exact mode. readFileIfExists
 * and pathExists treat only a missing file as absent. readFileUnlessSame returns a changed file
 * whole and holds it once in memory. File errors carry a verb, the path and the cause. The
 * FileDescriptor owner and readToEnd are tested with pipes and files. Each test works in its own
 * TemporaryDirectory, and the umask is restored after use.
 */
#include "base/files.h"

#include "support/environment.h"
#include "support/thrown_message.h"

#include <gmock/gmock.h>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace tavero;
using tavero::test::TemporaryDirectory;
namespace fixture = tavero::test;

TEST(AtomicWrite, WritesWithExactModeWhateverTheUmask)
{
    TemporaryDirectory directory;
    // The umask is set differently before each write and restored afterwards so later tests see
    // the process's own value.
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
    // With no mode given, the result matches the usual 0666 masked by umask 027, giving 0640.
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
    // Exactly one entry in the folder shows no temporary file was left beside the target.
    int entries = 0;
    for ([[maybe_unused]] auto& entry : std::filesystem::directory_iterator(directory.path()))
        ++entries;
    EXPECT_EQ(entries, 1);
}

TEST(AtomicWrite, FailureLeavesFolderAtTargetAndNoTemporaryFiles)
{
    TemporaryDirectory directory;
    // A folder at the target makes the final replace fail. The test checks the "Could not replace"
    // message, that the folder survives, and that no temporary file is left behind.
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
    // Every created level must get 0700 despite umask 077. A second call on the existing tree must
    // not throw.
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
    // A regular file in the way, as a parent or as the target itself, is an error rather than
    // being treated as done.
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
    // Reading a folder fails rather than counting as absent.
    EXPECT_THROW(readFileIfExists(directory / "folder"), FileError);
}

TEST(ReadFileUnlessSame, AnswersTheWholeFileWhereverItDiffers)
{
    // Longer than the pieces the file is compared in, so that a difference can lie past the first.
    std::string known(700'000, 'k');
    // Every seventh byte cycles through the alphabet so the content is not uniform.
    for (std::size_t index = 0; index < known.size(); index += 7)
        known[index] = static_cast<char>('a' + index % 26);
    auto changedAt = [&](std::size_t offset) {
        std::string changed = known;
        changed[offset] = '!';
        return changed;
    };
    struct Case {
        const char* name;
        std::string onDisk;
        std::string known;
    };
    const Case cases[] = {
        { "the same", known, known },
        { "both empty", "", "" },
        { "nothing known", known, "" },
        { "empty on disk", "", known },
        { "changed in the first byte", changedAt(0), known },
        { "changed past the first piece", changedAt(400'000), known },
        { "changed in the last byte", changedAt(known.size() - 1), known },
        { "shorter", known.substr(0, 500'000), known },
        { "longer", known + "tail", known },
    };
    TemporaryDirectory directory;
    const auto path = directory / "file";
    // One path is reused, so each case overwrites the previous file.
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        fixture::writeTestFile(path, testCase.onDisk);
        auto found = readFileUnlessSame(path, testCase.known);
        ASSERT_TRUE(found);
        EXPECT_EQ(found->same, testCase.onDisk == testCase.known);
        // When the content is the same, no bytes are returned; otherwise the whole file on disk is
        // returned, whatever its length against the known text.
        EXPECT_EQ(found->bytes.size(), found->same ? 0 : testCase.onDisk.size());
        EXPECT_TRUE(found->same || found->bytes == testCase.onDisk);
    }

    // A missing file gives nullopt, while ENOTDIR and a folder throw, as with readFileIfExists.
    EXPECT_FALSE(readFileUnlessSame(directory / "missing", known));
    EXPECT_THROW(readFileUnlessSame(path / "inner", known), FileError);
    std::filesystem::create_directory(directory / "folder");
    EXPECT_THROW(readFileUnlessSame(directory / "folder", known), FileError);
}

TEST(ReadFileUnlessSame, HoldsAChangedFileOnceInMemory)
{
    // A data file replaced by a large one, differing past the first piece compared.
    constexpr std::size_t size = 64 << 20;
    const std::string known(1 << 20, 'k');
    TemporaryDirectory directory;
    const auto path = directory / "file";
    {
        std::ofstream out(path, std::ios::binary);
        std::string head = known;
        head[600'000] = '!';
        out << head;
        const std::string filler(1 << 20, 'x');
        for (std::size_t written = head.size(); written < size; written += filler.size())
            out << filler;
    }

    // Measured in a child of its own, whose highest resident size is this read's: held once, the
    // file raises it by its size; a second copy would double that.
    const pid_t child = ::fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        auto residentBytes = [] {
            std::ifstream statm("/proc/self/statm");
            long pages = 0;
            long resident = 0;
            // The second field of statm is resident pages, converted to bytes with the page size.
            statm >> pages >> resident;
            return resident * ::sysconf(_SC_PAGESIZE);
        };
        const long before = residentBytes();
        auto found = readFileUnlessSame(path, known);
        rusage usage {};
        ::getrusage(RUSAGE_SELF, &usage);
        // ru_maxrss is counted in kilobytes here, hence the times 1024, minus what was resident
        // before the read.
        const long raised = usage.ru_maxrss * 1024 - before;
        // Exit code 2 means the content came back wrong, so a memory check on a bad read is not
        // mistaken for success.
        if (!found || found->same || found->bytes.size() != size || found->bytes[600'000] != '!')
            ::_exit(2);
        // The limit is 1.5 times the size, 96 MiB. One copy raises residency by about 64 MiB and
        // two copies by about 128 MiB.
        if (raised >= static_cast<long>(size) * 3 / 2) {
            std::fprintf(stderr, "reading %zu bytes raised the resident size by %ld bytes\n", size, raised);
            ::_exit(1);
        }
        ::_exit(0);
    }
    int status = 0;
    // The parent only reads the child's exit code, keeping the child's memory out of its own
    // measurements.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_NE(WEXITSTATUS(status), 2) << "the changed file was not read whole";
    EXPECT_NE(WEXITSTATUS(status), 1) << "reading the changed file held more than one copy of it";
}

TEST(FileFailure, NamesWhatFailedThePathAndTheCause)
{
    // The sentence is the verb, the path in curly quotes, a colon, and the system's wording for
    // the error number.
    EXPECT_EQ(fileFailureSentence("Could not read", "/data/Tavero.json", ENOENT), "Could not read “/data/Tavero.json”: " + systemErrorSentence(ENOENT));
    try {
        throwFileError("Could not open", "/x", EACCES);
        FAIL() << "nothing thrown";
    } catch (const FileError& error) {
        EXPECT_EQ(error.errorNumber(), EACCES);
        EXPECT_EQ(error.message(), fileFailureSentence("Could not open", "/x", EACCES));
    }
}

// A moved-from owner is closed. release() gives up the descriptor without closing it, and reset()
// takes it back. When the scope ends, both pipe ends are closed.
TEST(FileDescriptor, ClosesWhatItOwnsOnce)
{
    // F_GETFD fails only on a descriptor that is not open, so it checks openness without side
    // effects.
    auto isOpen = [](int descriptor) { return ::fcntl(descriptor, F_GETFD) != -1; };
    int pipeEnds[2];
    ASSERT_EQ(::pipe(pipeEnds), 0);
    {
        FileDescriptor reading(pipeEnds[0]);
        FileDescriptor writing(pipeEnds[1]);
        FileDescriptor moved(std::move(reading));
        EXPECT_FALSE(reading.isOpen());
        EXPECT_EQ(moved.get(), pipeEnds[0]);
        int released = writing.release();
        EXPECT_FALSE(writing.isOpen());
        writing.reset(released);
        EXPECT_TRUE(isOpen(pipeEnds[0]));
    }
    EXPECT_FALSE(isOpen(pipeEnds[0]));
    EXPECT_FALSE(isOpen(pipeEnds[1]));
}

TEST(ReadToEnd, KeepsAtMostOneByteBeyondTheLimit)
{
    TemporaryDirectory directory;
    fixture::writeTestFile(directory / "file", "0123456789");
    FileDescriptor file(::open((directory / "file").c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(file.isOpen());
    struct Case {
        std::uint64_t limit;
        std::optional<std::uint64_t> offset;
        std::uint64_t sizeHint;
        std::string expected;
    };
    // At most limit plus one bytes are kept, so a caller can tell "exactly limit" from "more":
    // limit 4 gives "01234", and limit 0 gives "0". An offset of 7 reads "789", and an offset at
    // the end reads "".
    const Case cases[] = {
        { 100, 0, 10, "0123456789" },
        { 10, 0, 10, "0123456789" },
        { 4, 0, 10, "01234" },
        { 0, 0, 0, "0" },
        { 100, 7, 0, "789" },
        { 100, 10, 0, "" },
        { UINT64_MAX, 0, 3, "0123456789" }, // a small hint only sizes the first buffer
    };
    for (const auto& testCase : cases) {
        auto result = readToEnd(file.get(), testCase.limit, testCase.offset, testCase.sizeHint);
        EXPECT_EQ(result.errorNumber, 0);
        EXPECT_EQ(result.bytes, testCase.expected) << testCase.limit;
    }
    // Positioned reads leave the descriptor's own offset where it was.
    auto unpositioned = readToEnd(file.get(), 100);
    EXPECT_EQ(unpositioned.bytes, "0123456789");
    EXPECT_EQ(readToEnd(file.get(), 100).bytes, "");
}

TEST(ReadToEnd, ReadsAPipeInManyChunksAndReportsAFailedRead)
{
    int pipeEnds[2];
    ASSERT_EQ(::pipe(pipeEnds), 0);
    FileDescriptor reading(pipeEnds[0]);
    std::string written(200'000, 'x');
    // A distinct last byte shows the tail of the data was not cut off.
    written.back() = 'y';
    // The writer sends 4096-byte chunks and closes its end when done, so readToEnd must loop
    // across many reads until end of file.
    std::thread writer([&, descriptor = pipeEnds[1]] {
        FileDescriptor writing(descriptor);
        std::size_t done = 0;
        while (done < written.size()) {
            ssize_t count = ::write(writing.get(), written.data() + done, std::min<std::size_t>(written.size() - done, 4096));
            if (count <= 0)
                return;
            done += static_cast<std::size_t>(count);
        }
    });
    auto result = readToEnd(reading.get(), 1'000'000);
    writer.join();
    EXPECT_EQ(result.errorNumber, 0);
    EXPECT_EQ(result.bytes, written);

    TemporaryDirectory directory;
    FileDescriptor folder(::open(directory.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // A read error is reported in errorNumber with empty bytes rather than thrown.
    auto failed = readToEnd(folder.get(), 100);
    EXPECT_EQ(failed.errorNumber, EISDIR);
    EXPECT_EQ(failed.bytes, "");
}

TEST(ReadFile, RefusesWhatIsNotARegularFileWithoutWaiting)
{
    TemporaryDirectory directory;
    ASSERT_EQ(::mkfifo((directory / "pipe").c_str(), 0600), 0);
    std::filesystem::create_symlink("/dev/zero", directory / "zero");
    // A pipe would block on opening and /dev/zero never ends, so both must be refused by their
    // type, with this exact sentence, before any read.
    for (const char* name : { "pipe", "zero" }) {
        EXPECT_EQ(test::thrownMessage<FileError>([&] { readFileIfExists(directory / name); }),
            "Could not read “" + (directory / name).string() + "”: it is not a regular file.")
            << name;
    }
}
