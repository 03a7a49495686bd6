#include "app/user_defaults.h"

#include "base/files.h"

#include <glib.h>
#include <memory>

namespace tavero {

namespace {

const char* const group = "Defaults";

struct KeyFileDeleter {
    void operator()(GKeyFile* file) const { g_key_file_free(file); }
};
using KeyFile = std::unique_ptr<GKeyFile, KeyFileDeleter>;

KeyFile load(const std::filesystem::path& path)
{
    KeyFile file(g_key_file_new());
    g_key_file_load_from_file(file.get(), path.c_str(), G_KEY_FILE_KEEP_COMMENTS, nullptr);
    return file;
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

std::vector<std::string> TaveroUserDefaults::stringArray(std::string_view key) const
{
    KeyFile file = load(m_file);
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
    KeyFile file = load(m_file);
    std::vector<const gchar*> list;
    for (const std::string& value : values)
        list.push_back(value.c_str());
    g_key_file_set_string_list(file.get(), group, std::string(key).c_str(), list.data(), list.size());
    gsize length = 0;
    gchar* text = g_key_file_to_data(file.get(), &length, nullptr);
    std::string bytes(text, length);
    g_free(text);
    createDirectories(m_file.parent_path());
    atomicWrite(m_file, bytes, 0600);
}

}
