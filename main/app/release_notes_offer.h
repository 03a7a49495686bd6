#pragma once

#include "app/launch_outcome.h"
#include "app/release_notes.h"
#include "app/signal_connection.h"
#include "app/updater.h"
#include "app/user_defaults.h"

#include <filesystem>
#include <functional>
#include <optional>

namespace tavero {

class SheetPresenter;

// Offers the release notes of this build once per run, when the page is on screen and the
// application active, and starts the updater once they are closed or when none are due.
class ReleaseNotesOffer {
public:
    struct Gate {
        std::function<bool()> applicationIsActive;
        // True while the invitation confirmation is up; the offer waits for it.
        std::function<bool()> approvalPending;
    };

    ReleaseNotesOffer(std::optional<TaveroReleaseNotes> notes, TaveroUserDefaults defaults, std::filesystem::path iconFile,
        const LaunchOutcome& launch, SheetPresenter& sheets, Executor& executor, Gate gate);

    // The page has finished loading: the offer follows 0.4 s later.
    void pageFinishedLoading();
    // The automatic offer; retried every second while another dialog is up.
    void presentIfNeeded();
    // "What’s New…": only when nothing else is showing; never waits.
    void showWhatsNew();
    // "Check for Updates…".
    void checkForUpdates();

    const std::optional<TaveroReleaseNotes>& releaseNotes() const { return m_notes; }
    bool screenReady() const { return m_screenReady; }
    bool updaterStarted() const { return m_updater.started(); }

private:
    void present();
    void startUpdaterIfNeeded();

    std::optional<TaveroReleaseNotes> m_notes;
    TaveroUserDefaults m_defaults;
    std::filesystem::path m_iconFile;
    const LaunchOutcome& m_launch;
    SheetPresenter& m_sheets;
    Gate m_gate;
    TaveroUpdater m_updater;
    bool m_screenReady = false;
    bool m_shownThisLaunch = false;
    TimerSet m_timers;
};

}
