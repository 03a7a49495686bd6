#include "app/app_delegate.h"

#include "app/identity_stamp.h"
#include "app/invitation_confirmation.h"
#include "app/release_notes.h"
#include "app/report_export.h"
#include "app/updater.h"
#include "app/user_defaults.h"
#include "app/web_bridge.h"
#include "base/error.h"
#include "base/files.h"
#include "base/glib_executor.h"
#include "base/task.h"
#include "base/time.h"
#include "import/spreadsheet_reader.h"
#include "online/custom_scheme_links.h"
#include "online/secret_service_vault.h"
#include "online/online_error.h"
#include "online/pending_invitation_store.h"
#include "online/url_components.h"
#include "workspace/local_authentication.h"
#include "workspace/online_workspace.h"

#include <cstring>
#include <deque>
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

namespace tavero {

namespace {

const char* const windowTitle = "Tavero — Accounts preview";

const char* const missingPageText = "The app’s screen could not be loaded. Please reinstall the complete Tavero package.";
const char* const invalidInvitationText = "This invitation link is invalid. Ask the company owner for a new invitation.";

// The account part of the workspace's state, which is all the sheets read: the events in the
// state can be large.
Json accountState(OnlineWorkspace& workspace)
{
    return Json { { "online", workspace.currentState()["online"] } };
}

// A dialog finishes once: with its response, or as closed when it is destroyed without one
// (its window closed under it, or the application quitting).
struct DialogState {
    std::function<void(int response)> finished;
    bool done = false;
};

void finishDialog(GtkWidget* dialog, int response, bool destroy)
{
    auto* state = static_cast<DialogState*>(g_object_get_data(G_OBJECT(dialog), "tavero-dialog"));
    if (!state || state->done)
        return;
    state->done = true;
    auto finished = std::move(state->finished);
    if (destroy)
        gtk_widget_destroy(dialog);
    if (finished)
        finished(response);
}

void watchDialog(GtkWidget* dialog, std::function<void(int response)> finished)
{
    g_object_set_data_full(G_OBJECT(dialog), "tavero-dialog", new DialogState { std::move(finished) },
        [](gpointer state) { delete static_cast<DialogState*>(state); });
    g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* dialog, int response, gpointer) {
        finishDialog(GTK_WIDGET(dialog), response, true);
    }), nullptr);
    g_signal_connect(dialog, "destroy", G_CALLBACK(+[](GtkWidget* dialog, gpointer) {
        finishDialog(dialog, GTK_RESPONSE_NONE, false);
    }), nullptr);
}

// A message dialog whose texts are never read as a format or as markup.
GtkWidget* messageDialog(GtkWindow* parent, GtkMessageType type, const std::string& message, const std::string& detail)
{
    GtkWidget* dialog = gtk_message_dialog_new(parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), type, GTK_BUTTONS_NONE, "%s", message.c_str());
    if (!detail.empty())
        gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", detail.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), "Tavero");
    return dialog;
}

// The first button answers 0, the second 1, and so on; the first is the default.
GtkWidget* withButtons(GtkWidget* dialog, std::initializer_list<const char*> labels)
{
    int response = 0;
    for (const char* label : labels)
        gtk_dialog_add_button(GTK_DIALOG(dialog), label, response++);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), 0);
    return dialog;
}

std::optional<std::string> processEnvironment(std::string_view name)
{
    const char* value = g_getenv(std::string(name).c_str());
    if (!value)
        return std::nullopt;
    return std::string(value);
}

// The login-password dialog of local authentication: a modal dialog with a hidden entry.
class PasswordDialog final : public TaveroPasswordPrompt {
public:
    using Present = std::function<void(GtkWidget* dialog, std::function<void(int response)> finished)>;

    PasswordDialog(std::function<GtkWindow*()> window, Present present)
        : m_window(std::move(window))
        , m_present(std::move(present))
    {
    }

    ~PasswordDialog() override { withdrawPasswordRequest(); }

    void showPasswordRequest(TaveroPasswordRequest request, TaveroPasswordAnswer answer) override
    {
        withdrawPasswordRequest();
        GtkWidget* dialog = messageDialog(m_window(), GTK_MESSAGE_QUESTION, request.reason, request.prompt);
        GtkWidget* entry = gtk_entry_new();
        gtk_entry_set_visibility(GTK_ENTRY(entry), FALSE);
        gtk_entry_set_input_purpose(GTK_ENTRY(entry), GTK_INPUT_PURPOSE_PASSWORD);
        gtk_entry_set_activates_default(GTK_ENTRY(entry), TRUE);
        gtk_box_pack_end(GTK_BOX(gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog))), entry, FALSE, FALSE, 0);
        gtk_widget_show(entry);
        withButtons(dialog, { "OK", request.cancelTitle.c_str() });

        // The entry is read before the dialog goes, and emptied at once.
        auto password = std::make_shared<std::string>();
        g_object_set_data(G_OBJECT(dialog), "tavero-password", password.get());
        g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* dialog, int response, gpointer entry) {
            auto* password = static_cast<std::string*>(g_object_get_data(G_OBJECT(dialog), "tavero-password"));
            if (response == 0 && password)
                *password = gtk_entry_get_text(GTK_ENTRY(entry));
            gtk_entry_set_text(GTK_ENTRY(entry), "");
        }), entry);

        m_dialog = dialog;
        auto given = std::make_shared<TaveroPasswordAnswer>(std::move(answer));
        m_present(dialog, [this, dialog, given, password](int response) {
            if (m_dialog == dialog)
                m_dialog = nullptr;
            if (response == 0)
                given->submit(std::move(*password));
            else
                given->cancel();
            // A moved-from short string keeps the typed characters in its own buffer.
            password->resize(password->capacity());
            explicit_bzero(password->data(), password->size());
        });
        gtk_widget_grab_focus(entry);
    }

    void withdrawPasswordRequest() override
    {
        if (GtkWidget* dialog = std::exchange(m_dialog, nullptr))
            gtk_widget_destroy(dialog);
    }

private:
    std::function<GtkWindow*()> m_window;
    Present m_present;
    GtkWidget* m_dialog = nullptr;
};

}

