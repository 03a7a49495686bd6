#pragma once

#include "app/launch_outcome.h"
#include "base/executor.h"
#include "base/json.h"
#include "base/task.h"

#include <memory>
#include <string>
#include <string_view>

namespace tavero {

class FilePanels;
class PageChannel;
class SheetPresenter;

// Who serves a page action.
enum class ActionServer {
    // The workspace's dispatcher.
    workspace,
    // The hand-off lock and a state push at once, then the workspace.
    workspaceAfterHandOffLock,
    // A file panel, once the workspace has authorised the action; never the workspace.
    importPanel,
    exportPanel,
    // The invitation confirmation sheet, then the workspace when the owner confirmed.
    workspaceAfterInvitationSheet,
};

ActionServer serverOf(std::string_view action);

// The page's half of the script-message protocol: takes each posted message, answers it once,
// and hands it to whoever serves its action.
class PageBridge : public std::enable_shared_from_this<PageBridge> {
public:
    PageBridge(const LaunchOutcome& launch, PageChannel& page, SheetPresenter& sheets, FilePanels& panels, Executor& executor);

    // One posted message body, as JSON text, from the packaged page.
    void receive(std::string_view bodyJSON);
    // True while the invitation confirmation sheet is up.
    bool approvalPending() const { return m_approvalPending; }

private:
    // One forwarded message in a task of its own; everything it throws becomes its reply.
    static Task<void> forward(std::weak_ptr<PageBridge> bridge, std::shared_ptr<OnlineWorkspace> workspace, Json id, std::string action, Json payload);
    // Whether the owner chose to send the invitation; throws when they may not, or when who is
    // signed in changed while the sheet was up.
    static Task<bool> confirmInvitation(std::weak_ptr<PageBridge> bridge, std::shared_ptr<OnlineWorkspace> workspace, Json payload);

    const LaunchOutcome& m_launch;
    PageChannel& m_page;
    SheetPresenter& m_sheets;
    FilePanels& m_panels;
    Executor& m_executor;
    bool m_approvalPending = false;
};

}
