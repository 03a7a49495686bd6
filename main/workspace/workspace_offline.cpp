#include "workspace/online_workspace.h"

#include "base/files.h"
#include "base/reference_date.h"

#include <algorithm>

namespace tavero {

namespace {

// How far the clock may step back behind what the grant or the session last saw.
constexpr double clockAllowance = 120;

}

std::optional<TaveroOfflineGrant> OnlineWorkspace::validOfflineGrant() const
{
    if (!m_rememberLogin || !m_offlineAllowed || !m_offlineGrant)
        return std::nullopt;
    const TaveroOfflineGrant& grant = *m_offlineGrant;
    if (grant.version != TaveroOfflineGrant::currentVersion)
        return std::nullopt;
    if (grant.scope != m_offlineScope || grant.deviceID != m_deviceID)
        return std::nullopt;
    if (!grant.user.emailConfirmed())
        return std::nullopt;
    if (!(grant.expiresAt > grant.verifiedAt))
        return std::nullopt;
    // The same addition the writer made, so a grant always reads back as it was written.
    if (!(grant.expiresAt <= grant.verifiedAt + TaveroOfflineGrant::lifetime))
        return std::nullopt;
    if (secondsSinceReferenceDate(m_now()) < std::max(grant.lastUsedAt, grant.verifiedAt) - clockAllowance)
        return std::nullopt;
    if (!(secondsSinceReferenceDate(m_now()) < grant.expiresAt))
        return std::nullopt;
    return grant;
}

void OnlineWorkspace::expireOfflineSessionIfNeeded()
{
    if (!m_offlineSession)
        return;
    const auto allowance = std::chrono::seconds(static_cast<long long>(clockAllowance));
    if (validOfflineGrant() && m_offlineLastSeen && !(m_now() < *m_offlineLastSeen - allowance)) {
        m_offlineLastSeen = std::max(*m_offlineLastSeen, m_now());
        return;
    }
    try {
        invalidateOfflineGrant();
    } catch (const std::exception&) {
        // The session ends all the same; the grant is refused at every later use.
    }
    clearAuthority();
    m_manualSignInRequired = true;
    m_notice = "Offline access has expired or this computer’s clock changed. Connect and sign in online. Saved events are kept.";
}

namespace {

// The members of the object under the key that are named in the list; absent when the object
// lacks the key or it is no object.
void copyOnly(const Json& source, const char* key, std::initializer_list<const char*> names, Json& target)
{
    auto object = source.find(key);
    if (object == source.end() || !object->is_object())
        return;
    Json kept = Json::object();
    for (const char* name : names) {
        if (auto member = object->find(name); member != object->end())
            kept[name] = *member;
    }
    target[key] = std::move(kept);
}

}

void OnlineWorkspace::saveOfflineGrant()
{
    auto isObject = [&](const char* key) {
        auto member = m_account.find(key);
        return member != m_account.end() && member->is_object();
    };
    if (!m_rememberLogin || !m_offlineVault || !m_offlineAuthentication || !m_user || !isObject("company") || !isObject("member"))
        return;
    const double expiresAt = secondsSinceReferenceDate(m_now()) + TaveroOfflineGrant::lifetime;

    // Only what reopening the records needs: never member lists, invitations or management rights.
    Json snapshot = Json::object();
    copyOnly(m_account, "company", { "id", "name" }, snapshot);
    copyOnly(m_account, "member", { "userId", "name", "email", "role", "active" }, snapshot);
    snapshot["capabilities"] = Json { { "manageCompany", false }, { "inviteUsers", false } };
    snapshot["emailReady"] = false;

    try {
        invalidateOfflineGrant();
        TaveroOfflineGrant grant {
            .version = TaveroOfflineGrant::currentVersion,
            .scope = m_offlineScope,
            .deviceID = m_deviceID,
            .user = *m_user,
            .account = TaveroJSONValue::objectFromJson(snapshot),
            .verifiedAt = secondsSinceReferenceDate(m_now()),
            .expiresAt = expiresAt,
            .lastUsedAt = secondsSinceReferenceDate(m_now()),
        };
        m_offlineVault->write(grant.encode(), m_offlineScope);
        m_offlineGrant = std::move(grant);
        m_offlineAllowed = true;
        persistManualSignInRequirement(m_manualSignInRequired);
    } catch (const std::exception&) {
        m_offlineAllowed = false;
        m_offlineGrant.reset();
        try {
            persistManualSignInRequirement(m_manualSignInRequired);
        } catch (const std::exception&) {
            // The notice below already tells the supervisor not to rely on offline reopening.
        }
        m_notice = "Online access is ready, but quick unlock could not be saved securely. Sign in online again before relying on offline reopening.";
    }
}

void OnlineWorkspace::invalidateOfflineGrant()
{
    m_offlineAllowed = false;
    m_offlineGrant.reset();
    // Both copies are attempted: a grant left in the keyring while the marker could not be
    // written would otherwise reopen the records offline at the next launch.
    std::exception_ptr firstFailure;
    try {
        persistManualSignInRequirement(m_manualSignInRequired);
    } catch (...) {
        firstFailure = std::current_exception();
    }
    if (m_offlineVault) {
        try {
            m_offlineVault->remove(m_offlineScope);
        } catch (...) {
            if (!firstFailure)
                firstFailure = std::current_exception();
        }
    }
    if (firstFailure)
        std::rethrow_exception(firstFailure);
}

void OnlineWorkspace::persistManualSignInRequirement(bool requiresSignIn)
{
    const Json marker = {
        { "requiresSignIn", requiresSignIn },
        { "offlineAllowed", m_offlineAllowed },
        { "rememberLogin", m_rememberLogin },
    };
    try {
        atomicWrite(m_unlockMarkerURL, writeCompactJson(marker), 0600);
    } catch (const std::exception&) {
        throw OnlineWorkspaceFailure("The supervisor lock could not be saved. Check this computer’s free space and sign in again before handing it to staff.");
    }
}

}
