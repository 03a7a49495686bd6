/*
 * Routes opened links through the shell. A helper template adds window, push and alert checks on
 * top of either the signed-out or the signed-in shell fixture. Each test calls open on the
 * delegate with one or more URLs, then counts the states pushed to the page, looks for the
 * invalid-link alert and checks whether the window came forward. Answers from the fake service are
 * queued or held beforehand to decide when a routine ends. One test opens links before the
 * workspace exists, to check they are queued and replayed in order.
 */
#include "shell_fixture.h"

#include "workspace/online_workspace.h"

namespace tavero::test {
namespace {

const std::string signInLink = "tavero-company://signin";
const std::string invalidLinkTitle = "Tavero couldn’t open";
const std::string invalidLinkText = "This invitation link is invalid. Ask the company owner for a new invitation.";
const std::string resetLink = "tavero-company://auth-callback?code=Code_of-the-reset-link-0123";
const std::string signInFirstNotice = "Sign in with the account you used to join your company online.";

// Opened links with the window hidden, so that bringing it forward shows it again.
template<typename Base>
class LinkFixture : public Base {
protected:
    // Tests hide the window before opening a link, so windowShown afterwards tells whether the
    // link brought it forward.
    void hideWindow() { gtk_widget_hide(GTK_WIDGET(this->delegate->window())); }
    bool windowShown() { return gtk_widget_get_visible(GTK_WIDGET(this->delegate->window())); }

    // Lets waiting tasks run, then makes sure every script they sent has reached the page.
    void settle()
    {
        this->evaluate("true");
        this->evaluate("true");
    }

    // Waits for at least count pushes, then settles and reads again. A push that arrives late is
    // still returned, so callers comparing the exact size catch extra pushes.
    Json waitForStates(std::size_t count)
    {
        Json states;
        this->waitUntil([&] {
            states = this->states();
            return states.size() >= count;
        });
        settle();
        return this->states();
    }

    void forgetPushes() { this->evaluate("window.states = []; true"); }

    // The alert about an invalid link, when it is the dialog on top.
    GtkWidget* invalidLinkAlert()
    {
        GtkWidget* dialog = this->delegate->currentDialog();
        // Null when no dialog is open or the top one is a different alert; otherwise the secondary
        // text is checked too.
        if (!dialog || this->dialogText(dialog, "text") != invalidLinkTitle)
            return nullptr;
        EXPECT_EQ(this->dialogText(dialog, "secondary-text"), invalidLinkText);
        return dialog;
    }
};

// A workspace nobody has signed in to.
class SignedOutLinks : public LinkFixture<ShellFixture> {
protected:
    // Where the pending invitation is kept.
    std::shared_ptr<InMemoryCredentialVault> sessionVault;

    AppDelegate::Options options() override
    {
        AppDelegate::Options options = ShellFixture::options();
        // Every vault lives in memory; the one for the session service is kept so a test can make
        // its writes fail.
        options.makeVault = [this](std::string_view service) -> std::shared_ptr<TaveroCredentialVault> {
            auto vault = std::make_shared<InMemoryCredentialVault>(std::string(service));
            if (service == sessionVaultService)
                sessionVault = vault;
            return vault;
        };
        return options;
    }

