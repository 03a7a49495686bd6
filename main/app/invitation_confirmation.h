#pragma once

#include "base/json.h"

#include <string>

namespace tavero {

// What the owner is asked to confirm before an invitation is sent, read from the workspace's
// state and the page's payload. The payload itself goes on to the workspace unchanged.
struct InvitationConfirmation {
    static constexpr std::string_view ownerRequiredMessage = "Sign in as the company owner before inviting a supervisor.";
    static constexpr std::string_view invalidDetailsMessage = "Enter a supervisor name and valid email address.";
    static constexpr std::string_view invalidRoleMessage = "Choose Supervisor or Manager.";

    std::string companyName;
    std::string name;
    std::string email;
    std::string role;
    // Who was signed in when the sheet opened.
    std::string identityStamp;

    // Checks, in order, that no confirmation is showing and that the state is an owner's who may
    // invite, that e-mail can be sent, then the name, address, request identifier and role.
    // Throws TaveroOnlineError.
    static InvitationConfirmation check(const Json& state, const Json& payload, bool confirmationShowing);

    std::string roleTitle() const { return role == "manager" ? "Manager" : "Supervisor"; }
    std::string title() const { return "Send this invitation?"; }
    std::string text() const;
};

}
