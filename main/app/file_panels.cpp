/*
 * Runs GTK file choosers as sheets to import a staff spreadsheet or save an attendance report as
 * CSV, and replies to the page with the outcome. FilePanels hands a request to its runner; the
 * completion holds only a weak pointer to FilePanels and checks that the identity stamp taken when
 * the panel opened still matches the workspace's current online state before it reads or writes
 * anything. For saves, ReplaceCheck intercepts the chooser's response and asks before overwriting
 * an existing file, naming the file after ".csv" has been added. A cancelled panel replies
 * {"cancelled": true}, and a thrown error becomes the reply's error text.
 */
#include "app/file_panels.h"

#include "app/identity_stamp.h"
#include "app/page_channel.h"
#include "app/report_export.h"
#include "app/sheet_presenter.h"
#include "app/signal_connection.h"
#include "base/error.h"
#include "base/files.h"
#include "import/spreadsheet_reader.h"
#include "online/online_error.h"
#include "workspace/online_workspace.h"

#include <gtk/gtk.h>

#include <algorithm>

namespace tavero {

namespace {

const char* const importTitle = "Import a staff spreadsheet";
const char* const importMessage = "Choose an Excel (.xlsx or .xls), CSV or TSV file. You’ll preview it before importing.";
const char* const exportTitle = "Export attendance report";

// A save chooser gets a CSV filter and the suggested name; an open chooser gets the spreadsheet
// filter and the request's message as a wrapped label. The bracket patterns match extensions in
// any letter case, for example "*.[cC][sS][vV]" matches both "a.csv" and "a.CSV".
GtkWidget* fileChooser(GtkWindow* window, const FilePanelRequest& request)
{
    bool save = request.kind == FilePanelRequest::Kind::save;
    GtkWidget* chooser = gtk_file_chooser_dialog_new(request.title.c_str(), window, save ? GTK_FILE_CHOOSER_ACTION_SAVE : GTK_FILE_CHOOSER_ACTION_OPEN,
        "Cancel", GTK_RESPONSE_CANCEL, save ? "Save" : "Open", GTK_RESPONSE_ACCEPT, nullptr);
    gtk_window_set_modal(GTK_WINDOW(chooser), TRUE);
    gtk_window_set_destroy_with_parent(GTK_WINDOW(chooser), TRUE);
    gtk_dialog_set_default_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
    // Local files only, because the answer is read back as a filesystem path.
    gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(chooser), TRUE);
    gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser), FALSE);
    GtkFileFilter* filter = gtk_file_filter_new();
    if (save) {
        gtk_file_filter_set_name(filter, "CSV");
        gtk_file_filter_add_pattern(filter, "*.[cC][sS][vV]");
        gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(chooser), request.suggestedName.c_str());
    } else {
        gtk_file_filter_set_name(filter, "Spreadsheets (CSV, TSV, Excel)");
        for (const char* pattern : { "*.[cC][sS][vV]", "*.[tT][sS][vV]", "*.[xX][lL][sS][xX]", "*.[xX][lL][sS]" })
            gtk_file_filter_add_pattern(filter, pattern);
        GtkWidget* message = gtk_label_new(nullptr);
        gtk_label_set_text(GTK_LABEL(message), request.message.c_str());
        gtk_label_set_line_wrap(GTK_LABEL(message), TRUE);
        gtk_widget_show(message);
        gtk_file_chooser_set_extra_widget(GTK_FILE_CHOOSER(chooser), message);
    }
    gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(chooser), filter);
    return chooser;
}

std::optional<std::filesystem::path> chosenFile(GtkWidget* chooser)
{
    // GTK returns null when no local file is selected; the panel's answer then counts as no file.
    gchar* filename = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(chooser));
    if (!filename)
        return std::nullopt;
    std::filesystem::path file(filename);
    g_free(filename);
    return file;
}

// Whether a user would read the end of a file name as its type: a dot, then letters this system
// knows a type by ("notes.txt", "upper.CSV"). In "Gala 17.12" or "Report v1.2 final" the dot is
// only part of the name.
bool endsInFileType(const std::string& name)
{
    const std::size_t dot = name.rfind('.');
    // A leading dot (".csv") marks a hidden name rather than a type, and a trailing dot names no
    // type.
    if (dot == std::string::npos || dot == 0 || dot + 1 == name.size())
        return false;
    // Only letters may follow the dot. "Gala 17.12" fails here, while "upper.CSV" goes on to the
    // content type guess, which uses the name alone.
    if (!std::all_of(name.begin() + static_cast<std::ptrdiff_t>(dot) + 1, name.end(), [](char c) { return g_ascii_isalpha(c); }))
        return false;
    gchar* type = g_content_type_guess(name.c_str(), nullptr, 0, nullptr);
    const bool known = !g_content_type_is_unknown(type);
    g_free(type);
    return known;
}

