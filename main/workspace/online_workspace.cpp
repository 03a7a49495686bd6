/*
 * Builds the workspace and holds the small helpers its request steps share. The launch constructor
 * hands off to the full one with the system clock, a keyring vault under the offline-grant service
 * and the configuration's credential scope. The helpers check page payloads and turn missing or
 * malformed text into the messages the page shows. They also refuse a step whose session
 * generation no longer matches.
 */
#include "workspace/online_workspace.h"

#include "base/text.h"
#include "online/secret_service_vault.h"
#include "online/online_error.h"

namespace tavero {

namespace {

// A workspace without an invitation store starts with no pending invitation.
std::optional<TaveroInvitationToken> loadPendingInvitation(TaveroPendingInvitationStore* store)
{
    return store ? store->load() : std::nullopt;
}

}

std::string_view phaseText(WorkspacePhase phase)
{
    switch (phase) {
    case WorkspacePhase::signedOut:
        return "signedOut";
    case WorkspacePhase::verifyEmail:
        return "verifyEmail";
    case WorkspacePhase::invitation:
        return "invitation";
    case WorkspacePhase::ready:
        return "ready";
    case WorkspacePhase::companySetup:
        return "companySetup";
    }
    // Reached only for a value outside the enumerators, which reads as signed out.
    return "signedOut";
}

OnlineWorkspace::OnlineWorkspace(std::shared_ptr<TaveroAccountsService> client, const TaveroOnlineConfiguration& configuration,
    std::filesystem::path directory, std::shared_ptr<TaveroPendingInvitationStore> invitationStore,
    std::shared_ptr<TaveroOfflineAuthentication> offlineAuthentication)
    : OnlineWorkspace(std::move(client), std::move(directory), systemClock(), std::move(invitationStore),
        std::make_shared<TaveroSecretServiceVault>(std::string(offlineGrantService)), std::move(offlineAuthentication),
        configuration.credentialScope())
{
}

// Initializers run in member declaration order. So the moved-in store and directory are already
// members when the pending invitation and the offline access read them.
OnlineWorkspace::OnlineWorkspace(std::shared_ptr<TaveroAccountsService> service, std::filesystem::path directory, Clock now,
    std::shared_ptr<TaveroPendingInvitationStore> invitationStore, std::shared_ptr<TaveroCredentialVault> offlineVault,
    std::shared_ptr<TaveroOfflineAuthentication> offlineAuthentication, std::string offlineScope)
    : m_service(std::move(service))
    , m_directory(std::move(directory))
    , m_now(std::move(now))
    , m_invitationStore(std::move(invitationStore))
    , m_pendingInvitation(loadPendingInvitation(m_invitationStore.get()))
    , m_pendingInvitationExpiresAt(m_invitationStore ? m_invitationStore->expiresAt() : std::nullopt)
    , m_offline(m_directory, offlineScope, std::move(offlineVault), std::move(offlineAuthentication))
{
}

OnlineWorkspace::~OnlineWorkspace() = default;

void OnlineWorkspace::requireGeneration(const UUID& expected) const
{
    // A changed generation means the session was replaced while the caller awaited, so the
    // caller's result must not be applied.
    if (m_generation != expected)
        throw TaveroOnlineError::sessionChanged();
}

std::string OnlineWorkspace::string(const Json& payload, std::string_view key)
{
    if (payload.is_object()) {
        auto value = payload.find(key);
        // Text that is present but empty is refused in the same way as a missing key.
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
    // The count starts at the number of required keys and grows by one for each optional key
    // present, so any other key makes the size differ. With keys {a, b} and optional {c}, a
    // payload {a, b, c} passes, while {a, b, d} fails.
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
