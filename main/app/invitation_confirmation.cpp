/*
 * Checks an invitation request against the signed-in workspace state before the owner is asked to
 * confirm it, and phrases that confirmation. check fails fast with TaveroOnlineError in a fixed
 * order: every sign-in or permission gap gives the same owner-required message, missing e-mail
 * setup gives a service error, and only then are the payload's fields judged. A passing check
 * carries the identity stamp, which later comparisons use to tell whether the signed-in person
 * changed.
 */
#include "app/invitation_confirmation.h"

#include "app/identity_stamp.h"
#include "base/text.h"
#include "base/uuid.h"
#include "online/online_error.h"

namespace tavero {

namespace {

// Missing keys and non-string values both read as empty, which the name and address checks below
// then refuse.
std::string textOrEmpty(const Json& payload, const char* key)
{
    const Json* value = jsonMember(payload, key);
    return value && value->is_string() ? value->get<std::string>() : std::string();
}

// Marked noreturn so each check below can go on to dereference the pointer it has just tested.
[[noreturn]] void ownerRequired()
{
    throw TaveroOnlineError::invalidInput(std::string(InvitationConfirmation::ownerRequiredMessage));
}

}

InvitationConfirmation InvitationConfirmation::check(const Json& state, const Json& payload, bool confirmationShowing)
{
    // A second request while a confirmation is showing is refused with the owner message, not one
    // of its own.
    if (confirmationShowing)
        ownerRequired();
    const Json* online = jsonMember(state, "online");
    if (!online || !online->is_object())
        ownerRequired();
    const Json* signedInMember = jsonMember(*online, "member");
    const Json* role = signedInMember ? jsonMember(*signedInMember, "role") : nullptr;
    // A role that is not a string compares unequal to "owner" and is refused the same way.
    if (!role || *role != "owner")
        ownerRequired();
    const Json* capabilities = jsonMember(*online, "capabilities");
    const Json* inviteUsers = capabilities ? jsonMember(*capabilities, "inviteUsers") : nullptr;
    // Only the boolean true passes; a string "true" or the number 1 does not.
    if (!inviteUsers || *inviteUsers != true)
        ownerRequired();
    const Json* company = jsonMember(*online, "company");
    const Json* companyName = company ? jsonMember(*company, "name") : nullptr;
    if (!companyName || !companyName->is_string())
        ownerRequired();
    std::optional<std::string> stamp = tavero::identityStamp(state);
    if (!stamp)
        ownerRequired();

    const Json* emailReady = jsonMember(*online, "emailReady");
    if (!emailReady || *emailReady != true)
        throw TaveroOnlineError::service("email_not_configured");

    std::string name = text::trimmed(textOrEmpty(payload, "name"));
    std::string email = text::lowercased(text::trimmed(textOrEmpty(payload, "email")));
    // One "@", no whitespace anywhere, and after the "@" at least one dot with a character on each
    // side of it.
    static const text::RegularExpression address(R"(^[^\s@]+@[^\s@]+\.[^\s@]+$)");
    const Json* requestID = jsonMember(payload, "requestId");
    // The limits count characters, not bytes: at most 160 for the name and 254 for the address;
    // requestId must also parse as a UUID.
    if (name.empty() || text::characterCount(name) > 160 || text::characterCount(email) > 254 || text::containsControlCharacter(name)
        || !address.matchesWhole(email) || !requestID || !requestID->is_string() || !UUID::parse(requestID->get<std::string>()))
        throw TaveroOnlineError::invalidInput(std::string(invalidDetailsMessage));

    // An absent role means supervisor; a present one must be a string naming exactly supervisor or
    // manager.
    std::string invitedRole = "supervisor";
    if (const Json* given = jsonMember(payload, "role")) {
        if (!given->is_string())
            throw TaveroOnlineError::invalidInput(std::string(invalidRoleMessage));
        invitedRole = given->get<std::string>();
    }
    if (invitedRole != "supervisor" && invitedRole != "manager")
        throw TaveroOnlineError::invalidInput(std::string(invalidRoleMessage));

    return { companyName->get<std::string>(), name, email, invitedRole, *stamp };
}

std::string InvitationConfirmation::text() const
{
    std::string title = roleTitle();
    // Any role other than manager reads as supervisor here, though check admits only these two.
    std::string lowerTitle = role == "manager" ? "manager" : "supervisor";
    return "Company: " + companyName + "\nName: " + name + "\nRole: " + title + "\nEmail: " + email
        + "\n\nThis will email an invitation to join your company as a " + lowerTitle
        + ". They can use the event and equipment tools, while company accounts stay with the owner."
        + " They’ll choose their own password. The invitation expires in seven days.";
}

}
