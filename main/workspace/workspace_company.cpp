/*
 * Carries out the company and member actions, each after its own permission check. Most of them
 * send one service action whose answer is the account and apply it through sendCompanyAction.
 * Inviting a supervisor instead expects an email status and then refreshes the account separately,
 * so a failed refresh does not undo an invitation already submitted.
 */
#include "workspace/online_workspace.h"

#include "online/online_error.h"

namespace tavero {

Task<JsonTextObject> OnlineWorkspace::sendCompanyAction(UUID generation, std::string serviceAction, TaveroJSONObject request, bool restoreSupervisor)
{
    TaveroJSONObject account = co_await m_service->action(std::move(serviceAction), std::move(request));
    // A session that changed during the request discards the answer before it is applied.
    requireGeneration(generation);
    applyAccount(account, restoreSupervisor);
    co_return currentState();
}

Task<JsonTextObject> OnlineWorkspace::createCompany(RequestContext context)
{
    // A pending invitation blocks creation, and this is checked even before the user is verified.
    if (m_pendingInvitation)
        throw OnlineWorkspaceFailure("Accept or dismiss your invitation before creating a company.");
    requireVerifiedUser();
    // The service judges the name as typed.
    TaveroJSONObject request { { "name", string(context.payload, "name") } };
    co_return co_await sendCompanyAction(context.generation, "createCompany", std::move(request), true);
}

Task<JsonTextObject> OnlineWorkspace::setMemberActive(RequestContext context)
{
    requireOwner();
    // Only a JSON boolean is accepted; a string such as "true" is refused.
    const Json* active = jsonMember(context.payload, "active", Json::value_t::boolean);
    if (!active)
        throw OnlineWorkspaceFailure("Choose a valid access setting.");
    TaveroJSONObject request { { "userId", string(context.payload, "userId") }, { "active", active->get<bool>() } };
    co_return co_await sendCompanyAction(context.generation, "setMemberActive", std::move(request), false);
}

Task<JsonTextObject> OnlineWorkspace::revokeInvitation(RequestContext context)
{
    requireOwner();
    TaveroJSONObject request { { "invitationId", string(context.payload, "invitationId") } };
    co_return co_await sendCompanyAction(context.generation, "revokeInvitation", std::move(request), false);
}

Task<JsonTextObject> OnlineWorkspace::inviteSupervisor(RequestContext context)
{
    requireOwner();
    std::string role = "supervisor";
    // An absent role means supervisor; a role that is present must be exactly "supervisor" or
    // "manager".
    if (const Json* given = jsonMember(context.payload, "role")) {
        if (*given != Json("supervisor") && *given != Json("manager"))
            throw TaveroOnlineError::invalidInput("Choose Supervisor or Manager.");
        role = given->get<std::string>();
    }
    // The confirmation sheet and the service check their form.
    std::string name = string(context.payload, "name");
    std::string email = string(context.payload, "email");
    std::string requestID = string(context.payload, "requestId");
    TaveroJSONObject request { { "role", role }, { "name", name }, { "email", email }, { "requestId", requestID } };
    TaveroJSONObject result = co_await m_service->action("inviteSupervisor", std::move(request));
    requireGeneration(context.generation);
    auto status = result.find("emailStatus");
    // The service must report the email as submitted; anything else is an invalid response.
    if (status == result.end() || status->second != TaveroJSONValue("submitted"))
        throw TaveroOnlineError::invalidResponse();
    m_emailStatus = "submitted";
    m_notice = "Invitation submitted to the email service. Delivery is not yet confirmed.";

    // The invitation is out whatever the refresh does; only a refusal of access undoes anything.
    std::exception_ptr refreshFailure;
    try {
        co_await refreshAccount(context.generation, false);
    } catch (...) {
        refreshFailure = std::current_exception();
    }
    if (refreshFailure) {
        // When the session changed during the refresh, the session-changed error is thrown instead
        // and nothing is cleared.
        requireGeneration(context.generation);
        if (isAccessDenial(refreshFailure)) {
            // A denial of access signs the user out but keeps the offline-expiry notice this call
            // found.
            clearAuthority(context.offlineExpiryNotice);
            std::rethrow_exception(refreshFailure);
        }
        // Any other refresh failure only changes the notice, and the state answered still shows
        // the email status as submitted.
        m_notice = "Invitation submitted, but the team list could not be refreshed. Refresh before sending again.";
    }
    co_return currentState();
}

}
