/*
 * Wraps POSIX file calls in helpers that throw FileError sentences naming the file and the errno
 * cause. readToEnd gathers a descriptor's input into one growing string, and the readers built on
 * it open only regular files, without blocking. atomicWrite replaces a file by writing, flushing
 * and renaming a uniquely named temporary file beside it, then flushes the folder.
 * createDirectories makes missing parents first and sets each new folder's exact mode.
 * readFileUnlessSame compares a file with bytes already held, piece by piece, and copies the file
 * out only when it differs.
 */
#include "base/files.h"

#include "base/uuid.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tavero {

std::string fileFailureSentence(std::string_view whatFailed, const std::filesystem::path& path, int errorNumber)
{
    return std::string(whatFailed) + " “" + path.string() + "”: " + systemErrorSentence(errorNumber);
}

void throwFileError(std::string_view whatFailed, const std::filesystem::path& path, int errorNumber)
{
    throw FileError(fileFailureSentence(whatFailed, path, errorNumber), errorNumber);
}

void FileDescriptor::reset(int descriptor)
{
    // A negative value means nothing is owned, so resetting an empty holder closes nothing; the
    // old descriptor is closed before the new one is stored.
    if (m_descriptor >= 0)
        ::close(m_descriptor);
    m_descriptor = descriptor;
}

ReadToEndResult readToEnd(int descriptor, std::uint64_t limit, std::optional<std::uint64_t> fromOffset, std::uint64_t sizeHint,
    std::string_view before)
{
    constexpr std::uint64_t smallestBuffer = 65'536;
    // One byte past the limit is wanted so that input over the limit shows as limit + 1 bytes;
    // UINT64_MAX leaves no room for the extra byte and means no limit.
    const std::uint64_t wanted = limit == UINT64_MAX ? limit : limit + 1;
    ReadToEndResult result;
    std::string& bytes = result.bytes;
    const std::size_t start = before.size();
    // One allocation holds what came before and the input expected.
    const std::size_t firstRoom = static_cast<std::size_t>(std::min(wanted, std::max(sizeHint + 1, smallestBuffer)));
    // Example: a 100-byte file with no limit asks for max(101, 65536) = 65536 bytes, so the whole
    // file and the read that finds its end fit without growing.
    bytes.reserve(start + firstRoom);
    bytes.append(before);
    bytes.resize(start + firstRoom);
    std::uint64_t filled = 0;
    while (filled < wanted) {
        // When the buffer is full, the room after before doubles, capped at wanted: 65536 bytes
        // filled become room for 131072.
        if (start + filled == bytes.size())
            bytes.resize(start + static_cast<std::size_t>(std::min(wanted, static_cast<std::uint64_t>(bytes.size() - start) * 2)));
        char* end = bytes.data() + start + filled;
        std::size_t room = bytes.size() - start - static_cast<std::size_t>(filled);
        // With an offset, each read starts just past what has been filled, so the descriptor's own
        // offset never moves.
        ssize_t count = fromOffset ? ::pread(descriptor, end, room, static_cast<off_t>(*fromOffset + filled)) : ::read(descriptor, end, room);
        if (count < 0) {
            if (errno == EINTR)
                continue;
            // A failure keeps the bytes read so far beside the errno; the caller decides what they
            // are worth.
            result.errorNumber = errno;
            break;
        }
        if (count == 0)
            break;
        filled += static_cast<std::uint64_t>(count);
    }
    // Trims the unused room, so bytes holds before plus exactly what was read.
    bytes.resize(start + static_cast<std::size_t>(filled));
    return result;
}

namespace {

// Flushes the folder's entries to disk; a failure names what was being saved.
void flushFolder(const std::filesystem::path& folder, const std::filesystem::path& savedPath)
{
    FileDescriptor directory(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!directory.isOpen() || ::fsync(directory.get()) != 0)
        throwFileError("Could not save the folder entry of", savedPath, errno);
}

std::filesystem::path parentFolder(const std::filesystem::path& path)
{
    auto parent = path.parent_path();
    // A bare file name has an empty parent, which names no folder to open; "." stands for the
    // current one.
    return parent.empty() ? std::filesystem::path(".") : parent;
}

}

