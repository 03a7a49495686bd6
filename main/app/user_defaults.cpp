#include "app/user_defaults.h"

#include "base/files.h"

#include <cerrno>
#include <cstdio>
#include <glib.h>
#include <memory>

namespace tavero {

namespace {

const char* const group = "Defaults";

struct KeyFileDeleter {
    void operator()(GKeyFile* file) const { g_key_file_free(file); }
};
using KeyFile = std::unique_ptr<GKeyFile, KeyFileDeleter>;

struct LoadedKeyFile {
    KeyFile file;
    // Whether a file was there that could not be read or did not parse whole.
    bool unreadable = false;
};

// The settings in the file, all or none: loading stops at the first broken line, and what came
// before it is not the file. A missing file holds no settings.
LoadedKeyFile load(const std::filesystem::path& path)
{
    KeyFile file(g_key_file_new());
    try {
        // Read here rather than by the key file, whose open would wait on a named pipe.
        auto bytes = readFileIfExists(path);
        if (!bytes)
            return { std::move(file), false };
        // The key file's parser ends a line at a NUL and drops the rest of it without a word.
        bool loads = bytes->find('\0') == std::string::npos
            && g_key_file_load_from_data(file.get(), bytes->data(), bytes->size(), G_KEY_FILE_KEEP_COMMENTS, nullptr);
        if (loads)
            return { std::move(file), false };
    } catch (const FileError&) {
    }
    return { KeyFile(g_key_file_new()), true };
}

}

TaveroUserDefaults::TaveroUserDefaults(std::filesystem::path file)
    : m_file(std::move(file))
{
}

TaveroUserDefaults TaveroUserDefaults::standard()
{
    return TaveroUserDefaults(std::filesystem::path(g_get_user_config_dir()) / "tavero" / "defaults.ini");
}

std::filesystem::path TaveroUserDefaults::unreadableCopy() const
{
    std::filesystem::path copy = m_file;
    copy += ".unreadable";
    return copy;
}

std::vector<std::string> TaveroUserDefaults::stringArray(std::string_view key) const
{
    KeyFile file = load(m_file).file;
    gsize count = 0;
    gchar** values = g_key_file_get_string_list(file.get(), group, std::string(key).c_str(), &count, nullptr);
    std::vector<std::string> result;
    for (gsize index = 0; values && index < count; ++index)
        result.emplace_back(values[index]);
    g_strfreev(values);
    return result;
}

void TaveroUserDefaults::setStringArray(std::string_view key, const std::vector<std::string>& values)
{
    LoadedKeyFile loaded = load(m_file);
    std::vector<const gchar*> list;
    for (const std::string& value : values)
        list.push_back(value.c_str());
    g_key_file_set_string_list(loaded.file.get(), group, std::string(key).c_str(), list.data(), list.size());
    gsize length = 0;
    gchar* text = g_key_file_to_data(loaded.file.get(), &length, nullptr);
    std::string bytes(text, length);
    g_free(text);
    createDirectories(m_file.parent_path());
    // The fresh file would replace whatever the unreadable one held; it is kept aside instead.
    if (loaded.unreadable && std::rename(m_file.c_str(), unreadableCopy().c_str()) != 0 && errno != ENOENT)
        throwFileError("Could not move aside", m_file, errno);
    atomicWrite(m_file, bytes, 0600);
}

}
