#pragma once

#include "app/app_delegate.h"
#include "base/json.h"
#include "support/environment.h"
#include "support/glib_loop.h"
#include "support/in_memory_credential_vault.h"
#include "workspace/workspace_fixture.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <fstream>
#include <map>
#include <sstream>
#include <unistd.h>
#include <webkit2/webkit2.h>

namespace tavero::test {

// A page that speaks the script-message protocol and keeps what the program sends it.
inline const char* const recordingPage = R"(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>test page</title>
<script>
window.received = [];
window.states = [];
window.log = [];
window.Tavero = {
  receive: function (reply) { window.received.push(reply); window.log.push("reply " + JSON.stringify(reply.id)); },
  updateState: function (state) { window.states.push(state); window.log.push("state"); }
};
function post(body) { window.webkit.messageHandlers.app.postMessage(body); }
</script></head><body><a id="link" href="#">link</a></body></html>
)";

inline const std::string validAccountsPlist = R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict>
<key>URL</key><string>https://accounts.example.com</string>
<key>PublicKey</key><string>sb_publishable_abcdefghi</string>
</dict></plist>
)";

inline const std::string validInvitationLink = "tavero-company://invitation?token=" + std::string(43, 'A');

// The processes this test program started that are still running.
inline std::vector<pid_t> childProcesses()
{
    std::vector<pid_t> children;
    std::string parent = std::to_string(::getpid());
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line))
            continue;
        // pid (command) state ppid ...
        std::size_t close = line.rfind(')');
        if (close == std::string::npos)
            continue;
        std::istringstream fields(line.substr(close + 1));
        std::string state;
        std::string ppid;
        fields >> state >> ppid;
        if (ppid == parent && state != "Z")
            children.push_back(static_cast<pid_t>(std::stol(line)));
    }
    return children;
}

// A test's temporary folder, removed only once the processes that were running when the test
// ended have gone. A web view's processes outlive it for a while, and one that starts (WebKit
// starts some ahead of need) after its sandbox folder was removed ends the whole test program.
class ShellFolder {
public:
    ShellFolder()
    {
        removeSettledFolders();
        std::string pattern = (std::filesystem::temp_directory_path() / "tavero-test-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            throw std::runtime_error("mkdtemp failed");
        m_path = pattern;
    }
    ~ShellFolder() { lingering().push_back({ m_path, childProcesses() }); }
    ShellFolder(const ShellFolder&) = delete;
    ShellFolder& operator=(const ShellFolder&) = delete;

    const std::filesystem::path& path() const { return m_path; }
    std::filesystem::path operator/(const std::string& name) const { return m_path / name; }

private:
    struct Lingering {
        std::filesystem::path path;
        std::vector<pid_t> processes;
    };
    // What is left at exit goes with the program: nothing can start a process after it.
    struct LingeringFolders : std::vector<Lingering> {
        ~LingeringFolders()
        {
            for (const Lingering& folder : *this) {
                std::error_code ignored;
                std::filesystem::remove_all(folder.path, ignored);
            }
        }
    };
    static LingeringFolders& lingering()
    {
        static LingeringFolders folders;
        return folders;
    }
    static void removeSettledFolders()
    {
        std::vector<pid_t> running = childProcesses();
        std::erase_if(lingering(), [&](const Lingering& folder) {
            for (pid_t process : folder.processes) {
                if (std::find(running.begin(), running.end(), process) != running.end())
                    return false;
            }
            std::error_code ignored;
            std::filesystem::remove_all(folder.path, ignored);
            return true;
        });
    }

    std::filesystem::path m_path;
};

// One application with its window, launched over resources in a temporary folder.
class ShellFixture : public ::testing::Test {
protected:
    ShellFolder folder;
    std::map<std::string, std::string, std::less<>> environment;
    std::vector<std::string> openedURIs;
    std::unique_ptr<AppDelegate> delegate;
    std::shared_ptr<FakeAccountsService> service = std::make_shared<FakeAccountsService>();
    // The shell's own password dialog, which local authentication would ask through.
    TaveroPasswordPrompt* passwordPrompt = nullptr;

