#include "app/app_delegate.h"

#include "app/app_menus.h"
#include "app/link_router.h"
#include "app/page_bridge.h"
#include "app/page_channel.h"
#include "app/password_dialog.h"
#include "app/release_notes_offer.h"
#include "app/sheet_presenter.h"
#include "app/user_defaults.h"
#include "base/error.h"
#include "base/glib_executor.h"
#include "base/time.h"
#include "online/online_error.h"
#include "online/pending_invitation_store.h"
#include "online/secret_service_vault.h"
#include "online/url_components.h"
#include "workspace/local_authentication.h"
#include "workspace/online_workspace.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace tavero {

namespace {

// Default environment lookup: nullopt when the variable is unset, otherwise a copy of its value,
// so a variable set to nothing comes back as an empty string rather than as nullopt.
std::optional<std::string> processEnvironment(std::string_view name)
{
    const char* value = g_getenv(std::string(name).c_str());
    if (!value)
        return std::nullopt;
    return std::string(value);
}


}

// The parts, in the order they are built; the destructor takes them apart in the order that
// lets each still reach what it uses.
struct AppDelegate::Private {
    AppDelegate& owner;
    Options options;
    // Set only when Options gave no executor, and then the owner of the one executor points to;
    // executor is what every part is handed either way.
    std::unique_ptr<GlibExecutor> ownExecutor;
    Executor* executor = nullptr;
    GtkApplication* application = nullptr;
    std::vector<SignalConnection> applicationSignals;
    // Guards launch, so a second "activate" or "open" builds no second workspace, menu set or
    // window.
    bool launched = false;

    // Handed by reference to several parts built below, so it must outlive them; it is declared
    // before them and destroyed after them.
    LaunchOutcome outcome;
    // Stays empty when resolving the data directory throws in buildWorkspace.
    std::optional<std::filesystem::path> dataDirectory;
    std::shared_ptr<TaveroAccountsService> client;
    std::shared_ptr<TaveroPendingInvitationStore> invitationStore;

    std::unique_ptr<SheetPresenter> sheets;
    std::unique_ptr<PasswordDialog> passwordDialog;
    std::unique_ptr<PageChannel> page;
    std::unique_ptr<MainWindow> mainWindow;
    std::shared_ptr<FilePanels> panels;
    std::shared_ptr<PageBridge> bridge;
    std::shared_ptr<LinkRouter> links;
    std::unique_ptr<ReleaseNotesOffer> releaseNotes;
    std::unique_ptr<AppMenus> menus;

