/*
 * Checks how the release notes load, how they read, how they are acknowledged, and how the
 * application offers them at startup. The table tests give TaveroReleaseNotes::load property lists
 * for version 2.1.0 and build 42, and expect a value only for a complete match. Other tests check
 * the title and text and the acknowledgement entries kept in user defaults. The ReleaseNotesOffer
 * fixture runs a whole AppDelegate on a ManualExecutor, so the 400 ms delay before the sheet or
 * the updater, and the one-second retry while a modal window is open, are stepped exactly.
 */
#include "app/release_notes.h"

#include "app/updater.h"
#include "base/manual_executor.h"
#include "shell_fixture.h"

namespace tavero::test {
namespace {

// Builds a notes document with the given version and build, the fixed introduction "Intro." and
// the given item dicts inside the items array; passing "" gives an empty array.
std::string notesPlist(const std::string& version, const std::string& build, const std::string& items)
{
    return "<plist><dict><key>version</key><string>" + version + "</string><key>build</key><string>" + build
        + "</string><key>introduction</key><string>Intro.</string><key>items</key><array>" + items + "</array></dict></plist>";
}

// Items with both a title and a detail; TextAndAcknowledgement expects its text to be built from
// these titles and details.
const std::string oneItem = "<dict><key>title</key><string>First</string><key>detail</key><string>One.</string></dict>";
const std::string twoItems = oneItem + "<dict><key>title</key><string>Second</string><key>detail</key><string>Two.</string></dict>";

// Every case after the first breaks one requirement or is not a property list at all, so only
// "matching" (2.1.0, 42, an introduction and items with title and detail) may give a value.
TEST(ReleaseNotes, LoadOnlyForThisVersionAndBuildWithItems)
{
    struct Case {
        const char* name;
        std::string document;
        bool loads;
    };
    const Case cases[] = {
        { "matching", notesPlist("2.1.0", "42", twoItems), true },
        { "other version", notesPlist("2.1.1", "42", twoItems), false },
        { "other build", notesPlist("2.1.0", "43", twoItems), false },
        { "no items", notesPlist("2.1.0", "42", ""), false },
        { "item without detail", notesPlist("2.1.0", "42", "<dict><key>title</key><string>First</string></dict>"), false },
        { "item that is text", notesPlist("2.1.0", "42", "<string>First</string>"), false },
        { "no introduction", "<plist><dict><key>version</key><string>2.1.0</string><key>build</key><string>42</string><key>items</key><array>" + oneItem + "</array></dict></plist>", false },
        { "items not an array", "<plist><dict><key>version</key><string>2.1.0</string><key>build</key><string>42</string><key>introduction</key><string>I</string><key>items</key><string>x</string></dict></plist>", false },
        { "not a property list", "version=2.1.0", false },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // A new folder for each case, so no case can read the file of an earlier one.
        TemporaryDirectory folder;
        writeTestFile(folder / "ReleaseNotes.plist", test.document);
        std::optional<TaveroReleaseNotes> notes = TaveroReleaseNotes::load(folder / "ReleaseNotes.plist", "2.1.0", "42");
        EXPECT_EQ(notes.has_value(), test.loads);
    }
    // An absent file has to give no value rather than fail the test.
    TemporaryDirectory folder;
    EXPECT_FALSE(TaveroReleaseNotes::load(folder / "ReleaseNotes.plist", "2.1.0", "42")) << "a missing file";
}

TEST(ReleaseNotes, TheShippedNotesDescribeThisBuild)
{
    // Loads the shipped resource against the running program's own version and build, so this
    // fails whenever the build changes and the shipped notes do not.
    std::optional<TaveroReleaseNotes> notes = TaveroReleaseNotes::load(std::filesystem::path(TAVERO_SOURCE_DIR) / "resources/ReleaseNotes.plist", programVersion(), programBuildNumber());
    ASSERT_TRUE(notes);
    EXPECT_FALSE(notes->items.empty());
}

TEST(ReleaseNotes, TextAndAcknowledgement)
{
    TemporaryDirectory folder;
    writeTestFile(folder / "ReleaseNotes.plist", notesPlist("2.1.0", "42", twoItems));
    // Dereferenced unchecked because the first table case shows that this document loads.
    TaveroReleaseNotes notes = *TaveroReleaseNotes::load(folder / "ReleaseNotes.plist", "2.1.0", "42");
    EXPECT_EQ(notes.title(), "What’s New in Tavero 2.1.0");
    // The introduction comes first, then each item as a bullet title and its detail on the next
    // line, with a blank line between blocks.
    EXPECT_EQ(notes.text(), "Intro.\n\n• First\nOne.\n\n• Second\nTwo.");

    TaveroUserDefaults defaults(folder / "config" / "tavero" / "defaults.ini");
    EXPECT_TRUE(notes.shouldPresent(defaults));
    // Entries for another version, and one not in version:build form, do not count as
    // acknowledging 2.1.0:42.
    defaults.setStringArray(TaveroReleaseNotes::acknowledgedKey, { "2.0.0:7", "odd;entry" });
    EXPECT_TRUE(notes.shouldPresent(defaults));
    notes.acknowledge(defaults);
    EXPECT_FALSE(notes.shouldPresent(defaults));
    // A second acknowledge adds no duplicate: earlier entries keep their order and "2.1.0:42"
    // appears once at the end.
    notes.acknowledge(defaults);
    EXPECT_EQ(defaults.stringArray(TaveroReleaseNotes::acknowledgedKey), (std::vector<std::string> { "2.0.0:7", "odd;entry", "2.1.0:42" }));
    // The defaults file is owner-only (0600), and the config/tavero folder it needed is created as
    // 0700.
    EXPECT_EQ(fileMode(defaults.file()), 0600u);
    EXPECT_EQ(fileMode(defaults.file().parent_path()), 0700u);
}

// The release-notes offer on a manual clock, with the application's activity in the test's hands.
class ReleaseNotesOffer : public ShellFixture {
protected:
    // Timers fire only when a test calls advanceBy, so delays are exact and no real time passes.
    ManualExecutor executor;
    // Read through options.applicationIsActive; set to false so the sheet waits for
    // applicationDidBecomeActive.
    bool active = true;

