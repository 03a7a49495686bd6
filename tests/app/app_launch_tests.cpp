/*
 * Exercises application start-up with GTK. The tests cover configuration and data-folder problems
 * turning into a startup error sentence that answers every bridged message, and the main window's
 * title, size and page. They also cover the missing-page alert, the about box, menu accelerators
 * and actions, and closing the window. Finally they check how incoming links are queued, dropped,
 * held behind an alert and handed over by a second launch. Each test writes resources through the
 * fixture, starts or only creates the delegate, then inspects its window, dialogs, pending URLs
 * and replies.
 */
#include "shell_fixture.h"

#include <gio/gio.h>

namespace tavero::test {
namespace {

using AppLaunch = ShellFixture;

// Expected error text for any message when the accounts configuration is flawed; it shares its
// prefix with the sentence built from startupError in the empty-data-directory test.
const std::string configurationError = "Tavero could not open the account workspace: The online account service has not been configured correctly.";

TEST_F(AppLaunch, ConfigurationFlawsAnswerEveryMessageWithTheStartupError)
{
    // A null accounts text is the case where no accounts configuration is written at all.
    struct Case {
        const char* name;
        std::optional<std::string> accounts;
    };
    const Case cases[] = {
        { "missing", std::nullopt },
        { "no PublicKey", R"(<plist><dict><key>URL</key><string>https://accounts.example.com</string></dict></plist>)" },
        { "not a dictionary", R"(<plist><array/></plist>)" },
    };
    // Each case starts from an empty resource folder and tears the fixture down at its end, so one
    // case's files and delegate do not reach the next.
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        std::filesystem::remove_all(resourceRoot());
        writeResources(true, test.accounts);
        start();
        // The page still loads despite the flaw; only the workspace is refused, so both messages
        // are answered with the startup error.
        ASSERT_TRUE(delegate->resourcePath());
        post(R"({"id": 1, "action": "bootstrap"})");
        post(R"({"id": 2, "action": "logout", "payload": {}})");
        Json replies = waitForReplies(2);
        EXPECT_EQ(replies, Json::parse(R"([{"id":1,"ok":false,"error":")" + configurationError + R"("},{"id":2,"ok":false,"error":")" + configurationError + R"("}])"));
        // No state is pushed for messages answered with the startup error.
        EXPECT_EQ(states(), Json::array());
        TearDown();
    }
}

TEST_F(AppLaunch, AnEmptyDataDirectoryVariableIsAStartupErrorSentence)
{
    writeResources();
    // An empty value is rejected rather than treated as unset.
    environment["TAVERO_DATA_DIR"] = "";
    start();
    ASSERT_TRUE(delegate->startupError());
    EXPECT_EQ(*delegate->startupError(), "TAVERO_DATA_DIR is set but empty. Set it to a folder, or unset it to use the usual data folder.");
    post(R"({"id": "a", "action": "bootstrap"})");
    EXPECT_EQ(waitForReplies(1)[0]["error"], "Tavero could not open the account workspace: " + *delegate->startupError());
}

TEST_F(AppLaunch, DataDirectoryComesFromTheVariableOrTheUserDataFolder)
{
    // The page is left out here, yet the data folder is still resolved.
    writeResources(false);
    start();
    ASSERT_TRUE(delegate->dataDirectory());
    EXPECT_EQ(*delegate->dataDirectory(), userDataFolder() / "Tavero Accounts Preview");
    TearDown();

    // A trailing slash on the variable is dropped, since the expected path has none.
    environment["TAVERO_DATA_DIR"] = (folder.path() / "elsewhere").string() + "/";
    start();
    ASSERT_TRUE(delegate->dataDirectory());
    EXPECT_EQ(*delegate->dataDirectory(), folder.path() / "elsewhere");
}

TEST_F(AppLaunch, WindowHasItsTitleAndSizeAndShowsThePackagedPage)
{
    writeResources();
    start();
    ASSERT_TRUE(delegate->window());
    EXPECT_STREQ(gtk_window_get_title(delegate->window()), "Tavero — Accounts preview");
    int width = 0;
    int height = 0;
    gtk_window_get_default_size(delegate->window(), &width, &height);
    // The test display is 1920 x 1080 with no panels.
    EXPECT_EQ(width, 1420);
    EXPECT_EQ(height, 940);
    EXPECT_EQ(*delegate->resourcePath(), resourceRoot() / "web" / "index.html");
    // evaluate returns JSON text, hence the quotes around the title.
    EXPECT_EQ(evaluate("document.title"), "\"test page\"");
    EXPECT_EQ(delegate->openModalWindowCount(), 0u);
}

TEST_F(AppLaunch, AMissingPageShowsTheAlertAndNothingMore)
{
    // With no page written, resourcePath stays empty and one modal alert, attached to the main
    // window, is shown.
    writeResources(false);
    start();
    EXPECT_FALSE(delegate->resourcePath());
    ASSERT_EQ(delegate->openModalWindowCount(), 1u);
    GtkWidget* alert = delegate->currentDialog();
    EXPECT_EQ(dialogText(alert, "text"), "Tavero couldn’t open");
    EXPECT_EQ(dialogText(alert, "secondary-text"), "The app’s screen could not be loaded. Please reinstall the complete Tavero package.");
    EXPECT_TRUE(gtk_window_get_modal(GTK_WINDOW(alert)));
    EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(alert)), delegate->window());
    // Answering the alert closes it but leaves the main window open.
    gtk_dialog_response(GTK_DIALOG(alert), 0);
    EXPECT_EQ(delegate->openModalWindowCount(), 0u);
    EXPECT_TRUE(delegate->window());
}