void atomicWrite(const std::filesystem::path& path, std::string_view bytes, std::optional<mode_t> mode)
{
    auto folder = parentFolder(path);
    // The leading dot hides the temporary file and the random UUID keeps concurrent writers apart;
    // O_EXCL below refuses an existing name rather than sharing it.
    auto temporaryPath = folder / ("." + path.filename().string() + "." + UUID::random().lowercaseText() + ".tmp");

    FileDescriptor file(::open(temporaryPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode.value_or(0666)));
    if (file.get() < 0)
        throwFileError("Could not create a file beside", path, errno);

    // Each failure after creation closes and removes the temporary file before throwing, so the
    // target keeps its old contents and no partial file remains.
    auto discard = [&](const std::string& what, int errorNumber) {
        ::close(file.release());
        ::unlink(temporaryPath.c_str());
        throwFileError(what, path, errorNumber);
    };

    // The umask may have narrowed the mode on creation; set it exactly before anything else.
    if (mode && ::fchmod(file.get(), *mode) != 0)
        discard("Could not set the permissions of", errno);

    const char* cursor = bytes.data();
    std::size_t remaining = bytes.size();
    while (remaining > 0) {
        ssize_t written = ::write(file.get(), cursor, remaining);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            discard("Could not write", errno);
        }
        // write may accept fewer bytes than asked; the loop carries on from where it stopped.
        cursor += written;
        remaining -= static_cast<std::size_t>(written);
    }
    if (::fsync(file.get()) != 0)
        discard("Could not write", errno);
    // close can report a delayed write failure, so it is checked before the rename makes the new
    // contents visible.
    if (::close(file.release()) != 0) {
        int errorNumber = errno;
        ::unlink(temporaryPath.c_str());
        throwFileError("Could not write", path, errorNumber);
    }
    // rename replaces the target in one step, so readers see either the old file or the new one,
    // never a mixture.
    if (::rename(temporaryPath.c_str(), path.c_str()) != 0) {
        int errorNumber = errno;
        ::unlink(temporaryPath.c_str());
        throwFileError("Could not replace", path, errorNumber);
    }

    // Until the folder is flushed, the rename itself may not survive a power cut.
    flushFolder(folder, path);
}

void createDirectories(const std::filesystem::path& path, mode_t mode)
{
    if (path.empty())
        return;
    struct stat status {};
    // An existing path ends the recursion early, and only a folder is accepted.
    if (::stat(path.c_str(), &status) == 0) {
        if (!S_ISDIR(status.st_mode))
            throwFileError("Could not create the folder", path, ENOTDIR);
        return;
    }
    // Any failure other than a missing path, such as refused permission, is reported rather than
    // taken as a reason to create.
    if (errno != ENOENT)
        throwFileError("Could not look at the folder", path, errno);

    auto parent = path.parent_path();
    // Parents come first, so /a/b/c makes /a, then /a/b, then /a/b/c; the parent != path test
    // stops at the root, whose parent is itself.
    if (!parent.empty() && parent != path)
        createDirectories(parent, mode);
    if (::mkdir(path.c_str(), mode) != 0) {
        // Another process may have made the folder between stat and mkdir; a folder that exists
        // now counts as success.
        if (errno == EEXIST && ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode))
            return;
        throwFileError("Could not create the folder", path, errno);
    }
    // mkdir applies the umask; the folder must have exactly the mode asked for.
    if (::chmod(path.c_str(), mode) != 0)
        throwFileError("Could not set the permissions of", path, errno);
    // The new folder's entry lives in its parent, which is flushed so that the creation survives a
    // power cut.
    flushFolder(parentFolder(path), path);
}

bool pathExists(const std::filesystem::path& path)
{
    struct stat status {};
    // lstat does not follow a symbolic link, so a link whose target is gone still counts as
    // existing.
    if (::lstat(path.c_str(), &status) == 0)
        return true;
    if (errno == ENOENT)
        return false;
    throwFileError("Could not look at", path, errno);
}

