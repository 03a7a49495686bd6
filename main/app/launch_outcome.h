#pragma once

#include <memory>
#include <optional>
#include <string>

namespace tavero {

class OnlineWorkspace;

// What launch built, read by every part of the shell: nothing before launch; afterwards either
// the workspace, or the start-up error that kept it from being built (for the whole run).
struct LaunchOutcome {
    std::shared_ptr<OnlineWorkspace> workspace;
    std::optional<std::string> startupError;
};

}