TEST_F(AppLaunch, AboutShowsVersionAndSupportAddress)
{
    writeResources(false, std::nullopt);
    start();
    // This start has no page, so the missing-page alert is answered before the about action is
    // run.
    gtk_dialog_response(GTK_DIALOG(delegate->currentDialog()), 0);
    g_action_group_activate_action(G_ACTION_GROUP(delegate->application()), "about", nullptr);
    ASSERT_EQ(delegate->openModalWindowCount(), 1u);
    GtkWidget* about = delegate->currentDialog();
    EXPECT_EQ(dialogText(about, "text"), "Tavero");
    std::string text = dialogText(about, "secondary-text");
    // The version line is built from programVersion, so the test follows whatever version is
    // built.
    EXPECT_TRUE(text.starts_with("Event attendance, kept simple.\nVersion " + std::string(programVersion()) + " · Accounts preview\n\n")) << text;
    EXPECT_NE(text.find("Event rosters, attendance and equipment are saved on this computer. Remember me enables supported offline reopening after a successful online sign-in.\n\nSupport: support@tavero.app\n\n"), std::string::npos) << text;
    gtk_dialog_response(GTK_DIALOG(about), 0);
    EXPECT_EQ(delegate->openModalWindowCount(), 0u);
}

TEST_F(AppLaunch, MenusCarryTheirAcceleratorsAndContactSupportOpensMail)
{
    writeResources();
    start();
    struct Case {
        const char* action;
        const char* accelerator;
    };
    const Case cases[] = {
        { "app.hide", "<Primary>h" }, { "app.quit", "<Primary>q" }, { "app.undo", "<Primary>z" }, { "app.redo", "<Primary><Shift>z" },
        { "app.cut", "<Primary>x" }, { "app.copy", "<Primary>c" }, { "app.paste", "<Primary>v" }, { "app.select-all", "<Primary>a" },
        { "app.minimise", "<Primary>m" }, { "app.close", "<Primary>w" },
    };
    for (const Case& test : cases) {
        // The result is a new NULL-terminated array that must be freed with g_strfreev; only its
        // first accelerator is checked.
        gchar** accelerators = gtk_application_get_accels_for_action(delegate->application(), test.action);
        ASSERT_TRUE(accelerators && accelerators[0]) << test.action;
        EXPECT_STREQ(accelerators[0], test.accelerator) << test.action;
        g_strfreev(accelerators);
    }
    // These actions are only checked to exist; contact-support is also run below.
    for (const char* action : { "about", "whats-new", "check-for-updates", "contact-support" })
        EXPECT_TRUE(g_action_group_has_action(G_ACTION_GROUP(delegate->application()), action)) << action;

    g_action_group_activate_action(G_ACTION_GROUP(delegate->application()), "contact-support", nullptr);
    // The support action opens a mail URI whose subject is percent-encoded; the fixture's
    // openedURIs holds what was opened.
    EXPECT_EQ(openedURIs, std::vector<std::string> { "mailto:support@tavero.app?subject=Tavero%20support" });
}

