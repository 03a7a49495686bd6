#pragma once

#include "base/task.h"
#include "workspace/workspace_failure.h"

namespace tavero {

// Confirms that the person at the computer is its user before a saved workspace is reopened
// without an online sign-in.
class TaveroOfflineAuthentication {
public:
    virtual ~TaveroOfflineAuthentication();

    // Completes when the user has just authenticated; throws OnlineWorkspaceFailure when they
    // cannot, do not or cancel. Resumes on the awaiting task's executor.
    virtual Task<void> authenticate() = 0;
};

}
