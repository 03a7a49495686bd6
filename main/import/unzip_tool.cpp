/*
 * Runs the unzip tool as a child process on an already opened archive and passes its standard
 * output back through a pipe. The child's descriptors, signal handling, session and environment
 * are all fixed before it starts, and the parent's copies of the pipe's write end and of the
 * archive are closed right after the spawn so that end of file arrives when the child exits. A
 * Child guard kills and reaps the process on every path out, and the listing and member helpers
 * wrap the runner with their own limits and messages.
 */
#include "import/unzip_tool.h"

#include "base/files.h"
#include "import/imported_sheet.h"
#include "import/spreadsheet_file.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tavero {

namespace {

const char* const unzipTool = "/usr/bin/unzip";
constexpr std::size_t chunkSize = 65'536;
// The number the child sees the archive under; it matches the descriptor named in
// unzipArchiveArgument.
constexpr int archiveDescriptorInChild = 3;

const UnzipToolMessages listingMessages {
    "The Excel file expands to too much data. Please export only the event roster and try again.",
    "The Excel file could not be opened. It may be damaged or password protected. Please save a new .xlsx or .csv copy.",
};
const UnzipToolMessages memberMessages {
    "A worksheet is too large to import. Please export only the event roster and try again.",
    "A worksheet could not be read. Please save a new .xlsx copy in Excel or Numbers.",
};

// A started child that is killed and reaped unless it was waited for, so that no path out of
// the runner, an exception included, leaves a process behind.
class Child {
public:
    explicit Child(pid_t pid) : m_pid(pid) {}
    ~Child()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            waitForExit();
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // The wait status once the child has exited.
    int waitForExit()
    {
        int status = 0;
        // Retried when a signal interrupts the wait; the pid is then cleared so the destructor
        // neither kills nor waits again.
        while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) { }
        m_pid = -1;
        return status;
    }

private:
    pid_t m_pid;
};

class SpawnActions {
public:
    SpawnActions() { ::posix_spawn_file_actions_init(&m_actions); }
    ~SpawnActions() { ::posix_spawn_file_actions_destroy(&m_actions); }
    SpawnActions(const SpawnActions&) = delete;
    SpawnActions& operator=(const SpawnActions&) = delete;
    posix_spawn_file_actions_t* get() { return &m_actions; }

private:
    posix_spawn_file_actions_t m_actions;
};

class SpawnAttributes {
public:
    SpawnAttributes() { ::posix_spawnattr_init(&m_attributes); }
    ~SpawnAttributes() { ::posix_spawnattr_destroy(&m_attributes); }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;
    posix_spawnattr_t* get() { return &m_attributes; }

private:
    posix_spawnattr_t m_attributes;
};

[[noreturn]] void failToStart(int errorNumber)
{
    // Either code from the spawn means no program was found at the tool's path, so the message
    // asks for unzip to be installed.
    if (errorNumber == ENOENT || errorNumber == ENOTDIR)
        throw SheetError("Excel .xlsx files cannot be read because the unzip tool is not installed. Please install unzip, or save the roster as a .csv file.");
    throw SheetError("The unzip tool could not be started: " + systemErrorSentence(errorNumber));
}

// The posix_spawn functions return an error number instead of setting errno, so a non-zero result
// is passed straight on.
void check(int result)
{
    if (result != 0)
        failToStart(result);
}

// A copy of descriptor numbered above the standard ones, so that arranging the child's
// descriptors 0 to 3 can never overwrite it.
int highDescriptor(int descriptor)
{
    // The copy is close-on-exec, so it reaches the child only through the dup2 actions below,
    // which clear that flag on their targets.
    int copy = ::fcntl(descriptor, F_DUPFD_CLOEXEC, 10);
    if (copy < 0)
        failToStart(errno);
    return copy;
}

bool isRefusedMemberName(const std::string& member)
{
    // Wildcards, the backslash and the NUL byte are refused; the set is built with an explicit
    // length so that the NUL is part of it.
    if (member.find_first_of(std::string("*?[]\\\0", 6)) != std::string::npos)
        return true;
    // A leading "-" would be read as an option.
    if (member.starts_with('/') || member.starts_with('-'))
        return true;
    std::size_t start = 0;
    // Checks each slash-separated component, the empty one after a trailing slash included, for
    // being exactly "..": "a/../b" is refused while "a..b" is not.
    while (start <= member.size()) {
        std::size_t end = std::min(member.find('/', start), member.size());
        if (member.compare(start, end - start, "..") == 0)
            return true;
        start = end + 1;
    }
    return false;
}

}

std::string runUnzipTool(const std::filesystem::path& tool, int archiveDescriptor, const std::vector<std::string>& arguments,
    std::size_t limit, const UnzipToolMessages& messages)
{
    std::string collected;
    runUnzipTool(tool, archiveDescriptor, arguments, limit, messages, [&](std::string_view piece) { collected.append(piece); });
    return collected;
}

