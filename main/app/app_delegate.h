#pragma once

#include "app/launch_settings.h"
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
class TaveroPendingInvitationStore;

// What a file panel is asked to show.
struct FilePanelRequest {
    enum class Kind { open, save };
    Kind kind;
    std::string title;
    // The open panel's message; the save panel's suggested name.
    std::string message;
    std::string suggestedName;
};

// The application: launch, the window with its menus and web view, the bridge between the page
// and the account workspace, native dialogs and opened links. Everything runs on the main loop.
class AppDelegate {
public:
    using AccountsServiceFactory = std::function<std::shared_ptr<TaveroAccountsService>(const TaveroOnlineConfiguration&, std::shared_ptr<TaveroCredentialVault>)>;

    struct Options {
        // Holds OnlineAccounts.plist, ReleaseNotes.plist and web/.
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
        // Confirms the user of this computer before a saved workspace reopens; by default PAM
        // with a password dialog.
        std::function<std::shared_ptr<TaveroOfflineAuthentication>(Executor&)> makeOfflineAuthentication;
        // Shows a file panel and calls back once with the chosen file, or nothing when the
        // panel was dismissed; by default a file chooser dialog on the window.
        std::function<void(const FilePanelRequest&, std::function<void(std::optional<std::filesystem::path>)>)> runFilePanel;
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
    // One posted message body, as JSON text.
    void receiveScriptMessage(std::string_view bodyJSON);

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
    struct NavigationDecision {
        std::string uri;
        bool allowed;
    };
    // Every navigation the view asked about, in order.
    const std::vector<NavigationDecision>& navigationDecisions() const;

    struct Private;

private:
    std::unique_ptr<Private> m_private;
};

}