    Private(AppDelegate& delegate, Options givenOptions)
        : owner(delegate)
        , options(std::move(givenOptions))
    {
        if (options.executor) {
            executor = options.executor;
        } else {
            ownExecutor = std::make_unique<GlibExecutor>();
            executor = ownExecutor.get();
        }
        // Each Options callback left empty is replaced here, before any part below captures or
        // calls it.
        if (!options.environment)
            options.environment = processEnvironment;
        if (!options.userDataFolder)
            options.userDataFolder = [] { return std::filesystem::path(g_get_user_data_dir()); };
        if (!options.makeVault)
            options.makeVault = [](std::string_view service) -> std::shared_ptr<TaveroCredentialVault> {
                return std::make_shared<TaveroSecretServiceVault>(std::string(service));
            };
        if (!options.makeOfflineAuthentication)
            options.makeOfflineAuthentication = [](Executor& executor, TaveroPasswordPrompt& prompt) -> std::shared_ptr<TaveroOfflineAuthentication> {
                return std::make_shared<TaveroLocalAuthentication>(executor, prompt);
            };
        // These lambdas call window() when they run, not now, and window() returns null until
        // mainWindow exists, so the active check answers false before the window is built.
        if (!options.applicationIsActive)
            options.applicationIsActive = [this] { return window() && gtk_window_is_active(window()); };
        if (!options.openURI)
            options.openURI = [this](const std::string& uri) { gtk_show_uri_on_window(window(), uri.c_str(), GDK_CURRENT_TIME, nullptr); };

        // Built first because the password dialog, file chooser, bridge, links, main window and
        // release notes all take it; it asks for the window lazily since the window comes later.
        sheets = std::make_unique<SheetPresenter>([this] { return window(); });
        passwordDialog = std::make_unique<PasswordDialog>(*sheets);
        page = std::make_unique<PageChannel>(outcome);
        if (!options.runFilePanel)
            options.runFilePanel = [this](const FilePanelRequest& request, std::function<void(std::optional<std::filesystem::path>)> finished) {
                runFileChooserSheet(*sheets, request, std::move(finished));
            };
        // Each part takes the ones built before it: panels need the page channel, the bridge needs
        // the panels and sheets, the links need the executor.
        panels = std::make_shared<FilePanels>(outcome, *page, options.runFilePanel);
        bridge = std::make_shared<PageBridge>(outcome, *page, *sheets, *panels, *executor);
        links = std::make_shared<LinkRouter>(outcome, *page, *sheets, *executor, LinkRouter::Window {
            [this] { return window() != nullptr; },
            [this] { mainWindow->bringForward(); },
        });
        // These callbacks dereference bridge and releaseNotes, and releaseNotes is only assigned
        // at the end of this constructor.
        mainWindow = std::make_unique<MainWindow>(options.resourceRoot, *sheets, *page, MainWindow::Events {
            [this](std::string_view body) { bridge->receive(body); },
            [this] { releaseNotes->pageFinishedLoading(); },
            [this] { releaseNotes->presentIfNeeded(); },
            [this] { owner.contactSupport(); },
        });
        // Uses the given defaults file when one is set, otherwise the standard defaults; the gate
        // hands over whether the application is active and whether the bridge has an approval
        // pending.
        releaseNotes = std::make_unique<ReleaseNotesOffer>(
            TaveroReleaseNotes::load(options.resourceRoot / "ReleaseNotes.plist", programVersion(), programBuildNumber()),
            options.userDefaultsFile.empty() ? TaveroUserDefaults::standard() : TaveroUserDefaults(options.userDefaultsFile),
            options.resourceRoot / (std::string(applicationIconName) + ".svg"), outcome, *sheets, *executor,
            ReleaseNotesOffer::Gate { options.applicationIsActive, [this] { return bridge->approvalPending(); } });
    }

    ~Private()
    {
        // Quit order: no more scripts or timers, the workspace (and with it an open password
        // prompt and the transfers in flight) before the executor, then each open dialog once,
        // then the window.
        page->stop();
        releaseNotes.reset();
        outcome.workspace.reset();
        client.reset();
        invitationStore.reset();
        // Tasks still waiting hold the workspace; they end with the executor.
        ownExecutor.reset();
        menus.reset();
        passwordDialog.reset();
        links.reset();
        bridge.reset();
        panels.reset();
        sheets.reset();
        mainWindow.reset();
        applicationSignals.clear();
        // The signal connections are cleared before the last application reference is dropped.
        g_object_unref(application);
    }

    // Null before mainWindow is built and after it is reset.
    GtkWindow* window() const { return mainWindow ? mainWindow->window() : nullptr; }

    void launch()
    {
        if (launched)
            return;
        launched = true;
        // The workspace, or the startup error, is in outcome before the menus and window are
        // built.
        buildWorkspace();
        menus = std::make_unique<AppMenus>(application, AppMenus::Commands {
            .about = [this] { owner.aboutApp(); },
            .whatsNew = [this] { owner.showWhatsNew(); },
            .checkForUpdates = [this] { releaseNotes->checkForUpdates(); },
            .hide = [this] { mainWindow->iconify(); },
            .quit = [this] { owner.quit(); },
            .edit = [this](const char* command) { mainWindow->edit(command); },
            .minimise = [this] { mainWindow->iconify(); },
            .close = [this] { mainWindow->close(); },
            .contactSupport = [this] { owner.contactSupport(); },
        });
        // The window is built last, after the menus are attached to the application.
        mainWindow->build(application);
    }

