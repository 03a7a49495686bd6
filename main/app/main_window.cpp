/*
 * Builds the one application window: a sandboxed, ephemeral WebKit view that may navigate only to
 * the packaged web/index.html, inside a GTK window sized from the monitor's work area. Signal
 * handlers filter navigation, downloads, context menus, script dialogs and script messages, and
 * pass what survives to the Events callbacks. Dialogs go through SheetPresenter, and the
 * PageChannel is attached to the view while it lives. The page path fixed by loadPage is what
 * every navigation and message check compares against, and once the window is destroyed the stored
 * pointers are cleared so later calls do nothing.
 */
#include "app/main_window.h"

#include "app/launch_settings.h"
#include "app/page_channel.h"
#include "app/sheet_presenter.h"
#include "app/web_bridge.h"

#include <gtk/gtk.h>
#include <memory>
#include <webkit2/webkit2.h>

namespace tavero {

namespace {

const char* const windowTitle = "Tavero — Accounts preview";
const char* const missingPageText = "The app’s screen could not be loaded. Please reinstall the complete Tavero package.";

// Strips back, forward, stop, reload and inspect entries from each context menu and leaves the
// rest; it walks a copy of the item list because removing items changes the menu's own list.
void removeNavigationItems(WebKitContextMenu* menu)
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
    // Frees only the copied list nodes; the items stay with the menu.
    g_list_free(items);
}

// The page's dialog waits for its answer; one that is never given (the shell quitting) is
// closed unanswered, so the web process is not left waiting.
struct ScriptDialogAnswer {
    WebKitScriptDialog* dialog;
    bool confirm;

    // Takes its own reference because the signal handler returns before the user answers.
    explicit ScriptDialogAnswer(WebKitScriptDialog* given, bool isConfirm)
        : dialog(webkit_script_dialog_ref(given))
        , confirm(isConfirm)
    {
    }
    // Closing happens here, not in answer, so the page's dialog is finished when the last holder
    // lets go, whether or not a button was pressed.
    ~ScriptDialogAnswer()
    {
        webkit_script_dialog_close(dialog);
        webkit_script_dialog_unref(dialog);
    }
    // Response 0 is the first button (OK, Continue or Add supervisor); any other response sets a
    // confirm dialog to false, and an alert needs nothing set.
    void answer(int response)
    {
        if (confirm)
            webkit_script_dialog_confirm_set_confirmed(dialog, response == 0);
    }
};

}

MainWindow::MainWindow(std::filesystem::path resourceRoot, SheetPresenter& sheets, PageChannel& page, Events events)
    : m_resourceRoot(std::move(resourceRoot))
    , m_sheets(sheets)
    , m_page(page)
    , m_events(std::move(events))
{
}

MainWindow::~MainWindow()
{
    // Detached first, so the channel stops using the view before the window, and the view inside
    // it, is destroyed.
    m_page.detach();
    if (m_window)
        gtk_widget_destroy(GTK_WIDGET(m_window));
    m_connections.clear();
    // The web context made by buildWebView is released last, after the view that used it.
    if (m_webContext)
        g_object_unref(m_webContext);
}

// Runs once, in this order: the view must exist before the window adds it, and the page loads only
// after both.
void MainWindow::build(GtkApplication* application)
{
    buildWebView();
    buildWindow(application);
    loadPage();
}

