#pragma once

#include "app/launch_outcome.h"
#include "base/json.h"

#include <optional>
#include <string>

typedef struct _GCancellable GCancellable;
typedef struct _WebKitWebView WebKitWebView;

namespace tavero {

// The shell's two ways of talking to the page: the reply to one message, and a push of the
// workspace's current state, each a script evaluated in the web view. Nothing is sent once the
// view has gone or the channel was stopped.
class PageChannel {
public:
    explicit PageChannel(const LaunchOutcome& launch);
    PageChannel(const PageChannel&) = delete;
    PageChannel& operator=(const PageChannel&) = delete;
    ~PageChannel();

    void attach(WebKitWebView* view);
    void detach();
    // Cancels scripts in flight and sends nothing more (the application is quitting).
    void stop();

    // With an error, the reply also carries the state when a workspace exists.
    void reply(const Json& id, std::optional<JsonTextObject> data, std::optional<std::string> error);
    void publishCurrentState();

private:
    void evaluate(const std::string& script);

    const LaunchOutcome& m_launch;
    WebKitWebView* m_view = nullptr;
    GCancellable* m_cancellable;
};

}
