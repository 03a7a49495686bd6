#pragma once

#include "app/launch_outcome.h"
#include "base/executor.h"
#include "base/task.h"

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tavero {

class PageChannel;
class SheetPresenter;

// Routes opened "tavero-company" links to the workspace: password-reset callbacks, invitations
// and sign-in requests. Links that come before the workspace wait in pendingURLs until launch
// replays them. An invalid link gives an alert when the window exists, and the links delivered
// after it wait until it has closed.
class LinkRouter : public std::enable_shared_from_this<LinkRouter> {
public:
    struct Window {
        std::function<bool()> exists;
        std::function<void()> bringForward;
    };

    LinkRouter(const LaunchOutcome& launch, PageChannel& page, SheetPresenter& sheets, Executor& executor, Window window);

    void open(const std::vector<std::string>& urls);
    // Once the workspace exists: the links kept before it, in order.
    void replayPendingURLs();
    const std::vector<std::string>& pendingURLs() const { return m_pendingURLs; }

private:
    void routeWaitingLinks();
    void routeLink(const std::string& url);
    void showInvalidLinkAlert();
    // A link's workspace routine in a task of its own, then a push of what it changed.
    static Task<void> publishStateAfter(std::weak_ptr<LinkRouter> router, std::shared_ptr<OnlineWorkspace> workspace, Task<void> routine);

    const LaunchOutcome& m_launch;
    PageChannel& m_page;
    SheetPresenter& m_sheets;
    Executor& m_executor;
    Window m_window;
    std::vector<std::string> m_pendingURLs;
    std::deque<std::string> m_waitingLinks;
    bool m_alertShowing = false;
};

}
