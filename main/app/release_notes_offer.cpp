/*
 * Decides when to show the release notes sheet after the page loads, and starts the updater once
 * the notes are dealt with. pageFinishedLoading marks the screen ready and schedules
 * presentIfNeeded. That retries every second while another sheet, alert or invitation approval is
 * up, presents the notes at most once per launch, or starts the updater when there is nothing to
 * show. The sheet's response callback acknowledges the notes on Continue and then starts the
 * updater.
 */
#include "app/release_notes_offer.h"

#include "app/launch_settings.h"
#include "app/sheet_presenter.h"

#include <gtk/gtk.h>

namespace tavero {

namespace {

// The application's icon: from the icon theme when it is installed there, else the packaged
// file; nothing when neither can be read.
GtkWidget* applicationIcon(const std::filesystem::path& iconFile)
{
    if (gtk_icon_theme_has_icon(gtk_icon_theme_get_default(), applicationIconName))
        return gtk_image_new_from_icon_name(applicationIconName, GTK_ICON_SIZE_DIALOG);
    int size = 48;
    gtk_icon_size_lookup(GTK_ICON_SIZE_DIALOG, &size, nullptr);
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file_at_size(iconFile.c_str(), size, size, nullptr);
    if (!pixbuf)
        return nullptr;
    GtkWidget* image = gtk_image_new_from_pixbuf(pixbuf);
    g_object_unref(pixbuf);
    return image;
}

}

ReleaseNotesOffer::ReleaseNotesOffer(std::optional<TaveroReleaseNotes> notes, TaveroUserDefaults defaults, std::filesystem::path iconFile,
    const LaunchOutcome& launch, SheetPresenter& sheets, Executor& executor, Gate gate)
    : m_notes(std::move(notes))
    , m_defaults(std::move(defaults))
    , m_iconFile(std::move(iconFile))
    , m_launch(launch)
    , m_sheets(sheets)
    , m_gate(std::move(gate))
    , m_timers(executor)
{
}

void ReleaseNotesOffer::pageFinishedLoading()
{
    m_screenReady = true;
    // Runs 400 ms after each finished load; m_shownThisLaunch keeps a reload from showing the
    // notes twice.
    m_timers.start(std::chrono::milliseconds(400), [this] { presentIfNeeded(); });
}

void ReleaseNotesOffer::presentIfNeeded()
{
    // When the application is inactive, no retry is scheduled here.
    if (!m_screenReady || m_launch.startupError || !m_gate.applicationIsActive() || m_shownThisLaunch)
        return;
    if (m_notes && m_notes->shouldPresent(m_defaults)) {
        if (m_sheets.hasSheet() || m_sheets.openAlertCount() > 0 || m_gate.approvalPending()) {
            // Each retry is a fresh call, so it checks activity, the startup error and
            // m_shownThisLaunch again.
            m_timers.start(std::chrono::seconds(1), [this] { presentIfNeeded(); });
            return;
        }
        present();
        return;
    }
    startUpdaterIfNeeded();
}

void ReleaseNotesOffer::showWhatsNew()
{
    // The menu command skips the once-per-launch and acknowledged checks but not a busy sheet, and
    // in that case it is ignored rather than retried.
    if (m_screenReady && !m_sheets.hasSheet() && m_sheets.openAlertCount() == 0 && m_notes)
        present();
}

void ReleaseNotesOffer::present()
{
    // Set before presenting, so a retry already scheduled finds the notes shown and returns.
    m_shownThisLaunch = true;
    TaveroReleaseNotes notes = *m_notes;
    m_sheets.presentSheet(
        [notes, iconFile = m_iconFile](GtkWindow* window) {
            GtkWidget* dialog = messageDialog(window, GTK_MESSAGE_OTHER, notes.title(), notes.text());
            gtk_window_set_default_size(GTK_WINDOW(dialog), 400, -1);
            if (GtkWidget* icon = applicationIcon(iconFile)) {
                gtk_widget_show(icon);
                g_object_set(dialog, "image", icon, nullptr);
            }
            return withButtons(dialog, { "Continue to Tavero" });
        },
        [this, notes](GtkWidget*, int response) {
            // Any other response, such as closing the dialog, leaves the notes unacknowledged, yet
            // the updater still starts.
            if (response == 0) {
                try {
                    notes.acknowledge(m_defaults);
                } catch (const std::exception&) {
                    // Not saved: the notes are simply due again at the next launch.
                }
            }
            startUpdaterIfNeeded();
        });
}

void ReleaseNotesOffer::startUpdaterIfNeeded()
{
    // started() keeps repeated calls from starting it again.
    if (m_updater.started() || !m_screenReady || m_launch.startupError)
        return;
    m_updater.start();
}

void ReleaseNotesOffer::checkForUpdates()
{
    // No response callback: the answer is ignored.
    m_sheets.presentAlert([](GtkWindow* window) {
        return withButtons(messageDialog(window, GTK_MESSAGE_INFO, std::string(TaveroUpdater::checkTitle), std::string(TaveroUpdater::checkMessage)), { "OK" });
    }, nullptr);
}

}