    AppDelegate::Options options() override
    {
        AppDelegate::Options options = ShellFixture::options();
        options.executor = &executor;
        options.applicationIsActive = [this] { return active; };
        // Kept in the test folder so acknowledged() reads what the application wrote.
        options.userDefaultsFile = folder / "defaults.ini";
        return options;
    }

    // Notes are written for the running version; the default build matches, and any other build
    // makes the notes fail to load. The icon is copied so the sheet can fall back to the packaged
    // file.
    void startWithNotes(std::optional<std::string> accounts = validAccountsPlist, const std::string& build = std::string(programBuildNumber()))
    {
        writeResources(true, accounts);
        writeTestFile(resourceRoot() / "ReleaseNotes.plist", notesPlist(std::string(programVersion()), build, oneItem));
        std::filesystem::copy_file(std::filesystem::path(TAVERO_SOURCE_DIR) / "resources" / "app.tavero.Tavero.svg", resourceRoot() / "app.tavero.Tavero.svg");
        start();
        // Waits for the screen before any test moves the clock, so every delay counts from a ready
        // screen.
        ASSERT_TRUE(waitUntil([&] { return delegate->screenReady(); }));
    }

    // The version:build form that acknowledge stores.
    std::string entry() const { return std::string(programVersion()) + ":" + std::string(programBuildNumber()); }
    // Reads the file again on each call, so it sees what the application wrote to disk.
    std::vector<std::string> acknowledged() { return TaveroUserDefaults(folder / "defaults.ini").stringArray(TaveroReleaseNotes::acknowledgedKey); }
};

// Already acknowledged, so no sheet appears and the updater starts at exactly 400 ms: not at 399,
// but after one more millisecond.
TEST_F(ReleaseNotesOffer, AcknowledgedNotesStartTheUpdaterAfterTheDelay)
{
    TaveroUserDefaults(folder / "defaults.ini").setStringArray(TaveroReleaseNotes::acknowledgedKey, { entry() });
    startWithNotes();
    executor.advanceBy(std::chrono::milliseconds(399));
    EXPECT_FALSE(delegate->updaterStarted());
    executor.advanceBy(std::chrono::milliseconds(1));
    EXPECT_TRUE(delegate->updaterStarted());
    EXPECT_FALSE(delegate->hasSheet());
}

TEST_F(ReleaseNotesOffer, WaitsForActivationThenShowsOnceAndContinueAcknowledges)
{
    // While inactive, 5 s pass with neither the sheet nor the updater, which waits behind notes
    // that are still due.
    active = false;
    startWithNotes();
    executor.advanceBy(std::chrono::seconds(5));
    EXPECT_FALSE(delegate->hasSheet());
    EXPECT_FALSE(delegate->updaterStarted());

    active = true;
    // Activation shows the sheet at once, without any clock step.
    delegate->applicationDidBecomeActive();
    ASSERT_TRUE(delegate->hasSheet());
    GtkWidget* sheet = delegate->currentDialog();
    EXPECT_EQ(dialogText(sheet, "text"), "What’s New in Tavero " + std::string(programVersion()));
    EXPECT_EQ(dialogText(sheet, "secondary-text"), "Intro.\n\n• First\nOne.");
    // Response 0 is the only button, "Continue to Tavero".
    EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(gtk_dialog_get_widget_for_response(GTK_DIALOG(sheet), 0))), "Continue to Tavero");
    // The application's icon: from the icon theme when installed there, else the packaged file.
    GtkWidget* icon = nullptr;
    g_object_get(sheet, "image", &icon, nullptr);
    ASSERT_TRUE(icon && GTK_IS_IMAGE(icon));
    EXPECT_TRUE(gtk_widget_get_visible(icon));
    // Which branch runs depends on whether the machine's icon theme has the application's icon.
    if (gtk_image_get_storage_type(GTK_IMAGE(icon)) == GTK_IMAGE_ICON_NAME) {
        const gchar* name = nullptr;
        gtk_image_get_icon_name(GTK_IMAGE(icon), &name, nullptr);
        EXPECT_STREQ(name, "app.tavero.Tavero");
    } else {
        ASSERT_EQ(gtk_image_get_storage_type(GTK_IMAGE(icon)), GTK_IMAGE_PIXBUF);
        // The packaged SVG is expected at 48 pixels wide.
        EXPECT_EQ(gdk_pixbuf_get_width(gtk_image_get_pixbuf(GTK_IMAGE(icon))), 48);
    }
    // g_object_get returned a reference of its own, released here.
    g_object_unref(icon);
    EXPECT_FALSE(delegate->updaterStarted());
    // Continue both records the acknowledgement and starts the updater.
    gtk_dialog_response(GTK_DIALOG(sheet), 0);
    EXPECT_EQ(acknowledged(), std::vector<std::string> { entry() });
    EXPECT_TRUE(delegate->updaterStarted());

