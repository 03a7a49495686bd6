/*
 * Keeps one invitation token in the vault as a compact JSON record of the token, its save time and
 * its expiry. load() accepts a record only after checking its size, its JSON shape, that its save
 * time is not ahead of the clock and that its expiry is its save time plus the lifetime; it then
 * rebuilds the token. save() goes through load() first, so a record that fails these checks throws
 * before anything new is written. m_expiresAt follows the outcome of the last load, save or clear.
 */
#include "online/pending_invitation_store.h"

#include "base/json.h"
#include "base/reference_date.h"
#include "online/online_error.h"
#include "online/vault_access.h"

namespace tavero {

namespace {

// The record as the JSON holds it; both dates are seconds since the reference date, as
// secondsSinceReferenceDate gives them.
struct StoredInvitation {
    std::string token;
    double savedAt;
    double expiresAt;
};

[[noreturn]] void failStorage()
{
    throw TaveroOnlineError::secureStorageUnavailable();
}

// Any JsonError, whether from parsing or from a missing or mis-typed member, gives an absent
// result, which load() turns into secureStorageUnavailable.
std::optional<StoredInvitation> decodeRecord(const std::string& bytes)
{
    try {
        Json record = parseJson(bytes);
        JsonObjectReader reader(record);
        return StoredInvitation { reader.string("token"), reader.number("savedAt"), reader.number("expiresAt") };
    } catch (const JsonError&) {
        return std::nullopt;
    }
}

}

TaveroPendingInvitationStore::TaveroPendingInvitationStore(std::shared_ptr<TaveroCredentialVault> vault, std::string scope, Clock now)
    : m_vault(std::move(vault))
    , m_scope(std::move(scope) + std::string(scopeSuffix))
    , m_now(std::move(now))
{
}

std::optional<TaveroInvitationToken> TaveroPendingInvitationStore::load()
{
    std::optional<std::string> bytes = secureStorageCall([&] { return m_vault->read(m_scope); });
    // No record is not an error: the expiry is forgotten and nothing is thrown.
    if (!bytes) {
        m_expiresAt.reset();
        return std::nullopt;
    }
    if (bytes->size() > largestRecord)
        failStorage();
    std::optional<StoredInvitation> record = decodeRecord(*bytes);
    if (!record)
        failStorage();
    // With the clock at 1000, a save time of 1030 passes and 1031 fails.
    if (record->savedAt > secondsSinceReferenceDate(m_now()) + clockAllowance)
        failStorage();
    // The writer's own addition, so a record always reads back after it was written. For dates so
    // large that the addition changes nothing, the order of the two still tells the record is
    // unusable.
    if (record->savedAt + lifetime != record->expiresAt || !(record->expiresAt > record->savedAt))
        failStorage();
    std::optional<TaveroInvitationToken> token;
    try {
        // The kept value gets the prefix put back in front, so fromInput parses it as it would a
        // typed code; any parse error becomes a storage failure.
        token = TaveroInvitationToken::fromInput(std::string(typedInvitationCodePrefix) + record->token);
    } catch (const TaveroOnlineError&) {
        failStorage();
    }

    // Strictly later: a record whose expiry equals the current second counts as expired and is
    // removed.
    if (record->expiresAt > secondsSinceReferenceDate(m_now())) {
        std::optional<TimePoint> expiry = timePointFromReferenceSeconds(record->expiresAt);
        // An expiry the clock cannot represent fails instead of returning the token.
        if (!expiry)
            failStorage();
        m_expiresAt = expiry;
        return token;
    }
    secureStorageCall([&] { m_vault->remove(m_scope); });
    m_expiresAt.reset();
    return std::nullopt;
}

void TaveroPendingInvitationStore::save(const TaveroInvitationToken& token)
{
    // Saved at 1000 (expiry 605800), the same token saved again at 5000 keeps 605800. A different
    // token is overwritten, and an expired record has already been removed by load().
    std::optional<TaveroInvitationToken> kept = load();
    if (kept && kept->value() == token.value())
        return;

    double savedAt = secondsSinceReferenceDate(m_now());
    double expiresAt = savedAt + lifetime;
    // Checked before writing, so a record whose expiry the clock cannot hold is never stored.
    std::optional<TimePoint> expiry = timePointFromReferenceSeconds(expiresAt);
    if (!expiry)
        failStorage();
    std::string record;
    try {
        record = writeCompactJson(Json { { "token", token.value() }, { "savedAt", savedAt }, { "expiresAt", expiresAt } });
    } catch (const JsonError&) {
        failStorage();
    }
    secureStorageCall([&] { m_vault->write(record, m_scope); });
    // Set only after the write has returned, so a failed write leaves the previous expiry.
    m_expiresAt = expiry;
}

void TaveroPendingInvitationStore::clear()
{
    // This also removes a record that failed load()'s checks; it is the only way such a record
    // goes.
    secureStorageCall([&] { m_vault->remove(m_scope); });
    m_expiresAt.reset();
}

}