// The file a save panel's answer stands for: the panel saves CSV only, so a name typed without a
// file type gets ".csv"; dots it ends in go, as they name no type.
std::optional<std::filesystem::path> savedFile(GtkWidget* chooser)
{
    std::optional<std::filesystem::path> file = chosenFile(chooser);
    if (!file)
        return file;
    std::string name = file->filename().string();
    if (endsInFileType(name))
        return file;
    // Trailing dots are dropped before the suffix is added, so "report..." becomes "report.csv",
    // and "Gala 17.12" becomes "Gala 17.12.csv".
    if (const std::size_t last = name.find_last_not_of('.'); last != std::string::npos)
        name.erase(last + 1);
    file->replace_filename(name + ".csv");
    return file;
}

// GTK's question before a file is replaced, asked about the file that will be written.
GtkWidget* replaceQuestion(GtkWidget* chooser, const std::filesystem::path& file)
{
    gchar* name = g_filename_display_basename(file.c_str());
    // This takes the display basename of the parent folder, so the question names only the folder,
    // not its full path.
    gchar* folder = g_filename_display_basename(file.parent_path().c_str());
    GtkWidget* question = messageDialog(GTK_WINDOW(chooser), GTK_MESSAGE_QUESTION,
        std::string("A file named “") + name + "” already exists.  Do you want to replace it?",
        std::string("The file already exists in “") + folder + "”.  Replacing it will overwrite its contents.");
    g_free(name);
    g_free(folder);
    gtk_dialog_add_button(GTK_DIALOG(question), "_Cancel", GTK_RESPONSE_CANCEL);
    gtk_dialog_add_button(GTK_DIALOG(question), "_Replace", GTK_RESPONSE_ACCEPT);
    gtk_dialog_set_default_response(GTK_DIALOG(question), GTK_RESPONSE_ACCEPT);
    return question;
}

// Holds a save panel's answer back while an existing file would be replaced, until the user
// agrees; GTK's own question would name the typed name, not the file that is written. Lives as
// long as the panel's completion.
class ReplaceCheck : public std::enable_shared_from_this<ReplaceCheck> {
public:
    explicit ReplaceCheck(SheetPresenter& sheets)
        : m_sheets(sheets)
    {
    }

    // Connected before the presenter's own response handler, so it runs first.
    void watch(GtkWidget* chooser)
    {
        m_chooser = chooser;
        m_response = SignalConnection(chooser, "response", G_CALLBACK(+[](GtkDialog* chooser, int response, gpointer self) {
            static_cast<ReplaceCheck*>(self)->answered(GTK_WIDGET(chooser), response);
        }), this);
    }

private:
    void answered(GtkWidget* chooser, int response)
    {
        // Only an accepted save can overwrite anything, so every other response passes straight on
        // to the presenter.
        if (response != GTK_RESPONSE_ACCEPT)
            return;
        std::optional<std::filesystem::path> file = savedFile(chooser);
        std::error_code error;
        // The check applies only when the computed file is an existing regular file that the user
        // has not already confirmed. An error from is_regular_file counts as false, so the save
        // goes ahead without a question.
        if (!file || *file == m_confirmed || !std::filesystem::is_regular_file(*file, error))
            return;
        // Stopping the emission keeps the presenter's later handler from seeing this response and
        // closing the panel with its answer.
        g_signal_stop_emission_by_name(chooser, "response");
        m_sheets.presentAlert([chooser, file = *file](GtkWindow*) { return replaceQuestion(chooser, file); },
            [self = weak_from_this(), file = *file](GtkWidget*, int answer) {
                // The weak pointer lets the alert's completion do nothing if the check has already
                // gone with the panel's completion.
                std::shared_ptr<ReplaceCheck> check = self.lock();
                if (!check || answer != GTK_RESPONSE_ACCEPT)
                    return;
                // The panel answers again, as if Save were pressed once more.
                check->m_confirmed = file;
                // On this second emission answered finds the file equal to m_confirmed and lets
                // the response through.
                gtk_dialog_response(GTK_DIALOG(check->m_chooser), GTK_RESPONSE_ACCEPT);
            });
    }

    SheetPresenter& m_sheets;
    GtkWidget* m_chooser = nullptr;
    std::filesystem::path m_confirmed;
    SignalConnection m_response;
};

JsonTextObject cancelled()
{
    return JsonTextObject(Json { { "cancelled", true } });
}

}

void runFileChooserSheet(SheetPresenter& sheets, const FilePanelRequest& request, std::function<void(std::optional<std::filesystem::path>)> finished)
{
    bool save = request.kind == FilePanelRequest::Kind::save;
    // Only save panels get a check. Both lambdas hold the check, so it lives as long as the
    // panel's completion.
    std::shared_ptr<ReplaceCheck> replaceCheck = save ? std::make_shared<ReplaceCheck>(sheets) : nullptr;
    sheets.presentSheet(
        [request, replaceCheck](GtkWindow* window) {
            GtkWidget* chooser = fileChooser(window, request);
            if (replaceCheck)
                replaceCheck->watch(chooser);
            return chooser;
        },
        [save, replaceCheck, finished = std::move(finished)](GtkWidget* chooser, int response) {
            std::optional<std::filesystem::path> chosen;
            if (response == GTK_RESPONSE_ACCEPT)
                chosen = save ? savedFile(chooser) : chosenFile(chooser);
            finished(std::move(chosen));
        });
}

