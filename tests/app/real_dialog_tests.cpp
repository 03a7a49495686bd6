/*
 * Exercises the real GTK dialogs the shell opens instead of scripted answers: the import and
 * export file choosers, the question about replacing a file, password prompts and alerts, and how
 * quitting and window activation treat them. The helpers send synthetic key presses through
 * gtk_main_do_event and click dialog buttons by response id. waitUntil polls until the chooser has
 * caught up, because it reads folders and applies selections asynchronously. RealPanels clears
 * runFilePanel so the delegate opens its own chooser, which must be a sheet transient for the main
 * window. Stacking order is read back from the X server.
 */
#include "shell_fixture.h"

#include "workspace/local_authentication.h"
#include "workspace/online_workspace.h"

#include <X11/Xlib.h>
#include <gdk/gdkx.h>

namespace tavero::test {
namespace {

// Presses a key in a dialog the way the keyboard would: the event reaches the widget with the
// focus, and whatever the key activates runs inside the event.
void pressKey(GtkWidget* dialog, guint keyval)
{
    GdkDisplay* display = gtk_widget_get_display(dialog);
    GdkEvent* event = gdk_event_new(GDK_KEY_PRESS);
    // The event keeps a reference to its window and gdk_event_free drops it, so an extra reference
    // is taken here.
    event->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(dialog)));
    event->key.send_event = TRUE;
    event->key.time = GDK_CURRENT_TIME;
    event->key.keyval = keyval;
    GdkKeymapKey* keys = nullptr;
    gint count = 0;
    // Fills the hardware keycode and group from the first keymap entry for the keyval, so the
    // event looks like one from the keyboard; a keyval with no entry leaves both at zero.
    if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(display), keyval, &keys, &count) && count > 0) {
        event->key.hardware_keycode = static_cast<guint16>(keys[0].keycode);
        event->key.group = static_cast<guint8>(keys[0].group);
    }
    g_free(keys);
    // The event needs a device, and the default seat's keyboard is attached here.
    gdk_event_set_device(event, gdk_seat_get_keyboard(gdk_display_get_default_seat(display)));
    // Dispatched synchronously, so whatever the key activates has already run when pressKey
    // returns.
    gtk_main_do_event(event);
    gdk_event_free(event);
}

void click(GtkWidget* dialog, int response)
{
    // Clicks the button bound to the response id, so the dialog's own handlers run as they would
    // for a mouse click.
    gtk_button_clicked(GTK_BUTTON(gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), response)));
}

// The signed-in shell with the program's own file panels.
class RealPanels : public SignedInShell {
protected:
    AppDelegate::Options options() override
    {
        AppDelegate::Options options = SignedInShell::options();
        // With no runFilePanel supplied, the delegate opens its own GTK file chooser.
        options.runFilePanel = nullptr;
        return options;
    }

