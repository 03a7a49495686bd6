/*
 * Tests SheetPresenter and SignalConnection against real GTK dialogs. Sheets queue and show one at
 * a time over the window, while alerts open at once. A dialog is destroyed only after its
 * completion has returned. The tests also cover withdrawing a sheet, losing the parent window and
 * destroying the presenter. The Presenter fixture builds message dialogs that record their own
 * destruction in `destroyed`, and completions that log "text response", adding " destroyed" if the
 * dialog was already gone by then.
 */
#include "app/sheet_presenter.h"

#include "support/glib_loop.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <map>

namespace tavero::test {
namespace {

using DestroyedFlags = std::map<std::string, bool>;

// A presenter over a window of its own, with dialogs whose lives the test can follow.
class Presenter : public ::testing::Test {
protected:
    static void SetUpTestSuite() { gtk_init(nullptr, nullptr); }

    // Each test has its own toplevel, handed out by the lambda the presenter calls to find a
    // parent.
    GtkWindow* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    std::unique_ptr<SheetPresenter> sheets = std::make_unique<SheetPresenter>([this] { return window; });
    std::vector<std::string> log;
    DestroyedFlags destroyed;

    // The presenter goes first, so its dialogs end before their window; then pending work is
    // drained so destruction that was put off runs inside the test.
    ~Presenter() override
    {
        sheets.reset();
        gtk_widget_destroy(GTK_WIDGET(window));
        iterateUntil(g_main_context_default(), [] { return !g_main_context_pending(g_main_context_default()); }, std::chrono::seconds(2));
    }

    // Building sets destroyed[name] to false, so contains(name) shows whether a dialog was ever
    // built. The destroy handler keys the map by the dialog's text, which is the name.
    SheetPresenter::Build dialog(const std::string& name)
    {
        return [this, name](GtkWindow* parent) {
            GtkWidget* built = withButtons(messageDialog(parent, GTK_MESSAGE_OTHER, name, ""), { "OK", "Cancel" });
            destroyed[name] = false;
            // The unary plus turns the captureless lambda into the plain function pointer
            // G_CALLBACK needs.
            g_signal_connect(built, "destroy", G_CALLBACK(+[](GtkWidget* widget, gpointer flags) {
                auto* map = static_cast<DestroyedFlags*>(flags);
                gchar* text = nullptr;
                g_object_get(widget, "text", &text, nullptr);
                (*map)[text] = true;
                g_free(text);
            }), &destroyed);
            return built;
        };
    }

    SheetPresenter::Finished record(const std::string& name)
    {
        return [this, name](GtkWidget* shown, int response) {
            // The dialog can still be read when its completion runs.
            gchar* text = nullptr;
            g_object_get(shown, "text", &text, nullptr);
            // The suffix appears only if the destroy handler has already run when the completion
            // is called.
            log.push_back(std::string(text) + " " + std::to_string(response) + (destroyed[name] ? " destroyed" : ""));
            g_free(text);
        };
    }

    // Runs the default context until nothing is pending, giving up after 2 s.
    void settle() { iterateUntil(g_main_context_default(), [] { return !g_main_context_pending(g_main_context_default()); }, std::chrono::seconds(2)); }
};

// The second sheet is built only when the first is answered, and the alert is counted apart from
// the sheets. The log then holds the two sheet responses in order, and nothing from the unanswered
// alert.
TEST_F(Presenter, SheetsTakeTurnsAndAlertsShowAtOnce)
{
    sheets->presentSheet(dialog("first"), record("first"));
    sheets->presentSheet(dialog("second"), record("second"));
    sheets->presentAlert(dialog("alert"), record("alert"));
    EXPECT_EQ(sheets->openAlertCount(), 1u);
    EXPECT_FALSE(destroyed.contains("second")) << "the second sheet is not built before its turn";
    GtkWidget* first = sheets->currentDialog();
    ASSERT_TRUE(sheets->hasSheet());
    EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(first)), window);
    gtk_dialog_response(GTK_DIALOG(first), 1);
    ASSERT_TRUE(sheets->hasSheet());
    EXPECT_TRUE(destroyed.contains("second"));
    gtk_dialog_response(GTK_DIALOG(sheets->currentDialog()), 0);
    EXPECT_FALSE(sheets->hasSheet());
    EXPECT_EQ(log, (std::vector<std::string> { "first 1", "second 0" }));
}

