/*
 * Verifies the signed-in user with the accounts service and turns the answer into the workspace's
 * state. refreshAccount fetches the current user and an account snapshot, checking the generation
 * after each await. applyAccount then validates the snapshot, opens or updates the company's
 * store, sets the phase and saves a fresh offline grant. The owner checks read the copy of the
 * account that applyAccount keeps.
 */
#include "workspace/online_workspace.h"

#include "base/text.h"
#include "online/online_error.h"

namespace tavero {

namespace {

// Null when the key is absent or its value is not text.
const std::string* textMember(const Json& object, const char* key)
{
    const Json* value = jsonMember(object, key);
    return value && value->is_string() ? &value->get_ref<const std::string&>() : nullptr;
}

// The company identifier of an account, when its "company" is an object holding one.
std::optional<std::string> companyIdentifier(const Json& account)
{
    const Json* company = jsonMember(account, "company");
    const std::string* identifier = company ? textMember(*company, "id") : nullptr;
    return identifier ? std::optional<std::string>(*identifier) : std::nullopt;
}

bool sameUser(const TaveroOnlineUser& held, const TaveroOnlineUser& reported)
{
    // The users match on the same id, with either both emails absent or both present and equal
    // ignoring case.
    if (held.id() != reported.id())
        return false;
    if (held.email().has_value() != reported.email().has_value())
        return false;
    return !held.email() || text::lowercased(*held.email()) == text::lowercased(*reported.email());
}

}

Task<void> OnlineWorkspace::refreshAccount(UUID expected, bool restoreSupervisor)
{
    TaveroOnlineUser reported = co_await m_service->currentUser();
    // Checked after each await, so a session replaced in the meantime stops the refresh before any
    // state changes.
    requireGeneration(expected);
    if (!reported.emailConfirmed())
        throw TaveroOnlineError::verificationRequired();
    TaveroJSONObject snapshot = co_await m_service->action("bootstrap", TaveroJSONObject {});
    requireGeneration(expected);

    // A different user must not inherit the open store. Dropping it makes applyAccount open a new
    // store instead of updating the old one.
    if (m_user && !sameUser(*m_user, reported))
        m_store.reset();
    m_user = std::move(reported);
    m_offline.endSession();
    applyAccount(snapshot, restoreSupervisor);
    // The user has just done what the notice of a lapsed offline session asks.
    if (m_notice == offlineLapsedNotice)
        m_notice.reset();
}

void OnlineWorkspace::applyAccount(const TaveroJSONObject& snapshot, bool restoreSupervisor)
{
    Json account = TaveroJSONValue(snapshot).payloadValue();
    auto emailReady = snapshot.find("emailReady");
    // True only when the snapshot holds emailReady as exactly the JSON true; an absent or any
    // other value gives false.
    account["emailReady"] = emailReady != snapshot.end() && emailReady->second == TaveroJSONValue(true);

    if (!m_user || !m_user->emailConfirmed())
        throw TaveroOnlineError::verificationRequired();

    // A store opened for another company, or for none, is closed before the new identity is
    // applied.
    if (companyIdentifier(m_account) != companyIdentifier(account))
        m_store.reset();

    const Json* company = jsonMember(account, "company");
    const Json* memberEntry = jsonMember(account, "member");
    if (!company || !company->is_object()) {
        // A company and a member that are both explicitly null make the valid no-company answer.
        // Any other shape of company is an invalid response.
        if (company && company->is_null() && memberEntry && memberEntry->is_null()) {
            m_account = std::move(account);
            m_store.reset();
            // The phase goes first, so a failed discard never leaves a ready phase with nothing open.
            m_phase = m_pendingInvitation ? WorkspacePhase::invitation : WorkspacePhase::companySetup;
            // With no company there are no records to reopen offline.
            m_offline.invalidateGrant();
            return;
        }
        throw TaveroOnlineError::invalidResponse();
    }

    if (!memberEntry || !memberEntry->is_object())
        throw TaveroOnlineError::invalidResponse();
    const std::string* companyID = textMember(*company, "id");
    std::optional<UUID> companyUUID = companyID ? UUID::parse(*companyID) : std::nullopt;
    const std::string* companyName = textMember(*company, "name");
    const std::string* userID = textMember(*memberEntry, "userId");
    const std::string* name = textMember(*memberEntry, "name");
    const std::string* email = textMember(*memberEntry, "email");
    const std::string* role = textMember(*memberEntry, "role");
    const Json* active = jsonMember(*memberEntry, "active");
    // User ids are compared as parsed UUIDs and emails ignoring case. The role must be owner,
    // supervisor or manager, and active must be exactly true.
    if (!companyUUID || !companyName || !userID || UUID::parse(*userID) != UUID::parse(m_user->id()) || !name || !email
        || !m_user->email() || text::lowercased(*email) != text::lowercased(*m_user->email())
        || !role || (*role != "owner" && *role != "supervisor" && *role != "manager")
        || !active || *active != Json(true))
        throw TaveroOnlineError::invalidResponse();

    // The company id is written as lower-case UUID text, so the store's folder under Companies is
    // the same whatever case the service used.
    TaveroRemoteIdentity identity { companyUUID->lowercaseText(), *companyName, *userID, *name, *email, *role };
    m_account = std::move(account);
    try {
        if (m_store)
            m_store->updateVerifiedIdentity(identity, restoreSupervisor);
        else
            m_store = std::make_unique<TaveroStore>(m_directory / "Companies" / identity.companyID, identity, m_now);
    } catch (...) {
        // A store that failed to take the new identity is discarded before the failure goes on, so
        // it is never left open under an older identity.
        m_store.reset();
        throw;
    }
    m_phase = m_pendingInvitation ? WorkspacePhase::invitation : WorkspacePhase::ready;
    saveOfflineGrant();
}

void OnlineWorkspace::saveOfflineGrant()
{
    // The online opening stands either way; only offline reopening is off.
    if (m_offline.saveGrant(m_user, m_account, m_now) == OfflineAccess::GrantSave::failed)
        m_notice = "Online access is ready, but quick unlock could not be saved securely. Sign in online again before relying on offline reopening.";
}

void OnlineWorkspace::requireVerifiedUser() const
{
    if (!m_user || !m_user->emailConfirmed())
        throw TaveroOnlineError::notSignedIn();
}

void OnlineWorkspace::requireOwner() const
{
    requireVerifiedUser();
    // An open store outside supervisor mode refuses owner actions before the account is even read.
    if (m_store && m_store->mode() != StoreMode::supervisor)
        throw OnlineWorkspaceFailure("Sign in as the company owner to manage accounts.");
    const Json* memberEntry = jsonMember(m_account, "member");
    const Json* capabilities = jsonMember(m_account, "capabilities");
    const std::string* role = memberEntry ? textMember(*memberEntry, "role") : nullptr;
    const std::string* userID = memberEntry ? textMember(*memberEntry, "userId") : nullptr;
    const Json* active = memberEntry ? jsonMember(*memberEntry, "active") : nullptr;
    const Json* manageCompany = capabilities ? jsonMember(*capabilities, "manageCompany") : nullptr;
    // Unlike in applyAccount, the user id here is compared as exact text.
    if (!role || *role != "owner" || !active || *active != Json(true) || !userID || *userID != m_user->id() || !manageCompany
        || *manageCompany != Json(true))
        throw OnlineWorkspaceFailure("Only the company owner can manage users and invitations.");
}

void OnlineWorkspace::authorizeOwner() const
{
    requireOwner();
}

Task<JsonTextObject> OnlineWorkspace::refresh(RequestContext context)
{
    // Only a held user is required here; refreshAccount itself refuses one whose email is
    // unconfirmed.
    if (!m_user)
        throw TaveroOnlineError::notSignedIn();
    co_await refreshAccount(context.generation, false);
    co_return currentState();
}

}