    std::filesystem::path resourceRoot() const { return folder.path() / "share" / "tavero"; }
    std::filesystem::path userDataFolder() const { return folder.path() / "user-data"; }

    void writeResources(bool withPage = true, std::optional<std::string> accounts = validAccountsPlist)
    {
        std::filesystem::create_directories(resourceRoot() / "web");
        if (withPage)
            writeTestFile(resourceRoot() / "web" / "index.html", recordingPage);
        if (accounts)
            writeTestFile(resourceRoot() / "OnlineAccounts.plist", *accounts);
    }

    virtual AppDelegate::Options options()
    {
        AppDelegate::Options options;
        options.resourceRoot = resourceRoot();
        static int applications = 0;
        options.applicationID = "app.tavero.Tavero.Test" + std::to_string(++applications);
        options.environment = [this](std::string_view name) -> std::optional<std::string> {
            auto value = environment.find(name);
            if (value == environment.end())
                return std::nullopt;
            return value->second;
        };
        options.userDataFolder = [this] { return userDataFolder(); };
        options.openURI = [this](const std::string& uri) { openedURIs.push_back(uri); };
        options.makeAccountsService = [this](const TaveroOnlineConfiguration&, std::shared_ptr<TaveroCredentialVault>) -> std::shared_ptr<TaveroAccountsService> {
            return service;
        };
        options.makeVault = [](std::string_view service) -> std::shared_ptr<TaveroCredentialVault> {
            return std::make_shared<InMemoryCredentialVault>(std::string(service));
        };
        options.makeOfflineAuthentication = [this](Executor&, TaveroPasswordPrompt& prompt) -> std::shared_ptr<TaveroOfflineAuthentication> {
            passwordPrompt = &prompt;
            return std::make_shared<FakeOfflineAuthentication>();
        };
        return options;
    }

    void TearDown() override
    {
        if (!delegate)
            return;
        // The application leaves the bus only when it is finalised; GTK releases its last
        // references from the main loop, and a fixed object of GTK's own allows one registered
        // application per process at a time.
        GObject* application = G_OBJECT(g_object_ref(delegate->application()));
        // Without g_application_run nobody emits "shutdown", whose handler drops GTK's own
        // reference to the application.
        if (g_application_get_is_registered(G_APPLICATION(application)))
            g_signal_emit_by_name(application, "shutdown");
        // A web process still starting needs the resource folder it was given: it must not be
        // removed under it, since a web process that cannot start ends the whole test program.
        if (delegate->webView() && webkit_web_view_is_loading(delegate->webView())) {
            EXPECT_TRUE(waitUntil([&] { return !webkit_web_view_is_loading(delegate->webView()); }));
        }
        delegate.reset();
        EXPECT_TRUE(iterateUntil(g_main_context_default(), [&] { return application->ref_count == 1; }, std::chrono::seconds(5)))
            << "the application is still referenced " << application->ref_count << " times";
        g_object_unref(application);
    }

    void createDelegate()
    {
        delegate = std::make_unique<AppDelegate>(options());
        GError* error = nullptr;
        ASSERT_TRUE(g_application_register(G_APPLICATION(delegate->application()), nullptr, &error)) << (error ? error->message : "");
        ASSERT_FALSE(g_application_get_is_remote(G_APPLICATION(delegate->application())));
    }

    // Registers and activates the application and waits for the page to load.
    void start()
    {
        createDelegate();
        g_application_activate(G_APPLICATION(delegate->application()));
        ASSERT_TRUE(delegate->launched());
        if (delegate->resourcePath()) {
            ASSERT_TRUE(waitUntil([&] { return !webkit_web_view_is_loading(delegate->webView()) && webkit_web_view_get_uri(delegate->webView()); }));
        }
    }

    bool waitUntil(const std::function<bool()>& done)
    {
        return iterateUntil(g_main_context_default(), done);
    }