    GtkWidget* chooser()
    {
        // Waits for the sheet, then checks that it is a file chooser attached to the main window;
        // a failed check is recorded, but the dialog is still returned.
        EXPECT_TRUE(waitUntil([&] { return delegate->hasSheet(); }));
        GtkWidget* dialog = delegate->currentDialog();
        EXPECT_TRUE(GTK_IS_FILE_CHOOSER_DIALOG(dialog));
        EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(dialog)), delegate->window());
        return dialog;
    }

    // Chooses a file in the open panel and waits until the panel shows it chosen.
    void choose(GtkWidget* dialog, const std::filesystem::path& file)
    {
        ASSERT_TRUE(gtk_file_chooser_select_filename(GTK_FILE_CHOOSER(dialog), file.c_str()));
        // Selection is applied asynchronously, so this polls until the chooser reports exactly
        // this path.
        EXPECT_TRUE(waitUntil([&] {
            gchar* chosen = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
            bool shown = chosen && file == chosen;
            g_free(chosen);
            return shown;
        }));
    }

    // Types a name into the save panel's name field, in the given folder, key by key. The field
    // completes a name that begins an existing file's name, as soon as it has read the folder;
    // the test turns that down, as a user who means the typed name would.
    void typeName(GtkWidget* dialog, const std::filesystem::path& folderPath, const std::string& name)
    {
        // Moves to the folder and waits until the chooser reports it, so completion and the final
        // path refer to this folder.
        ASSERT_TRUE(gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), folderPath.c_str()));
        ASSERT_TRUE(waitUntil([&] {
            gchar* shown = gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(dialog));
            bool there = shown && folderPath == shown;
            g_free(shown);
            return there;
        }));
        // In a save panel the name entry holds the focus, so the key presses reach it.
        GtkWidget* field = gtk_window_get_focus(GTK_WINDOW(dialog));
        ASSERT_TRUE(GTK_IS_ENTRY(field));
        // Returning TRUE from insert-prefix marks it handled, so the completion never inserts the
        // common prefix into the field.
        g_signal_connect(gtk_entry_get_completion(GTK_ENTRY(field)), "insert-prefix", G_CALLBACK(gtk_true), nullptr);
        // Selecting the whole suggested name first lets the first typed key replace it.
        gtk_editable_select_region(GTK_EDITABLE(field), 0, -1);
        // Each byte of name is sent as one key, so typed names are expected to be ASCII.
        for (gunichar character : name)
            pressKey(dialog, gdk_unicode_to_keyval(character));
        // Waits until the chooser reports folder/name as its file, which shows that every key
        // arrived.
        EXPECT_TRUE(waitUntil([&] {
            gchar* chosen = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
            bool shown = chosen && folderPath / name == chosen;
            g_free(chosen);
            return shown;
        }));
    }

    // The CSV the workspace would export right now, compared with what the panel wrote.
    std::string report() { return delegate->workspace()->exportCSV().csv; }

    // Answers the question whether to replace a file once it shows over the panel, and keeps its text.
    struct OverwriteAnswer {
        OverwriteAnswer(GtkWidget* chooser, int response)
            : chooser(chooser)
            , response(response)
        {
        }

        GtkWidget* chooser;
        int response;
        // Set once the question has been found and answered; after that the timeout stops.
        bool asked = false;
        std::string question;
        std::string detail;

        // Runs from a GLib timeout. It looks among the toplevels for a visible message dialog
        // transient for the chooser, keeps its primary and secondary text, answers it with the
        // chosen response, and keeps polling until such a dialog shows.
        static gboolean answer(gpointer data)
        {
            auto* self = static_cast<OverwriteAnswer*>(data);
            GList* windows = gtk_window_list_toplevels();
            for (GList* entry = windows; entry; entry = entry->next) {
                auto* window = GTK_WINDOW(entry->data);
                if (GTK_IS_MESSAGE_DIALOG(window) && gtk_window_get_transient_for(window) == GTK_WINDOW(self->chooser) && gtk_widget_get_visible(GTK_WIDGET(window))) {
                    self->asked = true;
                    self->question = ShellFixture::dialogText(GTK_WIDGET(window), "text");
                    self->detail = ShellFixture::dialogText(GTK_WIDGET(window), "secondary-text");
                    gtk_dialog_response(GTK_DIALOG(window), self->response);
                    break;
                }
            }
            // The list from gtk_window_list_toplevels is freed, but the windows it points to are
            // not.
            g_list_free(windows);
            return self->asked ? G_SOURCE_REMOVE : G_SOURCE_CONTINUE;
        }
    };

    // The reply expected when a panel is dismissed, built for a string id.
    static Json cancelledReply(const char* id) { return Json { { "id", id }, { "ok", true }, { "data", { { "cancelled", true } } } }; }
};

TEST_F(RealPanels, OpenHandsOnTheChosenFile)
{
    struct Case {
        const char* name;
        bool pressEnter; // or click Open
    };
    // Both cases share one shell, so each uses its own file name and clears the page's received
    // list before the next request reuses the id.
    for (const Case& test : { Case { "Open", false }, Case { "Enter", true } }) {
        SCOPED_TRACE(test.name);
        std::filesystem::path file = folder.path() / (std::string(test.name) + " roster.csv");
        writeTestFile(file, "Name,Supplier\nAlex,Crew Co\n");
        post(R"({id: "import", action: "chooseImport"})");
        GtkWidget* dialog = chooser();
        EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(dialog)), "Import a staff spreadsheet");
        choose(dialog, file);
        if (test.pressEnter) {
            // Focus moves to the Open button first, so Return activates it whatever widget had
            // focus before.
            gtk_widget_grab_focus(gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT));
            pressKey(dialog, GDK_KEY_Return);
        } else {
            click(dialog, GTK_RESPONSE_ACCEPT);
        }
        Json reply = replyTo("import");
        ASSERT_EQ(reply["ok"], true) << reply;
        EXPECT_EQ(reply["data"]["fileName"], std::string(test.name) + " roster.csv");
        EXPECT_EQ(reply["data"]["sheets"][0]["rows"], Json::parse(R"([["Name", "Supplier"], ["Alex", "Crew Co"]])"));
        // The sheet must be gone by the time the reply arrives.
        EXPECT_FALSE(delegate->hasSheet());
        evaluate("window.received = []; true");
    }
}