    void SetUp() override
    {
        // Data go into the test's temporary folder, and the window is hidden once the workspace
        // exists.
        environment["TAVERO_DATA_DIR"] = (folder.path() / "data").string();
        writeResources();
        start();
        ASSERT_TRUE(delegate->workspace());
        hideWindow();
    }
};

using SignedInLinks = LinkFixture<SignedInShell>;

TEST_F(SignedOutLinks, EachLinkFormReachesItsRoutine)
{
    struct Case {
        const char* name;
        std::string url;
        std::size_t pushes;
        bool alert;
        bool windowForward;
    };
    // A reset link needs a query or a fragment, even an empty query, and pushes once without
    // raising the window. The bare host does nothing and shows no alert, while a path or a port
    // gives the alert. A sign-in request pushes twice and an invitation once, and both bring the
    // window forward. A query on the sign-in link, or another scheme, gives the alert.
    const Case cases[] = {
        { "reset link with a query", resetLink, 1, false, false },
        { "reset link with a fragment", "tavero-company://auth-callback#access_token=abc", 1, false, false },
        { "reset link with an empty query", "tavero-company://auth-callback?", 1, false, false },
        { "reset host with neither query nor fragment", "tavero-company://auth-callback", 0, false, false },
        { "reset host with a path", "tavero-company://auth-callback/reset?code=abcdefghijklmnopqrstu", 0, true, false },
        { "reset host with a port", "tavero-company://auth-callback:8080?code=abcdefghijklmnopqrstu", 0, true, false },
        { "sign-in request", signInLink, 2, false, true },
        { "invitation", validInvitationLink, 1, false, true },
        { "sign-in request with a query", signInLink + "?again=1", 0, true, false },
        { "another scheme", "https://example.com/invitation?token=" + std::string(43, 'A'), 0, true, false },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        delegate->open({ test.url });
        EXPECT_EQ(waitForStates(test.pushes).size(), test.pushes);
        GtkWidget* alert = invalidLinkAlert();
        EXPECT_EQ(alert != nullptr, test.alert);
        // When the alert shows, it is the only modal window.
        EXPECT_EQ(delegate->openModalWindowCount(), test.alert ? 1u : 0u);
        EXPECT_EQ(windowShown(), test.windowForward);
        EXPECT_TRUE(delegate->pendingURLs().empty()) << "nothing is queued once the workspace exists";

        // Closing the alert, clearing the page's pushes and hiding the window let the next case
        // start from the same point.
        if (alert)
            gtk_dialog_response(GTK_DIALOG(alert), 0);
        forgetPushes();
        hideWindow();
    }
}

// A requested summary gets a request deadline five minutes ahead; any other phase gets a ready
// deadline ten minutes ahead.
TaveroPasswordRecoverySummary recoveryIn(std::string phase)
{
    TaveroPasswordRecoverySummary summary;
    summary.phase = std::move(phase);
    summary.id = "R-1";
    summary.email = "ana@example.com";
    if (summary.phase == "requested")
        summary.requestUntil = std::chrono::system_clock::now() + std::chrono::minutes(5);
    else
        summary.readyUntil = std::chrono::system_clock::now() + std::chrono::minutes(10);
    return summary;
}

TEST_F(SignedOutLinks, AResetLinkPushesOnlyWhenItsRoutineEnds)
{
    // Holding the summary keeps the reset routine waiting; the acceptance answer is queued for
    // when it gets that far.
    Completion<TaveroPasswordRecoverySummary> summary = service->recoverySummaryAnswers.hold();
    service->acceptRecoveryAnswers.answer(recoveryIn("ready"));
    delegate->open({ resetLink });
    settle();
    EXPECT_EQ(states(), Json::array()) << "no push while the routine waits";
    EXPECT_FALSE(windowShown());
    EXPECT_EQ(service->callNames(), std::vector<std::string> { "recoverySummary" });

    // Only once the summary says a request is waiting does the routine hand over the code from the
    // link's query and push a single state, still without showing the window.
    summary.succeed(recoveryIn("requested"));
    Json states = waitForStates(1);
    ASSERT_EQ(states.size(), 1u);
    EXPECT_EQ(states[0]["online"]["notice"], "Choose a new password, then sign in normally.");
    ASSERT_EQ(service->acceptedRecoveryCallbacks.size(), 1u);
    EXPECT_EQ(service->acceptedRecoveryCallbacks[0].code(), "Code_of-the-reset-link-0123");
    EXPECT_FALSE(windowShown());
}

TEST_F(SignedOutLinks, AnInvitationIsKeptAndShownBeforeTheWindowComesForward)
{
    delegate->open({ validInvitationLink });
    // The window is shown as soon as open returns, and the invitation is already kept by then; the
    // push comes later.
    EXPECT_TRUE(windowShown());
    ASSERT_TRUE(delegate->workspace()->pendingInvitation());
    EXPECT_EQ(delegate->workspace()->pendingInvitation()->value(), std::string(43, 'A'));
    Json states = waitForStates(1);
    ASSERT_EQ(states.size(), 1u);
    EXPECT_EQ(states[0]["online"]["notice"], "An invitation is ready to review. Sign in with the email address that received it.");
}

TEST_F(SignedOutLinks, AnInvitationTheKeyringCannotKeepGivesTheAlert)
{
    ASSERT_TRUE(sessionVault);
    // When the session vault cannot be written, the invitation is dropped: the alert shows,
    // nothing is pushed, the window stays hidden and nothing is pending.
    sessionVault->failWrites = true;
    delegate->open({ validInvitationLink });
    GtkWidget* alert = invalidLinkAlert();
    ASSERT_TRUE(alert);
    settle();
    EXPECT_EQ(states(), Json::array());
    EXPECT_FALSE(windowShown());
    EXPECT_FALSE(delegate->workspace()->pendingInvitation());
    gtk_dialog_response(GTK_DIALOG(alert), 0);
}

TEST_F(SignedOutLinks, ASignInRequestPushesBeforeAndAfterItsRoutine)
{
    delegate->open({ signInLink });
    Json states = waitForStates(2);
    ASSERT_EQ(states.size(), 2u);
    EXPECT_FALSE(states[0]["online"].contains("notice")) << "the first push comes before the routine runs";
    EXPECT_EQ(states[1]["online"]["notice"], signInFirstNotice);
    EXPECT_EQ(delegate->workspace()->notice(), signInFirstNotice);
}

TEST_F(SignedInLinks, ASignInRequestPushesAgainWhenTheRefreshEnds)
{
    hideWindow();
    // The refresh waits on the held currentUser answer; the account snapshot is queued for a later
    // action call.
    Completion<TaveroOnlineUser> user = service->currentUserAnswers.hold();
    service->actionAnswers.answer(accountSnapshot());
    delegate->open({ signInLink });
    Json states = waitForStates(1);
    EXPECT_EQ(states.size(), 1u) << "one push at once, the other waits for the service";
    EXPECT_TRUE(windowShown()) << "the window does not wait for the refresh";
    EXPECT_EQ(service->callNames(), std::vector<std::string> { "currentUser" });

    // Once the user is confirmed, the second push carries the up-to-date notice and the ready
    // phase.
    user.succeed(confirmedUser());
    states = waitForStates(2);
    ASSERT_EQ(states.size(), 2u);
    EXPECT_FALSE(states[0]["online"].contains("notice"));
    EXPECT_EQ(states[1]["online"]["notice"], "Your company access is up to date.");
    EXPECT_EQ(states[1]["online"]["phase"], "ready");
}

TEST_F(SignedInLinks, AnInvitationDuringStaffCheckInIsKeptWithoutLeavingIt)
{
    // Staff mode is entered first. The invitation is then kept and the window shown, while the
    // pushed state keeps staff mode and no modal opens.
    post(R"({id: "staff", action: "enterStaffMode"})");
    ASSERT_EQ(replyTo("staff")["ok"], true);
    hideWindow();
    forgetPushes();

    delegate->open({ validInvitationLink });
    EXPECT_TRUE(windowShown());
    EXPECT_TRUE(delegate->workspace()->pendingInvitation());
    Json states = waitForStates(1);
    ASSERT_EQ(states.size(), 1u);
    EXPECT_EQ(states[0]["online"]["phase"], "ready");
    EXPECT_EQ(states[0]["session"]["mode"], "staff");
    EXPECT_EQ(delegate->openModalWindowCount(), 0u);
}

TEST_F(SignedOutLinks, AnInvalidLinkHoldsBackTheRestOfItsDeliveryUntilItsAlertCloses)
{
    // The first link is routed at once and pushes twice, and the second is invalid and raises the
    // alert. The third stays back until the alert closes, then pushes twice more, making four, and
    // brings the window forward.
    delegate->open({ signInLink, "tavero-company://elsewhere", signInLink });
    EXPECT_EQ(waitForStates(2).size(), 2u) << "the first link is routed at once";
    GtkWidget* alert = invalidLinkAlert();
    ASSERT_TRUE(alert);
    EXPECT_TRUE(windowShown());
    hideWindow();
    settle();
    EXPECT_EQ(states().size(), 2u) << "the third link waits for the alert";

    gtk_dialog_response(GTK_DIALOG(alert), 0);
    EXPECT_EQ(delegate->openModalWindowCount(), 0u);
    EXPECT_EQ(waitForStates(4).size(), 4u);
    EXPECT_TRUE(windowShown()) << "the third link brought the window forward";
}

using QueuedLinks = ShellFixture;

TEST_F(QueuedLinks, ReachTheWorkspaceOnceItIsBuilt)
{
    environment["TAVERO_DATA_DIR"] = (folder.path() / "data").string();
    writeResources();
    // The delegate is created but not activated, so no workspace exists yet and opened links are
    // queued.
    createDelegate();
    const std::string laterReset = "tavero-company://auth-callback?code=Code_of-the-later-link-4567";
    delegate->open({ resetLink, signInLink });
    delegate->open({ resetLink, laterReset });
    // The reset link opened twice is queued once, in the place of its second opening, so the queue
    // reads sign-in, reset, later reset.
    ASSERT_EQ(delegate->pendingURLs(), (std::vector<std::string> { signInLink, resetLink, laterReset }));
    // The service answers its first question with a request waiting and its second with none,
    // so only the link routed first hands its code over.
    service->recoverySummaryAnswers.answer(recoveryIn("requested"));
    service->recoverySummaryAnswers.answer(TaveroPasswordRecoverySummary::idle());
    service->acceptRecoveryAnswers.answer(recoveryIn("ready"));

    // Activation builds the workspace and empties the queue, making two summary calls and one
    // acceptance.
    g_application_activate(G_APPLICATION(delegate->application()));
    ASSERT_TRUE(delegate->workspace());
    EXPECT_TRUE(delegate->pendingURLs().empty());
    EXPECT_TRUE(waitUntil([&] { return delegate->workspace()->notice() == "Choose a new password, then sign in normally."; }))
        << "the sign-in request went first and the reset link after it";
    EXPECT_EQ(service->callNames(), (std::vector<std::string> { "recoverySummary", "recoverySummary", "acceptRecovery" }));
    ASSERT_EQ(service->acceptedRecoveryCallbacks.size(), 1u);
    EXPECT_EQ(service->acceptedRecoveryCallbacks[0].code(), "Code_of-the-reset-link-0123") << "replayed in the order they came";
    EXPECT_EQ(delegate->openModalWindowCount(), 0u);
}

}
}
