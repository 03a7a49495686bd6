/*
 * Turns the environment and packaged files into launch settings: the data folder, the online
 * backend configuration and the first window size. Lookups arrive as functions, so the data-folder
 * rules run without touching the real environment. Folder failures are raised as UserFacingError
 * with a readable sentence; any flaw in the property list becomes
 * TaveroOnlineError::invalidConfiguration.
 */
#include "app/launch_settings.h"

#include "app/property_list.h"
#include "app/version.h"
#include "base/error.h"
#include "online/online_error.h"
#include "online/url_components.h"

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace tavero {

std::string_view programVersion()
{
    return TAVERO_VERSION;
}

std::string_view programBuildNumber()
{
    return TAVERO_BUILD_NUMBER;
}

namespace {

// A lone root is kept: "/data///" becomes "/data", while "/" and "///" both end as "/".
std::filesystem::path withoutTrailingSeparators(std::string text)
{
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    return text;
}

}

std::filesystem::path resolveDataDirectory(const std::function<std::optional<std::string>(std::string_view)>& environment,
    const std::function<std::filesystem::path()>& userDataFolder)
{
    if (std::optional<std::string> value = environment(dataDirectoryVariable)) {
        if (value->empty())
            throw UserFacingError("TAVERO_DATA_DIR is set but empty. Set it to a folder, or unset it to use the usual data folder.");
        // A path with an embedded NUL cannot be handed to the file system, so it is refused
        // outright.
        if (value->find('\0') != std::string::npos)
            throw UserFacingError("TAVERO_DATA_DIR does not name a folder.");
        std::filesystem::path directory = withoutTrailingSeparators(*value);
        if (directory.is_absolute())
            return directory;
        std::error_code error;
        // A relative value is resolved once, now: "data/" with "/home/a" as the current folder
        // gives "/home/a/data".
        std::filesystem::path current = std::filesystem::current_path(error);
        if (error)
            throw UserFacingError("The folder named by TAVERO_DATA_DIR could not be found from the current folder: " + systemErrorSentence(error.value()));
        return current / directory;
    }
    std::filesystem::path folder = userDataFolder();
    // An empty or relative user folder is refused, so the result never depends on the current
    // folder.
    if (folder.empty() || !folder.is_absolute())
        throw UserFacingError("Tavero could not find your data folder. Set HOME or XDG_DATA_HOME, or set TAVERO_DATA_DIR.");
    return folder / dataFolderName;
}

TaveroOnlineConfiguration loadOnlineConfiguration(const std::filesystem::path& propertyList, bool allowLoopbackForTesting)
{
    Json settings;
    // Any read or parse failure is reported as the same invalidConfiguration, without the property
    // list's own error.
    try {
        settings = PropertyList::read(propertyList);
    } catch (const PropertyListError&) {
        throw TaveroOnlineError::invalidConfiguration();
    }
    if (!settings.is_object())
        throw TaveroOnlineError::invalidConfiguration();
    // Every value must be text, keys this code never reads included.
    for (const auto& [key, value] : settings.items()) {
        if (!value.is_string())
            throw TaveroOnlineError::invalidConfiguration();
    }
    if (!settings.contains("URL") || !settings.contains("PublicKey"))
        throw TaveroOnlineError::invalidConfiguration();
    std::string url = settings["URL"].get<std::string>();
    // The URL must parse into components before the configuration is built.
    if (!URLComponents::parse(url))
        throw TaveroOnlineError::invalidConfiguration();
    return TaveroOnlineConfiguration(url, settings["PublicKey"].get<std::string>(), allowLoopbackForTesting);
}

WindowSize initialWindowSize(std::optional<WindowSize> workArea)
{
    // Example: a 1920 x 1080 area gives 1420 x 940, the caps; 1000 x 700 gives 952 x 652; an area
    // under 49 wide still gives width 1.
    WindowSize reference = workArea.value_or(WindowSize { 1440, 900 });
    return {
        std::max(1, std::min(reference.width - 48, 1420)),
        std::max(1, std::min(reference.height - 48, 940)),
    };
}

}