struct AppDelegate::Private {
    AppDelegate& owner;
    Options options;
    std::unique_ptr<GlibExecutor> ownExecutor;
    Executor* executor = nullptr;
    std::shared_ptr<int> alive = std::make_shared<int>(0);

    GtkApplication* application = nullptr;
    bool launched = false;

    // Launch results.
    std::optional<std::filesystem::path> dataDirectory;
    std::optional<std::string> startupError;
    std::shared_ptr<TaveroAccountsService> client;
    std::shared_ptr<TaveroPendingInvitationStore> invitationStore;
    std::shared_ptr<OnlineWorkspace> workspace;
    std::unique_ptr<TaveroPasswordPrompt> passwordPrompt;
    std::vector<std::string> pendingURLs;

    GtkWindow* window = nullptr;
    WebKitWebView* webView = nullptr;
    WebKitWebContext* webContext = nullptr;
    GCancellable* scriptCancellable = g_cancellable_new();
    std::optional<std::filesystem::path> resourcePath;
    bool pageLoadFailed = false;

    // Release notes and the updater.
    std::optional<TaveroReleaseNotes> releaseNotes;
    TaveroUserDefaults userDefaults;
    std::unique_ptr<TaveroUpdater> updater;
    bool screenReady = false;
    bool releaseNotesShownThisLaunch = false;
    bool updaterStarted = false;
    bool approvalPending = false;
    std::vector<NavigationDecision> navigationDecisions;

    // One sheet at a time on the window, the rest waiting in order; modal alerts beside them.
    GtkWidget* sheet = nullptr;
    std::deque<std::function<void()>> waitingSheets;
    std::vector<GtkWidget*> modalAlerts;

    // Opened links in order; while the alert about an invalid one is up, the rest wait for it.
    std::deque<std::string> waitingLinks;
    bool linkAlertShowing = false;

    Private(AppDelegate& owner, Options givenOptions)
        : owner(owner)
        , options(std::move(givenOptions))
        , releaseNotes(TaveroReleaseNotes::load(options.resourceRoot / "ReleaseNotes.plist", programVersion(), programBuildNumber()))
        , userDefaults(options.userDefaultsFile.empty() ? TaveroUserDefaults::standard() : TaveroUserDefaults(options.userDefaultsFile))
    {
        if (this->options.executor) {
            executor = this->options.executor;
        } else {
            ownExecutor = std::make_unique<GlibExecutor>();
            executor = ownExecutor.get();
        }
        if (!this->options.environment)
            this->options.environment = processEnvironment;
        if (!this->options.userDataFolder)
            this->options.userDataFolder = [] { return std::filesystem::path(g_get_user_data_dir()); };
        if (!this->options.makeVault)
            this->options.makeVault = [](std::string_view service) -> std::shared_ptr<TaveroCredentialVault> {
                return std::make_shared<TaveroSecretServiceVault>(std::string(service));
            };
        if (!this->options.applicationIsActive)
            this->options.applicationIsActive = [this] { return window && gtk_window_is_active(window); };
        if (!this->options.makeOfflineAuthentication)
            this->options.makeOfflineAuthentication = [this](Executor& executor) -> std::shared_ptr<TaveroOfflineAuthentication> {
                if (!passwordPrompt)
                    passwordPrompt = std::make_unique<PasswordDialog>([this] { return window; }, [this](GtkWidget* dialog, std::function<void(int)> finished) {
                        presentModalAlert(dialog, {}, std::move(finished));
                    });
                return std::make_shared<TaveroLocalAuthentication>(executor, *passwordPrompt);
            };
        if (!this->options.runFilePanel)
            this->options.runFilePanel = [this](const FilePanelRequest& request, std::function<void(std::optional<std::filesystem::path>)> finished) {
                runFilePanel(request, std::move(finished));
            };
        if (!this->options.openURI)
            this->options.openURI = [this](const std::string& uri) {
                gtk_show_uri_on_window(window, uri.c_str(), GDK_CURRENT_TIME, nullptr);
            };
    }

    // Runs work later on the main loop, unless the delegate has gone by then.
    std::function<void()> guarded(std::function<void()> work)
    {
        return [token = std::weak_ptr<int>(alive), work = std::move(work)] {
            if (!token.expired())
                work();
        };
    }

    // --- Launch -------------------------------------------------------------------------

    void launch()
    {
        if (launched)
            return;
        launched = true;
        buildWorkspace();
        updater = std::make_unique<TaveroUpdater>();
        buildMenus();
        buildWindow();
        loadPage();
    }

    void buildWorkspace()
    {
        try {
            dataDirectory = resolveDataDirectory(options.environment, options.userDataFolder);
            TaveroOnlineConfiguration configuration = loadOnlineConfiguration(options.resourceRoot / "OnlineAccounts.plist", options.allowLoopbackForTesting);
            std::shared_ptr<TaveroCredentialVault> vault = options.makeVault(sessionVaultService);
            if (!options.makeAccountsService)
                throw UserFacingError("This build of Tavero has no online accounts client.");
            std::shared_ptr<TaveroAccountsService> builtClient = options.makeAccountsService(configuration, vault);
            auto builtInvitations = std::make_shared<TaveroPendingInvitationStore>(vault, configuration.credentialScope(), systemClock());
            auto builtWorkspace = std::make_shared<OnlineWorkspace>(builtClient, *dataDirectory, systemClock(), builtInvitations,
                options.makeVault(offlineGrantVaultService), options.makeOfflineAuthentication(*executor), configuration.credentialScope());
            client = std::move(builtClient);
            invitationStore = std::move(builtInvitations);
            workspace = std::move(builtWorkspace);
        } catch (...) {
            startupError = userFacingDescription(std::current_exception());
            return;
        }
        // Links that came before the workspace, in order, before any window exists.
        std::vector<std::string> queued = std::exchange(pendingURLs, {});
        for (const std::string& url : queued)
            owner.open({ url });
    }

