/*
 * Stores a pending password recovery as compact JSON in the vault and reads it back, with dates as
 * seconds since the reference date. It also validates a restored record, checks a recovery access
 * token's claims, and holds the cancel and restore steps of PasswordRecoveryState. made() derives
 * the expiry and the next request time from createdAt by fixed additions, and isValid later
 * requires those sums to match exactly.
 */
#include "online/password_recovery_state.h"

#include "base/json.h"
#include "base/reference_date.h"
#include "base/text.h"
#include "online/account_input.h"
#include "online/base64.h"
#include "online/online_error.h"
#include "online/vault_access.h"

namespace tavero {

namespace {

bool isVerifier(std::string_view text)
{
    // Exactly 43 characters of the base64url alphabet, with nothing before or after.
    static const text::RegularExpression shape("[A-Za-z0-9_-]{43}");
    return shape.matchesWhole(text);
}

// Dereferenced without a check; only callers whose seconds were already accepted reach this.
TimePoint referenceTime(double seconds)
{
    // decoded() and made() only let dates through that the clock can hold.
    return *timePointFromReferenceSeconds(seconds);
}

}

StoredPasswordRecovery StoredPasswordRecovery::made(std::string id, std::string email, std::string verifier, TimePoint now)
{
    double createdAt = secondsSinceReferenceDate(now);
    // The same double additions that isValid repeats, so the equality tests there hold for every
    // record written here.
    return StoredPasswordRecovery { std::move(id), std::move(email), std::move(verifier), createdAt, createdAt + linkWindow, createdAt + requestInterval };
}

std::string StoredPasswordRecovery::encoded() const
{
    return writeCompactJson(Json {
        { "id", id },
        { "email", email },
        { "verifier", verifier },
        { "createdAt", createdAt },
        { "expiresAt", expiresAt },
        { "requestAvailableAt", requestAvailableAt },
    });
}

std::optional<StoredPasswordRecovery> StoredPasswordRecovery::decoded(std::string_view bytes)
{
    // The size limit is checked before parsing.
    if (bytes.size() > largestRecord)
        return std::nullopt;
    StoredPasswordRecovery record;
    try {
        Json json = parseJson(bytes);
        JsonObjectReader reader(json);
        // A missing or mistyped member throws JsonError and gives an absent record.
        record = StoredPasswordRecovery { reader.string("id"), reader.string("email"), reader.string("verifier"), reader.number("createdAt"),
            reader.number("expiresAt"), reader.number("requestAvailableAt") };
    } catch (const JsonError&) {
        return std::nullopt;
    }
    // Every date must fit the clock, which lets expiry() and nextRequestTime() dereference without
    // checking.
    for (double date : { record.createdAt, record.expiresAt, record.requestAvailableAt }) {
        if (!timePointFromReferenceSeconds(date))
            return std::nullopt;
    }
    return record;
}

bool StoredPasswordRecovery::isValid(TimePoint now) const
{
    if (!UUID::parse(id))
        return false;
    // The address must already be in normalised form; one that would change under normalisation is
    // rejected.
    if (normalisedEmailAddress(email) != email)
        return false;
    if (!isVerifier(verifier))
        return false;
    // The writer's own additions, so a record always reads back after it was written.
    if (createdAt + linkWindow != expiresAt || createdAt + requestInterval != requestAvailableAt)
        return false;
    // A record dated later than now plus clockAllowance is rejected.
    return createdAt <= secondsSinceReferenceDate(now) + clockAllowance;
}

bool StoredPasswordRecovery::hasExpired(TimePoint now) const
{
    // A record counts as expired from the instant of its expiry onward.
    return expiresAt <= secondsSinceReferenceDate(now);
}

TimePoint StoredPasswordRecovery::expiry() const
{
    return referenceTime(expiresAt);
}

TimePoint StoredPasswordRecovery::nextRequestTime() const
{
    return referenceTime(requestAvailableAt);
}

bool hasRecoveryProof(std::string_view accessToken, std::string_view userID, std::string_view issuer)
{
    // The token must have exactly three dot-separated parts; the middle one is the claims payload.
    std::size_t firstDot = accessToken.find('.');
    if (firstDot == std::string_view::npos)
        return false;
    std::size_t secondDot = accessToken.find('.', firstDot + 1);
    if (secondDot == std::string_view::npos || accessToken.find('.', secondDot + 1) != std::string_view::npos)
        return false;
    std::optional<std::vector<std::uint8_t>> payload = base64URLDecode(accessToken.substr(firstDot + 1, secondDot - firstDot - 1));
    // The size limit applies to the decoded bytes.
    if (!payload || payload->size() > largestTokenPayload)
        return false;
    Json claims;
    try {
        claims = parseJson(std::string_view(reinterpret_cast<const char*>(payload->data()), payload->size()));
    } catch (const JsonError&) {
        return false;
    }
    if (!claims.is_object())
        return false;
    auto textClaim = [&](const char* name) -> const std::string* {
        auto claim = claims.find(name);
        return claim != claims.end() && claim->is_string() ? &claim->get_ref<const std::string&>() : nullptr;
    };
    const std::string* subject = textClaim("sub");
    const std::string* tokenIssuer = textClaim("iss");
    // "sub" must equal the user id and "iss" the issuer, both exactly.
    if (!subject || *subject != userID || !tokenIssuer || *tokenIssuer != issuer)
        return false;
    auto methods = claims.find("amr");
    if (methods == claims.end() || !methods->is_array())
        return false;
    bool recovery = false;
    // A single non-object entry rejects the token. Any one entry whose method is "recovery" is
    // enough.
    for (const Json& method : *methods) {
        if (!method.is_object())
            return false;
        auto name = method.find("method");
        if (name != method.end() && name->is_string() && name->get_ref<const std::string&>() == "recovery")
            recovery = true;
    }
    return recovery;
}

std::string passwordRecoveryScope(const std::string& credentialScope)
{
    return credentialScope + std::string(StoredPasswordRecovery::scopeSuffix);
}

void PasswordRecoveryState::cancel(TaveroCredentialVault& vault, const std::string& scope)
{
    // The record is removed from the vault only if a request was held. The in-memory reset happens
    // first.
    bool requestWasHeld = request.has_value();
    revision = UUID::random();
    request.reset();
    session.reset();
    inFlight = false;
    if (requestWasHeld)
        secureStorageCall([&] { vault.remove(scope); });
}

void PasswordRecoveryState::restore(TaveroCredentialVault& vault, const std::string& scope, TimePoint now)
{
    std::optional<std::string> bytes = secureStorageCall([&] { return vault.read(scope); });
    // An empty vault leaves the state untouched.
    if (!bytes)
        return;
    std::optional<StoredPasswordRecovery> record = StoredPasswordRecovery::decoded(*bytes);
    // A record that does not decode or fails validation throws and is left in the vault.
    if (!record || !record->isValid(now))
        throw TaveroOnlineError::secureStorageUnavailable();
    // An expired record is removed and nothing is restored.
    if (record->hasExpired(now)) {
        secureStorageCall([&] { vault.remove(scope); });
        return;
    }
    requestAvailableAt = record->nextRequestTime();
    // Only the request and its wait are restored; a recovery session is never restored.
    request = std::move(record);
}

}
