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

    // The list under the key; a missing or unreadable file or key reads as empty.
    std::vector<std::string> stringArray(std::string_view key) const;
    // Throws FileError when the file cannot be written.
    void setStringArray(std::string_view key, const std::vector<std::string>& values);

    const std::filesystem::path& file() const { return m_file; }

private:
    std::filesystem::path m_file;
};

}
