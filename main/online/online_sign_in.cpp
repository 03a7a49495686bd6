/*
 * Sign-up, confirmation resend, sign-in, refresh, current user, password change and sign-out on
 * the accounts client. Each request records a revision before awaiting: m_revision, or the
 * revision of a session snapshot. It compares that revision again after the reply, through
 * sessionChanged or requireCurrent, so that an answer meant for a replaced session is not used.
 * New sessions reach the client only through commit, given the revision noted before the request.
 * Sign-up, sign-in and sign-out first cancel any password recovery.
 */
#include "online/account_input.h"
#include "online/online_accounts_client.h"
#include "online/online_error.h"
#include "online/vault_access.h"

// Sign-up, confirmation, sign-in, the current user, password change and sign-out. Requests are
// built in a statement of their own before they are awaited: the compiler mishandles braced
// lists inside an awaited expression.

namespace tavero {

namespace {

// The query sent with sign-up and with the confirmation resend.
std::vector<URLQueryItem> redirectQuery()
{
    return { { "redirect_to", std::string(passwordRecoveryRedirectURL) } };
}

}

void TaveroOnlineAccountsClient::cancelPasswordRecovery()
{
    // Resets the recovery state and its revision. The vault record is removed only if a request
    // was held.
    m_recovery.cancel(*m_vault, m_recoveryScope);
}

Task<TaveroOnlineSignUpResult> TaveroOnlineAccountsClient::signUp(std::string email, std::string password, std::string name)
{
    // All input is checked before any state changes or any request is sent.
    std::string address = checkedEmailAddress(email);
    validatePassword(password, true);
    std::string fullName = checkedName(name);
    cancelPasswordRecovery();
    UUID noted = m_revision;

    TaveroJSONObject body { { "email", address }, { "password", password }, { "data", TaveroJSONObject { { "full_name", fullName } } } };
    Task<std::string> sending = m_pipeline.request("auth/v1/signup", "POST", redirectQuery(), TaveroJSONValue(std::move(body)), std::nullopt, std::nullopt);
    std::string reply = co_await std::move(sending);
    if (m_revision != noted)
        throw TaveroOnlineError::sessionChanged();

    AuthResponse response = AuthResponse::decoded(reply);
    // A reply with tokens must pass every session check. An unconfirmed address still gives
    // verificationRequired, and those tokens are not committed.
    if (response.accessToken) {
        StoredOnlineSession session = response.session(m_now());
        if (!session.user.emailConfirmed())
            co_return TaveroOnlineSignUpResult::verificationRequired(session.user);
        TaveroOnlineUser user = session.user;
        commit(std::move(session), noted);
        co_return TaveroOnlineSignUpResult::signedIn(std::move(user));
    }
    // A reply without tokens or a user member is read whole as a user object. If that fails, it
    // throws invalidResponse.
    if (response.user)
        co_return TaveroOnlineSignUpResult::verificationRequired(*response.user);
    co_return TaveroOnlineSignUpResult::verificationRequired(decodedUserResponse(reply));
}

Task<void> TaveroOnlineAccountsClient::resendConfirmation(std::string email)
{
    std::string address = checkedEmailAddress(email);
    UUID noted = m_revision;
    TaveroJSONObject body { { "type", "signup" }, { "email", address } };
    Task<std::string> sending = m_pipeline.request("auth/v1/resend", "POST", redirectQuery(), TaveroJSONValue(std::move(body)), std::nullopt, std::nullopt);
    std::string reply = co_await std::move(sending);
    if (m_revision != noted)
        throw TaveroOnlineError::sessionChanged();
    // Any JSON object is accepted, whatever its members.
    if (!isJsonObjectText(reply))
        throw TaveroOnlineError::invalidResponse();
}

Task<TaveroOnlineUser> TaveroOnlineAccountsClient::signIn(std::string email, std::string password)
{
    std::string address = checkedEmailAddress(email);
    validatePassword(password, false);
    cancelPasswordRecovery();
    UUID noted = m_revision;

    TaveroJSONObject body { { "email", address }, { "password", password } };
    Task<std::string> sending = m_pipeline.request("auth/v1/token", "POST", { { "grant_type", "password" } }, TaveroJSONValue(std::move(body)), std::nullopt, std::nullopt);
    std::string reply = co_await std::move(sending);
    // session() throws on any failed check, so commit is only reached with a fully checked
    // session.
    StoredOnlineSession session = AuthResponse::decoded(reply).session(m_now());
    TaveroOnlineUser user = session.user;
    commit(std::move(session), noted);
    co_return user;
}

Task<TaveroOnlineUser> TaveroOnlineAccountsClient::refresh()
{
    AuthorizedOnlineSession refreshed = co_await refreshedSession();
    // The refresh itself may have been overtaken by another change of session.
    requireCurrent(refreshed);
    co_return refreshed.stored.user;
}

Task<std::string> TaveroOnlineAccountsClient::sendCurrentUserRequest(AuthorizedOnlineSession snapshot)
{
    return m_pipeline.request("auth/v1/user", "GET", {}, std::nullopt, snapshot.stored.accessToken, snapshot.revision);
}

Task<TaveroOnlineUser> TaveroOnlineAccountsClient::currentUser()
{
    AuthorizedOnlineSession snapshot = co_await usableSession();
    requireCurrent(snapshot);

    // The refresh and the retry happen after the try block because co_await is not allowed inside
    // a catch handler. A notSignedIn error leaves both reply and failure empty, and that empty
    // pair is what selects the retry.
    std::optional<std::string> reply;
    std::exception_ptr failure;
    try {
        std::string answer = co_await sendCurrentUserRequest(snapshot);
        reply = std::move(answer);
    } catch (const TaveroOnlineError& error) {
        // A refused access token gets one refresh and one more try.
        if (error.kind() != TaveroOnlineError::Kind::notSignedIn)
            failure = std::current_exception();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure)
        std::rethrow_exception(failure);
    if (!reply) {
        // The second attempt is outside any try, so its failure propagates and there is at most
        // one retry.
        snapshot = co_await refreshedSession();
        requireCurrent(snapshot);
        std::string answer = co_await sendCurrentUserRequest(snapshot);
        reply = std::move(answer);
    }
    // Checked again because the final answer may arrive after the session changed.
    requireCurrent(snapshot);
    co_return decodedUserResponse(*reply);
}

Task<TaveroOnlineUser> TaveroOnlineAccountsClient::updatePassword(std::string password)
{
    // The password is checked before a session is obtained, so a bad password costs no refresh.
    validatePassword(password, true);
    AuthorizedOnlineSession snapshot = co_await usableSession();
    requireCurrent(snapshot);
    TaveroJSONObject body { { "password", password } };
    Task<std::string> sending = m_pipeline.request("auth/v1/user", "PUT", {}, TaveroJSONValue(std::move(body)), snapshot.stored.accessToken, snapshot.revision);
    std::string reply = co_await std::move(sending);
    requireCurrent(snapshot);
    co_return decodedUserResponse(reply);
}

Task<TaveroOnlineSignOutResult> TaveroOnlineAccountsClient::signOut()
{
    // Everything up to the revocation request happens in one step, so whatever resumes later
    // finds the client signed out.
    cancelPasswordRecovery();
    // A copy is taken so that the access token is still at hand for revocation after dropSession.
    std::optional<StoredOnlineSession> noted = m_session;
    secureStorageCall([&] { m_vault->remove(credentialScope()); });
    dropSession();
    // With no session there is nothing to revoke, and both flags report success.
    if (!noted)
        co_return TaveroOnlineSignOutResult { true, true };

    bool revoked = true;
    try {
        // No revision is passed, since the client no longer holds this session.
        Task<std::string> sending = m_pipeline.request("auth/v1/logout", "POST", { { "scope", "local" } }, std::nullopt, noted->accessToken, std::nullopt);
        co_await std::move(sending);
    } catch (...) {
        revoked = false;
    }
    co_return TaveroOnlineSignOutResult { true, revoked };
}

}
