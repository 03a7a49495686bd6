/*
 * Holds the signed-in session in memory and, while persistence is on, in the keyring, and runs one
 * refresh of it that every caller shares. Each change to the held session goes through commit or
 * dropSession, and both draw a new m_revision. Operations note that revision before they await,
 * and requireCurrent or commit throw sessionChanged if it has moved. The request pipeline reads
 * the revision and access token through the checkpoint given at construction. usableSession hands
 * out the held session and refreshes it first through refreshedSession and refreshExchange when it
 * is close to expiry.
 */
#include "online/online_accounts_client.h"

#include "online/http_curl_transport.h"
#include "online/secret_service_vault.h"
#include "online/online_error.h"
#include "online/vault_access.h"

namespace tavero {

namespace {

std::shared_ptr<TaveroOnlineHTTPTransport> transportOrDefault(std::shared_ptr<TaveroOnlineHTTPTransport> transport)
{
    return transport ? std::move(transport) : std::make_shared<TaveroCurlAccountsTransport>();
}

std::shared_ptr<TaveroCredentialVault> vaultOrDefault(std::shared_ptr<TaveroCredentialVault> vault)
{
    return vault ? std::move(vault) : std::make_shared<TaveroSecretServiceVault>();
}

}

TaveroOnlineAccountsClient::TaveroOnlineAccountsClient(TaveroOnlineConfiguration configuration, std::shared_ptr<TaveroOnlineHTTPTransport> transport,
    std::shared_ptr<TaveroCredentialVault> vault, Clock now)
    : m_pipeline(std::move(configuration), transportOrDefault(std::move(transport)),
          [this] {
              // The lambda is evaluated when the pipeline calls it, not here, so it sees the
              // revision and token current at that moment; while signed out the token is nullopt.
              return TaveroSessionCheckpoint { m_revision, m_session ? std::optional(m_session->accessToken) : std::nullopt };
          })
    , m_vault(vaultOrDefault(std::move(vault)))
    , m_now(std::move(now))
    , m_recoveryScope(passwordRecoveryScope(credentialScope()))
{
    std::optional<std::string> kept = secureStorageCall([&] { return m_vault->read(credentialScope()); });
    // With no item kept, the client starts signed out.
    if (kept) {
        m_session = StoredOnlineSession::decoded(*kept);
        // An item that does not decode is refused rather than skipped, and it stays in the
        // keyring.
        if (!m_session)
            throw TaveroOnlineError::secureStorageUnavailable();
    }
    // A restored pending reset makes heldSessionSummary and usableSession treat the client as
    // signed out.
    m_recovery.restore(*m_vault, m_recoveryScope, m_now());
}

// Nothing is cancelled here: a cancelled wait would resume an operation of this client after it
// is gone. Operations still suspended stay so until their executor destroys them.
TaveroOnlineAccountsClient::~TaveroOnlineAccountsClient() = default;

std::optional<TaveroOnlineSessionSummary> TaveroOnlineAccountsClient::heldSessionSummary() const
{
    if (m_recovery.held() || !m_session)
        return std::nullopt;
    return TaveroOnlineSessionSummary { m_session->user, m_session->expiresAt };
}

Task<std::optional<TaveroOnlineSessionSummary>> TaveroOnlineAccountsClient::sessionSummary()
{
    co_return heldSessionSummary();
}

Task<void> TaveroOnlineAccountsClient::setSessionPersistence(bool persistent)
{
    m_sessionPersistenceEnabled = persistent;
    // Only turning persistence off touches the keyring; the session in memory stays, and the next
    // commit writes it again once persistence is back on.
    if (!persistent)
        secureStorageCall([&] { m_vault->remove(credentialScope()); });
    co_return;
}

Task<AuthorizedOnlineSession> TaveroOnlineAccountsClient::usableSession()
{
    if (m_recovery.held() || !m_session)
        throw TaveroOnlineError::notSignedIn();
    // Example: a session expiring 31 s from now is handed out as it is, while one expiring 30 s or
    // less from now is refreshed first.
    if (m_session->expiresAt <= m_now() + refreshMargin) {
        AuthorizedOnlineSession refreshed = co_await refreshedSession();
        co_return refreshed;
    }
    co_return AuthorizedOnlineSession { *m_session, m_revision };
}

Task<AuthorizedOnlineSession> TaveroOnlineAccountsClient::refreshedSession()
{
    // A refresh already running is joined instead of duplicated; its result is checked again
    // because the session may have moved on after that refresh committed.
    if (m_refreshTask.valid()) {
        SharedTask<AuthorizedOnlineSession> running = m_refreshTask;
        AuthorizedOnlineSession refreshed = co_await running;
        requireCurrent(refreshed);
        co_return refreshed;
    }
    if (!m_session)
        throw TaveroOnlineError::notSignedIn();

    // The ID tells this refresh apart from one started after a sign-out cleared and replaced
    // m_refreshTask.
    UUID taskID = UUID::random();
    SharedTask<AuthorizedOnlineSession> started(refreshExchange(*m_session, m_revision));
    m_refreshTask = started;
    m_refreshTaskID = taskID;

    std::optional<AuthorizedOnlineSession> refreshed;
    // The failure is held so the in-flight slot can be cleared before rethrowing; otherwise later
    // callers would keep joining a refresh that already failed.
    std::exception_ptr failure;
    try {
        AuthorizedOnlineSession result = co_await started;
        refreshed = std::move(result);
    } catch (...) {
        failure = std::current_exception();
    }
    // A sign-out may have ended this refresh and another begun since: that one stays.
    if (m_refreshTaskID == taskID) {
        m_refreshTask = {};
        m_refreshTaskID.reset();
    }
    if (failure)
        std::rethrow_exception(failure);
    requireCurrent(*refreshed);
    co_return std::move(*refreshed);
}

Task<AuthorizedOnlineSession> TaveroOnlineAccountsClient::refreshExchange(StoredOnlineSession noted, UUID notedRevision)
{
    // Built apart from the co_await: the compiler mishandles braced lists inside an awaited expression.
    Task<std::string> exchange = m_pipeline.request("auth/v1/token", "POST", { { "grant_type", "refresh_token" } },
        TaveroJSONValue(TaveroJSONObject { { "refresh_token", noted.refreshToken } }), std::nullopt, std::nullopt);
    std::string body = co_await std::move(exchange);
    StoredOnlineSession session = AuthResponse::decoded(body).session(m_now());
    // A new session for another account is no refresh of this one.
    if (session.user.id() != noted.user.id())
        throw TaveroOnlineError::invalidResponse();
    // commit throws sessionChanged if a sign-out or another commit happened while the token
    // request was out, so a stale refresh is never kept.
    commit(session, notedRevision);
    co_return AuthorizedOnlineSession { std::move(session), m_revision };
}

void TaveroOnlineAccountsClient::requireCurrent(const AuthorizedOnlineSession& snapshot) const
{
    if (m_revision != snapshot.revision || !m_session || m_session->accessToken != snapshot.stored.accessToken
        || m_session->user.id() != snapshot.stored.user.id())
        throw TaveroOnlineError::sessionChanged();
}

void TaveroOnlineAccountsClient::commit(StoredOnlineSession session, const UUID& expected)
{
    if (m_revision != expected)
        throw TaveroOnlineError::sessionChanged();
    if (m_sessionPersistenceEnabled) {
        std::string record;
        try {
            record = session.encoded();
        } catch (const std::exception&) {
            // An encoding failure is reported as a keyring failure, so callers see one kind of
            // error for storing the session.
            throw TaveroOnlineError::secureStorageUnavailable();
        }
        // The keyring write comes before the session is held, so a failed write leaves the old
        // session and revision untouched.
        secureStorageCall([&] { m_vault->write(record, credentialScope()); });
    }
    m_session = std::move(session);
    m_revision = UUID::random();
}

void TaveroOnlineAccountsClient::dropSession()
{
    m_session.reset();
    // A new revision makes every operation that noted the old one fail with sessionChanged.
    m_revision = UUID::random();
    m_refreshTask.cancel();
    m_refreshTask = {};
    m_refreshTaskID.reset();
}

}