FilePanels::FilePanels(const LaunchOutcome& launch, PageChannel& page, FilePanelRunner runPanel)
    : m_launch(launch)
    , m_page(page)
    , m_runPanel(std::move(runPanel))
{
}

std::optional<std::string> FilePanels::currentIdentityStamp() const
{
    // The stamp covers only the "online" part of the workspace state; without a workspace there is
    // no stamp.
    if (!m_launch.workspace)
        return std::nullopt;
    return identityStamp(Json { { "online", m_launch.workspace->currentState()["online"] } });
}

// A panel's answer counts only for the member who opened it.
void FilePanels::requireIdentityStamp(const std::optional<std::string>& stamp) const
{
    std::optional<std::string> now = currentIdentityStamp();
    // A missing stamp on either side also fails, so a panel opened before any workspace existed
    // never counts.
    if (!stamp || !now || *stamp != *now)
        throw TaveroOnlineError::sessionChanged();
}

void FilePanels::chooseImport(Json id)
{
    // The stamp is taken before the panel opens and compared again once it closes.
    std::optional<std::string> stamp = currentIdentityStamp();
    FilePanelRequest request { FilePanelRequest::Kind::open, importTitle, importMessage, {} };
    m_runPanel(request, [self = weak_from_this(), id, stamp](std::optional<std::filesystem::path> file) {
        std::shared_ptr<FilePanels> panels = self.lock();
        if (!panels)
            return;
        PageChannel& page = panels->m_page;
        if (!file) {
            page.reply(id, cancelled(), std::nullopt);
            return;
        }
        // The workspace is read when the user answers, not when the panel opened.
        std::shared_ptr<OnlineWorkspace> workspace = panels->m_launch.workspace;
        if (!workspace) {
            page.reply(id, std::nullopt, "The attendance store is unavailable.");
            return;
        }
        try {
            panels->requireIdentityStamp(stamp);
            workspace->authorizeLocal("chooseImport");
            Json sheets = Json::array();
            for (const ImportedSheet& sheet : SpreadsheetReader::read(*file))
                sheets.push_back(sheet.toJson());
            // The page receives the file's display name, not its raw filesystem path.
            gchar* displayName = g_filename_display_basename(file->c_str());
            Json data = { { "sheets", std::move(sheets) }, { "fileName", displayName } };
            g_free(displayName);
            page.reply(id, JsonTextObject(data), std::nullopt);
        } catch (...) {
            page.reply(id, std::nullopt, userFacingDescription(std::current_exception()));
        }
    });
}

void FilePanels::exportCSV(Json id, Json payload)
{
    std::shared_ptr<OnlineWorkspace> exporting = m_launch.workspace;
    AttendanceReport first;
    try {
        // The report is built once before the panel opens, so a failure is reported without
        // showing a panel, and the suggested file name comes from its event name and supplier.
        first = exporting->exportCSV(payload);
    } catch (...) {
        m_page.reply(id, std::nullopt, userFacingDescription(std::current_exception()));
        return;
    }
    std::optional<std::string> stamp = currentIdentityStamp();
    FilePanelRequest request { FilePanelRequest::Kind::save, exportTitle, {}, defaultReportFileName(first.eventName, first.supplier) };
    m_runPanel(request, [self = weak_from_this(), id, payload, exporting, first, stamp](std::optional<std::filesystem::path> file) {
        std::shared_ptr<FilePanels> panels = self.lock();
        if (!panels)
            return;
        PageChannel& page = panels->m_page;
        if (!file) {
            page.reply(id, cancelled(), std::nullopt);
            return;
        }
        try {
            panels->requireIdentityStamp(stamp);
            // The report is rebuilt after the panel closes, so the file holds current data. If the
            // event or the roster revision differs from the first build, the save fails as a
            // session change instead of writing a report for something other than what the panel
            // was opened for.
            AttendanceReport second = exporting->exportCSV(payload);
            if (second.eventID != first.eventID || second.rosterRevision != first.rosterRevision)
                throw TaveroOnlineError::sessionChanged();
            atomicWrite(*file, second.csv, std::nullopt);
            page.reply(id, JsonTextObject(Json { { "saved", true } }), std::nullopt);
        } catch (...) {
            // Every failure after the user chose a file carries the save-failure prefix ahead of
            // its description.
            page.reply(id, std::nullopt, std::string(reportSaveFailurePrefix) + userFacingDescription(std::current_exception()));
        }
    });
}

}