void MainWindow::buildWebView()
{
    std::filesystem::path webFolder = m_resourceRoot / "web";
    // An ephemeral context keeps website data such as cookies and storage off the disk.
    m_webContext = webkit_web_context_new_ephemeral();
    webkit_web_context_set_sandbox_enabled(m_webContext, TRUE);
    std::error_code error;
    // The sandbox gets read-only access to the web folder only when it exists; a failed check just
    // skips this.
    if (std::filesystem::is_directory(webFolder, error))
        webkit_web_context_add_path_to_sandbox(m_webContext, webFolder.c_str(), TRUE);
    // Every download is cancelled as soon as it starts.
    m_connections.emplace_back(m_webContext, "download-started", G_CALLBACK(+[](WebKitWebContext*, WebKitDownload* download, gpointer) {
        webkit_download_cancel(download);
    }), nullptr);

    WebKitSettings* settings = webkit_settings_new();
    // Developer tools, console echo, script-opened windows, cross-file access from file URLs and
    // swipe navigation are all turned off.
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
    webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
    webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);

    WebKitUserContentManager* contentManager = webkit_user_content_manager_new();
    // Registers the "app" channel the page posts to through window.webkit.messageHandlers.app.
    webkit_user_content_manager_register_script_message_handler(contentManager, "app");
    installPageDelivery(contentManager);
    m_connections.emplace_back(contentManager, "script-message-received::app", G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self) {
        auto* window = static_cast<MainWindow*>(self);
        // Script messages carry no frame here; the navigation gate keeps other pages out of
        // every frame, and the view itself must still show the packaged page.
        if (!window->m_webView || !window->showsPackagedPage(webkit_web_view_get_uri(window->m_webView)))
            return;
        // Serialised with no indentation; a value that cannot become JSON gives null and is
        // skipped.
        char* json = jsc_value_to_json(webkit_javascript_result_get_js_value(result), 0);
        if (json) {
            window->m_events.scriptMessage(json);
            g_free(json);
        }
    }), this);

    m_webView = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", m_webContext, "user-content-manager", contentManager, "settings", settings, nullptr));
    // The view keeps its own references, so the ones from creation are dropped here.
    g_object_unref(contentManager);
    g_object_unref(settings);
    m_connections.emplace_back(m_webView, "decide-policy", G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer self) -> gboolean {
        return static_cast<MainWindow*>(self)->decidePolicy(decision, type);
    }), this);
    m_connections.emplace_back(m_webView, "script-dialog", G_CALLBACK(+[](WebKitWebView*, WebKitScriptDialog* dialog, gpointer self) -> gboolean {
        return static_cast<MainWindow*>(self)->scriptDialog(dialog);
    }), this);
    // Returning FALSE lets the trimmed menu show as usual.
    m_connections.emplace_back(m_webView, "context-menu", G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer) -> gboolean {
        removeNavigationItems(menu);
        return FALSE;
    }), nullptr);
    m_connections.emplace_back(m_webView, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer self) {
        auto* window = static_cast<MainWindow*>(self);
        // The failure flag is reset at each start, so a load that finishes after failing is not
        // reported as loaded.
        if (event == WEBKIT_LOAD_STARTED)
            window->m_pageLoadFailed = false;
        if (event == WEBKIT_LOAD_FINISHED && !window->m_pageLoadFailed)
            window->m_events.pageFinishedLoading();
    }), this);
    // Returning FALSE leaves WebKit's own failure handling in place; the flag only holds back
    // pageFinishedLoading.
    m_connections.emplace_back(m_webView, "load-failed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent, char*, GError*, gpointer self) -> gboolean {
        static_cast<MainWindow*>(self)->m_pageLoadFailed = true;
        return FALSE;
    }), this);
    // From here the channel can reach the page; it is detached again when the window is destroyed.
    m_page.attach(m_webView);
}

void MainWindow::buildWindow(GtkApplication* application)
{
    std::optional<WindowSize> workArea;
    GdkDisplay* display = gdk_display_get_default();
    // Uses the primary monitor, else the first one; with no display or monitor the 1440 x 900
    // reference applies.
    GdkMonitor* monitor = display ? gdk_display_get_primary_monitor(display) : nullptr;
    if (!monitor && display && gdk_display_get_n_monitors(display) > 0)
        monitor = gdk_display_get_monitor(display, 0);
    if (monitor) {
        GdkRectangle area;
        gdk_monitor_get_workarea(monitor, &area);
        workArea = WindowSize { area.width, area.height };
    }
    WindowSize size = initialWindowSize(workArea);

    m_window = GTK_WINDOW(gtk_application_window_new(application));
    gtk_window_set_title(m_window, windowTitle);
    gtk_window_set_icon_name(m_window, applicationIconName);
    gtk_window_set_default_size(m_window, size.width, size.height);
    // The minimum limits the user's resizing only; a first window on a small screen may be
    // smaller.
    GdkGeometry geometry {};
    // Example: a 1000 x 700 work area gives a 952 x 652 window, so the minimum becomes 952 x 640.
    geometry.min_width = std::min(minimumWindowSize.width, size.width);
    geometry.min_height = std::min(minimumWindowSize.height, size.height);
    gtk_window_set_geometry_hints(m_window, nullptr, &geometry, GDK_HINT_MIN_SIZE);
    gtk_window_set_position(m_window, GTK_WIN_POS_CENTER);
    gtk_container_add(GTK_CONTAINER(m_window), GTK_WIDGET(m_webView));
    // is-active changes both ways; only becoming active is reported.
    m_connections.emplace_back(m_window, "notify::is-active", G_CALLBACK(+[](GtkWindow* window, GParamSpec*, gpointer self) {
        if (gtk_window_is_active(window))
            static_cast<MainWindow*>(self)->m_events.becameActive();
    }), this);
    // Whether the user closes it or the destructor destroys it, windowDestroyed clears the
    // pointers.
    m_connections.emplace_back(m_window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
        static_cast<MainWindow*>(self)->windowDestroyed();
    }), this);
    gtk_widget_show_all(GTK_WIDGET(m_window));
    bringForward();
}

// After this, bringForward, iconify, close and edit do nothing, and script messages are ignored.
void MainWindow::windowDestroyed()
{
    m_page.detach();
    m_window = nullptr;
    m_webView = nullptr;
}

void MainWindow::bringForward()
{
    if (!m_window)
        return;
    gtk_window_present(m_window);
    // Without a window manager nothing keeps a dialog above the window it belongs to.
    m_sheets.raiseAboveWindow();
}

void MainWindow::iconify()
{
    if (m_window)
        gtk_window_iconify(m_window);
}

void MainWindow::close()
{
    if (m_window)
        gtk_window_close(m_window);
}