// The panel saves CSV only: a name typed without a file type gets ".csv", any other is kept.
TEST_F(RealPanels, SaveWritesTheReportUnderTheTypedName)
{
    struct Case {
        const char* typed;
        const char* written;
    };
    // A name whose part after the last dot is not taken as a file type still gets .csv, e.g. "Gala
    // 17.12" and "Gala.Fri"; trailing dots are dropped first, so "report." and "dotted.." both end
    // in a single ".csv"; "upper.CSV" and "notes.txt" are kept unchanged.
    const Case cases[] = {
        { "Typed report.csv", "Typed report.csv" },
        { "plain name", "plain name.csv" },
        { "upper.CSV", "upper.CSV" },
        { "notes.txt", "notes.txt" },
        { "Gala 17.12", "Gala 17.12.csv" },
        { "Report v1.2 final", "Report v1.2 final.csv" },
        { "Gala.Fri", "Gala.Fri.csv" },
        { "report.", "report.csv" },
        { "dotted..", "dotted.csv" },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.typed);
        // Clears the page's received list so the reply for the reused id comes from this case.
        evaluate("window.received = []; true");
        post(R"({id: "export", action: "exportCSV"})");
        GtkWidget* dialog = chooser();
        gchar* suggested = gtk_file_chooser_get_current_name(GTK_FILE_CHOOSER(dialog));
        EXPECT_STREQ(suggested, "Gala 2025-26- Day 1 - attendance.csv");
        g_free(suggested);
        typeName(dialog, folder.path(), test.typed);
        click(dialog, GTK_RESPONSE_ACCEPT);
        EXPECT_EQ(replyTo("export"), Json::parse(R"({"id": "export", "ok": true, "data": {"saved": true}})"));
        std::string written = readTestFile(folder.path() / test.written);
        EXPECT_EQ(written, report());
        EXPECT_NE(written.find("Alex"), std::string::npos) << written;
        // A file under the typed name exists only when that name was written unchanged; an
        // appended extension leaves nothing under the typed name.
        EXPECT_EQ(std::filesystem::exists(folder.path() / test.typed), std::string(test.typed) == test.written);
        EXPECT_FALSE(delegate->hasSheet());
    }
}