    void buildMenus()
    {
        struct Action {
            const char* name;
            void (*activate)(GSimpleAction*, GVariant*, gpointer);
        };
        static const Action actions[] = {
            { "about", [](GSimpleAction*, GVariant*, gpointer self) { static_cast<Private*>(self)->owner.aboutApp(); } },
            { "whats-new", [](GSimpleAction*, GVariant*, gpointer self) { static_cast<Private*>(self)->owner.showWhatsNew(); } },
            { "check-for-updates", [](GSimpleAction*, GVariant*, gpointer self) { static_cast<Private*>(self)->checkForUpdates(); } },
            { "hide", [](GSimpleAction*, GVariant*, gpointer self) { static_cast<Private*>(self)->iconify(); } },
            { "quit", [](GSimpleAction*, GVariant*, gpointer self) { static_cast<Private*>(self)->owner.quit(); } },
            { "undo", [](GSimpleAction*, GVariant*, gpointer self) { static_cast<Private*>(self)->edit(WEBKIT_EDITING_COMMAND_UNDO); } },
            { "redo", [](GSimpleAction*, GVariant*, gpointer self) { static_cast<Private*>(self)->edit(WEBKIT_EDITING_COMMAND_REDO); } },
            { "cut", [](GSimpleAction*, GVariant*, gpointer self) { static_cast<Private*>(self)->edit(WEBKIT_EDITING_COMMAND_CUT); } },
            { "copy", [](GSimpleAction*, GVariant*, gpointer self) { static_cast<Private*>(self)->edit(WEBKIT_EDITING_COMMAND_COPY); } },
            { "paste", [](GSimpleAction*, GVariant*, gpointer self) { static_cast<Private*>(self)->edit(WEBKIT_EDITING_COMMAND_PASTE); } },
            { "select-all", [](GSimpleAction*, GVariant*, gpointer self) { static_cast<Private*>(self)->edit(WEBKIT_EDITING_COMMAND_SELECT_ALL); } },
            { "minimise", [](GSimpleAction*, GVariant*, gpointer self) { static_cast<Private*>(self)->iconify(); } },
            { "close", [](GSimpleAction*, GVariant*, gpointer self) { static_cast<Private*>(self)->closeWindow(); } },
            { "contact-support", [](GSimpleAction*, GVariant*, gpointer self) { static_cast<Private*>(self)->owner.contactSupport(); } },
        };
        for (const Action& action : actions) {
            GSimpleAction* simple = g_simple_action_new(action.name, nullptr);
            g_signal_connect(simple, "activate", G_CALLBACK(action.activate), this);
            g_action_map_add_action(G_ACTION_MAP(application), G_ACTION(simple));
            g_object_unref(simple);
        }

        struct Item {
            const char* label;
            const char* action;
            const char* accelerator;
        };
        auto section = [this](std::initializer_list<Item> items) {
            GMenu* menu = g_menu_new();
            for (const Item& item : items) {
                g_menu_append(menu, item.label, item.action);
                if (item.accelerator) {
                    const char* accelerators[] = { item.accelerator, nullptr };
                    gtk_application_set_accels_for_action(application, item.action, accelerators);
                }
            }
            return menu;
        };
        auto submenu = [](GMenu* bar, const char* title, std::initializer_list<GMenu*> sections) {
            GMenu* menu = g_menu_new();
            for (GMenu* part : sections) {
                g_menu_append_section(menu, nullptr, G_MENU_MODEL(part));
                g_object_unref(part);
            }
            g_menu_append_submenu(bar, title, G_MENU_MODEL(menu));
            g_object_unref(menu);
        };

        GMenu* bar = g_menu_new();
        submenu(bar, "Tavero", {
            section({ { "About Tavero", "app.about", nullptr }, { "What’s New…", "app.whats-new", nullptr }, { "Check for Updates…", "app.check-for-updates", nullptr } }),
            section({ { "Hide Tavero", "app.hide", "<Primary>h" } }),
            section({ { "Quit Tavero", "app.quit", "<Primary>q" } }),
        });
        submenu(bar, "Edit", {
            section({ { "Undo", "app.undo", "<Primary>z" }, { "Redo", "app.redo", "<Primary><Shift>z" } }),
            section({ { "Cut", "app.cut", "<Primary>x" }, { "Copy", "app.copy", "<Primary>c" }, { "Paste", "app.paste", "<Primary>v" }, { "Select All", "app.select-all", "<Primary>a" } }),
        });
        submenu(bar, "Window", { section({ { "Minimise", "app.minimise", "<Primary>m" }, { "Close", "app.close", "<Primary>w" } }) });
        submenu(bar, "Help", { section({ { "Contact Tavero support…", "app.contact-support", nullptr } }) });
        gtk_application_set_menubar(application, G_MENU_MODEL(bar));
        g_object_unref(bar);
    }

    void buildWindow()
    {
        std::filesystem::path webFolder = options.resourceRoot / "web";
        webContext = webkit_web_context_new_ephemeral();
        webkit_web_context_set_sandbox_enabled(webContext, TRUE);
        std::error_code error;
        if (std::filesystem::is_directory(webFolder, error))
            webkit_web_context_add_path_to_sandbox(webContext, webFolder.c_str(), TRUE);
        g_signal_connect(webContext, "download-started", G_CALLBACK(+[](WebKitWebContext*, WebKitDownload* download, gpointer) {
            webkit_download_cancel(download);
        }), nullptr);

        WebKitSettings* settings = webkit_settings_new();
        webkit_settings_set_enable_developer_extras(settings, FALSE);
        webkit_settings_set_enable_write_console_messages_to_stdout(settings, FALSE);
        webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
        webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
        webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
        webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);

