#include "app/sheet_presenter.h"

#include <algorithm>
#include <gtk/gtk.h>

namespace tavero {

struct SheetPresenter::Entry {
    SheetPresenter* presenter = nullptr;
    DialogID id = 0;
    Build build;
    Finished finished;
    // Referenced by the presenter from when it is built until it is destroyed.
    GtkWidget* dialog = nullptr;
    SignalConnection response;
    SignalConnection destroyed;
};

namespace {

// GTK's file chooser leaves its own timers running when it is destroyed (a check after a name
// was typed, and the wait before a folder that is still loading is shown), and a file query still
// under way keeps the destroyed chooser alive for them: they then find its views gone. Hiding the
// chooser cancels its queries, and its timers are due within half a second of that; its dialog is
// destroyed after them, from a timer of lower priority that expires no earlier.
constexpr guint fileChooserTimersMilliseconds = 500;

GtkWidget* fileChooserWidget(GtkWidget* dialog)
{
    GList* children = gtk_container_get_children(GTK_CONTAINER(gtk_dialog_get_content_area(GTK_DIALOG(dialog))));
    GList* chooser = g_list_find_custom(children, nullptr, [](gconstpointer child, gconstpointer) { return GTK_IS_FILE_CHOOSER_WIDGET(child) ? 0 : 1; });
    GtkWidget* found = chooser ? GTK_WIDGET(chooser->data) : nullptr;
    g_list_free(children);
    return found;
}

gboolean destroyFileChooserOnceSettled(gpointer dialog)
{
    // A timer the chooser started after it was hidden is still to run.
    GtkWidget* chooser = fileChooserWidget(GTK_WIDGET(dialog));
    if (chooser && g_main_context_find_source_by_user_data(g_main_context_default(), chooser))
        return G_SOURCE_CONTINUE;
    gtk_widget_destroy(GTK_WIDGET(dialog));
    return G_SOURCE_REMOVE;
}

// Destroys a dialog from the main loop, after the event that answered it has returned, and takes
// the presenter's reference. Its window no longer takes it along, so nothing else destroys it
// meanwhile.
void destroyLater(GtkWidget* dialog)
{
    gtk_window_set_transient_for(GTK_WINDOW(dialog), nullptr);
    if (GTK_IS_FILE_CHOOSER_DIALOG(dialog)) {
        gtk_widget_hide(dialog);
        g_timeout_add_full(G_PRIORITY_LOW, fileChooserTimersMilliseconds, destroyFileChooserOnceSettled, dialog, g_object_unref);
        return;
    }
    g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, [](gpointer dialog) -> gboolean {
        gtk_widget_destroy(GTK_WIDGET(dialog));
        return G_SOURCE_REMOVE;
    }, dialog, g_object_unref);
}

}

SheetPresenter::SheetPresenter(std::function<GtkWindow*()> window)
    : m_window(std::move(window))
{
}

SheetPresenter::~SheetPresenter()
{
    m_waitingSheets.clear();
    std::vector<std::unique_ptr<Entry>> open = std::exchange(m_alerts, {});
    if (m_sheet)
        open.push_back(std::move(m_sheet));
    for (std::unique_ptr<Entry>& entry : open) {
        entry->response.disconnect();
        entry->destroyed.disconnect();
        entry->finished = nullptr;
        if (GTK_IS_FILE_CHOOSER_DIALOG(entry->dialog)) {
            destroyLater(entry->dialog);
            continue;
        }
        gtk_widget_destroy(entry->dialog);
        g_object_unref(entry->dialog);
    }
}

std::unique_ptr<SheetPresenter::Entry> SheetPresenter::newEntry(Build build, Finished finished)
{
    auto entry = std::make_unique<Entry>();
    entry->presenter = this;
    entry->id = ++m_lastID;
    entry->build = std::move(build);
    entry->finished = std::move(finished);
    return entry;
}

SheetPresenter::DialogID SheetPresenter::presentSheet(Build build, Finished finished)
{
    std::unique_ptr<Entry> entry = newEntry(std::move(build), std::move(finished));
    DialogID id = entry->id;
    m_waitingSheets.push_back(std::move(entry));
    showNextSheet();
    return id;
}

SheetPresenter::DialogID SheetPresenter::presentAlert(Build build, Finished finished)
{
    std::unique_ptr<Entry> entry = newEntry(std::move(build), std::move(finished));
    DialogID id = entry->id;
    m_alerts.push_back(std::move(entry));
    show(m_alerts.back());
    return id;
}

