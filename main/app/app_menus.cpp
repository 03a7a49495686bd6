/*
 * Registers one application action per menu command, each forwarding its "activate" signal to a
 * stored callback, then builds the menu bar whose items name those actions as "app.<name>" and
 * binds their key equivalents. Each Action is owned by m_actions, and its SignalConnection passes
 * that Action's address as the signal's user data, so the callbacks reach only Actions that still
 * exist. All editing items share the single edit callback and differ only in the WebKit editing
 * command name they pass.
 */
#include "app/app_menus.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace tavero {

AppMenus::AppMenus(GtkApplication* application, Commands commands)
    : m_commands(std::move(commands))
{
    const Commands& run = m_commands;
    // Turns a WebKit editing command name into a callback that takes no arguments, so editing
    // items fit the same table as the other commands.
    auto edit = [&run](const char* command) { return [&run, command] { run.edit(command); }; };
    // The names here carry no "app." prefix; each must match an item's action name below once the
    // prefix is added, or that item stays inactive.
    const std::pair<const char*, std::function<void()>> actions[] = {
        { "about", run.about },
        { "whats-new", run.whatsNew },
        { "check-for-updates", run.checkForUpdates },
        { "hide", run.hide },
        { "quit", run.quit },
        { "undo", edit(WEBKIT_EDITING_COMMAND_UNDO) },
        { "redo", edit(WEBKIT_EDITING_COMMAND_REDO) },
        { "cut", edit(WEBKIT_EDITING_COMMAND_CUT) },
        { "copy", edit(WEBKIT_EDITING_COMMAND_COPY) },
        { "paste", edit(WEBKIT_EDITING_COMMAND_PASTE) },
        { "select-all", edit(WEBKIT_EDITING_COMMAND_SELECT_ALL) },
        { "minimise", run.minimise },
        { "close", run.close },
        { "contact-support", run.contactSupport },
    };
    for (const auto& [name, work] : actions) {
        // Each Action is heap-allocated so that its address stays fixed while m_actions grows,
        // because that address is the signal's user data.
        auto action = std::make_unique<Action>();
        action->run = work;
        GSimpleAction* simple = g_simple_action_new(name, nullptr);
        action->activation = SignalConnection(simple, "activate", G_CALLBACK(+[](GSimpleAction*, GVariant*, gpointer action) {
            static_cast<Action*>(action)->run();
        }), action.get());
        // The action map takes its own reference, so dropping the local one on the next line
        // leaves the action alive.
        g_action_map_add_action(G_ACTION_MAP(application), G_ACTION(simple));
        g_object_unref(simple);
        m_actions.push_back(std::move(action));
    }

    struct Item {
        const char* label;
        const char* action;
        const char* accelerator;
    };
    // Returns a new menu that the caller owns; a key equivalent is set on the action, not on the
    // menu item.
    auto section = [application](std::initializer_list<Item> items) {
        GMenu* menu = g_menu_new();
        for (const Item& item : items) {
            g_menu_append(menu, item.label, item.action);
            if (item.accelerator) {
                const char* accelerators[] = { item.accelerator, nullptr };
                gtk_application_set_accels_for_action(application, item.action, accelerators);
            }
        }
        return menu;
    };
    auto submenu = [](GMenu* bar, const char* title, std::initializer_list<GMenu*> sections) {
        GMenu* menu = g_menu_new();
        for (GMenu* part : sections) {
            g_menu_append_section(menu, nullptr, G_MENU_MODEL(part));
            // The parent menu keeps its own reference to each section, so the one returned by
            // section is released here.
            g_object_unref(part);
        }
        g_menu_append_submenu(bar, title, G_MENU_MODEL(menu));
        g_object_unref(menu);
    };

    GMenu* bar = g_menu_new();
    submenu(bar, "Tavero", {
        section({ { "About Tavero", "app.about", nullptr }, { "What’s New…", "app.whats-new", nullptr }, { "Check for Updates…", "app.check-for-updates", nullptr } }),
        section({ { "Hide Tavero", "app.hide", "<Primary>h" } }),
        section({ { "Quit Tavero", "app.quit", "<Primary>q" } }),
    });
    submenu(bar, "Edit", {
        section({ { "Undo", "app.undo", "<Primary>z" }, { "Redo", "app.redo", "<Primary><Shift>z" } }),
        section({ { "Cut", "app.cut", "<Primary>x" }, { "Copy", "app.copy", "<Primary>c" }, { "Paste", "app.paste", "<Primary>v" }, { "Select All", "app.select-all", "<Primary>a" } }),
    });
    submenu(bar, "Window", { section({ { "Minimise", "app.minimise", "<Primary>m" }, { "Close", "app.close", "<Primary>w" } }) });
    submenu(bar, "Help", { section({ { "Contact Tavero support…", "app.contact-support", nullptr } }) });
    // The application keeps its own reference to the menu model, so the local one is released.
    gtk_application_set_menubar(application, G_MENU_MODEL(bar));
    g_object_unref(bar);
}

}