    void buildWorkspace()
    {
        // Every part is built into locals and moved into members only after all steps succeed, so
        // a failure anywhere leaves client, invitation store and workspace all empty and records
        // just the error text; dataDirectory may already be set by then.
        try {
            dataDirectory = resolveDataDirectory(options.environment, options.userDataFolder);
            TaveroOnlineConfiguration configuration = loadOnlineConfiguration(options.resourceRoot / "OnlineAccounts.plist", options.allowLoopbackForTesting);
            // The session vault and the offline grant vault come from the same factory under two
            // different service names.
            std::shared_ptr<TaveroCredentialVault> vault = options.makeVault(sessionVaultService);
            // A missing accounts factory becomes a user-facing error, reported like any other
            // startup failure.
            if (!options.makeAccountsService)
                throw UserFacingError("This build of Tavero has no online accounts client.");
            std::shared_ptr<TaveroAccountsService> builtClient = options.makeAccountsService(configuration, vault);
            auto builtInvitations = std::make_shared<TaveroPendingInvitationStore>(vault, configuration.credentialScope(), systemClock());
            auto builtWorkspace = std::make_shared<OnlineWorkspace>(builtClient, *dataDirectory, systemClock(), builtInvitations,
                options.makeVault(offlineGrantVaultService), options.makeOfflineAuthentication(*executor, *passwordDialog), configuration.credentialScope());
            client = std::move(builtClient);
            invitationStore = std::move(builtInvitations);
            outcome.workspace = std::move(builtWorkspace);
        } catch (...) {
            // Any exception becomes the startup error; the early return means pending links are
            // not replayed.
            outcome.startupError = userFacingDescription(std::current_exception());
            return;
        }
        // Links that came before the workspace, in order, before any window exists.
        links->replayPendingURLs();
    }
};

// Resolves the program's own path through /proc/self/exe and climbs two levels, so /usr/bin/tavero
// gives /usr/share/tavero; if the link cannot be read, the relative path share/tavero is returned,
// resolved against the current directory.
std::filesystem::path AppDelegate::installedResourceRoot()
{
    std::error_code error;
    std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error)
        return std::filesystem::path("share") / "tavero";
    return (program.parent_path().parent_path() / "share" / "tavero").lexically_normal();
}

AppDelegate::AppDelegate(Options options)
    : m_private(std::make_unique<Private>(*this, std::move(options)))
{
    Private& self = *m_private;
    // G_APPLICATION_HANDLES_OPEN makes files and URIs given at launch, or passed to a running
    // instance, arrive through the "open" signal.
    self.application = gtk_application_new(self.options.applicationID.c_str(), G_APPLICATION_HANDLES_OPEN);
    // Handlers are captureless lambdas turned into function pointers by the unary plus, with the
    // delegate passed as user data; launch does nothing after its first call, so a repeated
    // activation only brings the window forward.
    self.applicationSignals.emplace_back(self.application, "activate", G_CALLBACK(+[](GApplication*, gpointer delegate) {
        auto* owner = static_cast<AppDelegate*>(delegate);
        owner->launch();
        owner->m_private->mainWindow->bringForward();
    }), this);
    // Each file is turned into its URI and any that g_file_get_uri cannot give is skipped;
    // launching first means the workspace exists, or its error is recorded, before the link router
    // gets the list.
    self.applicationSignals.emplace_back(self.application, "open", G_CALLBACK(+[](GApplication*, GFile** files, int count, const char*, gpointer delegate) {
        std::vector<std::string> urls;
        for (int index = 0; index < count; ++index) {
            char* uri = g_file_get_uri(files[index]);
            if (uri) {
                urls.emplace_back(uri);
                g_free(uri);
            }
        }
        auto* owner = static_cast<AppDelegate*>(delegate);
        owner->launch();
        owner->open(urls);
    }), this);
    // Stops the page channel, as quit does, so no script or timer runs while GTK shuts down.
    self.applicationSignals.emplace_back(self.application, "shutdown", G_CALLBACK(+[](GApplication*, gpointer delegate) {
        static_cast<AppDelegate*>(delegate)->m_private->page->stop();
    }), this);
}

AppDelegate::~AppDelegate() = default;

