#pragma once

#include "base/error.h"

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

// Replaces the file at path with bytes, or leaves it untouched. A temporary file is created in the
// same folder with the final mode (or the default permissions, 0666 less the umask, when mode is
// absent), written, flushed to disk and renamed over the target; then the folder is flushed.
void atomicWrite(const std::filesystem::path& path, std::string_view bytes, std::optional<mode_t> mode);

// Creates the folder and any missing parents with the given mode; an existing folder is fine.
void createDirectories(const std::filesystem::path& path, mode_t mode = 0700);

// Whether anything exists at path. Only "no such file" answers false; any other failure to
// look (permissions, I/O) throws, so an unreadable file is never taken for a missing one.
bool pathExists(const std::filesystem::path& path);

// The whole file, or nothing when (and only when) there is no such file.
std::optional<std::string> readFileIfExists(const std::filesystem::path& path);
std::string readFile(const std::filesystem::path& path);

}