namespace {

struct OpenedFile {
    FileDescriptor descriptor;
    std::uint64_t size = 0;
};

// The file at path opened for reading, or nothing when (and only when) there is no such file.
std::optional<OpenedFile> openRegularFileIfExists(const std::filesystem::path& path)
{
    // Non-blocking, so that a named pipe cannot hold the open; only a regular file is then read.
    OpenedFile opened { FileDescriptor(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK)) };
    if (!opened.descriptor.isOpen()) {
        if (errno == ENOENT)
            return std::nullopt;
        throwFileError("Could not open", path, errno);
    }
    struct stat status {};
    if (::fstat(opened.descriptor.get(), &status) != 0)
        throwFileError("Could not read", path, errno);
    // A folder is refused with the EISDIR sentence; other files that are not regular files get
    // their own sentence with EINVAL.
    if (S_ISDIR(status.st_mode))
        throwFileError("Could not read", path, EISDIR);
    if (!S_ISREG(status.st_mode))
        throw FileError("Could not read “" + path.string() + "”: it is not a regular file.", EINVAL);
    // The size only sizes the first buffer; reading still runs to the end, so growth after fstat
    // is picked up.
    opened.size = static_cast<std::uint64_t>(status.st_size);
    return opened;
}

std::string readRest(int descriptor, const std::filesystem::path& path, std::uint64_t sizeHint,
    std::optional<std::uint64_t> fromOffset = std::nullopt, std::string_view before = {})
{
    // No limit: the whole rest of the file is kept.
    auto contents = readToEnd(descriptor, UINT64_MAX, fromOffset, sizeHint, before);
    if (contents.errorNumber != 0)
        throwFileError("Could not read", path, contents.errorNumber);
    return std::move(contents.bytes);
}

}

std::optional<std::string> readFileIfExists(const std::filesystem::path& path)
{
    auto opened = openRegularFileIfExists(path);
    if (!opened)
        return std::nullopt;
    return readRest(opened->descriptor.get(), path, opened->size);
}

std::optional<ComparedFile> readFileUnlessSame(const std::filesystem::path& path, std::string_view known)
{
    auto opened = openRegularFileIfExists(path);
    if (!opened)
        return std::nullopt;
    // Small enough to stay in the processor's cache while it is compared.
    constexpr std::size_t pieceSize = 256 * 1024;
    std::string piece(pieceSize, '\0');
    std::size_t matched = 0;
    while (true) {
        ssize_t count = ::read(opened->descriptor.get(), piece.data(), piece.size());
        if (count < 0) {
            if (errno == EINTR)
                continue;
            throwFileError("Could not read", path, errno);
        }
        if (count == 0)
            break;
        std::string_view arrived(piece.data(), static_cast<std::size_t>(count));
        // The size test comes first and also keeps substr inside known: a file longer than known
        // fails it instead of being compared out of range.
        if (arrived.size() > known.size() - matched || arrived != known.substr(matched, arrived.size())) {
            // What matched comes from what is known; the rest, this piece again among it, is read
            // from where it began straight into the one buffer answered.
            std::uint64_t restHint = opened->size > matched ? opened->size - matched : 0;
            return ComparedFile { false, readRest(opened->descriptor.get(), path, restHint, matched, known.substr(0, matched)) };
        }
        matched += arrived.size();
    }
    // At the end of the file with every piece matching, the file is the same only if known has
    // nothing left over; a file that is a shorter prefix of known answers that prefix.
    if (matched == known.size())
        return ComparedFile { true, {} };
    return ComparedFile { false, std::string(known.substr(0, matched)) };
}

std::string readFile(const std::filesystem::path& path)
{
    auto contents = readFileIfExists(path);
    // A missing file is the one case readFileIfExists does not throw for, so it is turned into the
    // usual ENOENT sentence here.
    if (!contents)
        throwFileError("Could not open", path, ENOENT);
    return *contents;
}

}