// The question names the file that will be written, which for a name typed without an extension
// is not the typed one.
TEST_F(RealPanels, SavingOverAFileAsksFirst)
{
    struct Case {
        const char* name;
        const char* typed;
        std::vector<std::string> existing; // each holding an old report
        int answer; // to the question; 0: none is asked
        const char* expected; // the reply's data
    };
    // When "report" is typed and both report and report.csv exist, the question names report.csv,
    // the file that would be written. With only "report" present nothing is asked, and report.csv
    // is created beside it.
    const Case cases[] = {
        { "replace", "report.csv", { "report.csv" }, GTK_RESPONSE_ACCEPT, R"({"saved": true})" },
        { "keep", "report.csv", { "report.csv" }, GTK_RESPONSE_CANCEL, R"({"cancelled": true})" },
        { "replace the file with the extension added", "report", { "report", "report.csv" }, GTK_RESPONSE_ACCEPT, R"({"saved": true})" },
        { "keep the file with the extension added", "report", { "report", "report.csv" }, GTK_RESPONSE_CANCEL, R"({"cancelled": true})" },
        { "a file of the typed name is not replaced", "report", { "report" }, 0, R"({"saved": true})" },
    };
    const std::string written = "report.csv";
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        evaluate("window.received = []; true");
        // Each case gets its own folder named after it, so the detail text names that folder and
        // earlier cases' files cannot interfere.
        std::filesystem::path place = folder.path() / test.name;
        std::filesystem::create_directories(place);
        for (const std::string& name : test.existing)
            writeTestFile(place / name, "old report");
        post(R"({id: "export", action: "exportCSV"})");
        GtkWidget* dialog = chooser();
        typeName(dialog, place, test.typed);
        // With no question expected the answer still defaults to accept, so an unexpected question
        // cannot block the test; asked then fails the check below.
        OverwriteAnswer answer { dialog, test.answer ? test.answer : GTK_RESPONSE_ACCEPT };
        // The question is answered from a 20 ms timeout, which fires whether the question shows
        // during the click or after it.
        guint source = g_timeout_add(20, OverwriteAnswer::answer, &answer);
        click(dialog, GTK_RESPONSE_ACCEPT);
        if (test.answer) {
            EXPECT_TRUE(waitUntil([&] { return answer.asked; }));
            EXPECT_EQ(answer.question, "A file named “" + written + "” already exists.  Do you want to replace it?");
            EXPECT_EQ(answer.detail, "The file already exists in “" + std::string(test.name) + "”.  Replacing it will overwrite its contents.");
        }
        // Declining the replace leaves the chooser open, and Escape then dismisses it, so the
        // export reports cancelled.
        if (test.answer == GTK_RESPONSE_CANCEL) {
            // The panel stays open for another name; the user gives up.
            evaluate("true");
            ASSERT_TRUE(delegate->hasSheet());
            pressKey(dialog, GDK_KEY_Escape);
        }
        Json data = replyTo("export")["data"];
        EXPECT_EQ(data, Json::parse(test.expected));
        bool saved = data.contains("saved");
        if (saved) {
            EXPECT_EQ(readTestFile(place / written), report());
        }
        for (const std::string& name : test.existing) {
            // Files other than the one written, or all of them when nothing was saved, must still
            // hold the old report.
            if (!saved || name != written) {
                EXPECT_EQ(readTestFile(place / name), "old report") << name;
            }
        }
        // A source that never answered would keep polling in later cases with a pointer to this
        // case's local answer, so it is removed here.
        if (!answer.asked)
            g_source_remove(source);
        EXPECT_EQ(answer.asked, test.answer != 0) << answer.question;
        EXPECT_FALSE(delegate->hasSheet());
    }
}

TEST_F(RealPanels, CancelAndEscapeReadAsCancelled)
{
    struct Case {
        const char* action;
        bool escape; // or the Cancel button
    };
    const Case cases[] = { { "chooseImport", false }, { "chooseImport", true }, { "exportCSV", false }, { "exportCSV", true } };
    for (const Case& test : cases) {
        SCOPED_TRACE(std::string(test.action) + (test.escape ? " escape" : " cancel"));
        evaluate("window.received = []; true");
        post(std::string(R"({id: "panel", action: ")") + test.action + R"("})");
        GtkWidget* dialog = chooser();
        if (test.escape)
            pressKey(dialog, GDK_KEY_Escape);
        else
            click(dialog, GTK_RESPONSE_CANCEL);
        EXPECT_EQ(replyTo("panel"), cancelledReply("panel"));
        EXPECT_FALSE(delegate->hasSheet());
    }
    // No case may write a file: a .csv anywhere under the folder would mean a cancelled panel
    // still saved.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder.path()))
        EXPECT_NE(entry.path().extension(), ".csv") << entry.path();
}

// Quitting takes every open dialog down once, whoever owns it.
class Quitting : public RealPanels {
protected:
    // The kinds of dialog left open when quit is activated; the last two each have a second dialog
    // pending or shown.
    enum class Open { passwordPrompt, invitationSheet, filePanelWithASheetWaiting, passwordPromptAndAlert };

    void askForPassword(const char* prompt = "Password: ")
    {
        // The fixture must supply passwordPrompt before a request can be shown.
        ASSERT_TRUE(passwordPrompt);
        passwordPrompt->showPasswordRequest({ TaveroLocalAuthentication::reasonText, prompt, "Cancel" }, TaveroPasswordAnswer(nullptr, 0));
    }

    void open(Open what)
    {
        switch (what) {
        case Open::passwordPrompt:
            askForPassword();
            ASSERT_EQ(delegate->openModalWindowCount(), 1u);
            EXPECT_EQ(dialogText(delegate->currentDialog(), "text"), TaveroLocalAuthentication::reasonText);
            break;
        case Open::invitationSheet:
            post(R"({id: "invite", action: "onlineInviteSupervisor",
                payload: {name: "Ann", email: "ann@example.com", requestId: "0b7c9c6e-2f3a-4d7b-9a51-4b8e3c2d1a10"}})");
            ASSERT_TRUE(waitUntil([&] { return delegate->hasSheet(); }));
            break;
        case Open::filePanelWithASheetWaiting:
            post(R"({id: "import", action: "chooseImport"})");
            // The export posted while the import panel is open has to wait, so only the import
            // chooser shows.
            post(R"({id: "export", action: "exportCSV"})");
            ASSERT_TRUE(GTK_IS_FILE_CHOOSER_DIALOG(chooser()));
            break;
        case Open::passwordPromptAndAlert:
            askForPassword();
            // An unrecognised company link raises an alert over the prompt, leaving two modal
            // windows.
            delegate->open({ "tavero-company://nonsense" });
            ASSERT_EQ(delegate->openModalWindowCount(), 2u);
            break;
        }
    }
};

