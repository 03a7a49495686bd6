#include "workspace/online_workspace.h"

#include "online/online_error.h"

namespace tavero {

namespace {

// How long an invitation lasts when the keyring does not date it.
constexpr std::chrono::seconds invitationLifetime { 604800 };

}

void OnlineWorkspace::receiveInvitation(std::string_view url)
{
    receiveInvitation(TaveroInvitationToken::fromURL(url));
}

void OnlineWorkspace::receiveInvitation(const TaveroInvitationToken& token)
{
    // The keyring copy comes first: an invitation that cannot be kept leaves the earlier one.
    if (m_invitationStore)
        m_invitationStore->save(token);
    const bool samePending = m_pendingInvitation == token;
    m_pendingInvitation = token;
    if (m_invitationStore && m_invitationStore->expiresAt())
        m_pendingInvitationExpiresAt = m_invitationStore->expiresAt();
    else if (!samePending || !m_pendingInvitationExpiresAt)
        // Opening the same link again must not stretch its seven days, kept or not.
        m_pendingInvitationExpiresAt = m_now() + invitationLifetime;
    m_invitationRevision = UUID::random();
    m_notice = "An invitation is ready to review. Sign in with the email address that received it.";
    if (m_user && !isInStaffCheckIn())
        m_phase = WorkspacePhase::invitation;
}

WorkspacePhase OnlineWorkspace::phaseWithoutInvitation() const
{
    if (m_store)
        return WorkspacePhase::ready;
    if (!m_user)
        return WorkspacePhase::signedOut;
    const Json* company = jsonMember(m_account, "company");
    if (!company || !company->is_object())
        return WorkspacePhase::companySetup;
    // A verified member whose store did not open: the locked records show it, and a refresh
    // opens them again.
    return WorkspacePhase::ready;
}

void OnlineWorkspace::leaveInvitationPhase()
{
    if (m_phase == WorkspacePhase::invitation)
        m_phase = phaseWithoutInvitation();
}

void OnlineWorkspace::expirePendingInvitationIfNeeded()
{
    if (!m_pendingInvitationExpiresAt || *m_pendingInvitationExpiresAt > m_now())
        return;
    if (m_invitationStore) {
        try {
            m_invitationStore->clear();
        } catch (const std::exception&) {
            // The keyring copy is refused by its own expiry when it is read again.
        }
    }
    m_pendingInvitation.reset();
    m_pendingInvitationExpiresAt.reset();
    m_invitationRevision = UUID::random();
    leaveInvitationPhase();
    m_notice = "This saved invitation has expired. Ask the company owner for a fresh invitation.";
}

void OnlineWorkspace::invitationFinished()
{
    if (m_invitationStore)
        m_invitationStore->clear();
    m_pendingInvitation.reset();
    m_pendingInvitationExpiresAt.reset();
    m_invitationRevision = UUID::random();
    leaveInvitationPhase();
}

Task<JsonTextObject> OnlineWorkspace::receiveInvitationAction(RequestContext context)
{
    requireExactKeys(context.payload, { "invitation" });
    receiveInvitation(TaveroInvitationToken::fromInput(string(context.payload, "invitation")));
    co_return currentState();
}

Task<JsonTextObject> OnlineWorkspace::acceptInvitation(RequestContext context)
{
    requireVerifiedUser();
    if (!m_pendingInvitation)
        throw OnlineWorkspaceFailure("Open an invitation link before accepting it.");
    TaveroJSONObject account = co_await m_service->acceptInvitation(*m_pendingInvitation);
    requireGeneration(context.generation);
    applyAccount(account, true);
    // An invitation opened while this one was being accepted stays for its own decision.
    if (m_invitationRevision == context.invitationRevision)
        invitationFinished();
    m_phase = m_pendingInvitation ? WorkspacePhase::invitation : phaseWithoutInvitation();
    m_notice = "Invitation accepted. Your company access is ready.";
    co_return currentState();
}

}