// The completion runs while the dialog still exists, hidden; its destruction comes only from a
// later pass of the main loop.
TEST_F(Presenter, ADialogIsDestroyedOnceAfterItsResponseHasReturned)
{
    sheets->presentSheet(dialog("sheet"), record("sheet"));
    GtkWidget* shown = sheets->currentDialog();
    gtk_dialog_response(GTK_DIALOG(shown), 0);
    EXPECT_EQ(log, std::vector<std::string> { "sheet 0" }) << "read before it was destroyed";
    EXPECT_FALSE(destroyed["sheet"]);
    EXPECT_FALSE(gtk_widget_get_visible(shown));
    settle();
    EXPECT_TRUE(destroyed["sheet"]);
}

// A waiting sheet that is withdrawn is dropped unbuilt and without a completion. A shown one
// finishes with GTK_RESPONSE_NONE, and withdrawing it again does nothing.
TEST_F(Presenter, WithdrawingDropsAWaitingSheetAndClosesAShownOne)
{
    SheetPresenter::DialogID shown = sheets->presentSheet(dialog("shown"), record("shown"));
    SheetPresenter::DialogID waiting = sheets->presentSheet(dialog("waiting"), record("waiting"));
    sheets->withdraw(waiting);
    sheets->withdraw(shown);
    sheets->withdraw(shown);
    EXPECT_FALSE(sheets->hasSheet());
    EXPECT_EQ(log, std::vector<std::string> { "shown " + std::to_string(GTK_RESPONSE_NONE) });
    EXPECT_FALSE(destroyed.contains("waiting"));
}

// Destroying the parent window takes the alert with it, so the completion sees GTK_RESPONSE_NONE
// after the destroy handler has run. A new window is made so the fixture's destructor has one to
// destroy.
TEST_F(Presenter, ADialogDestroyedWithItsWindowFinishesWithoutAResponse)
{
    sheets->presentAlert(dialog("alert"), record("alert"));
    gtk_widget_destroy(GTK_WIDGET(window));
    window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    EXPECT_EQ(log, std::vector<std::string> { "alert " + std::to_string(GTK_RESPONSE_NONE) + " destroyed" });
    EXPECT_EQ(sheets->openAlertCount(), 0u);
    settle();
}

// Destroying the presenter destroys the shown sheet and the alert without calling either
// completion, and the waiting sheet is never built.
TEST_F(Presenter, GoingAwayDestroysOpenDialogsWithoutTheirCompletions)
{
    sheets->presentSheet(dialog("sheet"), record("sheet"));
    sheets->presentSheet(dialog("waiting"), record("waiting"));
    sheets->presentAlert(dialog("alert"), record("alert"));
    sheets.reset();
    EXPECT_TRUE(destroyed["sheet"]);
    EXPECT_TRUE(destroyed["alert"]);
    EXPECT_FALSE(destroyed.contains("waiting"));
    EXPECT_TRUE(log.empty());
}

