/*
 * Shows the local-authentication password request as an alert through SheetPresenter and passes
 * the typed password to the answer object. Only one request is up at a time: a new request, or
 * destruction, withdraws the one shown. m_shown holds the current dialog's id, and the response
 * callback clears it only while it still matches, so a late callback from a withdrawn dialog does
 * not forget a newer one.
 */
#include "app/password_dialog.h"

#include <gtk/gtk.h>
#include <memory>
#include <string.h>

namespace tavero {

PasswordDialog::PasswordDialog(SheetPresenter& sheets)
    : m_sheets(sheets)
{
}

PasswordDialog::~PasswordDialog()
{
    withdrawPasswordRequest();
}

void PasswordDialog::showPasswordRequest(TaveroPasswordRequest request, TaveroPasswordAnswer answer)
{
    withdrawPasswordRequest();
    // Shared with the response callback, so the answer lives as long as the dialog.
    auto given = std::make_shared<TaveroPasswordAnswer>(std::move(answer));
    auto build = [request](GtkWindow* window) {
        GtkWidget* dialog = messageDialog(window, GTK_MESSAGE_QUESTION, request.reason, request.prompt);
        GtkWidget* entry = gtk_entry_new();
        gtk_entry_set_visibility(GTK_ENTRY(entry), FALSE);
        gtk_entry_set_input_purpose(GTK_ENTRY(entry), GTK_INPUT_PURPOSE_PASSWORD);
        gtk_entry_set_activates_default(GTK_ENTRY(entry), TRUE);
        gtk_box_pack_end(GTK_BOX(gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog))), entry, FALSE, FALSE, 0);
        gtk_widget_show(entry);
        g_object_set_data(G_OBJECT(dialog), "tavero-password-entry", entry);
        withButtons(dialog, { "OK", request.cancelTitle.c_str() });
        gtk_widget_grab_focus(entry);
        return dialog;
    };
    // The id is boxed because the callback is built before presentAlert returns the id, and reads
    // it later.
    auto shown = std::make_shared<SheetPresenter::DialogID>(0);
    *shown = m_sheets.presentAlert(build, [this, shown, given](GtkWidget* dialog, int response) {
        if (m_shown == *shown)
            m_shown.reset();
        // The entry is read while the dialog still exists, and emptied at once.
        auto* entry = static_cast<GtkEntry*>(g_object_get_data(G_OBJECT(dialog), "tavero-password-entry"));
        // On cancel the entry's text is never copied out.
        std::string password = response == 0 && entry ? gtk_entry_get_text(entry) : "";
        if (entry)
            gtk_entry_set_text(entry, "");
        if (response == 0)
            given->submit(std::move(password));
        else
            given->cancel();
        // A moved-from short string keeps the typed characters in its own buffer.
        password.resize(password.capacity());
        // The whole capacity is zeroed, not only the length, because of the short-string buffer
        // noted above; explicit_bzero is a write the compiler may not drop.
        explicit_bzero(password.data(), password.size());
    });
    m_shown = *shown;
}

void PasswordDialog::withdrawPasswordRequest()
{
    if (std::optional<SheetPresenter::DialogID> shown = std::exchange(m_shown, std::nullopt))
        m_sheets.withdraw(*shown);
}

}