    // After it has been shown, a later activation does not show it again.
    delegate->applicationDidBecomeActive();
    EXPECT_FALSE(delegate->hasSheet());
}

// Closing the window rather than pressing Continue records nothing, yet the updater starts and the
// sheet is not shown again in this run.
TEST_F(ReleaseNotesOffer, ClosingTheSheetOtherwiseLeavesTheNotesDue)
{
    startWithNotes();
    executor.advanceBy(std::chrono::milliseconds(400));
    ASSERT_TRUE(delegate->hasSheet());
    gtk_dialog_response(GTK_DIALOG(delegate->currentDialog()), GTK_RESPONSE_DELETE_EVENT);
    EXPECT_TRUE(acknowledged().empty());
    EXPECT_TRUE(delegate->updaterStarted());
    delegate->applicationDidBecomeActive();
    EXPECT_FALSE(delegate->hasSheet()) << "shown once per run";
}

// With About open, the offer at 400 ms is put off and retried every second (1400, 2400, 3400).
// After About is answered at 3400 ms, the next try at 4400 ms shows the sheet: not at 999 ms
// later, but at 1000. The updater waits behind the sheet.
TEST_F(ReleaseNotesOffer, RetriesEverySecondWhileAModalWindowIsOpen)
{
    startWithNotes();
    g_action_group_activate_action(G_ACTION_GROUP(delegate->application()), "about", nullptr);
    ASSERT_EQ(delegate->openModalWindowCount(), 1u);
    executor.advanceBy(std::chrono::milliseconds(400));
    EXPECT_FALSE(delegate->hasSheet());
    EXPECT_EQ(executor.timerCount(), 1u);
    executor.advanceBy(std::chrono::seconds(3));
    EXPECT_FALSE(delegate->hasSheet());
    gtk_dialog_response(GTK_DIALOG(delegate->currentDialog()), 0);
    executor.advanceBy(std::chrono::milliseconds(999));
    EXPECT_FALSE(delegate->hasSheet());
    executor.advanceBy(std::chrono::milliseconds(1));
    EXPECT_TRUE(delegate->hasSheet());
    EXPECT_FALSE(delegate->updaterStarted());
}