// GTK's file chooser starts timers of its own (one after a name is typed); a file query of GTK's
// still under way when the panel is answered keeps the chooser alive after its dialog is
// destroyed, and the timers would then run on a destroyed chooser. The test holds the chooser as
// such a query does, and answers the panel the moment it shows.
TEST_F(Presenter, AFileChooserIsDestroyedOnlyAfterItsOwnTimers)
{
    enum class Ending { answered, closed, presenterGone };
    struct Case {
        const char* name;
        Ending ending;
    };
    // The same loop checks all three endings. Only the first two log, with CANCEL and
    // DELETE_EVENT; a presenter that goes away calls no completion.
    for (const Case& test : { Case { "answered", Ending::answered }, Case { "closed", Ending::closed }, Case { "presenter gone", Ending::presenterGone } }) {
        SCOPED_TRACE(test.name);
        sheets->presentSheet([](GtkWindow* parent) {
            GtkWidget* chooser = gtk_file_chooser_dialog_new("Export", parent, GTK_FILE_CHOOSER_ACTION_SAVE, "Cancel", GTK_RESPONSE_CANCEL, "Save", GTK_RESPONSE_ACCEPT, nullptr);
            gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(chooser), "report.csv");
            return chooser;
        }, [this](GtkWidget*, int response) { log.push_back("Export " + std::to_string(response)); });
        GtkWidget* dialog = sheets->currentDialog();
        GList* children = gtk_container_get_children(GTK_CONTAINER(gtk_dialog_get_content_area(GTK_DIALOG(dialog))));
        GList* found = g_list_find_custom(children, nullptr, [](gconstpointer child, gconstpointer) { return GTK_IS_FILE_CHOOSER_WIDGET(child) ? 0 : 1; });
        ASSERT_TRUE(found);
        struct Watch {
            GObject* chooser;
            bool destroyed = false;
            bool timerWaiting = false;
        } watch { G_OBJECT(g_object_ref(found->data)) };
        g_list_free(children);
        g_signal_connect(dialog, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
            auto* watch = static_cast<Watch*>(data);
            watch->destroyed = true;
            // At the moment of destruction, looks for any source on the default context whose user
            // data is still the chooser.
            watch->timerWaiting = g_main_context_find_source_by_user_data(g_main_context_default(), watch->chooser);
        }), &watch);
        switch (test.ending) {
        case Ending::answered:
            gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
            break;
        case Ending::closed:
            // As Escape does.
            gtk_window_close(GTK_WINDOW(dialog));
            break;
        case Ending::presenterGone:
            // Replacing the presenter destroys the old one while the chooser is open.
            sheets = std::make_unique<SheetPresenter>([this] { return window; });
            break;
        }
        // Up to 10 s, so that the chooser's own timers can run out before the dialog is destroyed.
        EXPECT_TRUE(iterateUntil(g_main_context_default(), [&] { return watch.destroyed; }, std::chrono::seconds(10)));
        EXPECT_FALSE(watch.timerWaiting);
        g_object_unref(watch.chooser);
    }
    EXPECT_EQ(log, (std::vector<std::string> { "Export " + std::to_string(GTK_RESPONSE_CANCEL), "Export " + std::to_string(GTK_RESPONSE_DELETE_EVENT) }));
}

// A moved-to connection keeps the handler: the two activations before and after the move count.
// Leaving the scope disconnects it, so the third does not count. disconnect must also be callable
// after the action's only reference is dropped.
TEST(SignalConnectionTest, EndsWithItsOwnerAndOutlivesItsObject)
{
    int activations = 0;
    GSimpleAction* action = g_simple_action_new("test", nullptr);
    {
        SignalConnection connection(action, "activate", G_CALLBACK(+[](GSimpleAction*, GVariant*, gpointer count) { ++*static_cast<int*>(count); }), &activations);
        g_action_activate(G_ACTION(action), nullptr);
        SignalConnection moved = std::move(connection);
        g_action_activate(G_ACTION(action), nullptr);
    }
    g_action_activate(G_ACTION(action), nullptr);
    EXPECT_EQ(activations, 2);

    SignalConnection outlived(action, "activate", G_CALLBACK(+[](GSimpleAction*, GVariant*, gpointer) {}), nullptr);
    g_object_unref(action);
    outlived.disconnect();
}

}
}
