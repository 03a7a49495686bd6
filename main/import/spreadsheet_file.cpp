/*
 * Opens a chosen path once and answers its size and bytes from that one descriptor, refusing
 * anything but a regular file.
 */
#include "import/spreadsheet_file.h"

#include "base/files.h"
#include "import/imported_sheet.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

namespace tavero {

SpreadsheetFile::SpreadsheetFile(const std::filesystem::path& path)
    : m_path(path)
{
    // Non-blocking, so that opening a named pipe cannot wait for a writer.
    m_descriptor.reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!m_descriptor.isOpen())
        throwFileError("Could not open", path, errno);

    // Examined through the open descriptor rather than the path, so the kind and size checked
    // belong to the very file that will later be read.
    struct stat status {};
    if (::fstat(m_descriptor.get(), &status) != 0)
        throwFileError("Could not read the attributes of", path, errno);
    if (!S_ISREG(status.st_mode))
        throw SheetError("Only a file can be imported. Choose an Excel .xlsx or .xls file, or a .csv or .tsv spreadsheet.");
    m_size = static_cast<std::uint64_t>(status.st_size);
}

std::string SpreadsheetFile::readAtMost(std::uint64_t limit) const
{
    // A read error comes back as an error number, not an exception, and is turned into a FileError
    // naming the path.
    auto result = readToEnd(m_descriptor.get(), limit, 0, m_size);
    if (result.errorNumber != 0)
        throwFileError("Could not read", m_path, result.errorNumber);
    return std::move(result.bytes);
}

}
