/*
 * Routes incoming app links one at a time through a queue, so an invalid-link alert holds back the
 * links behind it until it is answered. Each link is first tested as a password-reset callback,
 * then parsed as an invitation or sign-in request. Without a workspace, links are parked in
 * m_pendingURLs for replayPendingURLs; with one, the matching workspace call runs, synchronously
 * for invitations and as a spawned task otherwise, and the page is sent fresh state.
 */
#include "app/link_router.h"

#include "app/launch_settings.h"
#include "app/page_channel.h"
#include "app/sheet_presenter.h"
#include "online/custom_scheme_links.h"
#include "online/online_error.h"
#include "online/url_components.h"
#include "workspace/online_workspace.h"

#include <gtk/gtk.h>

namespace tavero {

namespace {

const char* const invalidInvitationText = "This invitation link is invalid. Ask the company owner for a new invitation.";

// Only the bare callback form counts: the app scheme, host "auth-callback", no user, password or
// port, and an empty path; any other link goes on to request parsing.
bool isPasswordResetLink(const std::optional<URLComponents>& components)
{
    return components && components->scheme == taveroURLScheme && components->host == "auth-callback" && !components->user
        && !components->password && !components->port && components->path.empty();
}

}

LinkRouter::LinkRouter(const LaunchOutcome& launch, PageChannel& page, SheetPresenter& sheets, Executor& executor, Window window)
    : m_launch(launch)
    , m_page(page)
    , m_sheets(sheets)
    , m_executor(executor)
    , m_window(std::move(window))
{
}

void LinkRouter::open(const std::vector<std::string>& urls)
{
    // New links join the back of the queue, so those arriving during an alert stay in order behind
    // the ones already waiting.
    m_waitingLinks.insert(m_waitingLinks.end(), urls.begin(), urls.end());
    routeWaitingLinks();
}

void LinkRouter::replayPendingURLs()
{
    // Taken out first: while there is still no workspace, open puts links back into m_pendingURLs,
    // and this loop must not meet them again.
    std::vector<std::string> queued = std::exchange(m_pendingURLs, {});
    for (const std::string& url : queued)
        open({ url });
}

void LinkRouter::routeWaitingLinks()
{
    // The flag is re-read each turn, since routing one link can raise an alert that pauses the
    // rest.
    while (!m_alertShowing && !m_waitingLinks.empty()) {
        std::string url = std::move(m_waitingLinks.front());
        m_waitingLinks.pop_front();
        routeLink(url);
    }
}

void LinkRouter::routeLink(const std::string& url)
{
    const std::shared_ptr<OnlineWorkspace>& workspace = m_launch.workspace;
    std::optional<URLComponents> components = URLComponents::parse(url);
    if (isPasswordResetLink(components)) {
        // A bare "?" or "#" counts as a query or fragment.
        if (!components->query && !components->fragment)
            return;
        // Reset links accumulate while they wait, unlike the invitations and sign-in requests
        // below.
        if (!workspace)
            m_pendingURLs.push_back(url);
        else
            spawn(m_executor, publishStateAfter(weak_from_this(), workspace, workspace->receivePasswordRecovery(url)));
        return;
    }
    std::optional<TaveroAppOpenRequest> request;
    try {
        // A link that fails to parse gets the alert and is dropped, not kept for later.
        request = TaveroAppOpenRequest::fromURL(url);
    } catch (const TaveroOnlineError&) {
        showInvalidLinkAlert();
        return;
    }
    if (!workspace) {
        // An invitation or sign-in request replaces whatever waits, reset links too.
        m_pendingURLs = { url };
    } else if (request->kind() == TaveroAppOpenRequest::Kind::invitation) {
        try {
            // Runs synchronously, so the page can be given the new state straight away.
            workspace->receiveInvitation(url);
        } catch (...) {
            // The link may be sound and the keyring unable to keep it; either way it is lost.
            showInvalidLinkAlert();
            return;
        }
        m_page.publishCurrentState();
    } else {
        // State is published now and again when the spawned routine finishes, so the page sees
        // both the start and the outcome.
        spawn(m_executor, publishStateAfter(weak_from_this(), workspace, workspace->receiveSignInRequest()));
        m_page.publishCurrentState();
    }
    // Reached for parked, invitation and sign-in links; reset links and refused links return
    // before the window is brought forward.
    m_window.bringForward();
}

// The routine, the later parameter, goes before the workspace it runs on.
Task<void> LinkRouter::publishStateAfter(std::weak_ptr<LinkRouter> router, [[maybe_unused]] std::shared_ptr<OnlineWorkspace> workspace, Task<void> routine)
{
    // The workspace parameter lives in the coroutine frame, which keeps the workspace alive until
    // the routine completes.
    try {
        co_await std::move(routine);
    } catch (...) {
        // The routines leave their outcome in the state; nothing may escape a detached task.
    }
    // The router may be gone by now; then nothing is published.
    if (std::shared_ptr<LinkRouter> self = router.lock())
        self->m_page.publishCurrentState();
}

void LinkRouter::showInvalidLinkAlert()
{
    // With no window there is no alert and the flag stays clear, so waiting links keep flowing.
    if (!m_window.exists())
        return;
    // Set before presenting so routeWaitingLinks stops after the current link.
    m_alertShowing = true;
    m_sheets.presentAlert([](GtkWindow* window) { return withButtons(messageDialog(window, GTK_MESSAGE_ERROR, std::string(couldNotOpenTitle), invalidInvitationText), { "OK" }); },
        [router = weak_from_this()](GtkWidget*, int) {
            // Answering clears the flag and resumes the queue where it stopped.
            if (std::shared_ptr<LinkRouter> self = router.lock()) {
                self->m_alertShowing = false;
                self->routeWaitingLinks();
            }
        });
}

}
