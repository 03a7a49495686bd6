/*
 * Drives the invitation sheet through a signed-in shell. Posting onlineInviteSupervisor with a
 * valid payload opens a confirmation dialog and holds the reply until a button answers: response 0
 * sends, and 1 or a delete event cancels. The tests check the sheet's text, that a second request
 * and a changed identity are refused, and that refusals before the sheet leave nothing pending.
 */
#include "shell_fixture.h"

#include "online/online_error.h"

namespace tavero::test {
namespace {

using InvitationSheet = SignedInShell;

// The name carries markup and a format specifier. The sheet must show them as literal text, which
// is why markup is checked to be off.
const char* const invitation = R"({id: "invite", action: "onlineInviteSupervisor",
    payload: {name: " <b>%s</b> Lee ", email: "Ann@Example.com", requestId: "0b7c9c6e-2f3a-4d7b-9a51-4b8e3c2d1a10", role: "manager"}})";

TEST_F(InvitationSheet, ShowsWhatWillBeSentAndCancelAnswersWithTheState)
{
    post(invitation);
    ASSERT_TRUE(waitUntil([&] { return delegate->hasSheet(); }));
    EXPECT_TRUE(delegate->approvalPending());
    GtkWidget* sheet = delegate->currentDialog();
    EXPECT_EQ(dialogText(sheet, "text"), "Send this invitation?");
    EXPECT_EQ(dialogText(sheet, "secondary-text"),
        "Company: Harbour Events\nName: <b>%s</b> Lee\nRole: Manager\nEmail: ann@example.com\n\n"
        "This will email an invitation to join your company as a manager. They can use the event and equipment tools, while company accounts stay with the owner."
        " They’ll choose their own password. The invitation expires in seven days.");
    gboolean markup = TRUE;
    g_object_get(sheet, "secondary-use-markup", &markup, nullptr);
    EXPECT_FALSE(markup);
    EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(gtk_dialog_get_widget_for_response(GTK_DIALOG(sheet), 0))), "Send invitation");
    EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(gtk_dialog_get_widget_for_response(GTK_DIALOG(sheet), 1))), "Cancel");

    // While the first sheet waits, a second invitation is refused at once with the owner message,
    // the same refusal the confirmation check gives when a sheet is showing.
    post(R"({id: "second", action: "onlineInviteSupervisor", payload: {}})");
    EXPECT_EQ(replyTo("second")["error"], "Sign in as the company owner before inviting a supervisor.");

    // Cancelling answers the held request with cancelled and the current state, and never reaches
    // the accounts service.
    gtk_dialog_response(GTK_DIALOG(sheet), 1);
    Json reply = replyTo("invite");
    EXPECT_EQ(reply["ok"], true);
    EXPECT_EQ(reply["data"]["cancelled"], true);
    EXPECT_EQ(reply["data"]["online"]["company"]["name"], "Harbour Events");
    EXPECT_FALSE(delegate->approvalPending());
    EXPECT_TRUE(service->calls.empty());
}

TEST_F(InvitationSheet, EscapeCountsAsCancelAndSendGoesToTheWorkspace)
{
    post(invitation);
    ASSERT_TRUE(waitUntil([&] { return delegate->hasSheet(); }));
    gtk_dialog_response(GTK_DIALOG(delegate->currentDialog()), GTK_RESPONSE_DELETE_EVENT);
    EXPECT_EQ(replyTo("invite")["data"]["cancelled"], true);

    post(R"({id: "again", action: "onlineInviteSupervisor",
        payload: {name: "Ann", email: "ann@example.com", requestId: "0b7c9c6e-2f3a-4d7b-9a51-4b8e3c2d1a10"}})");
    ASSERT_TRUE(waitUntil([&] { return delegate->hasSheet(); }));
    EXPECT_NE(dialogText(delegate->currentDialog(), "secondary-text").find("\nRole: Supervisor\n"), std::string::npos);
    gtk_dialog_response(GTK_DIALOG(delegate->currentDialog()), 0);
    Json reply = replyTo("again");
    // Sending leaves out the cancelled flag; the reply may have no data at all, so both conditions
    // are tested.
    EXPECT_FALSE(reply.contains("data") && reply["data"].contains("cancelled")) << reply;
    EXPECT_FALSE(delegate->approvalPending());
}

TEST_F(InvitationSheet, AChangedIdentityRefusesEitherButton)
{
    for (int button : { 0, 1 }) {
        SCOPED_TRACE(button);
        // Each button gets a fresh shell, because the lock below changes the identity for the rest
        // of the fixture.
        TearDown();
        SetUp();
        post(invitation);
        ASSERT_TRUE(waitUntil([&] { return delegate->hasSheet(); }));
        // Locking while the sheet is open changes the identity. Whichever button is then pressed,
        // the held request gets the session-changed error and no service call is made.
        post(R"({id: "lock", action: "onlineLock"})");
        EXPECT_EQ(replyTo("lock")["ok"], true);
        gtk_dialog_response(GTK_DIALOG(delegate->currentDialog()), button);
        Json reply = replyTo("invite");
        EXPECT_EQ(reply["error"], TaveroOnlineError::sessionChanged().message());
        EXPECT_FALSE(delegate->approvalPending());
        EXPECT_TRUE(service->calls.empty());
    }
}

TEST_F(InvitationSheet, RefusalsBeforeTheSheetLeaveNothingPending)
{
    struct Case {
        const char* name;
        std::string payload;
        std::string error;
    };
    const Case cases[] = {
        { "bad role", R"({name: "Ann", email: "ann@example.com", requestId: "0b7c9c6e-2f3a-4d7b-9a51-4b8e3c2d1a10", role: "Manager"})", "Choose Supervisor or Manager." },
        { "bad address", R"({name: "Ann", email: "ann", requestId: "0b7c9c6e-2f3a-4d7b-9a51-4b8e3c2d1a10"})", "Enter a supervisor name and valid email address." },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // The case name doubles as the request id, so each reply is found by it.
        post(std::string(R"({id: ")") + test.name + R"(", action: "onlineInviteSupervisor", payload: )" + test.payload + "}");
        Json reply = replyTo(test.name);
        EXPECT_EQ(reply["error"], test.error);
        // A refusal before the sheet still returns the state, and leaves behind neither a sheet
        // nor a pending approval.
        EXPECT_TRUE(reply.contains("state"));
        EXPECT_FALSE(delegate->hasSheet());
        EXPECT_FALSE(delegate->approvalPending());
    }
}

}
}
