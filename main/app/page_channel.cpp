/*
 * Turns replies and state pushes into scripts and evaluates them in the attached web view, with
 * one GCancellable shared by every evaluation. detach and stop both cancel it, and evaluate checks
 * it first, so after either call nothing more is sent. The cancellable is never replaced, so a
 * later attach does not resume sending.
 */
#include "app/page_channel.h"

#include "app/web_bridge.h"
#include "workspace/online_workspace.h"

#include <webkit2/webkit2.h>

namespace tavero {

PageChannel::PageChannel(const LaunchOutcome& launch)
    : m_launch(launch)
    , m_cancellable(g_cancellable_new())
{
}

PageChannel::~PageChannel()
{
    g_cancellable_cancel(m_cancellable);
    g_object_unref(m_cancellable);
}

void PageChannel::attach(WebKitWebView* view)
{
    m_view = view;
}

void PageChannel::detach()
{
    g_cancellable_cancel(m_cancellable);
    m_view = nullptr;
}

void PageChannel::stop()
{
    g_cancellable_cancel(m_cancellable);
}

void PageChannel::reply(const Json& id, std::optional<JsonTextObject> data, std::optional<std::string> error)
{
    std::optional<JsonTextObject> state;
    if (error && m_launch.workspace)
        state = m_launch.workspace->currentState();
    evaluate(replyScript(pageReply(id, data, error, state)));
}

void PageChannel::publishCurrentState()
{
    if (!m_launch.workspace)
        return;
    evaluate(stateScript(m_launch.workspace->currentState()));
}

void PageChannel::evaluate(const std::string& script)
{
    if (!m_view || g_cancellable_is_cancelled(m_cancellable))
        return;
    // No completion callback: the script's result and any error are not observed.
    webkit_web_view_evaluate_javascript(m_view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr, m_cancellable, nullptr, nullptr);
}

}
