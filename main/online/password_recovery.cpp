/*
 * Runs password recovery by e-mail. A request stores a record with a random verifier in the vault
 * and sends the SHA-256 challenge of that verifier. Accepting the link exchanges the code and the
 * verifier for a short recovery session. Resetting sends the new password with that session's
 * token, then revokes the token. m_recovery.revision is replaced whenever the flow moves on or is
 * cancelled, and each awaited step compares it with the value noted earlier, throwing
 * sessionChanged if it moved. inFlight is set by startRecoveryGuard and cleared by
 * finishRecoveryGuard only under the same revision. It blocks a new request or reset while one is
 * running.
 */
#include "base/random.h"
#include "base/text.h"
#include "online/account_input.h"
#include "online/base64.h"
#include "online/online_accounts_client.h"
#include "online/online_error.h"
#include "online/sha256.h"
#include "online/vault_access.h"

// Password recovery. Requests are built in a statement of their own before they are awaited:
// the compiler mishandles braced lists inside an awaited expression.

namespace tavero {

namespace {

// The longest a recovery session lasts: ten minutes, whatever the token's own lifetime.
constexpr std::chrono::seconds longestRecoverySession { 600 };
// 32 bytes carry 256 bits, which is 43 base64url characters without padding: the shape isVerifier
// accepts on restore.
constexpr std::size_t verifierBytes = 32;

std::string base64URLOfBytes(std::span<const std::uint8_t> bytes)
{
    return base64URLEncode(bytes);
}

// Lowercased so it can be compared with the record's address, which isValid requires to be in
// normalised form already.
std::optional<std::string> lowercasedEmail(const TaveroOnlineUser& user)
{
    if (!user.email())
        return std::nullopt;
    return text::lowercased(*user.email());
}

}

// Leading and trailing slashes are stripped, so a base URL of "host/" gives "host/auth/v1". The
// result is compared with the token's "iss" claim.
std::string TaveroOnlineAccountsClient::recoveryIssuer() const
{
    std::string_view base = configuration().baseURL();
    while (base.starts_with('/'))
        base.remove_prefix(1);
    while (base.ends_with('/'))
        base.remove_suffix(1);
    return std::string(base) + "/auth/v1";
}

// cancelPasswordRecovery clears both the request and the session, so the second test is false
// after the first has cancelled.
void TaveroOnlineAccountsClient::expirePasswordRecovery()
{
    if (m_recovery.request && m_recovery.request->hasExpired(m_now()))
        cancelPasswordRecovery();
    if (m_recovery.session && m_recovery.session->expiresAt <= m_now())
        cancelPasswordRecovery();
}

TaveroPasswordRecoverySummary TaveroOnlineAccountsClient::passwordRecoverySummary()
{
    expirePasswordRecovery();
    TimePoint now = m_now();
    std::optional<TimePoint> throttle;
    // A wait is reported only while it still lies in the future.
    if (m_recovery.requestAvailableAt && *m_recovery.requestAvailableAt > now)
        throttle = m_recovery.requestAvailableAt;
    // A session takes precedence over a request; the two are not reported together.
    if (const auto& session = m_recovery.session)
        return TaveroPasswordRecoverySummary { "ready", session->id, session->user.email(), throttle, std::nullopt, session->expiresAt };
    if (const auto& request = m_recovery.request)
        return TaveroPasswordRecoverySummary { "requested", request->id, request->email, throttle, request->expiry(), std::nullopt };
    return TaveroPasswordRecoverySummary { "idle", std::nullopt, std::nullopt, throttle, std::nullopt, std::nullopt };
}

UUID TaveroOnlineAccountsClient::startRecoveryGuard()
{
    m_recovery.inFlight = true;
    return m_recovery.revision;
}

void TaveroOnlineAccountsClient::requireRecoveryUnchanged(const UUID& noted) const
{
    if (m_recovery.revision != noted)
        throw TaveroOnlineError::sessionChanged();
}

void TaveroOnlineAccountsClient::finishRecoveryGuard(const UUID& noted)
{
    if (m_recovery.revision == noted)
        m_recovery.inFlight = false;
}

Task<TaveroPasswordRecoverySummary> TaveroOnlineAccountsClient::requestPasswordRecovery(std::string email)
{
    std::string address = checkedEmailAddress(email);
    expirePasswordRecovery();
    // Refused while another recovery step is running, or before the previous request's wait has
    // passed.
    if (m_recovery.inFlight || (m_recovery.requestAvailableAt && *m_recovery.requestAvailableAt > m_now()))
        throw TaveroOnlineError::rateLimited();

    std::vector<std::uint8_t> random;
    try {
        // A failure of the random source is reported in the same way as a vault failure.
        random = secureRandomBytes(verifierBytes);
    } catch (const std::exception&) {
        throw TaveroOnlineError::secureStorageUnavailable();
    }
    StoredPasswordRecovery record = StoredPasswordRecovery::made(newUUIDText(), address, base64URLOfBytes(random), m_now());
    std::string encoded;
    try {
        encoded = record.encoded();
    } catch (const std::exception&) {
        throw TaveroOnlineError::secureStorageUnavailable();
    }
    // The record goes into the vault before any in-memory recovery state is replaced.
    secureStorageCall([&] { m_vault->write(encoded, m_recoveryScope); });

    // A new revision makes every earlier recovery step still awaiting its reply throw
    // sessionChanged.
    m_recovery.revision = UUID::random();
    m_recovery.request = record;
    m_recovery.session.reset();
    // The wait is set before sending, so it holds even if the send fails.
    m_recovery.requestAvailableAt = record.nextRequestTime();
    UUID noted = startRecoveryGuard();

    // The guard is finished on success and on failure alike. finishRecoveryGuard leaves inFlight
    // alone if a later step has replaced the revision.
    std::exception_ptr failure;
    try {
        co_await sendRecoveryRequest(std::move(record), noted);
    } catch (...) {
        failure = std::current_exception();
    }
    finishRecoveryGuard(noted);
    if (failure)
        std::rethrow_exception(failure);
    co_return passwordRecoverySummary();
}

Task<void> TaveroOnlineAccountsClient::sendRecoveryRequest(StoredPasswordRecovery record, UUID noted)
{
    // Only the hash of the verifier is sent now. The verifier itself is sent later, in the code
    // exchange.
    std::string challenge = base64URLOfBytes(sha256(record.verifier));
    TaveroJSONObject body { { "email", record.email }, { "code_challenge", challenge }, { "code_challenge_method", "s256" } };
    Task<std::string> sending = m_pipeline.request("auth/v1/recover", "POST", { { "redirect_to", std::string(passwordRecoveryRedirectURL) } },
        TaveroJSONValue(std::move(body)), std::nullopt, std::nullopt);
    std::optional<std::string> reply;
    std::exception_ptr failure;
    try {
        std::string answer = co_await std::move(sending);
        reply = std::move(answer);
    } catch (...) {
        failure = std::current_exception();
    }
    // A refused request keeps the record and its wait: the e-mail may still have gone out.
    requireRecoveryUnchanged(noted);
    if (failure)
        std::rethrow_exception(failure);
    // Reached only without a failure, so the reply is present here.
    if (!isJsonObjectText(*reply))
        throw TaveroOnlineError::invalidResponse();
}

Task<TaveroPasswordRecoverySummary> TaveroOnlineAccountsClient::acceptPasswordRecovery(TaveroPasswordRecoveryCallback callback)
{
    expirePasswordRecovery();
    // The link is accepted only while a request is pending and no session exists yet.
    if (!m_recovery.request || m_recovery.session)
        throw TaveroOnlineError::invalidRecoveryLink();
    StoredPasswordRecovery request = *m_recovery.request;
    m_recovery.revision = UUID::random();
    UUID noted = startRecoveryGuard();
    // The request is used up whatever follows: a failed exchange needs a new reset e-mail.
    try {
        // If the vault removal fails, the request is still dropped and the guard cleared, so the
        // flow returns to idle.
        secureStorageCall([&] { m_vault->remove(m_recoveryScope); });
    } catch (const TaveroOnlineError&) {
        m_recovery.request.reset();
        m_recovery.inFlight = false;
        throw;
    }
    m_recovery.request.reset();

    std::optional<PasswordRecoverySession> session;
    std::exception_ptr failure;
    try {
        PasswordRecoverySession accepted = co_await exchangeRecoveryCode(std::move(request), callback.code(), noted);
        session = std::move(accepted);
    } catch (...) {
        failure = std::current_exception();
    }
    // A moved revision throws without touching inFlight, which then belongs to whatever replaced
    // the revision.
    if (m_recovery.revision != noted)
        throw TaveroOnlineError::sessionChanged();
    finishRecoveryGuard(noted);
    if (failure) {
        m_recovery.session.reset();
        std::rethrow_exception(failure);
    }
    // A session is stored only after a successful exchange.
    m_recovery.session = std::move(session);
    co_return passwordRecoverySummary();
}

Task<PasswordRecoverySession> TaveroOnlineAccountsClient::exchangeRecoveryCode(StoredPasswordRecovery request, std::string code, UUID noted)
{
    TaveroJSONObject body { { "auth_code", code }, { "code_verifier", request.verifier } };
    Task<std::string> exchanging = m_pipeline.request("auth/v1/token", "POST", { { "grant_type", "pkce" } }, TaveroJSONValue(std::move(body)), std::nullopt, std::nullopt);
    std::string tokenReply = co_await std::move(exchanging);
    requireRecoveryUnchanged(noted);
    // Never committed: the recovery token only sets the new password.
    StoredOnlineSession session = AuthResponse::decoded(tokenReply).session(m_now());

    // The user is fetched with the recovery token, which is not tied to any client revision.
    Task<std::string> asking = m_pipeline.request("auth/v1/user", "GET", {}, std::nullopt, session.accessToken, std::nullopt);
    std::string userReply = co_await std::move(asking);
    requireRecoveryUnchanged(noted);
    TaveroOnlineUser user = decodedUserResponse(userReply);

    // The link must belong to the account the reset was asked for, and have been issued for a
    // recovery by this backend.
    bool belongs = UUID::parse(user.id()) && user.emailConfirmed() && user.id() == session.user.id() && lowercasedEmail(user) == request.email
        && lowercasedEmail(session.user) == request.email && hasRecoveryProof(session.accessToken, user.id(), recoveryIssuer());
    if (!belongs)
        throw TaveroOnlineError::invalidRecoveryLink();

    // For example, a token lasting 3,600 s gives a session that ends 600 s from now.
    TimePoint longest = m_now() + longestRecoverySession;
    // The user is recorded as confirmed, since belongs required it.
    co_return PasswordRecoverySession { newUUIDText(), TaveroOnlineUser(user.id(), user.email(), true), session.accessToken,
        std::min(longest, session.expiresAt) };
}

Task<bool> TaveroOnlineAccountsClient::resetPasswordForRecovery(std::string password, std::string recoveryId)
{
    validatePassword(password, true);
    expirePasswordRecovery();
    // The reset needs the current session's own id, and nothing else in flight.
    if (m_recovery.inFlight || !m_recovery.session || m_recovery.session->id != recoveryId)
        throw TaveroOnlineError::invalidRecoveryLink();
    // Stored credentials and the current session are dropped before the new password is sent.
    secureStorageCall([&] { m_vault->remove(credentialScope()); });
    // After a reset the person signs in again with the new password.
    dropSession();
    UUID noted = startRecoveryGuard();
    // The recovery session is taken out and cleared, so it cannot be used a second time.
    PasswordRecoverySession recovery = std::move(*m_recovery.session);
    m_recovery.session.reset();

    std::optional<bool> revoked;
    std::exception_ptr failure;
    try {
        bool result = co_await sendNewPassword(std::move(recovery), std::move(password), noted);
        revoked = result;
    } catch (...) {
        failure = std::current_exception();
    }
    // On failure the guard is finished and the recovery session stays cleared, so a retry needs a
    // new link.
    if (failure) {
        finishRecoveryGuard(noted);
        std::rethrow_exception(failure);
    }
    requireRecoveryUnchanged(noted);
    // A new revision, set on success, ends every older recovery step.
    m_recovery.revision = UUID::random();
    m_recovery.inFlight = false;
    co_return *revoked;
}

Task<bool> TaveroOnlineAccountsClient::sendNewPassword(PasswordRecoverySession recovery, std::string password, UUID noted)
{
    TaveroJSONObject body { { "password", password } };
    Task<std::string> sending = m_pipeline.request("auth/v1/user", "PUT", {}, TaveroJSONValue(std::move(body)), recovery.accessToken, std::nullopt);
    std::optional<TaveroOnlineUser> user;
    // Any failure of the request or of decoding is swallowed here. It then shows up below as an
    // absent user.
    try {
        std::string reply = co_await std::move(sending);
        user = decodedUserResponse(reply);
    } catch (...) {
    }
    requireRecoveryUnchanged(noted);
    // Whether the service applied the new password cannot be told.
    if (!user || user->id() != recovery.user.id() || lowercasedEmail(*user) != lowercasedEmail(recovery.user))
        throw TaveroOnlineError::passwordResetUnconfirmed();

    // Revoking the recovery token is attempted only once the reply confirmed the same user. A
    // failure only clears the revoked flag.
    Task<std::string> signingOut = m_pipeline.request("auth/v1/logout", "POST", { { "scope", "local" } }, std::nullopt, recovery.accessToken, std::nullopt);
    bool revoked = true;
    try {
        co_await std::move(signingOut);
    } catch (...) {
        revoked = false;
    }
    co_return revoked;
}

// The four wrappers below forward to the recovery steps above as coroutines; cancellation
// completes at once.
Task<TaveroPasswordRecoverySummary> TaveroOnlineAccountsClient::recoverySummary()
{
    co_return passwordRecoverySummary();
}

Task<TaveroPasswordRecoverySummary> TaveroOnlineAccountsClient::requestRecovery(std::string email)
{
    TaveroPasswordRecoverySummary summary = co_await requestPasswordRecovery(std::move(email));
    co_return summary;
}

Task<TaveroPasswordRecoverySummary> TaveroOnlineAccountsClient::acceptRecovery(TaveroPasswordRecoveryCallback callback)
{
    TaveroPasswordRecoverySummary summary = co_await acceptPasswordRecovery(std::move(callback));
    co_return summary;
}

Task<bool> TaveroOnlineAccountsClient::completeRecovery(std::string password, std::string recoveryId)
{
    bool revoked = co_await resetPasswordForRecovery(std::move(password), std::move(recoveryId));
    co_return revoked;
}

Task<void> TaveroOnlineAccountsClient::cancelRecovery()
{
    cancelPasswordRecovery();
    co_return;
}

}