        WebKitUserContentManager* contentManager = webkit_user_content_manager_new();
        webkit_user_content_manager_register_script_message_handler(contentManager, "app");
        g_signal_connect(contentManager, "script-message-received::app", G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self) {
            JSCValue* value = webkit_javascript_result_get_js_value(result);
            char* json = jsc_value_to_json(value, 0);
            if (json) {
                static_cast<Private*>(self)->owner.receiveScriptMessage(json);
                g_free(json);
            }
        }), this);

        webView = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", webContext, "user-content-manager", contentManager, "settings", settings, nullptr));
        g_object_unref(contentManager);
        g_object_unref(settings);
        g_signal_connect(webView, "decide-policy", G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer self) -> gboolean {
            return static_cast<Private*>(self)->decidePolicy(decision, type);
        }), this);
        g_signal_connect(webView, "script-dialog", G_CALLBACK(+[](WebKitWebView*, WebKitScriptDialog* dialog, gpointer self) -> gboolean {
            return static_cast<Private*>(self)->scriptDialog(dialog);
        }), this);
        g_signal_connect(webView, "context-menu", G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer) -> gboolean {
            removeNavigationItems(menu);
            return FALSE;
        }), nullptr);
        g_signal_connect(webView, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer self) {
            auto* delegate = static_cast<Private*>(self);
            if (event == WEBKIT_LOAD_STARTED)
                delegate->pageLoadFailed = false;
            if (event == WEBKIT_LOAD_FINISHED && !delegate->pageLoadFailed)
                delegate->pageFinishedLoading();
        }), this);
        g_signal_connect(webView, "load-failed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent, char*, GError*, gpointer self) -> gboolean {
            static_cast<Private*>(self)->pageLoadFailed = true;
            return FALSE;
        }), this);

        std::optional<WindowSize> workArea;
        GdkDisplay* display = gdk_display_get_default();
        GdkMonitor* monitor = display ? gdk_display_get_primary_monitor(display) : nullptr;
        if (!monitor && display && gdk_display_get_n_monitors(display) > 0)
            monitor = gdk_display_get_monitor(display, 0);
        if (monitor) {
            GdkRectangle area;
            gdk_monitor_get_workarea(monitor, &area);
            workArea = WindowSize { area.width, area.height };
        }
        WindowSize size = initialWindowSize(workArea);

        window = GTK_WINDOW(gtk_application_window_new(application));
        gtk_window_set_title(window, windowTitle);
        gtk_window_set_default_size(window, size.width, size.height);
        // The minimum limits the user's resizing only; a first window on a small screen may be
        // smaller.
        GdkGeometry geometry {};
        geometry.min_width = std::min(minimumWindowSize.width, size.width);
        geometry.min_height = std::min(minimumWindowSize.height, size.height);
        gtk_window_set_geometry_hints(window, nullptr, &geometry, GDK_HINT_MIN_SIZE);
        gtk_window_set_position(window, GTK_WIN_POS_CENTER);
        gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(webView));
        g_signal_connect(window, "notify::is-active", G_CALLBACK(+[](GtkWindow* window, GParamSpec*, gpointer delegate) {
            if (gtk_window_is_active(window))
                static_cast<AppDelegate*>(delegate)->applicationDidBecomeActive();
        }), &owner);
        g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
            auto* delegate = static_cast<Private*>(self);
            g_cancellable_cancel(delegate->scriptCancellable);
            delegate->window = nullptr;
            delegate->webView = nullptr;
        }), this);
        gtk_widget_show_all(GTK_WIDGET(window));
        gtk_window_present(window);
    }

    static void removeNavigationItems(WebKitContextMenu* menu)
    {
        GList* items = g_list_copy(webkit_context_menu_get_items(menu));
        for (GList* entry = items; entry; entry = entry->next) {
            auto* item = static_cast<WebKitContextMenuItem*>(entry->data);
            switch (webkit_context_menu_item_get_stock_action(item)) {
            case WEBKIT_CONTEXT_MENU_ACTION_GO_BACK:
            case WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD:
            case WEBKIT_CONTEXT_MENU_ACTION_STOP:
            case WEBKIT_CONTEXT_MENU_ACTION_RELOAD:
            case WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT:
                webkit_context_menu_remove(menu, item);
                break;
            default:
                break;
            }
        }
        g_list_free(items);
    }

    void loadPage()
    {
        std::filesystem::path page = options.resourceRoot / "web" / "index.html";
        std::error_code error;
        if (!std::filesystem::is_regular_file(page, error)) {
            presentModalAlert(messageDialog(window, GTK_MESSAGE_ERROR, std::string(couldNotOpenTitle), missingPageText), { "OK" }, nullptr);
            return;
        }
        std::filesystem::path absolutePage = std::filesystem::absolute(page, error);
        if (error) {
            presentModalAlert(messageDialog(window, GTK_MESSAGE_ERROR, std::string(couldNotOpenTitle), missingPageText), { "OK" }, nullptr);
            return;
        }
        resourcePath = absolutePage.lexically_normal();
        gchar* uri = g_filename_to_uri(resourcePath->c_str(), nullptr, nullptr);
        if (uri) {
            webkit_web_view_load_uri(webView, uri);
            g_free(uri);
        }
    }

    void pageFinishedLoading()
    {
        screenReady = true;
        executor->startTimer(std::chrono::milliseconds(400), guarded([this] { presentReleaseNotesIfNeeded(); }));
    }

    // --- Release notes and the updater --------------------------------------------------

    void presentReleaseNotesIfNeeded()
    {
        if (!screenReady || startupError || !options.applicationIsActive() || releaseNotesShownThisLaunch)
            return;
        if (releaseNotes && releaseNotes->shouldPresent(userDefaults)) {
            if (sheet || !modalAlerts.empty() || approvalPending) {
                executor->startTimer(std::chrono::seconds(1), guarded([this] { presentReleaseNotesIfNeeded(); }));
                return;
            }
            presentReleaseNotes();
            return;
        }
        startUpdaterIfNeeded();
    }

    void presentReleaseNotes()
    {
        releaseNotesShownThisLaunch = true;
        TaveroReleaseNotes notes = *releaseNotes;
        presentSheet(
            [this, notes] {
                GtkWidget* dialog = messageDialog(window, GTK_MESSAGE_OTHER, notes.title(), notes.text());
                gtk_window_set_default_size(GTK_WINDOW(dialog), 400, -1);
                gtk_window_set_icon_name(GTK_WINDOW(dialog), "app.tavero.Tavero");
                return withButtons(dialog, { "Continue to Tavero" });
            },
            [this, notes](int response) {
                if (response == 0) {
                    try {
                        notes.acknowledge(userDefaults);
                    } catch (const std::exception&) {
                        // Not saved: the notes are simply due again at the next launch.
                    }
                }
                startUpdaterIfNeeded();
            });
    }

    void startUpdaterIfNeeded()
    {
        if (updaterStarted || !screenReady || startupError || !updater)
            return;
        updaterStarted = true;
        updater->start();
    }

    // --- Menu commands ------------------------------------------------------------------

    void iconify()
    {
        if (window)
            gtk_window_iconify(window);
    }

    void closeWindow()
    {
        if (window)
            gtk_window_close(window);
    }

    void edit(const char* command)
    {
        if (webView)
            webkit_web_view_execute_editing_command(webView, command);
    }

    void checkForUpdates()
    {
        presentModalAlert(messageDialog(window, GTK_MESSAGE_INFO, std::string(TaveroUpdater::checkTitle), std::string(TaveroUpdater::checkMessage)), { "OK" }, nullptr);
    }

    // --- Dialogs ------------------------------------------------------------------------

    void presentModalAlert(GtkWidget* dialog, std::initializer_list<const char*> buttons, std::function<void(int)> finished)
    {
        withButtons(dialog, buttons);
        modalAlerts.push_back(dialog);
        watchDialog(dialog, guarded_response([this, dialog, finished = std::move(finished)](int response) {
            std::erase(modalAlerts, dialog);
            if (finished)
                finished(response);
        }));
        gtk_widget_show(dialog);
    }

    // A sheet on the window, shown when no other sheet is. The dialog comes with its buttons;
    // the completion runs once, with the response, or GTK_RESPONSE_NONE when the sheet was
    // destroyed without one.
    void presentSheet(std::function<GtkWidget*()> build, std::function<void(int)> finished)
    {
        auto show = [this, build = std::move(build), finished = std::move(finished)]() mutable {
            GtkWidget* dialog = build();
            sheet = dialog;
            watchDialog(dialog, guarded_response([this, finished = std::move(finished)](int response) {
                sheet = nullptr;
                finished(response);
                showNextSheet();
            }));
            gtk_widget_show(dialog);
        };
        waitingSheets.push_back(std::move(show));
        if (!sheet)
            showNextSheet();
    }

    void showNextSheet()
    {
        if (sheet || waitingSheets.empty())
            return;
        auto next = std::move(waitingSheets.front());
        waitingSheets.pop_front();
        next();
    }

    // Awaits a sheet's response on the awaiting task's executor.
    struct SheetResponse {
        Private& self;
        std::function<GtkWidget*()> build;
        int response = GTK_RESPONSE_NONE;

        bool await_ready() const noexcept { return false; }
        template<typename Promise>
        void await_suspend(std::coroutine_handle<Promise> waiting)
        {
            Executor* executor = waiting.promise().context.executor;
            self.presentSheet(std::move(build), [this, waiting, executor, token = std::weak_ptr<int>(self.alive)](int given) {
                response = given;
                executor->post([waiting, token] {
                    if (!token.expired())
                        waiting.resume();
                });
            });
        }
        int await_resume() const noexcept { return response; }
    };

    std::function<void(int)> guarded_response(std::function<void(int)> work)
    {
        return [token = std::weak_ptr<int>(alive), work = std::move(work)](int response) {
            if (!token.expired())
                work(response);
        };
    }

    // --- The page -----------------------------------------------------------------------

    void evaluate(const std::string& script)
    {
        if (!webView || g_cancellable_is_cancelled(scriptCancellable))
            return;
        webkit_web_view_evaluate_javascript(webView, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr, scriptCancellable, nullptr, nullptr);
    }

    bool showsPackagedPage(const char* uri) const
    {
        if (!resourcePath || !uri)
            return false;
        std::optional<std::filesystem::path> path = standardisedFilePath(uri);
        return path && *path == *resourcePath;
    }

    gboolean decidePolicy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type)
    {
        if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
            // Anything the view cannot show itself would become a download.
            if (!webkit_response_policy_decision_is_mime_type_supported(WEBKIT_RESPONSE_POLICY_DECISION(decision)))
                webkit_policy_decision_ignore(decision);
            else
                webkit_policy_decision_use(decision);
            return TRUE;
        }
        if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        WebKitURIRequest* request = webkit_navigation_action_get_request(action);
        const char* uri = webkit_uri_request_get_uri(request);
        if (webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED && uri && std::string_view(uri) == supportMailLink) {
            navigationDecisions.push_back({ uri, false });
            webkit_policy_decision_ignore(decision);
            owner.contactSupport();
            return TRUE;
        }
        bool allowed = showsPackagedPage(uri);
        navigationDecisions.push_back({ uri ? uri : "", allowed });
        if (allowed)
            webkit_policy_decision_use(decision);
        else
            webkit_policy_decision_ignore(decision);
        return TRUE;
    }

    gboolean scriptDialog(WebKitScriptDialog* dialog)
    {
        switch (webkit_script_dialog_get_dialog_type(dialog)) {
        case WEBKIT_SCRIPT_DIALOG_ALERT:
        case WEBKIT_SCRIPT_DIALOG_CONFIRM:
            break;
        case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM:
            webkit_script_dialog_confirm_set_confirmed(dialog, TRUE);
            return TRUE;
        default:
            // A prompt is answered at once, with no text.
            return TRUE;
        }
        bool confirm = webkit_script_dialog_get_dialog_type(dialog) == WEBKIT_SCRIPT_DIALOG_CONFIRM;
        std::string message = webkit_script_dialog_get_message(dialog);
        webkit_script_dialog_ref(dialog);
        auto answer = [dialog, confirm](int response) {
            if (confirm)
                webkit_script_dialog_confirm_set_confirmed(dialog, response == 0);
            webkit_script_dialog_close(dialog);
            webkit_script_dialog_unref(dialog);
        };
        if (!confirm) {
            presentSheetUnguarded([this, message] { return withButtons(messageDialog(window, GTK_MESSAGE_OTHER, "Tavero", message), { "OK" }); }, answer);
            return TRUE;
        }
        static constexpr std::string_view supervisorPrefix = "Add this supervisor?\n\n";
        bool addsSupervisor = message.starts_with(supervisorPrefix);
        std::string title = addsSupervisor ? "Add this supervisor?" : "Please confirm";
        std::string detail = addsSupervisor ? message.substr(supervisorPrefix.size()) : message;
        const char* firstButton = addsSupervisor ? "Add supervisor" : "Continue";
        presentSheetUnguarded([this, title, detail, firstButton] { return withButtons(messageDialog(window, GTK_MESSAGE_QUESTION, title, detail), { firstButton, "Cancel" }); }, answer);
        return TRUE;
    }

    // The page's dialogs must be answered even when the delegate is going away, so that the
    // web process is never left waiting.
    void presentSheetUnguarded(std::function<GtkWidget*()> build, std::function<void(int)> answer)
    {
        auto answered = std::make_shared<std::function<void(int)>>(std::move(answer));
        auto answerOnce = [answered](int response) {
            if (*answered) {
                auto run = std::move(*answered);
                *answered = nullptr;
                run(response);
            }
        };
        presentSheet(std::move(build), answerOnce);
    }

    // --- Opened links ---------------------------------------------------------------------

    void routeWaitingLinks()
    {
        while (!linkAlertShowing && !waitingLinks.empty()) {
            std::string url = std::move(waitingLinks.front());
            waitingLinks.pop_front();
            routeLink(url);
        }
    }

    static bool isPasswordResetLink(const std::optional<URLComponents>& components)
    {
        return components && components->scheme == taveroURLScheme && components->host == "auth-callback" && !components->user
            && !components->password && !components->port && components->path.empty();
    }

    void routeLink(const std::string& url)
    {
        std::optional<URLComponents> components = URLComponents::parse(url);
        if (isPasswordResetLink(components)) {
            // A bare "?" or "#" counts as a query or fragment.
            if (!components->query && !components->fragment)
                return;
            if (!workspace)
                pendingURLs.push_back(url);
            else
                spawn(*executor, publishStateAfter(this, alive, workspace, workspace->receivePasswordRecovery(url)));
            return;
        }
        std::optional<TaveroAppOpenRequest> request;
        try {
            request = TaveroAppOpenRequest::fromURL(url);
        } catch (const TaveroOnlineError&) {
            showInvalidLinkAlert();
            return;
        }
        if (!workspace) {
            // An invitation or sign-in request replaces whatever waits, reset links too.
            pendingURLs = { url };
        } else if (request->kind() == TaveroAppOpenRequest::Kind::invitation) {
            try {
                workspace->receiveInvitation(url);
            } catch (...) {
                // The link may be sound and the keyring unable to keep it; either way it is lost.
                showInvalidLinkAlert();
                return;
            }
            owner.publishCurrentState();
        } else {
            spawn(*executor, publishStateAfter(this, alive, workspace, workspace->receiveSignInRequest()));
            owner.publishCurrentState();
        }
        bringWindowForward();
    }

    // A link's workspace routine in a task of its own, then a push of what it changed. The
    // routine, the later parameter, goes before the workspace it runs on.
    static Task<void> publishStateAfter(Private* self, std::weak_ptr<int> token, [[maybe_unused]] std::shared_ptr<OnlineWorkspace> workspace, Task<void> routine)
    {
        try {
            co_await std::move(routine);
        } catch (...) {
            // The routines leave their outcome in the state; nothing may escape a detached task.
        }
        if (token.expired())
            co_return;
        self->owner.publishCurrentState();
    }

    void bringWindowForward()
    {
        if (window)
            gtk_window_present(window);
    }

    void showInvalidLinkAlert()
    {
        if (!window)
            return;
        linkAlertShowing = true;
        presentModalAlert(messageDialog(window, GTK_MESSAGE_ERROR, std::string(couldNotOpenTitle), invalidInvitationText), { "OK" }, [this](int) {
            linkAlertShowing = false;
            routeWaitingLinks();
        });
    }

    // --- Messages that wait on the workspace ---------------------------------------------

    // One page message in a task of its own; everything it throws becomes its reply.
    static Task<void> forward(Private* self, std::weak_ptr<int> token, std::shared_ptr<OnlineWorkspace> workspace, Json id, std::string action, Json payload)
    {
        std::optional<JsonTextObject> data;
        std::optional<std::string> error;
        try {
            bool confirmed = true;
            if (action == "onlineInviteSupervisor") {
                confirmed = co_await self->confirmInvitation(workspace, payload);
                if (!confirmed) {
                    JsonTextObject state = workspace->currentState();
                    state.set("cancelled", true);
                    data = std::move(state);
                }
            }
            if (confirmed)
                data = co_await workspace->handle(action, payload);
        } catch (...) {
            data.reset();
            error = userFacingDescription(std::current_exception());
        }
        if (token.expired())
            co_return;
        self->owner.reply(id, std::move(data), std::move(error));
    }

    Task<bool> confirmInvitation(std::shared_ptr<OnlineWorkspace> workspace, Json payload)
    {
        InvitationConfirmation confirmation = InvitationConfirmation::check(accountState(*workspace), payload, approvalPending);
        approvalPending = true;
        std::string title = confirmation.title();
        std::string text = confirmation.text();
        // The awaiter is a named local: GCC 12 destroys some temporaries of a co_await
        // expression twice.
        SheetResponse sheetResponse { *this, [this, title, text] {
            return withButtons(messageDialog(window, GTK_MESSAGE_QUESTION, title, text), { "Send invitation", "Cancel" });
        } };
        int response = co_await sheetResponse;
        approvalPending = false;
        std::optional<std::string> stamp = identityStamp(accountState(*workspace));
        if (!stamp || *stamp != confirmation.identityStamp)
            throw TaveroOnlineError::sessionChanged();
        co_return response == 0;
    }

    // --- Import and export panels --------------------------------------------------------

    std::optional<std::string> currentIdentityStamp() const
    {
        if (!workspace)
            return std::nullopt;
        return identityStamp(accountState(*workspace));
    }

    void chooseImport(Json id)
    {
        std::optional<std::string> stamp = currentIdentityStamp();
        FilePanelRequest request { FilePanelRequest::Kind::open, "Import a staff spreadsheet",
            "Choose an Excel (.xlsx or .xls), CSV or TSV file. You’ll preview it before importing.", {} };
        options.runFilePanel(request, guardedFile([this, id, stamp](std::optional<std::filesystem::path> file) {
            if (!file) {
                owner.reply(id, JsonTextObject(Json { { "cancelled", true } }), std::nullopt);
                return;
            }
            if (!workspace) {
                owner.reply(id, std::nullopt, "The attendance store is unavailable.");
                return;
            }
            try {
                std::optional<std::string> now = currentIdentityStamp();
                if (!stamp || !now || *stamp != *now)
                    throw TaveroOnlineError::sessionChanged();
                workspace->authorizeLocal("chooseImport");
                Json sheets = Json::array();
                for (const ImportedSheet& sheet : SpreadsheetReader::read(*file))
                    sheets.push_back(sheet.toJson());
                gchar* displayName = g_filename_display_basename(file->c_str());
                Json data = { { "sheets", std::move(sheets) }, { "fileName", displayName } };
                g_free(displayName);
                owner.reply(id, JsonTextObject(data), std::nullopt);
            } catch (...) {
                owner.reply(id, std::nullopt, userFacingDescription(std::current_exception()));
            }
        }));
    }

    void exportCSV(Json id, Json payload)
    {
        std::shared_ptr<OnlineWorkspace> exporting = workspace;
        AttendanceReport first;
        try {
            first = exporting->exportCSV(payload);
        } catch (...) {
            owner.reply(id, std::nullopt, userFacingDescription(std::current_exception()));
            return;
        }
        std::optional<std::string> stamp = currentIdentityStamp();
        FilePanelRequest request { FilePanelRequest::Kind::save, "Export attendance report", {}, defaultReportFileName(first.eventName, first.supplier) };
        options.runFilePanel(request, guardedFile([this, id, payload, exporting, first, stamp](std::optional<std::filesystem::path> file) {
            if (!file) {
                owner.reply(id, JsonTextObject(Json { { "cancelled", true } }), std::nullopt);
                return;
            }
            try {
                std::optional<std::string> now = currentIdentityStamp();
                if (!stamp || !now || *stamp != *now)
                    throw TaveroOnlineError::sessionChanged();
                AttendanceReport second = exporting->exportCSV(payload);
                if (second.eventID != first.eventID || second.rosterRevision != first.rosterRevision)
                    throw TaveroOnlineError::sessionChanged();
                atomicWrite(*file, second.csv, std::nullopt);
                owner.reply(id, JsonTextObject(Json { { "saved", true } }), std::nullopt);
            } catch (...) {
                owner.reply(id, std::nullopt, std::string(reportSaveFailurePrefix) + userFacingDescription(std::current_exception()));
            }
        }));
    }

    std::function<void(std::optional<std::filesystem::path>)> guardedFile(std::function<void(std::optional<std::filesystem::path>)> work)
    {
        return [token = std::weak_ptr<int>(alive), work = std::move(work)](std::optional<std::filesystem::path> file) {
            if (!token.expired())
                work(std::move(file));
        };
    }

    void runFilePanel(const FilePanelRequest& request, std::function<void(std::optional<std::filesystem::path>)> finished)
    {
        bool save = request.kind == FilePanelRequest::Kind::save;
        presentSheet(
            [this, request, save] {
                GtkWidget* chooser = gtk_file_chooser_dialog_new(request.title.c_str(), window, save ? GTK_FILE_CHOOSER_ACTION_SAVE : GTK_FILE_CHOOSER_ACTION_OPEN,
                    "Cancel", GTK_RESPONSE_CANCEL, save ? "Save" : "Open", GTK_RESPONSE_ACCEPT, nullptr);
                gtk_window_set_modal(GTK_WINDOW(chooser), TRUE);
                gtk_window_set_destroy_with_parent(GTK_WINDOW(chooser), TRUE);
                gtk_dialog_set_default_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
                gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(chooser), TRUE);
                gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser), FALSE);
                GtkFileFilter* filter = gtk_file_filter_new();
                if (save) {
                    gtk_file_filter_set_name(filter, "CSV");
                    gtk_file_filter_add_pattern(filter, "*.[cC][sS][vV]");
                    gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(chooser), TRUE);
                    gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(chooser), request.suggestedName.c_str());
                } else {
                    gtk_file_filter_set_name(filter, "Spreadsheets (CSV, TSV, Excel)");
                    for (const char* pattern : { "*.[cC][sS][vV]", "*.[tT][sS][vV]", "*.[xX][lL][sS][xX]", "*.[xX][lL][sS]" })
                        gtk_file_filter_add_pattern(filter, pattern);
                    GtkWidget* message = gtk_label_new(nullptr);
                    gtk_label_set_text(GTK_LABEL(message), request.message.c_str());
                    gtk_label_set_line_wrap(GTK_LABEL(message), TRUE);
                    gtk_widget_show(message);
                    gtk_file_chooser_set_extra_widget(GTK_FILE_CHOOSER(chooser), message);
                }
                gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(chooser), filter);
                // Read the choice while the chooser still exists.
                g_signal_connect(chooser, "response", G_CALLBACK(+[](GtkDialog* dialog, int response, gpointer) {
                    if (response != GTK_RESPONSE_ACCEPT)
                        return;
                    gchar* filename = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
                    if (filename)
                        g_object_set_data_full(G_OBJECT(dialog), "tavero-chosen-file", filename, g_free);
                }), nullptr);
                return chooser;
            },
            [this, finished = std::move(finished)](int) {
                finished(std::exchange(chosenFile, std::nullopt));
            });
        if (sheet) {
            g_signal_connect(sheet, "response", G_CALLBACK(+[](GtkDialog* dialog, int, gpointer self) {
                auto* filename = static_cast<const char*>(g_object_get_data(G_OBJECT(dialog), "tavero-chosen-file"));
                if (filename)
                    static_cast<Private*>(self)->chosenFile = std::filesystem::path(filename);
            }), this);
        }
    }

    std::optional<std::filesystem::path> chosenFile;
};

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
    self.application = gtk_application_new(self.options.applicationID.c_str(), G_APPLICATION_HANDLES_OPEN);
    g_signal_connect(self.application, "activate", G_CALLBACK(+[](GApplication*, gpointer delegate) {
        auto* owner = static_cast<AppDelegate*>(delegate);
        owner->launch();
        if (owner->window())
            gtk_window_present(owner->window());
    }), this);
    g_signal_connect(self.application, "open", G_CALLBACK(+[](GApplication*, GFile** files, int count, const char*, gpointer delegate) {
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
    g_signal_connect(self.application, "shutdown", G_CALLBACK(+[](GApplication*, gpointer delegate) {
        g_cancellable_cancel(static_cast<AppDelegate*>(delegate)->m_private->scriptCancellable);
    }), this);
}

AppDelegate::~AppDelegate()
{
    Private& self = *m_private;
    g_cancellable_cancel(self.scriptCancellable);
    self.alive.reset();
    self.waitingSheets.clear();
    std::vector<GtkWidget*> alerts = std::exchange(self.modalAlerts, {});
    for (GtkWidget* alert : alerts)
        gtk_widget_destroy(alert);
    if (self.sheet)
        gtk_widget_destroy(std::exchange(self.sheet, nullptr));
    if (self.window)
        gtk_widget_destroy(GTK_WIDGET(self.window));
    // Tasks still waiting hold the workspace; they end with the executor.
    self.workspace.reset();
    self.client.reset();
    self.invitationStore.reset();
    self.ownExecutor.reset();
    self.passwordPrompt.reset();
    g_signal_handlers_disconnect_by_data(self.application, this);
    g_object_unref(self.application);
    if (self.webContext)
        g_object_unref(self.webContext);
    g_object_unref(self.scriptCancellable);
}

int AppDelegate::run(int argc, char** argv)
{
    return g_application_run(G_APPLICATION(m_private->application), argc, argv);
}

GtkApplication* AppDelegate::application() const { return m_private->application; }
void AppDelegate::launch() { m_private->launch(); }
bool AppDelegate::launched() const { return m_private->launched; }
GtkWindow* AppDelegate::window() const { return m_private->window; }
WebKitWebView* AppDelegate::webView() const { return m_private->webView; }
const std::optional<std::string>& AppDelegate::startupError() const { return m_private->startupError; }
OnlineWorkspace* AppDelegate::workspace() const { return m_private->workspace.get(); }
bool AppDelegate::approvalPending() const { return m_private->approvalPending; }

void AppDelegate::runDefaultFilePanel(const FilePanelRequest& request, std::function<void(std::optional<std::filesystem::path>)> finished)
{
    m_private->runFilePanel(request, m_private->guardedFile(std::move(finished)));
}
const std::optional<std::filesystem::path>& AppDelegate::dataDirectory() const { return m_private->dataDirectory; }
const std::vector<std::string>& AppDelegate::pendingURLs() const { return m_private->pendingURLs; }
const std::optional<std::filesystem::path>& AppDelegate::resourcePath() const { return m_private->resourcePath; }
std::size_t AppDelegate::openModalWindowCount() const { return m_private->modalAlerts.size(); }
bool AppDelegate::hasSheet() const { return m_private->sheet != nullptr; }
const std::vector<AppDelegate::NavigationDecision>& AppDelegate::navigationDecisions() const { return m_private->navigationDecisions; }

GtkWidget* AppDelegate::currentDialog() const
{
    if (m_private->sheet)
        return m_private->sheet;
    return m_private->modalAlerts.empty() ? nullptr : m_private->modalAlerts.back();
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
    m_private->presentModalAlert(messageDialog(m_private->window, GTK_MESSAGE_INFO, "Tavero", text), { "OK" }, nullptr);
}

void AppDelegate::applicationDidBecomeActive()
{
    m_private->presentReleaseNotesIfNeeded();
}

void AppDelegate::showWhatsNew()
{
    Private& self = *m_private;
    if (self.screenReady && !self.sheet && self.modalAlerts.empty() && self.releaseNotes)
        self.presentReleaseNotes();
}

bool AppDelegate::updaterStarted() const { return m_private->updater && m_private->updater->started(); }
const std::optional<TaveroReleaseNotes>& AppDelegate::releaseNotes() const { return m_private->releaseNotes; }
bool AppDelegate::screenReady() const { return m_private->screenReady; }

void AppDelegate::contactSupport()
{
    if (URLComponents::parse(supportMailLink))
        m_private->options.openURI(std::string(supportMailLink));
}

void AppDelegate::quit()
{
    g_cancellable_cancel(m_private->scriptCancellable);
    g_application_quit(G_APPLICATION(m_private->application));
}

void AppDelegate::reply(const Json& id, std::optional<JsonTextObject> data, std::optional<std::string> error)
{
    std::optional<JsonTextObject> state;
    if (error && m_private->workspace)
        state = m_private->workspace->currentState();
    m_private->evaluate(replyScript(pageReply(id, data, error, state)));
}

void AppDelegate::publishCurrentState()
{
    if (!m_private->workspace)
        return;
    m_private->evaluate(stateScript(m_private->workspace->currentState()));
}

void AppDelegate::receiveScriptMessage(std::string_view bodyJSON)
{
    Private& self = *m_private;
    // Script messages carry no frame here; the navigation gate keeps other pages out of every
    // frame, and the view itself must still show the packaged page.
    if (!self.webView || !self.showsPackagedPage(webkit_web_view_get_uri(self.webView)))
        return;
    std::optional<PageMessage> message = PageMessage::fromBody(bodyJSON);
    if (!message)
        return;
    if (self.startupError) {
        reply(message->id, std::nullopt, std::string(startupErrorPrefix) + *self.startupError);
        return;
    }
    if (!self.workspace) {
        reply(message->id, std::nullopt, std::string(workspaceUnavailableMessage));
        return;
    }
    if (message->action == "onlineSignOut" || message->action == "logout") {
        self.workspace->lockForHandoff();
        publishCurrentState();
    } else if (message->action == "chooseImport" || message->action == "exportCSV") {
        try {
            self.workspace->authorizeLocal(message->action);
        } catch (...) {
            reply(message->id, std::nullopt, userFacingDescription(std::current_exception()));
            return;
        }
        if (message->action == "chooseImport")
            self.chooseImport(message->id);
        else
            self.exportCSV(message->id, message->payload);
        return;
    }
    spawn(*self.executor, Private::forward(&self, self.alive, self.workspace, message->id, message->action, message->payload));
}

void AppDelegate::open(const std::vector<std::string>& urls)
{
    Private& self = *m_private;
    self.waitingLinks.insert(self.waitingLinks.end(), urls.begin(), urls.end());
    self.routeWaitingLinks();
}

}
