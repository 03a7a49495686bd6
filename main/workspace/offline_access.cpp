/*
 * Keeps the offline-access state for one data directory: the constructor must read the unlock
 * marker before loadGrant, because loadGrant only reads the keyring when the marker's
 * offlineAllowed flag is set. The three marker flags live in memory and are written back together
 * by writeMarker on each change that must persist. The grant sits in m_grant and in the vault
 * under m_scope. validGrant is the single gate on using it, and a running session is rechecked by
 * expireSessionIfLapsed against both the grant and m_lastSeen.
 */
#include "workspace/offline_access.h"

#include "base/files.h"
#include "base/reference_date.h"
#include "base/text.h"
#include "base/uuid.h"
#include "workspace/workspace_failure.h"

#include <algorithm>

namespace tavero {

namespace {

// How far the clock may step back behind what the grant or the session last saw.
constexpr double clockAllowance = 120;

// The data directory as one text however it was spelled: absolute, without "." or ".." steps
// and without a trailing slash, so "/x/" and "/x" name the same offline grant.
std::string standardizedPath(const std::filesystem::path& directory)
{
    // lexically_normal keeps a trailing separator ("/x/" stays "/x/"), so the loop strips it; the
    // size check leaves the root "/" intact.
    std::string path = std::filesystem::absolute(directory).lexically_normal().string();
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

// An empty object passes, since there is no member to fail.
bool allMembersAre(const Json& object, Json::value_t type)
{
    for (const auto& member : object.items()) {
        if (member.value().type() != type)
            return false;
    }
    return true;
}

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
    // The key is written even when none of the names were present, as an empty object.
    target[key] = std::move(kept);
}

}

OfflineAccess::OfflineAccess(const std::filesystem::path& directory, std::string_view scopePrefix, std::shared_ptr<TaveroCredentialVault> vault,
    std::shared_ptr<TaveroOfflineAuthentication> localAuthentication)
    : m_vault(std::move(vault))
    , m_localAuthentication(std::move(localAuthentication))
    , m_scope(std::string(scopePrefix) + ".offline.v1." + standardizedPath(directory))
    , m_unlockMarkerURL(directory / std::string(unlockMarkerName))
{
    // The Secret Service refuses attributes that are not UTF-8, which would turn every removal of
    // the grant into a silent no-op; such a folder gets no offline grant at all.
    if (!text::isValidUTF8(m_scope))
        m_vault.reset();
    createDirectories(directory, 0700);
    readUnlockMarker();
    readOrCreateDeviceIdentifier(directory);
    loadGrant();
    // Memory only: the marker file is not rewritten here, so its stored requiresSignIn is left as
    // it was.
    if (hasLocalAuthentication() || !m_rememberLogin)
        m_manualSignInRequired = true;
}

void OfflineAccess::readUnlockMarker()
{
    std::optional<std::string> contents = readFileIfExists(m_unlockMarkerURL);
    // A missing marker requires sign-in; offlineAllowed and rememberLogin keep their false
    // defaults, so loadGrant will not load a grant.
    if (!contents) {
        m_manualSignInRequired = true;
        return;
    }
    const std::string unreadable = "The supervisor lock “" + m_unlockMarkerURL.string() + "” could not be read. ";
    Json marker;
    try {
        marker = parseJson(*contents);
    } catch (const JsonError& error) {
        throw OnlineWorkspaceFailure(unreadable + error.message());
    }
    // A scalar is an error, but an array is read as a marker and falls into the locked-down branch
    // below.
    if (!marker.is_object() && !marker.is_array())
        throw OnlineWorkspaceFailure(unreadable + "It does not hold a JSON object.");

    // An array or any non-boolean member turns off every permission instead of throwing.
    if (!marker.is_object() || !allMembersAre(marker, Json::value_t::boolean)) {
        m_manualSignInRequired = true;
        m_offlineAllowed = false;
        m_rememberLogin = false;
        return;
    }
    auto flag = [&](const char* key) -> std::optional<bool> {
        auto member = marker.find(key);
        if (member == marker.end())
            return std::nullopt;
        return member->get<bool>();
    };
    // Absent keys fall back in order: {} gives sign-in required, offline off, remember off;
    // {"requiresSignIn":false} gives no sign-in and remember on; {"offlineAllowed":true} gives
    // sign-in required, offline on and remember on.
    std::optional<bool> requiresSignIn = flag("requiresSignIn");
    m_manualSignInRequired = requiresSignIn.value_or(true);
    m_offlineAllowed = flag("offlineAllowed").value_or(false);
    if (std::optional<bool> remember = flag("rememberLogin"))
        m_rememberLogin = *remember;
    else if (m_offlineAllowed)
        m_rememberLogin = true;
    else
        m_rememberLogin = requiresSignIn ? !*requiresSignIn : false;
}

void OfflineAccess::readOrCreateDeviceIdentifier(const std::filesystem::path& directory)
{
    const std::filesystem::path path = directory / std::string(deviceIdentifierName);
    std::optional<std::string> contents = readFileIfExists(path);
    if (!contents) {
        // The first run creates the identifier, readable only by the owner (0600).
        m_deviceID = UUID::random().lowercaseText();
        atomicWrite(path, writeCompactJson(Json { { "deviceId", m_deviceID } }), 0600);
        return;
    }
    const std::string unusable = "This computer’s identifier file “" + path.string() + "” is unreadable. Saved events have not been changed.";
    Json identifier;
    try {
        identifier = parseJson(*contents);
    } catch (const JsonError& error) {
        throw OnlineWorkspaceFailure("This computer’s identifier file “" + path.string() + "” could not be read. " + error.message());
    }
    // Extra string members are tolerated; any non-string member, or a missing deviceId, rejects
    // the file.
    if (!identifier.is_object() || !allMembersAre(identifier, Json::value_t::string) || !identifier.contains("deviceId"))
        throw OnlineWorkspaceFailure(unusable);
    std::optional<UUID> deviceID = UUID::parse(identifier["deviceId"].get<std::string>());
    if (!deviceID)
        throw OnlineWorkspaceFailure(unusable);
    // Stored in lowercase form, so the comparison with grant.deviceID in validGrant does not
    // depend on how the file spelled it.
    m_deviceID = deviceID->lowercaseText();
}

void OfflineAccess::loadGrant()
{
    // No vault (for example, a scope that was not UTF-8) or a marker that forbids offline use
    // leaves m_grant empty.
    if (!m_offlineAllowed || !m_vault)
        return;
    try {
        if (std::optional<std::string> bytes = m_vault->read(m_scope))
            m_grant = TaveroOfflineGrant::decode(*bytes);
    } catch (const std::exception&) {
        // An unreadable keyring item only means there is no grant to offer.
        m_grant.reset();
    }
}

void OfflineAccess::setManualSignInRequired(bool required)
{
    // Set before the write, so a throwing writeMarker still leaves a requirement in force.
    if (required)
        m_manualSignInRequired = true;
    // When dropping the requirement, a throw here skips the next line and the old value stays.
    writeMarker(required);
    m_manualSignInRequired = required;
}

std::optional<TaveroOfflineGrant> OfflineAccess::validGrant(const Clock& now) const
{
    if (!m_rememberLogin || !m_offlineAllowed || !m_grant)
        return std::nullopt;
    const TaveroOfflineGrant& grant = *m_grant;
    if (grant.version != TaveroOfflineGrant::currentVersion)
        return std::nullopt;
    if (grant.scope != m_scope || grant.deviceID != m_deviceID)
        return std::nullopt;
    if (!grant.user.emailConfirmed())
        return std::nullopt;
    // With verifiedAt 1000, expiresAt must lie in (1000, 1000 + lifetime].
    if (!(grant.expiresAt > grant.verifiedAt))
        return std::nullopt;
    // The same addition the writer made, so a grant always reads back as it was written.
    if (!(grant.expiresAt <= grant.verifiedAt + TaveroOfflineGrant::lifetime))
        return std::nullopt;
    // A clock set back is tolerated up to 120 s: with lastUsedAt 5000, now 4900 passes but 4850 is
    // refused.
    if (secondsSinceReferenceDate(now()) < std::max(grant.lastUsedAt, grant.verifiedAt) - clockAllowance)
        return std::nullopt;
    if (!(secondsSinceReferenceDate(now()) < grant.expiresAt))
        return std::nullopt;
    return grant;
}

std::optional<TaveroOfflineGrant> OfflineAccess::reopenableGrant(const Clock& now) const
{
    if (!hasLocalAuthentication())
        return std::nullopt;
    return validGrant(now);
}

OfflineAccess::GrantSave OfflineAccess::saveGrant(const std::optional<TaveroOnlineUser>& user, const Json& account, const Clock& now)
{
    auto isObject = [&](const char* key) {
        auto member = account.find(key);
        return member != account.end() && member->is_object();
    };
    // No grant is saved during an offline session, so a reopened grant is never refreshed without
    // an online check.
    if (m_session || !m_rememberLogin || !m_vault || !hasLocalAuthentication() || !user || !isObject("company") || !isObject("member"))
        return GrantSave::notDue;
    const double expiresAt = secondsSinceReferenceDate(now()) + TaveroOfflineGrant::lifetime;

    // Only what reopening the records needs: never member lists, invitations or management rights.
    Json snapshot = Json::object();
    copyOnly(account, "company", { "id", "name" }, snapshot);
    copyOnly(account, "member", { "userId", "name", "email", "role", "active" }, snapshot);
    // Capabilities and email readiness are forced off, whatever the online account held.
    snapshot["capabilities"] = Json { { "manageCompany", false }, { "inviteUsers", false } };
    snapshot["emailReady"] = false;

    try {
        // The old grant goes first; if that marker or keyring step throws, the catch reports
        // failed with offline use off.
        invalidateGrant();
        TaveroOfflineGrant grant {
            .version = TaveroOfflineGrant::currentVersion,
            .scope = m_scope,
            .deviceID = m_deviceID,
            .user = *user,
            .account = TaveroJSONValue::objectFromJson(snapshot),
            .verifiedAt = secondsSinceReferenceDate(now()),
            .expiresAt = expiresAt,
            .lastUsedAt = secondsSinceReferenceDate(now()),
        };
        m_vault->write(grant.encode(), m_scope);
        m_grant = std::move(grant);
        // offlineAllowed is set only after the keyring write succeeded, and the marker then
        // records it.
        m_offlineAllowed = true;
        writeMarker(m_manualSignInRequired);
    } catch (const std::exception&) {
        m_offlineAllowed = false;
        m_grant.reset();
        try {
            // Best effort: the returned failed value already tells the caller offline use is off.
            writeMarker(m_manualSignInRequired);
        } catch (const std::exception&) {
            // The caller tells the supervisor not to rely on offline reopening.
        }
        return GrantSave::failed;
    }
    return GrantSave::saved;
}

void OfflineAccess::invalidateGrant()
{
    // Memory is cleared before either write, so even if both fail, this run offers no grant.
    m_offlineAllowed = false;
    m_grant.reset();
    // Both copies are attempted: a grant left in the keyring while the marker could not be
    // written would otherwise reopen the records offline at the next launch.
    std::exception_ptr firstFailure;
    try {
        writeMarker(m_manualSignInRequired);
    } catch (...) {
        firstFailure = std::current_exception();
    }
    if (m_vault) {
        try {
            m_vault->remove(m_scope);
        } catch (...) {
            if (!firstFailure)
                firstFailure = std::current_exception();
        }
    }
    if (firstFailure)
        std::rethrow_exception(firstFailure);
}

void OfflineAccess::startSession(TaveroOfflineGrant grant, const Clock& now)
{
    // The caller's copy is stamped; if the vault write throws, m_grant and the session are
    // untouched.
    grant.lastUsedAt = secondsSinceReferenceDate(now());
    if (m_vault)
        m_vault->write(grant.encode(), m_scope);
    m_grant = std::move(grant);
    m_session = true;
    m_lastSeen = now();
}

void OfflineAccess::endSession()
{
    m_session = false;
    m_lastSeen.reset();
}

bool OfflineAccess::expireSessionIfLapsed(const Clock& now)
{
    if (!m_session)
        return false;
    // The 120-second allowance as a duration, to compare against TimePoint values.
    const auto allowance = std::chrono::seconds(static_cast<long long>(clockAllowance));
    // The session stays when the grant is still valid and the clock is no more than 120 s behind
    // the last check. max keeps m_lastSeen from moving backwards: lastSeen 10:00:00 and now
    // 09:58:30 keeps the session and leaves lastSeen at 10:00:00.
    if (validGrant(now) && m_lastSeen && !(now() < *m_lastSeen - allowance)) {
        m_lastSeen = std::max(*m_lastSeen, now());
        return false;
    }
    try {
        invalidateGrant();
    } catch (const std::exception&) {
        // The session ends all the same; the grant is refused at every later use.
    }
    endSession();
    // Memory only, as invalidateGrant already tried to record the marker.
    m_manualSignInRequired = true;
    return true;
}

void OfflineAccess::writeMarker(bool requiresSignIn)
{
    const Json marker = {
        { "requiresSignIn", requiresSignIn },
        { "offlineAllowed", m_offlineAllowed },
        { "rememberLogin", m_rememberLogin },
    };
    try {
        // Any write failure is replaced by one message asking for a fresh sign-in; the original
        // error text is dropped.
        atomicWrite(m_unlockMarkerURL, writeCompactJson(marker), 0600);
    } catch (const std::exception&) {
        throw OnlineWorkspaceFailure("The supervisor lock could not be saved. Check this computer’s free space and sign in again before handing it to staff.");
    }
}

}
