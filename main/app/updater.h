#pragma once

#include <string_view>

namespace tavero {

// Updates reach Tavero through the package that installed it, so the updater only marks that
// update checks may begin and answers "Check for Updates…"; it never downloads or runs anything.
class TaveroUpdater {
public:
    static constexpr std::string_view checkTitle = "Check for Updates";
    static constexpr std::string_view checkMessage = "Updates to Tavero come with the package that installed it. Use your system’s software updates to get the newest version.";

    // Once per run; later calls change nothing.
    void start() { m_started = true; }
    bool started() const { return m_started; }

private:
    bool m_started = false;
};

}
