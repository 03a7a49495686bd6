#pragma once

#include "app/signal_connection.h"
#include "base/task.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

typedef struct _GtkWidget GtkWidget;
typedef struct _GtkWindow GtkWindow;

namespace tavero {

// The one owner of the shell's dialogs. Sheets take turns on the window, first in first out;
// modal alerts show at once. Each dialog has one response path: when it answers (or closes
// without an answer) it is hidden, its completion reads it and runs once, and it is destroyed
// afterwards from the main loop, never inside its own event (a file chooser only once its own
// timers have run).
class SheetPresenter {
public:
    using DialogID = std::uint64_t;
    // Builds the dialog, with its buttons, when its turn comes; the window may be absent.
    using Build = std::function<GtkWidget*(GtkWindow* window)>;
    // Runs once, while the dialog can still be read: with its response, or GTK_RESPONSE_NONE when
    // it closed without one (withdrawn, or destroyed with its window). Never runs after the
    // presenter has gone.
    using Finished = std::function<void(GtkWidget* dialog, int response)>;

    explicit SheetPresenter(std::function<GtkWindow*()> window);
    SheetPresenter(const SheetPresenter&) = delete;
    SheetPresenter& operator=(const SheetPresenter&) = delete;
    // Destroys the dialogs still open, without running their completions; a file chooser goes as
    // it does after an answer.
    ~SheetPresenter();

    DialogID presentSheet(Build build, Finished finished);
    DialogID presentAlert(Build build, Finished finished);
    // Awaits a sheet's response on the awaiting task's executor.
    Task<int> sheetResponse(Build build);
    // A shown dialog closes without a response; a waiting sheet is dropped.
    void withdraw(DialogID dialog);

    // Shows every open dialog above the window again, after the window was brought forward.
    void raiseAboveWindow();

    bool hasSheet() const { return m_sheet != nullptr; }
    std::size_t openAlertCount() const { return m_alerts.size(); }
    // The sheet being shown, else the newest alert.
    GtkWidget* currentDialog() const;

private:
    struct Entry;

    std::unique_ptr<Entry> newEntry(Build build, Finished finished);
    void show(std::unique_ptr<Entry>& slot);
    void showNextSheet();
    // Ends a shown dialog once; destroying: it is being destroyed by someone else.
    void finish(Entry& entry, int response, bool destroying);
    std::unique_ptr<Entry> takeEntry(const Entry& entry);

    std::function<GtkWindow*()> m_window;
    DialogID m_lastID = 0;
    std::unique_ptr<Entry> m_sheet;
    std::deque<std::unique_ptr<Entry>> m_waitingSheets;
    std::vector<std::unique_ptr<Entry>> m_alerts;
};

// A message dialog whose texts are never read as a format or as markup.
GtkWidget* messageDialog(GtkWindow* parent, int messageType, const std::string& message, const std::string& detail);
// The first button answers 0, the second 1, and so on; the first is the default.
GtkWidget* withButtons(GtkWidget* dialog, std::initializer_list<const char*> labels);

}