TEST_F(AppLaunch, ClosingTheWindowEndsTheApplication)
{
    writeResources();
    start();
    GApplication* application = G_APPLICATION(delegate->application());
    // The running application holds itself while it has a window.
    EXPECT_EQ(gtk_application_get_windows(delegate->application())->data, delegate->window());
    g_action_group_activate_action(G_ACTION_GROUP(application), "close", nullptr);
    // The window is not gone at once after the action, so the test waits until the application's
    // window list is empty.
    EXPECT_TRUE(waitUntil([&] { return gtk_application_get_windows(delegate->application()) == nullptr; }));
    EXPECT_FALSE(delegate->window());
}

TEST_F(AppLaunch, LinksKeptAfterAStartupErrorAreNeverReplayed)
{
    writeResources(true, std::nullopt);
    // Only created, not activated, so links arrive before any workspace exists.
    createDelegate();
    const std::string reset = "tavero-company://auth-callback?code=abcdefghijklmnopqrstu";
    delegate->open({ reset, "tavero-company://auth-callback", "tavero-company://auth-callback#fragment" });
    // The bare callback with neither code nor fragment is dropped, and the other two keep their
    // order.
    EXPECT_EQ(delegate->pendingURLs(), (std::vector<std::string> { reset, "tavero-company://auth-callback#fragment" }));
    delegate->open({ validInvitationLink, "https://example.com" });
    // A later delivery replaces the queue: the earlier callbacks are gone and the https link is
    // not kept.
    EXPECT_EQ(delegate->pendingURLs(), std::vector<std::string> { validInvitationLink });
    // Opening the reset link again appends it behind the invitation link.
    delegate->open({ reset });

    // Activation fails because no accounts configuration was written, yet the queue survives it.
    g_application_activate(G_APPLICATION(delegate->application()));
    ASSERT_TRUE(delegate->startupError());
    EXPECT_EQ(delegate->pendingURLs(), (std::vector<std::string> { validInvitationLink, reset }));
    delegate->open({ "tavero-company://signin" });
    // After the startup error, a new delivery replaces the kept queue instead of adding to it.
    EXPECT_EQ(delegate->pendingURLs(), std::vector<std::string> { "tavero-company://signin" });
}

TEST_F(AppLaunch, TheLinkQueueEmptiesOnceTheWorkspaceIsBuilt)
{
    writeResources();
    environment["TAVERO_DATA_DIR"] = (folder.path() / "data").string();
    createDelegate();
    delegate->open({ "tavero-company://auth-callback?code=abcdefghijklmnopqrstu", "tavero-company://nonsense" });
    delegate->open({ "tavero-company://auth-callback?code=abcdefghijklmnopqrstv" });
    // The link with an unknown path is dropped on arrival, leaving the two callbacks queued.
    EXPECT_EQ(delegate->pendingURLs().size(), 2u);
    g_application_activate(G_APPLICATION(delegate->application()));
    ASSERT_FALSE(delegate->startupError()) << *delegate->startupError();
    ASSERT_TRUE(delegate->workspace());
    // Links queued before activation are used up once the workspace exists.
    EXPECT_TRUE(delegate->pendingURLs().empty());
    EXPECT_EQ(delegate->openModalWindowCount(), 0u);
    EXPECT_TRUE(std::filesystem::is_directory(folder.path() / "data")) << "the workspace made its folder";
}

