#include "import/spreadsheet_file.h"

#include "base/files.h"
#include "import/imported_sheet.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tavero {

namespace {

[[noreturn]] void fail(const std::string& what, const std::filesystem::path& path, int errorNumber)
{
    throw FileError(what + " “" + path.string() + "”: " + systemErrorSentence(errorNumber), errorNumber);
}

}

SpreadsheetFile::SpreadsheetFile(const std::filesystem::path& path)
    : m_path(path)
{
    // Non-blocking, so that opening a named pipe cannot wait for a writer.
    m_descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (m_descriptor < 0)
        fail("Could not open", path, errno);

    struct stat status {};
    if (::fstat(m_descriptor, &status) != 0) {
        int errorNumber = errno;
        ::close(m_descriptor);
        fail("Could not read the attributes of", path, errorNumber);
    }
    if (!S_ISREG(status.st_mode)) {
        ::close(m_descriptor);
        throw SheetError("Only a file can be imported. Choose an Excel .xlsx or .xls file, or a .csv or .tsv spreadsheet.");
    }
    m_size = static_cast<std::uint64_t>(status.st_size);
}

SpreadsheetFile::~SpreadsheetFile()
{
    ::close(m_descriptor);
}

std::string SpreadsheetFile::readAtMost(std::uint64_t limit) const
{
    const std::uint64_t wanted = limit + 1;
    std::string bytes;
    bytes.resize(static_cast<std::size_t>(std::min<std::uint64_t>(m_size, limit) + 1));
    std::uint64_t filled = 0;
    while (filled < wanted) {
        if (filled == bytes.size())
            bytes.resize(static_cast<std::size_t>(std::min<std::uint64_t>(wanted, bytes.size() * 2)));
        ssize_t count = ::pread(m_descriptor, bytes.data() + filled, bytes.size() - filled, static_cast<off_t>(filled));
        if (count < 0) {
            if (errno == EINTR)
                continue;
            fail("Could not read", m_path, errno);
        }
        if (count == 0)
            break;
        filled += static_cast<std::uint64_t>(count);
    }
    bytes.resize(static_cast<std::size_t>(filled));
    return bytes;
}

}