int AppDelegate::run(int argc, char** argv)
{
    // Blocks in the main loop until the application quits and returns its exit status.
    return g_application_run(G_APPLICATION(m_private->application), argc, argv);
}

GtkApplication* AppDelegate::application() const { return m_private->application; }
void AppDelegate::launch() { m_private->launch(); }
void AppDelegate::open(const std::vector<std::string>& urls) { m_private->links->open(urls); }
bool AppDelegate::launched() const { return m_private->launched; }
GtkWindow* AppDelegate::window() const { return m_private->window(); }
WebKitWebView* AppDelegate::webView() const { return m_private->mainWindow->webView(); }
const std::optional<std::string>& AppDelegate::startupError() const { return m_private->outcome.startupError; }
OnlineWorkspace* AppDelegate::workspace() const { return m_private->outcome.workspace.get(); }
bool AppDelegate::approvalPending() const { return m_private->bridge->approvalPending(); }
const std::optional<std::filesystem::path>& AppDelegate::dataDirectory() const { return m_private->dataDirectory; }
const std::vector<std::string>& AppDelegate::pendingURLs() const { return m_private->links->pendingURLs(); }
const std::optional<std::filesystem::path>& AppDelegate::resourcePath() const { return m_private->mainWindow->resourcePath(); }
bool AppDelegate::screenReady() const { return m_private->releaseNotes->screenReady(); }
const std::optional<TaveroReleaseNotes>& AppDelegate::releaseNotes() const { return m_private->releaseNotes->releaseNotes(); }
bool AppDelegate::updaterStarted() const { return m_private->releaseNotes->updaterStarted(); }
GtkWidget* AppDelegate::currentDialog() const { return m_private->sheets->currentDialog(); }
std::size_t AppDelegate::openModalWindowCount() const { return m_private->sheets->openAlertCount(); }
bool AppDelegate::hasSheet() const { return m_private->sheets->hasSheet(); }
const std::vector<AppDelegate::NavigationDecision>& AppDelegate::navigationDecisions() const { return m_private->mainWindow->navigationDecisions(); }

// The same chooser sheet that the default runFilePanel option uses, reachable even when Options
// supplied another.
void AppDelegate::runDefaultFilePanel(const FilePanelRequest& request, std::function<void(std::optional<std::filesystem::path>)> finished)
{
    runFileChooserSheet(*m_private->sheets, request, std::move(finished));
}

void AppDelegate::aboutApp()
{
    std::string text = "Event attendance, kept simple.\nVersion " + std::string(programVersion()) + " · Accounts preview\n\n"
        "Company accounts and invitations connect to the Tavero online service. "
        "Event rosters, attendance and equipment are saved on this computer. "
        "Remember me enables supported offline reopening after a successful online sign-in.\n\n"
        "Support: " + std::string(supportEmailAddress) + "\n\n"
        "Updates come with the package that installed Tavero, through your system’s software updates. "
        "This test build has not been published in any Linux distribution.";
    // Shown as an alert over the window with a single OK button and no completion handler.
    m_private->sheets->presentAlert([text](GtkWindow* window) { return withButtons(messageDialog(window, GTK_MESSAGE_INFO, "Tavero", text), { "OK" }); }, nullptr);
}

void AppDelegate::applicationDidBecomeActive()
{
    m_private->releaseNotes->presentIfNeeded();
}

void AppDelegate::showWhatsNew()
{
    m_private->releaseNotes->showWhatsNew();
}

void AppDelegate::contactSupport()
{
    // The support link is opened only when it parses; otherwise nothing happens.
    if (URLComponents::parse(supportMailLink))
        m_private->options.openURI(std::string(supportMailLink));
}

void AppDelegate::quit()
{
    // The page is stopped before the quit request, so no script or timer runs while the
    // application winds down.
    m_private->page->stop();
    g_application_quit(G_APPLICATION(m_private->application));
}

void AppDelegate::reply(const Json& id, std::optional<JsonTextObject> data, std::optional<std::string> error)
{
    m_private->page->reply(id, std::move(data), std::move(error));
}

void AppDelegate::publishCurrentState()
{
    m_private->page->publishCurrentState();
}

}