// With no accounts file, startup fails, so neither the automatic sheet nor the updater appears.
// The "whats-new" action still shows the sheet, and Continue still acknowledges.
TEST_F(ReleaseNotesOffer, NothingStartsAfterAStartupErrorButWhatsNewStillShows)
{
    startWithNotes(std::nullopt);
    ASSERT_TRUE(delegate->startupError());
    executor.advanceBy(std::chrono::seconds(2));
    delegate->applicationDidBecomeActive();
    EXPECT_FALSE(delegate->hasSheet());
    EXPECT_FALSE(delegate->updaterStarted());

    g_action_group_activate_action(G_ACTION_GROUP(delegate->application()), "whats-new", nullptr);
    ASSERT_TRUE(delegate->hasSheet());
    gtk_dialog_response(GTK_DIALOG(delegate->currentDialog()), 0);
    EXPECT_EQ(acknowledged(), std::vector<std::string> { entry() });
    EXPECT_FALSE(delegate->updaterStarted());
}

// A build mismatch leaves no notes, so showWhatsNew shows nothing, while the updater still starts
// at 400 ms.
TEST_F(ReleaseNotesOffer, WhatsNewDoesNothingWhileBlockedOrWithoutNotes)
{
    startWithNotes(validAccountsPlist, "other-build");
    EXPECT_FALSE(delegate->releaseNotes());
    delegate->showWhatsNew();
    EXPECT_FALSE(delegate->hasSheet());
    executor.advanceBy(std::chrono::milliseconds(400));
    EXPECT_TRUE(delegate->updaterStarted());
}

// A request made while the update-check alert is open is dropped rather than queued: 3 s after
// that alert is answered, still no sheet.
TEST_F(ReleaseNotesOffer, WhatsNewWithAModalWindowOpenDoesNothingAndDoesNotRetry)
{
    TaveroUserDefaults(folder / "defaults.ini").setStringArray(TaveroReleaseNotes::acknowledgedKey, { entry() });
    startWithNotes();
    g_action_group_activate_action(G_ACTION_GROUP(delegate->application()), "check-for-updates", nullptr);
    ASSERT_EQ(delegate->openModalWindowCount(), 1u);
    EXPECT_EQ(dialogText(delegate->currentDialog(), "secondary-text"), std::string(TaveroUpdater::checkMessage));
    delegate->showWhatsNew();
    gtk_dialog_response(GTK_DIALOG(delegate->currentDialog()), 0);
    executor.advanceBy(std::chrono::seconds(3));
    EXPECT_FALSE(delegate->hasSheet());
    // Shown on demand even though acknowledged.
    delegate->showWhatsNew();
    EXPECT_TRUE(delegate->hasSheet());
}

}
}
