#include "base/files.h"

#include "base/uuid.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tavero {

namespace {

class FileDescriptor {
public:
    explicit FileDescriptor(int descriptor) : m_descriptor(descriptor) {}
    ~FileDescriptor()
    {
        if (m_descriptor >= 0)
            ::close(m_descriptor);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    int get() const { return m_descriptor; }
    int release()
    {
        int descriptor = m_descriptor;
        m_descriptor = -1;
        return descriptor;
    }

private:
    int m_descriptor;
};

[[noreturn]] void fail(const std::string& what, const std::filesystem::path& path, int errorNumber)
{
    throw FileError(what + " “" + path.string() + "”: " + systemErrorSentence(errorNumber), errorNumber);
}

std::filesystem::path parentFolder(const std::filesystem::path& path)
{
    auto parent = path.parent_path();
    return parent.empty() ? std::filesystem::path(".") : parent;
}

}

void atomicWrite(const std::filesystem::path& path, std::string_view bytes, std::optional<mode_t> mode)
{
    auto folder = parentFolder(path);
    auto temporaryPath = folder / ("." + path.filename().string() + "." + UUID::random().lowercaseText() + ".tmp");

    FileDescriptor file(::open(temporaryPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode.value_or(0666)));
    if (file.get() < 0)
        fail("Could not create a file beside", path, errno);

    auto discard = [&](const std::string& what, int errorNumber) {
        ::close(file.release());
        ::unlink(temporaryPath.c_str());
        fail(what, path, errorNumber);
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
        cursor += written;
        remaining -= static_cast<std::size_t>(written);
    }
    if (::fsync(file.get()) != 0)
        discard("Could not write", errno);
    if (::close(file.release()) != 0) {
        int errorNumber = errno;
        ::unlink(temporaryPath.c_str());
        fail("Could not write", path, errorNumber);
    }
    if (::rename(temporaryPath.c_str(), path.c_str()) != 0) {
        int errorNumber = errno;
        ::unlink(temporaryPath.c_str());
        fail("Could not replace", path, errorNumber);
    }

    FileDescriptor directory(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (directory.get() >= 0)
        ::fsync(directory.get());
}

void createDirectories(const std::filesystem::path& path, mode_t mode)
{
    if (path.empty())
        return;
    struct stat status {};
    if (::stat(path.c_str(), &status) == 0) {
        if (!S_ISDIR(status.st_mode))
            fail("Could not create the folder", path, ENOTDIR);
        return;
    }
    if (errno != ENOENT)
        fail("Could not look at the folder", path, errno);

    auto parent = path.parent_path();
    if (!parent.empty() && parent != path)
        createDirectories(parent, mode);
    if (::mkdir(path.c_str(), mode) != 0) {
        if (errno == EEXIST && ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode))
            return;
        fail("Could not create the folder", path, errno);
    }
    // mkdir applies the umask; the folder must have exactly the mode asked for.
    if (::chmod(path.c_str(), mode) != 0)
        fail("Could not set the permissions of", path, errno);
}

bool pathExists(const std::filesystem::path& path)
{
    struct stat status {};
    if (::lstat(path.c_str(), &status) == 0)
        return true;
    if (errno == ENOENT)
        return false;
    fail("Could not look at", path, errno);
}

std::optional<std::string> readFileIfExists(const std::filesystem::path& path)
{
    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.get() < 0) {
        if (errno == ENOENT)
            return std::nullopt;
        fail("Could not open", path, errno);
    }
    struct stat status {};
    if (::fstat(file.get(), &status) != 0)
        fail("Could not read", path, errno);
    if (S_ISDIR(status.st_mode))
        fail("Could not read", path, EISDIR);

    std::string contents;
    if (S_ISREG(status.st_mode))
        contents.reserve(static_cast<std::size_t>(status.st_size));
    char buffer[65536];
    for (;;) {
        ssize_t count = ::read(file.get(), buffer, sizeof buffer);
        if (count < 0) {
            if (errno == EINTR)
                continue;
            fail("Could not read", path, errno);
        }
        if (count == 0)
            break;
        contents.append(buffer, static_cast<std::size_t>(count));
    }
    return contents;
}

std::string readFile(const std::filesystem::path& path)
{
    auto contents = readFileIfExists(path);
    if (!contents)
        fail("Could not open", path, ENOENT);
    return *contents;
}

}
