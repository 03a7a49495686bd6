#pragma once

#include "app/signal_connection.h"

#include <functional>
#include <string>
#include <vector>

typedef struct _GtkApplication GtkApplication;

namespace tavero {

// The menu bar with its key equivalents, and the application actions behind its items. The
// actions call back only while the menus exist.
class AppMenus {
public:
    struct Commands {
        std::function<void()> about;
        std::function<void()> whatsNew;
        std::function<void()> checkForUpdates;
        std::function<void()> hide;
        std::function<void()> quit;
        std::function<void(const char* editingCommand)> edit;
        std::function<void()> minimise;
        std::function<void()> close;
        std::function<void()> contactSupport;
    };

    AppMenus(GtkApplication* application, Commands commands);
    AppMenus(const AppMenus&) = delete;
    AppMenus& operator=(const AppMenus&) = delete;

private:
    struct Action {
        std::function<void()> run;
        SignalConnection activation;
    };

    Commands m_commands;
    std::vector<std::unique_ptr<Action>> m_actions;
};

}
