#pragma once

#include <chrono>
#include <functional>
#include <glib.h>

namespace tavero::test {

// Iterates a GLib main context, blocking while nothing is ready, until done() holds. Gives up
// after the limit so that a broken test fails instead of hanging; returns whether done() held.
inline bool iterateUntil(GMainContext* context, const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(20))
{
    bool expired = false;
    GSource* guard = g_timeout_source_new(static_cast<guint>(limit.count()));
    g_source_set_callback(guard, [](gpointer flag) -> gboolean { *static_cast<bool*>(flag) = true; return G_SOURCE_REMOVE; }, &expired, nullptr);
    g_source_attach(guard, context);
    while (!done() && !expired)
        g_main_context_iteration(context, TRUE);
    g_source_destroy(guard);
    g_source_unref(guard);
    return done();
}

}
