#pragma once

#include "base/error.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace tavero {

// A file-system failure, already put as a sentence that names the file and the cause.
class FileError : public UserFacingError {
public:
    FileError(std::string message, int errorNumber)
        : UserFacingError(std::move(message))
        , m_errorNumber(errorNumber)
    {
    }

    int errorNumber() const { return m_errorNumber; }

private:
    int m_errorNumber;
};

// "Could not read “/path/file”: No such file or directory." from what failed, the path and errno.
std::string fileFailureSentence(std::string_view whatFailed, const std::filesystem::path& path, int errorNumber);
[[noreturn]] void throwFileError(std::string_view whatFailed, const std::filesystem::path& path, int errorNumber);

// Owns an open file descriptor and closes it when it goes.
class FileDescriptor {
public:
    FileDescriptor() = default;
    explicit FileDescriptor(int descriptor) : m_descriptor(descriptor) {}
    ~FileDescriptor() { reset(); }
    FileDescriptor(FileDescriptor&& other) noexcept : m_descriptor(other.release()) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept
    {
        if (this != &other)
            reset(other.release());
        return *this;
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    bool isOpen() const { return m_descriptor >= 0; }
    int get() const { return m_descriptor; }
    // Hands the descriptor over without closing it.
    int release()
    {
        int descriptor = m_descriptor;
        m_descriptor = -1;
        return descriptor;
    }
    // Closes the owned descriptor, if any, and takes the given one.
    void reset(int descriptor = -1);

private:
    int m_descriptor = -1;
};

// What a read to the end gave: the bytes, and the errno of the read that failed, if one did.
struct ReadToEndResult {
    std::string bytes;
    int errorNumber = 0;
};

// Reads until the end of input (a file, a pipe), retrying reads a signal interrupted, but keeps
// no more than limit + 1 bytes, so a caller can tell input that went past its limit. With
// fromOffset the reads are positioned (pread) and leave the descriptor's own offset alone.
// sizeHint, such as a file's size, saves growing the buffer. The bytes answered start with before,
// which neither the limit nor the offsets count.
ReadToEndResult readToEnd(int descriptor, std::uint64_t limit, std::optional<std::uint64_t> fromOffset = std::nullopt,
    std::uint64_t sizeHint = 0, std::string_view before = {});

// Replaces the file at path with bytes, or leaves it untouched. A temporary file is created in the
// same folder with the final mode (or the default permissions, 0666 less the umask, when mode is
// absent), written, flushed to disk and renamed over the target; then the folder is flushed.
void atomicWrite(const std::filesystem::path& path, std::string_view bytes, std::optional<mode_t> mode);

// Creates the folder and any missing parents with the given mode; an existing folder is fine.
void createDirectories(const std::filesystem::path& path, mode_t mode = 0700);

// Whether anything exists at path. Only "no such file" answers false; any other failure to
// look (permissions, I/O) throws, so an unreadable file is never taken for a missing one.
bool pathExists(const std::filesystem::path& path);

// The whole file, or nothing when (and only when) there is no such file. Anything but a regular
// file (a folder, a named pipe, a device) is refused without waiting for it.
std::optional<std::string> readFileIfExists(const std::filesystem::path& path);
// The file at path set against bytes the caller already holds: nothing when (and only when) there
// is no such file, otherwise whether it holds exactly those bytes and, when it does not, all that
// it holds. What matches is compared piece by piece as it is read and not kept, so a large file
// that did not change costs no copy of itself. Refuses what readFileIfExists refuses.
struct ComparedFile {
    bool same = false;
    std::string bytes; // only when not the same
};
std::optional<ComparedFile> readFileUnlessSame(const std::filesystem::path& path, std::string_view known);
std::string readFile(const std::filesystem::path& path);

}
