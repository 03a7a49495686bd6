#include "workspace/online_workspace.h"

#include "base/files.h"
#include "base/text.h"
#include "online/secret_service_vault.h"
#include "online/online_error.h"

namespace tavero {

namespace {

// The data directory as one text however it was spelled: absolute, without "." or ".." steps
// and without a trailing slash, so "/x/" and "/x" name the same offline grant.
std::string standardizedPath(const std::filesystem::path& directory)
{
    std::string path = std::filesystem::absolute(directory).lexically_normal().string();
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

bool allMembersAre(const Json& object, Json::value_t type)
{
    for (const auto& member : object.items()) {
        if (member.value().type() != type)
            return false;
    }
    return true;
}

}

OnlineWorkspace::OnlineWorkspace(std::shared_ptr<TaveroAccountsService> client, const TaveroOnlineConfiguration& configuration,
    std::filesystem::path directory, std::shared_ptr<TaveroPendingInvitationStore> invitationStore,
    std::shared_ptr<TaveroOfflineAuthentication> offlineAuthentication)
    : OnlineWorkspace(std::move(client), std::move(directory), systemClock(), std::move(invitationStore),
        std::make_shared<TaveroSecretServiceVault>(std::string(offlineGrantService)), std::move(offlineAuthentication),
        configuration.credentialScope())
{
}

OnlineWorkspace::OnlineWorkspace(std::shared_ptr<TaveroAccountsService> service, std::filesystem::path directory, Clock now,
    std::shared_ptr<TaveroPendingInvitationStore> invitationStore, std::shared_ptr<TaveroCredentialVault> offlineVault,
    std::shared_ptr<TaveroOfflineAuthentication> offlineAuthentication, std::string offlineScope)
    : m_service(std::move(service))
    , m_directory(std::move(directory))
    , m_now(std::move(now))
    , m_offlineVault(std::move(offlineVault))
    , m_offlineAuthentication(std::move(offlineAuthentication))
    , m_invitationStore(std::move(invitationStore))
{
    m_offlineScope = offlineScope + ".offline.v1." + standardizedPath(m_directory);
    // The Secret Service refuses attributes that are not UTF-8, which would turn every removal of
    // the grant into a silent no-op; such a folder gets no offline grant at all.
    if (!text::isValidUTF8(m_offlineScope))
        m_offlineVault.reset();

    if (m_invitationStore) {
        m_pendingInvitation = m_invitationStore->load();
        m_pendingInvitationExpiresAt = m_invitationStore->expiresAt();
    }

    m_unlockMarkerURL = m_directory / std::string(unlockMarkerName);
    createDirectories(m_directory, 0700);
    readUnlockMarker();
    readOrCreateDeviceIdentifier();
    loadOfflineGrant();
    if (m_offlineAuthentication || !m_rememberLogin)
        m_manualSignInRequired = true;
}

OnlineWorkspace::~OnlineWorkspace() = default;

void OnlineWorkspace::readUnlockMarker()
{
    std::optional<std::string> contents = readFileIfExists(m_unlockMarkerURL);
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
    if (!marker.is_object() && !marker.is_array())
        throw OnlineWorkspaceFailure(unreadable + "It does not hold a JSON object.");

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

void OnlineWorkspace::readOrCreateDeviceIdentifier()
{
    const std::filesystem::path path = m_directory / std::string(deviceIdentifierName);
    std::optional<std::string> contents = readFileIfExists(path);
    if (!contents) {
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
    if (!identifier.is_object() || !allMembersAre(identifier, Json::value_t::string) || !identifier.contains("deviceId"))
        throw OnlineWorkspaceFailure(unusable);
    std::optional<UUID> deviceID = UUID::parse(identifier["deviceId"].get<std::string>());
    if (!deviceID)
        throw OnlineWorkspaceFailure(unusable);
    m_deviceID = deviceID->lowercaseText();
}

void OnlineWorkspace::loadOfflineGrant()
{
    if (!m_offlineAllowed || !m_offlineVault)
        return;
    try {
        if (std::optional<std::string> bytes = m_offlineVault->read(m_offlineScope))
            m_offlineGrant = TaveroOfflineGrant::decode(*bytes);
    } catch (const std::exception&) {
        // An unreadable keyring item only means there is no grant to offer.
        m_offlineGrant.reset();
    }
}

void OnlineWorkspace::requireGeneration(const UUID& expected) const
{
    if (m_generation != expected)
        throw TaveroOnlineError::sessionChanged();
}

std::string OnlineWorkspace::string(const Json& payload, std::string_view key)
{
    if (payload.is_object()) {
        auto value = payload.find(key);
        if (value != payload.end() && value->is_string() && !value->get_ref<const std::string&>().empty())
            return value->get<std::string>();
    }
    throw OnlineWorkspaceFailure("Enter a valid " + std::string(key) + ".");
}

std::string OnlineWorkspace::confirmationEmail(const Json& payload)
{
    static const text::RegularExpression addressPattern("[^\\s@]+@[^\\s@]+\\.[^\\s@]+");
    std::string address = text::lowercased(text::trimmed(string(payload, "email")));
    if (text::characterCount(address) > 254 || text::containsControlCharacter(address) || text::containsFormatCharacter(address)
        || !addressPattern.matchesWhole(address))
        throw TaveroOnlineError::invalidInput("Enter a valid email address.");
    return address;
}

void OnlineWorkspace::requireExactKeys(const Json& payload, std::initializer_list<std::string_view> keys,
    std::initializer_list<std::string_view> optionalKeys)
{
    std::size_t expected = keys.size();
    for (std::string_view key : keys) {
        if (!payload.contains(key))
            throw OnlineWorkspaceFailure(std::string(shapeMessage));
    }
    for (std::string_view key : optionalKeys) {
        if (payload.contains(key))
            ++expected;
    }
    if (payload.size() != expected)
        throw OnlineWorkspaceFailure(std::string(shapeMessage));
}

}
