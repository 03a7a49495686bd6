#pragma once

#include "online/online_configuration.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tavero {

inline constexpr const char* applicationID = "app.tavero.Tavero";
inline constexpr std::string_view sessionVaultService = "app.tavero.accounts.session";
inline constexpr std::string_view offlineGrantVaultService = "app.tavero.accounts.offline-grant";
inline constexpr std::string_view dataDirectoryVariable = "TAVERO_DATA_DIR";
inline constexpr std::string_view dataFolderName = "Tavero Accounts Preview";
inline constexpr std::string_view supportEmailAddress = "support@tavero.app";
inline constexpr std::string_view supportMailLink = "mailto:support@tavero.app?subject=Tavero%20support";
// The title of the alerts about a page or a link that could not be opened.
inline constexpr std::string_view couldNotOpenTitle = "Tavero couldn’t open";
// The application's icon, in the icon theme and as the packaged file in the resource folder.
inline constexpr const char* applicationIconName = "app.tavero.Tavero";

// The version and build number of this program, fixed when it is built.
std::string_view programVersion();
std::string_view programBuildNumber();

// Where the company folders live: TAVERO_DATA_DIR when it is set (made absolute against the
// current folder, trailing separators dropped), otherwise the user's data folder plus
// "Tavero Accounts Preview". The user's data folder is not consulted when the variable is set.
// Every failure, an empty variable included, is a UserFacingError with the reason as a sentence.
std::filesystem::path resolveDataDirectory(const std::function<std::optional<std::string>(std::string_view)>& environment,
    const std::function<std::filesystem::path()>& userDataFolder);

// The backend settings of the packaged "OnlineAccounts" property list: a dictionary of texts with
// "URL" and "PublicKey". Anything else is invalidConfiguration, as is a configuration the online
// client refuses.
TaveroOnlineConfiguration loadOnlineConfiguration(const std::filesystem::path& propertyList, bool allowLoopbackForTesting);

struct WindowSize {
    int width;
    int height;
    bool operator==(const WindowSize&) const = default;
};

// The first window's content size for a monitor's work area, or for 1440 x 900 when there is no
// monitor: 48 less than the area each way, at most 1420 x 940.
WindowSize initialWindowSize(std::optional<WindowSize> workArea);
inline constexpr WindowSize minimumWindowSize { 960, 640 };

}
