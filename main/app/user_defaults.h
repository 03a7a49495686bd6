#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tavero {

// The user's settings of this program: a key file (group "Defaults") in the user's config
// folder, read when asked and saved atomically on every change.
class TaveroUserDefaults {
public:
    explicit TaveroUserDefaults(std::filesystem::path file);
    // <user config folder>/tavero/defaults.ini
    static TaveroUserDefaults standard();

    // The list under the key; a missing or unreadable file or key reads as empty. A file reads
    // whole or not at all: one broken line makes all of it unreadable.
    std::vector<std::string> stringArray(std::string_view key) const;
    // Throws FileError when the file cannot be written. An unreadable file is first moved aside
    // to unreadableCopy() (replacing an earlier one), so writing a fresh file loses nothing.
    void setStringArray(std::string_view key, const std::vector<std::string>& values);

    const std::filesystem::path& file() const { return m_file; }
    // The file's path with ".unreadable" added.
    std::filesystem::path unreadableCopy() const;

private:
    std::filesystem::path m_file;
};

}
