/*
 * Routes each message the packaged page posts to whoever serves its action, and makes sure it is
 * answered through the page channel. receive answers every message with an error when launch
 * failed or no workspace exists. It sends import and export straight to a file panel once the
 * workspace authorises them, and otherwise spawns forward on the executor. forward and
 * confirmInvitation hold the bridge only weakly, so a bridge destroyed in the middle of an action
 * sends no reply, while the workspace is held strongly for the whole task. m_approvalPending is
 * shared by the invitation sheet task and approvalPending().
 */
#include "app/page_bridge.h"

#include "app/file_panels.h"
#include "app/identity_stamp.h"
#include "app/invitation_confirmation.h"
#include "app/page_channel.h"
#include "app/sheet_presenter.h"
#include "app/web_bridge.h"
#include "base/error.h"
#include "online/online_error.h"
#include "workspace/online_workspace.h"

#include <gtk/gtk.h>

namespace tavero {

namespace {

struct ActionRoute {
    std::string_view action;
    ActionServer server;
};

// Every action not listed here goes to the workspace.
constexpr ActionRoute actionRoutes[] = {
    { "onlineSignOut", ActionServer::workspaceAfterHandOffLock },
    { "logout", ActionServer::workspaceAfterHandOffLock },
    { "chooseImport", ActionServer::importPanel },
    { "exportCSV", ActionServer::exportPanel },
    { "onlineInviteSupervisor", ActionServer::workspaceAfterInvitationSheet },
};

// The account part of the workspace's state, which is all the sheet reads: the events in the
// state can be large.
Json accountState(OnlineWorkspace& workspace)
{
    return Json { { "online", workspace.currentState()["online"] } };
}

}

ActionServer serverOf(std::string_view action)
{
    // Linear search with exact, case-sensitive comparison: "exportCSV" gives exportPanel, while
    // "exportcsv" or an empty action falls through to workspace.
    for (const ActionRoute& route : actionRoutes) {
        if (route.action == action)
            return route.server;
    }
    return ActionServer::workspace;
}

PageBridge::PageBridge(const LaunchOutcome& launch, PageChannel& page, SheetPresenter& sheets, FilePanels& panels, Executor& executor)
    : m_launch(launch)
    , m_page(page)
    , m_sheets(sheets)
    , m_panels(panels)
    , m_executor(executor)
{
}

void PageBridge::receive(std::string_view bodyJSON)
{
    // A body that does not parse into a message gets no reply at all.
    std::optional<PageMessage> message = PageMessage::fromBody(bodyJSON);
    if (!message)
        return;
    // A startup error takes precedence over a missing workspace: every message is then answered
    // with the prefixed error, and nothing runs.
    if (m_launch.startupError) {
        m_page.reply(message->id, std::nullopt, std::string(startupErrorPrefix) + *m_launch.startupError);
        return;
    }
    const std::shared_ptr<OnlineWorkspace>& workspace = m_launch.workspace;
    if (!workspace) {
        m_page.reply(message->id, std::nullopt, std::string(workspaceUnavailableMessage));
        return;
    }
    switch (serverOf(message->action)) {
    case ActionServer::importPanel:
    case ActionServer::exportPanel:
        // Authorisation runs synchronously before any panel opens; whatever it throws becomes the
        // reply's error, and the panel is never shown.
        try {
            workspace->authorizeLocal(message->action);
        } catch (...) {
            m_page.reply(message->id, std::nullopt, userFacingDescription(std::current_exception()));
            return;
        }
        // The panel call takes the message id, and forward is not spawned for panel actions.
        if (serverOf(message->action) == ActionServer::importPanel)
            m_panels.chooseImport(message->id);
        else
            m_panels.exportCSV(message->id, message->payload);
        return;
    case ActionServer::workspaceAfterHandOffLock:
        // At once, so the push reaches the page before the action's reply.
        workspace->lockForHandoff();
        // The push is evaluated here, before forward is even spawned, so its script runs ahead of
        // the reply script.
        m_page.publishCurrentState();
        break;
    case ActionServer::workspace:
    case ActionServer::workspaceAfterInvitationSheet:
        break;
    }
    // Each argument becomes a coroutine parameter of its own, so the task does not depend on
    // message outliving receive.
    spawn(m_executor, forward(weak_from_this(), workspace, message->id, message->action, message->payload));
}

Task<void> PageBridge::forward(std::weak_ptr<PageBridge> bridge, std::shared_ptr<OnlineWorkspace> workspace, Json id, std::string action, Json payload)
{
    std::optional<JsonTextObject> data;
    std::optional<std::string> error;
    try {
        bool confirmed = true;
        // A declined invitation is not an error: the reply carries the current state plus
        // "cancelled": true, and handle is not called.
        if (serverOf(action) == ActionServer::workspaceAfterInvitationSheet) {
            confirmed = co_await confirmInvitation(bridge, workspace, payload);
            if (!confirmed) {
                JsonTextObject state = workspace->currentState();
                state.set("cancelled", true);
                data = std::move(state);
            }
        }
        if (confirmed)
            data = co_await workspace->handle(action, payload);
    } catch (...) {
        // Clears data so an error reply never carries a result alongside the error.
        data.reset();
        error = userFacingDescription(std::current_exception());
    }
    // With the bridge gone the reply is dropped; the TaskCancelled that confirmInvitation throws
    // in that case also ends here, unsent.
    if (std::shared_ptr<PageBridge> self = bridge.lock())
        self->m_page.reply(id, std::move(data), std::move(error));
}

Task<bool> PageBridge::confirmInvitation(std::weak_ptr<PageBridge> bridge, std::shared_ptr<OnlineWorkspace> workspace, Json payload)
{
    std::shared_ptr<PageBridge> self = bridge.lock();
    if (!self)
        throw TaskCancelled();
    // check sees whether a sheet is already pending, and only then is the flag raised for this
    // sheet.
    InvitationConfirmation confirmation = InvitationConfirmation::check(accountState(*workspace), payload, self->m_approvalPending);
    self->m_approvalPending = true;
    std::string title = confirmation.title();
    std::string text = confirmation.text();
    Task<int> sheet = self->m_sheets.sheetResponse([title, text](GtkWindow* window) {
        // The co_return below treats response 0 as sending, so the first button must stay "Send
        // invitation".
        return withButtons(messageDialog(window, GTK_MESSAGE_QUESTION, title, text), { "Send invitation", "Cancel" });
    });
    // Not held across the wait: the bridge may go meanwhile.
    self.reset();
    int response = co_await std::move(sheet);
    self = bridge.lock();
    if (!self)
        throw TaskCancelled();
    // The flag is cleared only while the bridge still exists; otherwise it goes with the bridge.
    self->m_approvalPending = false;
    // The stamp taken before the sheet is compared with the one after it, so a sign-out or account
    // switch during the sheet throws sessionChanged instead of sending the invitation for another
    // account.
    std::optional<std::string> stamp = identityStamp(accountState(*workspace));
    if (!stamp || *stamp != confirmation.identityStamp)
        throw TaveroOnlineError::sessionChanged();
    co_return response == 0;
}

}
