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
// sizeHint, such as a file's size, saves growing the buffer.
ReadToEndResult readToEnd(int descriptor, std::uint64_t limit, std::optional<std::uint64_t> fromOffset = std::nullopt,
    std::uint64_t sizeHint = 0);

// Tells one state of a file from another without reading it: which file it is (device and inode),
// its size, and when its contents and its entry last changed. A file rewritten in place, touched
// or replaced by another answers a different stamp.
struct FileStamp {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    std::int64_t modifiedNanoseconds = 0;
    std::int64_t changedNanoseconds = 0;

    bool operator==(const FileStamp&) const = default;
};

// The stamp of the file at path now (following links), or nothing when (and only when) there is
// no such file.
std::optional<FileStamp> fileStamp(const std::filesystem::path& path);

// Replaces the file at path with bytes, or leaves it untouched. A temporary file is created in the
// same folder with the final mode (or the default permissions, 0666 less the umask, when mode is
// absent), written, flushed to disk and renamed over the target; then the folder is flushed.
// Answers the stamp of the file written, or nothing when another file took its place before it
// could be looked at.
std::optional<FileStamp> atomicWrite(const std::filesystem::path& path, std::string_view bytes, std::optional<mode_t> mode);

// Creates the folder and any missing parents with the given mode; an existing folder is fine.
void createDirectories(const std::filesystem::path& path, mode_t mode = 0700);

// Whether anything exists at path. Only "no such file" answers false; any other failure to
// look (permissions, I/O) throws, so an unreadable file is never taken for a missing one.
bool pathExists(const std::filesystem::path& path);

// The whole file, or nothing when (and only when) there is no such file. Anything but a regular
// file (a folder, a named pipe, a device) is refused without waiting for it.
std::optional<std::string> readFileIfExists(const std::filesystem::path& path);
// The same, with the stamp of the file the bytes came from; no stamp when the file changed while
// it was read.
struct StampedFile {
    std::string bytes;
    std::optional<FileStamp> stamp;
};
std::optional<StampedFile> readStampedFileIfExists(const std::filesystem::path& path);
std::string readFile(const std::filesystem::path& path);

}