std::size_t runUnzipTool(const std::filesystem::path& tool, int archiveDescriptor, const std::vector<std::string>& arguments,
    std::size_t limit, const UnzipToolMessages& messages, const UnzipOutputConsumer& consume)
{
    int pipeEnds[2];
    // Both ends are close-on-exec, so the child inherits neither except through the actions set up
    // below.
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0)
        failToStart(errno);
    FileDescriptor output(pipeEnds[0]);
    FileDescriptor childOutput(pipeEnds[1]);
    FileDescriptor childArchive(highDescriptor(archiveDescriptor));
    // The write end is moved high as well: with standard descriptors closed, pipe2 could hand out
    // a number from 0 to 3, which the dup2 actions would overwrite.
    childOutput.reset(highDescriptor(childOutput.get()));

    SpawnActions actions;
    check(::posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0));
    check(::posix_spawn_file_actions_adddup2(actions.get(), childOutput.get(), STDOUT_FILENO));
    check(::posix_spawn_file_actions_addopen(actions.get(), STDERR_FILENO, "/dev/null", O_WRONLY, 0));
    check(::posix_spawn_file_actions_adddup2(actions.get(), childArchive.get(), archiveDescriptorInChild));
    // Everything from 4 up is closed, so the child keeps only standard input, output, error and
    // the archive.
    check(::posix_spawn_file_actions_addclosefrom_np(actions.get(), archiveDescriptorInChild + 1));

    SpawnAttributes attributes;
    sigset_t noSignals;
    sigemptyset(&noSignals);
    sigset_t defaultSignals;
    sigemptyset(&defaultSignals);
    // Default dispositions let the child die of SIGPIPE once the parent closes the read end, and
    // of the usual termination signals; the empty mask leaves none of the parent's blocked signals
    // blocked.
    sigaddset(&defaultSignals, SIGPIPE);
    sigaddset(&defaultSignals, SIGTERM);
    sigaddset(&defaultSignals, SIGINT);
    sigaddset(&defaultSignals, SIGHUP);
    check(::posix_spawnattr_setsigmask(attributes.get(), &noSignals));
    check(::posix_spawnattr_setsigdefault(attributes.get(), &defaultSignals));
    check(::posix_spawnattr_setflags(attributes.get(), POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF));

    std::string toolPath = tool.string();
    std::vector<char*> argumentVector;
    argumentVector.push_back(toolPath.data());
    // Copied, because posix_spawn takes non-const char pointers while arguments is const.
    std::vector<std::string> argumentCopies = arguments;
    for (std::string& argument : argumentCopies)
        argumentVector.push_back(argument.data());
    argumentVector.push_back(nullptr);
    // Nothing of the caller's environment (UNZIP, UNZIPOPT, ZIPINFO, ZIPINFOOPT, the locale)
    // may change what the tool does or how it writes names.
    std::string locale = "LC_ALL=C.UTF-8";
    std::string language = "LANG=C.UTF-8";
    char* environment[] = { locale.data(), language.data(), nullptr };

    pid_t pid = 0;
    check(::posix_spawn(&pid, toolPath.c_str(), actions.get(), attributes.get(), argumentVector.data(), environment));
    Child child(pid);
    // The parent's copy of the write end must close now, or read would never see end of file; the
    // archive copy is not needed once the child holds its own.
    childOutput.reset();
    childArchive.reset();

    std::size_t collected = 0;
    std::string chunk(chunkSize, '\0');
    while (true) {
        ssize_t count = ::read(output.get(), chunk.data(), chunk.size());
        if (count < 0) {
            if (errno == EINTR)
                continue;
            int errorNumber = errno;
            output.reset();
            throw SheetError("The output of the unzip tool could not be read: " + systemErrorSentence(errorNumber));
        }
        if (count == 0)
            break;
        // Checked before consuming, so no byte past the limit ever reaches consume: with a limit
        // of 100, 90 collected and a read of 20, the call throws having passed on only 90.
        if (collected + static_cast<std::size_t>(count) > limit) {
            // The read end is closed before throwing; the Child guard then kills and reaps the
            // tool on the way out.
            output.reset();
            throw SheetError(messages.tooLarge);
        }
        collected += static_cast<std::size_t>(count);
        consume(std::string_view(chunk.data(), static_cast<std::size_t>(count)));
    }
    output.reset();

    int status = child.waitForExit();
    // Death by a signal or any non-zero exit status counts as failure, reported only after every
    // piece was already consumed.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw SheetError(messages.failed);
    return collected;
}

std::string unzip(const SpreadsheetFile& archive, const std::vector<std::string>& arguments, std::size_t limit)
{
    std::vector<std::string> toolArguments = arguments;
    toolArguments.push_back(unzipArchiveArgument);
    return runUnzipTool(unzipTool, archive.descriptor(), toolArguments, limit, listingMessages);
}

std::size_t streamArchiveMember(const SpreadsheetFile& archive, const std::string& member, const UnzipOutputConsumer& consume)
{
    if (isRefusedMemberName(member))
        throw SheetError("This workbook contains an invalid worksheet path. Please save a new copy in Excel or Numbers.");
    // With -p the tool writes the member's bytes to its standard output.
    return runUnzipTool(unzipTool, archive.descriptor(), { "-p", unzipArchiveArgument, member }, archiveMemberLimit, memberMessages, consume);
}

std::string archiveMember(const SpreadsheetFile& archive, const std::string& member)
{
    std::string bytes;
    streamArchiveMember(archive, member, [&](std::string_view piece) { bytes.append(piece); });
    return bytes;
}

}