    // Runs a script in the page and returns its value as JSON text.
    std::string evaluate(const std::string& script)
    {
        struct Result {
            bool done = false;
            std::string json;
        } result;
        webkit_web_view_evaluate_javascript(delegate->webView(), script.c_str(), -1, nullptr, nullptr, nullptr,
            [](GObject* view, GAsyncResult* asyncResult, gpointer data) {
                auto* result = static_cast<Result*>(data);
                GError* error = nullptr;
                JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), asyncResult, &error);
                if (value) {
                    char* json = jsc_value_to_json(value, 0);
                    result->json = json ? json : "null";
                    g_free(json);
                    g_object_unref(value);
                } else {
                    result->json = std::string("\"error: ") + (error ? error->message : "") + "\"";
                    g_clear_error(&error);
                }
                result->done = true;
            },
            &result);
        EXPECT_TRUE(waitUntil([&] { return result.done; }));
        return result.json;
    }

    Json received() { return Json::parse(evaluate("window.received")); }
    Json states() { return Json::parse(evaluate("window.states")); }

    // Posts a body (a script expression) from the page, then makes sure the program has seen it
    // by round-tripping a script, since messages and evaluations share one channel.
    void post(const std::string& body)
    {
        evaluate("post(" + body + "); true");
    }

    // Waits until the page holds at least count replies.
    Json waitForReplies(std::size_t count)
    {
        Json replies;
        waitUntil([&] {
            replies = received();
            return replies.size() >= count;
        });
        return replies;
    }

    static std::string dialogText(GtkWidget* dialog, const char* property)
    {
        gchar* text = nullptr;
        g_object_get(dialog, property, &text, nullptr);
        std::string result = text ? text : "";
        g_free(text);
        return result;
    }
};

}

namespace tavero::test {

// The application after a verified owner's sign-in: the company's store open on an event "E1"
// ("Gala") with one person, and file panels answered by the test.
class SignedInShell : public ShellFixture {
protected:
    struct HeldPanel {
        FilePanelRequest request;
        std::function<void(std::optional<std::filesystem::path>)> finished;
    };
    std::vector<HeldPanel> panels;

    AppDelegate::Options options() override
    {
        AppDelegate::Options options = ShellFixture::options();
        options.runFilePanel = [this](const FilePanelRequest& request, std::function<void(std::optional<std::filesystem::path>)> finished) {
            panels.push_back({ request, std::move(finished) });
        };
        return options;
    }

    std::filesystem::path dataDirectory() const { return folder.path() / "data"; }

    void SetUp() override
    {
        environment["TAVERO_DATA_DIR"] = dataDirectory().string();
        writeResources();
        writeCompanyEvent();
        start();
        ASSERT_TRUE(delegate->workspace());
        signIn(accountJson());
    }

    void signIn(Json account)
    {
        TaveroRemoteIdentity identity { workspaceCompanyID, "Harbour Events", workspaceUserID, "Sam Carter", "sam@example.com", "owner" };
        OnlineWorkspaceTesting::openStore(*delegate->workspace(), identity, confirmedUser(), std::move(account), systemClock());
    }

    void writeCompanyEvent()
    {
        Json data = {
            { "version", 5 },
            { "company", { { "id", workspaceCompanyID }, { "name", "Harbour Events" } } },
            { "events", Json::array({ { { "id", "E1" }, { "name", "Gala 2025/26: Day 1" }, { "createdAt", "2024-05-01T08:00:00Z" }, { "isDemo", false },
                { "people", Json::array({ { { "id", "P1" }, { "name", "Alex" }, { "supplier", "Crew Co" }, { "equipment", Json::object() } } }) } } }) },
            { "currentEventId", "E1" },
            { "audit", Json::array() },
        };
        std::filesystem::create_directories(dataDirectory() / "Companies" / workspaceCompanyID);
        writeTestFile(dataDirectory() / "Companies" / workspaceCompanyID / "Tavero-data.json", writePrettyJson(data));
    }

    // Answers the one open panel.
    void answerPanel(std::optional<std::filesystem::path> file)
    {
        ASSERT_EQ(panels.size(), 1u);
        HeldPanel panel = std::move(panels.front());
        panels.clear();
        panel.finished(std::move(file));
    }

    // The one reply with the given id, waiting for it.
    Json replyTo(const Json& id)
    {
        Json found;
        waitUntil([&] {
            for (const Json& reply : received()) {
                if (reply["id"] == id) {
                    found = reply;
                    return true;
                }
            }
            return false;
        });
        return found;
    }
};

}