// Passes a WebKit editing command name to the view; nothing happens once the view is gone.
void MainWindow::edit(const char* editingCommand)
{
    if (m_webView)
        webkit_web_view_execute_editing_command(m_webView, editingCommand);
}

// Only an existing regular file is loaded; otherwise an error alert appears, m_resourcePath stays
// unset and every navigation and script message is refused.
void MainWindow::loadPage()
{
    std::filesystem::path page = m_resourceRoot / "web" / "index.html";
    std::error_code error;
    std::filesystem::path absolutePage;
    if (std::filesystem::is_regular_file(page, error))
        absolutePage = std::filesystem::absolute(page, error);
    if (absolutePage.empty() || error) {
        m_sheets.presentAlert([](GtkWindow* window) { return withButtons(messageDialog(window, GTK_MESSAGE_ERROR, std::string(couldNotOpenTitle), missingPageText), { "OK" }); }, nullptr);
        return;
    }
    // Normalised for comparison with the standardised path of each URI; this is the one page
    // showsPackagedPage accepts.
    m_resourcePath = absolutePage.lexically_normal();
    // If the path cannot become a file URI, nothing is loaded.
    gchar* uri = g_filename_to_uri(m_resourcePath->c_str(), nullptr, nullptr);
    if (uri) {
        webkit_web_view_load_uri(m_webView, uri);
        g_free(uri);
    }
}

// False before a page was found or for a null URI; otherwise the URI's path must equal the
// packaged page, so other files in the web folder are refused too.
bool MainWindow::showsPackagedPage(const char* uri) const
{
    if (!m_resourcePath || !uri)
        return false;
    std::optional<std::filesystem::path> path = standardisedFilePath(uri);
    return path && *path == *m_resourcePath;
}

// Answers every decision itself and returns TRUE on each path, so WebKit's default policy never
// applies.
int MainWindow::decidePolicy(WebKitPolicyDecision* decision, int type)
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
        // The page never gets new windows.
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* uri = webkit_uri_request_get_uri(request);
    // Only a clicked link whose text is exactly the support mailto link goes to contactSupport;
    // the view itself never navigates there.
    if (webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED && uri && std::string_view(uri) == supportMailLink) {
        m_navigationDecisions.push_back({ uri, false });
        webkit_policy_decision_ignore(decision);
        m_events.contactSupport();
        return TRUE;
    }
    bool allowed = showsPackagedPage(uri);
    // Each navigation decision is recorded with its outcome; a null URI is kept as an empty string
    // and refused.
    m_navigationDecisions.push_back({ uri ? uri : "", allowed });
    if (allowed)
        webkit_policy_decision_use(decision);
    else
        webkit_policy_decision_ignore(decision);
    return TRUE;
}

// Every dialog is taken over by returning TRUE; only alerts and confirms reach the user.
int MainWindow::scriptDialog(WebKitScriptDialog* dialog)
{
    switch (webkit_script_dialog_get_dialog_type(dialog)) {
    case WEBKIT_SCRIPT_DIALOG_ALERT:
    case WEBKIT_SCRIPT_DIALOG_CONFIRM:
        break;
    case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM:
        // Leaving the page is always allowed, with no question shown.
        webkit_script_dialog_confirm_set_confirmed(dialog, TRUE);
        return TRUE;
    default:
        // A prompt is answered at once, with no text.
        return TRUE;
    }
    bool confirm = webkit_script_dialog_get_dialog_type(dialog) == WEBKIT_SCRIPT_DIALOG_CONFIRM;
    std::string message = webkit_script_dialog_get_message(dialog);
    // Shared by the callback's copies; the page's dialog stays open until the last copy is
    // released.
    auto answer = std::make_shared<ScriptDialogAnswer>(dialog, confirm);
    auto answered = [answer](GtkWidget*, int response) { answer->answer(response); };
    // Alerts become a plain sheet titled Tavero with a single OK button.
    if (!confirm) {
        m_sheets.presentSheet([message](GtkWindow* window) { return withButtons(messageDialog(window, GTK_MESSAGE_OTHER, "Tavero", message), { "OK" }); }, answered);
        return TRUE;
    }
    static constexpr std::string_view supervisorPrefix = "Add this supervisor?\n\n";
    // Example: "Add this supervisor?\n\nAnn Lee" gives that title, the detail "Ann Lee" and an Add
    // supervisor button; any other message is shown whole under Please confirm.
    bool addsSupervisor = message.starts_with(supervisorPrefix);
    std::string title = addsSupervisor ? "Add this supervisor?" : "Please confirm";
    std::string detail = addsSupervisor ? message.substr(supervisorPrefix.size()) : message;
    const char* firstButton = addsSupervisor ? "Add supervisor" : "Continue";
    m_sheets.presentSheet([title, detail, firstButton](GtkWindow* window) {
        return withButtons(messageDialog(window, GTK_MESSAGE_QUESTION, title, detail), { firstButton, "Cancel" });
    }, answered);
    return TRUE;
}

}