TEST_F(AppLaunch, AnInvalidLinkShowsItsAlertAndTheRestFollowItsResponse)
{
    writeResources(true, std::nullopt);
    start();
    const std::string reset = "tavero-company://auth-callback#";
    delegate->open({ reset, "tavero-company://auth-callback/path?code=abcdefghijklmnopqrstu", validInvitationLink });
    ASSERT_EQ(delegate->openModalWindowCount(), 1u);
    GtkWidget* alert = delegate->currentDialog();
    EXPECT_EQ(dialogText(alert, "text"), "Tavero couldn’t open");
    EXPECT_EQ(dialogText(alert, "secondary-text"), "This invitation link is invalid. Ask the company owner for a new invitation.");
    // While the alert is open, only the first callback stays queued.
    EXPECT_EQ(delegate->pendingURLs(), std::vector<std::string> { reset });

    delegate->open({ "tavero-company://signin" });
    // A delivery made while the alert is open does not change the queue.
    EXPECT_EQ(delegate->pendingURLs(), std::vector<std::string> { reset }) << "a later delivery waits behind the alert";
    gtk_dialog_response(GTK_DIALOG(alert), 0);
    EXPECT_EQ(delegate->openModalWindowCount(), 0u);
    // Once the alert is answered, the waiting delivery replaces the queue.
    EXPECT_EQ(delegate->pendingURLs(), std::vector<std::string> { "tavero-company://signin" });
}

// Uses a fixed application ID, so a second process started with that ID reaches this instance
// instead of running on its own.
class SecondLaunch : public ShellFixture {
protected:
    AppDelegate::Options options() override
    {
        AppDelegate::Options options = ShellFixture::options();
        options.applicationID = applicationID;
        return options;
    }
};

TEST_F(SecondLaunch, HandsItsLinkToTheRunningInstance)
{
    // The built program is run as a real second process; TAVERO_PROGRAM names it.
    const char* program = std::getenv("TAVERO_PROGRAM");
    ASSERT_TRUE(program) << "TAVERO_PROGRAM names the built program";
    writeResources(true, std::nullopt);
    start();

    const char* argv[] = { program, validInvitationLink.c_str(), nullptr };
    GPid child = 0;
    GError* error = nullptr;
    // G_SPAWN_DO_NOT_REAP_CHILD leaves the exit status for the child watch, whose callback then
    // closes the pid.
    ASSERT_TRUE(g_spawn_async(nullptr, const_cast<char**>(argv), nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr, &child, &error))
        << (error ? error->message : "");
    bool exited = false;
    int status = -1;
    // Points the callback at the test's local flag and status.
    struct Watch {
        bool* exited;
        int* status;
    } watch { &exited, &status };
    g_child_watch_add(child, [](GPid pid, int waitStatus, gpointer data) {
        auto* watch = static_cast<Watch*>(data);
        *watch->status = waitStatus;
        *watch->exited = true;
        g_spawn_close_pid(pid);
    }, &watch);
    // Waits both for the second process to exit and for its link to arrive in this instance.
    EXPECT_TRUE(waitUntil([&] { return exited && !delegate->pendingURLs().empty(); }));
    EXPECT_TRUE(g_spawn_check_wait_status(status, nullptr));
    EXPECT_EQ(delegate->pendingURLs(), std::vector<std::string> { validInvitationLink });
    // A non-empty window list whose next is null means the running instance still has exactly one
    // window.
    EXPECT_EQ(gtk_application_get_windows(delegate->application())->next, nullptr) << "the second launch opened no window of its own";
}

}
}
