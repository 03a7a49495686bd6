#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tavero {

// What to tell the user when the tool's output passes its limit or the tool reports a failure.
struct UnzipToolMessages {
    std::string tooLarge;
    std::string failed;
};

// The archive is handed to the tool as this already-opened descriptor, so that no character of a
// user-chosen path can act as an option or a wildcard, and the tool reads the very file that
// was checked.
inline constexpr const char* unzipArchiveArgument = "/dev/fd/3";

// Runs tool with arguments (which refer to the archive as unzipArchiveArgument) and returns
// what it wrote to its standard output, at most limit bytes. The child gets no shell, a fixed
// environment, /dev/null as standard input and error, no terminal (it runs in a session of its
// own, so a password prompt cannot wait on one) and no descriptor but these; it has exited and
// been reaped when this returns or throws.
std::string runUnzipTool(const std::filesystem::path& tool, int archiveDescriptor, const std::vector<std::string>& arguments,
    std::size_t limit, const UnzipToolMessages& messages);

// The same, handing each piece of output to consume as it arrives instead of collecting it;
// returns the number of bytes. The limit, the read error and the exit status are checked as
// above, so a caller learns of a failure only after the pieces it already consumed.
using UnzipOutputConsumer = std::function<void(std::string_view piece)>;
std::size_t runUnzipTool(const std::filesystem::path& tool, int archiveDescriptor, const std::vector<std::string>& arguments,
    std::size_t limit, const UnzipToolMessages& messages, const UnzipOutputConsumer& consume);

class SpreadsheetFile;

// What the tool may write for an archive's listing and for one member.
inline constexpr std::size_t archiveListingLimit = 4'194'304;
inline constexpr std::size_t archiveMemberLimit = 33'554'432;

// The tool's standard output for arguments followed by the archive, under limit and with the
// listing messages.
std::string unzip(const SpreadsheetFile& archive, const std::vector<std::string>& arguments, std::size_t limit);

// One member's bytes, after refusing names that the tool would read as patterns or options or
// that leave the archive's folder tree.
std::string archiveMember(const SpreadsheetFile& archive, const std::string& member);

// One archive member's bytes handed to consume as the tool writes them, under the member limit
// and with the member messages; refused names are refused before the tool starts.
std::size_t streamArchiveMember(const SpreadsheetFile& archive, const std::string& member, const UnzipOutputConsumer& consume);

}