Task<int> SheetPresenter::sheetResponse(Build build)
{
    Completion<int> response;
    presentSheet(std::move(build), [response](GtkWidget*, int given) { response.succeed(given); });
    int given = co_await response;
    co_return given;
}

void SheetPresenter::show(std::unique_ptr<Entry>& slot)
{
    Entry& entry = *slot;
    entry.dialog = GTK_WIDGET(g_object_ref(entry.build(m_window())));
    entry.build = nullptr;
    entry.response = SignalConnection(entry.dialog, "response", G_CALLBACK(+[](GtkDialog*, int response, gpointer data) {
        auto* entry = static_cast<Entry*>(data);
        entry->presenter->finish(*entry, response, false);
    }), &entry);
    entry.destroyed = SignalConnection(entry.dialog, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
        auto* entry = static_cast<Entry*>(data);
        entry->presenter->finish(*entry, GTK_RESPONSE_NONE, true);
    }), &entry);
    // Closing (Escape, or the window's close button) answers through "response" like any other
    // answer; GTK would then destroy the dialog at once as well.
    g_signal_connect(entry.dialog, "delete-event", G_CALLBACK(gtk_true), nullptr);
    gtk_widget_show(entry.dialog);
    gtk_window_present(GTK_WINDOW(entry.dialog));
}

void SheetPresenter::showNextSheet()
{
    if (m_sheet || m_waitingSheets.empty())
        return;
    m_sheet = std::move(m_waitingSheets.front());
    m_waitingSheets.pop_front();
    show(m_sheet);
}

std::unique_ptr<SheetPresenter::Entry> SheetPresenter::takeEntry(const Entry& entry)
{
    if (m_sheet.get() == &entry)
        return std::move(m_sheet);
    auto alert = std::find_if(m_alerts.begin(), m_alerts.end(), [&](const auto& open) { return open.get() == &entry; });
    if (alert == m_alerts.end())
        return nullptr;
    std::unique_ptr<Entry> taken = std::move(*alert);
    m_alerts.erase(alert);
    return taken;
}

void SheetPresenter::finish(Entry& given, int response, bool destroying)
{
    bool wasSheet = m_sheet.get() == &given;
    std::unique_ptr<Entry> entry = takeEntry(given);
    if (!entry)
        return;
    entry->response.disconnect();
    entry->destroyed.disconnect();
    GtkWidget* dialog = entry->dialog;
    if (!destroying)
        gtk_widget_hide(dialog);
    Finished finished = std::move(entry->finished);
    if (finished)
        finished(dialog, response);
    // The presenter's reference goes with the destruction.
    if (destroying)
        g_object_unref(dialog);
    else
        destroyLater(dialog);
    if (wasSheet)
        showNextSheet();
}

void SheetPresenter::withdraw(DialogID id)
{
    auto waiting = std::find_if(m_waitingSheets.begin(), m_waitingSheets.end(), [&](const auto& entry) { return entry->id == id; });
    if (waiting != m_waitingSheets.end()) {
        m_waitingSheets.erase(waiting);
        return;
    }
    if (m_sheet && m_sheet->id == id) {
        finish(*m_sheet, GTK_RESPONSE_NONE, false);
        return;
    }
    for (const std::unique_ptr<Entry>& alert : m_alerts) {
        if (alert->id == id) {
            finish(*alert, GTK_RESPONSE_NONE, false);
            return;
        }
    }
}

void SheetPresenter::raiseAboveWindow()
{
    if (m_sheet)
        gtk_window_present(GTK_WINDOW(m_sheet->dialog));
    for (const std::unique_ptr<Entry>& alert : m_alerts)
        gtk_window_present(GTK_WINDOW(alert->dialog));
}

GtkWidget* SheetPresenter::currentDialog() const
{
    if (m_sheet)
        return m_sheet->dialog;
    return m_alerts.empty() ? nullptr : m_alerts.back()->dialog;
}

GtkWidget* messageDialog(GtkWindow* parent, int messageType, const std::string& message, const std::string& detail)
{
    GtkWidget* dialog = gtk_message_dialog_new(parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
        static_cast<GtkMessageType>(messageType), GTK_BUTTONS_NONE, "%s", message.c_str());
    if (!detail.empty())
        gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", detail.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), "Tavero");
    return dialog;
}

GtkWidget* withButtons(GtkWidget* dialog, std::initializer_list<const char*> labels)
{
    int response = 0;
    for (const char* label : labels)
        gtk_dialog_add_button(GTK_DIALOG(dialog), label, response++);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), 0);
    return dialog;
}

}
