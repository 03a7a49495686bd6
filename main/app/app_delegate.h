#pragma once

#include "app/file_panels.h"
#include "app/launch_settings.h"
#include "app/main_window.h"
#include "app/release_notes.h"
#include "base/executor.h"
#include "base/json.h"
#include "online/accounts_service.h"
#include "online/credential_vault.h"
#include "workspace/offline_authentication.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

typedef struct _GtkApplication GtkApplication;
typedef struct _GtkWidget GtkWidget;
typedef struct _GtkWindow GtkWindow;
typedef struct _WebKitWebView WebKitWebView;

namespace tavero {

class OnlineWorkspace;
class TaveroPasswordPrompt;
class TaveroPendingInvitationStore;

// The application: launches once, builds the workspace, and puts together the parts that serve
// the user (the window and web view, the page bridge, the file panels, opened links, menus and
// release notes) around one owner of every dialog. Everything runs on the main loop.
class AppDelegate {
public:
    using AccountsServiceFactory = std::function<std::shared_ptr<TaveroAccountsService>(const TaveroOnlineConfiguration&, std::shared_ptr<TaveroCredentialVault>)>;

    struct Options {
        // Holds OnlineAccounts.plist, ReleaseNotes.plist, the icon app.tavero.Tavero.svg and web/.
        std::filesystem::path resourceRoot;
        // Builds the online accounts client over the session vault; its error is a start-up error.
        AccountsServiceFactory makeAccountsService;

        // Seams for tests; the program leaves them unset. A test process runs many applications
        // one after the other, each under an identifier of its own.
        std::string applicationID = tavero::applicationID;
        bool allowLoopbackForTesting = false;
        std::function<std::optional<std::string>(std::string_view)> environment;
        std::function<std::filesystem::path()> userDataFolder;
        std::function<std::shared_ptr<TaveroCredentialVault>(std::string_view service)> makeVault;
        std::function<bool()> applicationIsActive;
        std::function<void(const std::string& uri)> openURI;
        // Empty: the user's own settings file.
        std::filesystem::path userDefaultsFile;
        // Confirms the user of this computer before a saved workspace reopens, asking for the
        // password through the given prompt (the shell's password dialog); by default PAM.
        std::function<std::shared_ptr<TaveroOfflineAuthentication>(Executor&, TaveroPasswordPrompt&)> makeOfflineAuthentication;
        // By default the file chooser dialog as a sheet on the window.
        FilePanelRunner runFilePanel;
        Executor* executor = nullptr;
    };

    // <folder of the running program>/../share/tavero.
    static std::filesystem::path installedResourceRoot();

    explicit AppDelegate(Options options);
    ~AppDelegate();
    AppDelegate(const AppDelegate&) = delete;
    AppDelegate& operator=(const AppDelegate&) = delete;

    // Runs the application until it quits; a second launch hands its links to the first.
    int run(int argc, char** argv);
    GtkApplication* application() const;

    // The launch sequence; runs once, from whichever of "activate" and "open" comes first.
    void launch();
    // Routes opened links, in order.
    void open(const std::vector<std::string>& urls);

    void aboutApp();
    void contactSupport();
    void showWhatsNew();
    // Offers due release notes; called whenever the window becomes active.
    void applicationDidBecomeActive();
    // Stops script evaluation and everything in flight, then quits.
    void quit();

    // The reply to one page message, and a push of the current state.
    void reply(const Json& id, std::optional<JsonTextObject> data, std::optional<std::string> error);
    void publishCurrentState();

    // Inspection, for tests.
    bool launched() const;
    GtkWindow* window() const;
    WebKitWebView* webView() const;
    const std::optional<std::string>& startupError() const;
    OnlineWorkspace* workspace() const;
    bool approvalPending() const;
    // Runs a file panel as the program would without the test seam.
    void runDefaultFilePanel(const FilePanelRequest& request, std::function<void(std::optional<std::filesystem::path>)> finished);
    const std::optional<std::filesystem::path>& dataDirectory() const;
    const std::vector<std::string>& pendingURLs() const;
    const std::optional<std::filesystem::path>& resourcePath() const;
    bool screenReady() const;
    const std::optional<TaveroReleaseNotes>& releaseNotes() const;
    bool updaterStarted() const;
    // The dialog on top: the sheet being shown, else the newest modal alert.
    GtkWidget* currentDialog() const;
    std::size_t openModalWindowCount() const;
    bool hasSheet() const;
    using NavigationDecision = MainWindow::NavigationDecision;
    // Every navigation the view asked about, in order.
    const std::vector<NavigationDecision>& navigationDecisions() const;

    struct Private;

private:
    std::unique_ptr<Private> m_private;
};

}
