#include "workspace/online_workspace.h"

namespace tavero {

void OnlineWorkspace::leaveInvitationPhase()
{
    if (m_phase != "invitation")
        return;
    const bool hasCompany = m_account.is_object() && m_account.contains("company") && m_account["company"].is_object();
    if (m_store)
        m_phase = "ready";
    else if (!m_user)
        m_phase = "signedOut";
    else if (!hasCompany)
        m_phase = "companySetup";
    else
        // A verified member whose store did not open: the locked records show it, and a refresh
        // opens them again.
        m_phase = "ready";
}

void OnlineWorkspace::expirePendingInvitationIfNeeded()
{
    if (!m_pendingInvitationExpiresAt || *m_pendingInvitationExpiresAt > m_now())
        return;
    if (m_invitationStore) {
        try {
            m_invitationStore->clear();
        } catch (const std::exception&) {
            // The keychain copy is refused by its own expiry when it is read again.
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

}
