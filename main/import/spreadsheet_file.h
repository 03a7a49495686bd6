#pragma once

#include "base/files.h"

#include <cstdint>
#include <filesystem>
#include <string>

namespace tavero {

// A chosen spreadsheet, opened once for reading. Its size, its kind and its bytes all come from
// this one descriptor, so what was checked is what gets read, even if the path changes meanwhile.
class SpreadsheetFile {
public:
    // Throws FileError when the path cannot be opened or examined, and SheetError when it is
    // not a regular file (a folder, a device, a pipe).
    explicit SpreadsheetFile(const std::filesystem::path& path);
    SpreadsheetFile(const SpreadsheetFile&) = delete;
    SpreadsheetFile& operator=(const SpreadsheetFile&) = delete;

    const std::filesystem::path& path() const { return m_path; }
    int descriptor() const { return m_descriptor.get(); }
    // The size the file had when it was opened.
    std::uint64_t size() const { return m_size; }

    // The file's bytes from its start, but never more than limit + 1 of them, so a caller can
    // tell a file that grew past its limit while it was read.
    std::string readAtMost(std::uint64_t limit) const;

private:
    std::filesystem::path m_path;
    FileDescriptor m_descriptor;
    std::uint64_t m_size = 0;
};

}