TEST_F(Quitting, WithADialogOfEachKindOpen)
{
    for (Open what : { Open::passwordPrompt, Open::invitationSheet, Open::filePanelWithASheetWaiting, Open::passwordPromptAndAlert }) {
        SCOPED_TRACE(static_cast<int>(what));
        // A fresh shell for each kind, because every kind ends by quitting.
        TearDown();
        SetUp();
        open(what);
        // Quitting with each kind open, followed by a round trip to the page, must complete
        // without failing.
        g_action_group_activate_action(G_ACTION_GROUP(delegate->application()), "quit", nullptr);
        evaluate("true");
    }
}

TEST_F(Quitting, AWithdrawnPasswordPromptIsDestroyedOnce)
{
    askForPassword();
    ASSERT_TRUE(delegate->currentDialog());
    // A second prompt replaces the first; then authentication gives up on it.
    askForPassword("Password again: ");
    ASSERT_EQ(delegate->openModalWindowCount(), 1u);
    EXPECT_EQ(dialogText(delegate->currentDialog(), "secondary-text"), "Password again: ");
    // Withdrawing closes the replacing prompt; the second withdraw finds nothing open and must
    // pass quietly.
    passwordPrompt->withdrawPasswordRequest();
    EXPECT_EQ(delegate->openModalWindowCount(), 0u);
    passwordPrompt->withdrawPasswordRequest();
    evaluate("true");
}

// Where a window is in the X server's stacking order, bottom first.
int stackingPosition(GtkWidget* toplevel)
{
    Display* display = GDK_DISPLAY_XDISPLAY(gtk_widget_get_display(toplevel));
    Window wanted = GDK_WINDOW_XID(gtk_widget_get_window(toplevel));
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    int position = -1;
    // XQueryTree lists the root's children bottom to top, so a higher index is nearer the top; -1
    // means the window is not a direct child of the root, e.g. when a window manager has
    // reparented it.
    if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) {
        for (unsigned int index = 0; index < count; ++index) {
            if (children[index] == wanted)
                position = static_cast<int>(index);
        }
        XFree(children);
    }
    return position;
}

using Alerts = ShellFixture;

TEST_F(Alerts, StayAboveTheWindowWhenItComesForward)
{
    // Alerts uses the plain fixture, so the resources are written and the shell is started here.
    writeResources(true, std::nullopt);
    start();
    delegate->open({ "tavero-company://nonsense" });
    GtkWidget* alert = delegate->currentDialog();
    ASSERT_TRUE(alert);
    EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(alert)), delegate->window());
    EXPECT_TRUE(gtk_window_get_modal(GTK_WINDOW(alert)));

    // A second launch activates the application, which brings the window forward.
    g_application_activate(G_APPLICATION(delegate->application()));
    // Syncing with the X server and a round trip to the page let the activation's restacking
    // settle before the tree is read.
    gdk_display_sync(gtk_widget_get_display(alert));
    evaluate("true");
    int alertPosition = stackingPosition(alert);
    int windowPosition = stackingPosition(GTK_WIDGET(delegate->window()));
    ASSERT_GE(windowPosition, 0);
    // After activation the alert must sit higher in the stack than the main window.
    EXPECT_GT(alertPosition, windowPosition);
    // Closes the alert so it is not left open for teardown.
    gtk_dialog_response(GTK_DIALOG(alert), 0);
}

}
}
