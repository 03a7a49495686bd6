#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace tavero::test {

using ZipMembers = std::vector<std::pair<std::string, std::string>>;

// Writes a zip archive with the given members (name, bytes) in this order, using the zip tool.
// Extra options go before the archive name (for example {"-P", "secret"} to encrypt).
void makeZipArchive(const std::filesystem::path& archive, const ZipMembers& members, const std::vector<std::string>& options = {});

}
