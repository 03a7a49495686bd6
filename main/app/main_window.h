#pragma once

#include "app/signal_connection.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

typedef struct _GtkApplication GtkApplication;
typedef struct _GtkWindow GtkWindow;
typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitPolicyDecision WebKitPolicyDecision;
typedef struct _WebKitScriptDialog WebKitScriptDialog;

namespace tavero {

class PageChannel;
class SheetPresenter;

// The one window and the web view that shows the packaged page in it. Only the packaged page may
// be shown and may talk to the program; the page's alert and confirm become sheets.
class MainWindow {
public:
    struct Events {
        // A message the packaged page posted, as JSON text.
        std::function<void(std::string_view bodyJSON)> scriptMessage;
        std::function<void()> pageFinishedLoading;
        std::function<void()> becameActive;
        std::function<void()> contactSupport;
    };
    struct NavigationDecision {
        std::string uri;
        bool allowed;
    };

    MainWindow(std::filesystem::path resourceRoot, SheetPresenter& sheets, PageChannel& page, Events events);
    MainWindow(const MainWindow&) = delete;
    MainWindow& operator=(const MainWindow&) = delete;
    ~MainWindow();

    // Builds the web view and the window, shows it, and loads the packaged page (or shows why it
    // cannot).
    void build(GtkApplication* application);

    GtkWindow* window() const { return m_window; }
    WebKitWebView* webView() const { return m_webView; }
    const std::optional<std::filesystem::path>& resourcePath() const { return m_resourcePath; }
    const std::vector<NavigationDecision>& navigationDecisions() const { return m_navigationDecisions; }

    // Brings the window to the front, with its dialogs above it.
    void bringForward();
    void iconify();
    void close();
    void edit(const char* editingCommand);

private:
    void buildWebView();
    void buildWindow(GtkApplication* application);
    void loadPage();
    bool showsPackagedPage(const char* uri) const;
    int decidePolicy(WebKitPolicyDecision* decision, int type);
    int scriptDialog(WebKitScriptDialog* dialog);
    void windowDestroyed();

    std::filesystem::path m_resourceRoot;
    SheetPresenter& m_sheets;
    PageChannel& m_page;
    Events m_events;
    GtkWindow* m_window = nullptr;
    WebKitWebView* m_webView = nullptr;
    WebKitWebContext* m_webContext = nullptr;
    std::optional<std::filesystem::path> m_resourcePath;
    bool m_pageLoadFailed = false;
    std::vector<NavigationDecision> m_navigationDecisions;
    std::vector<SignalConnection> m_connections;
};

}
