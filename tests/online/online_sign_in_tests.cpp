/*
 * Tests for TaveroOnlineAccountsClient sign-up, sign-in, resend, current user, refresh, password
 * change and sign-out. They run on the OnlineClientTest fixture's fake transport, keyring vault
 * and executor. Each test starts a task, inspects the request held at a transport exchange index,
 * then answers that exchange and checks the task's value or onlineError. The client holds a
 * session in memory and, when persistence is on, in the vault. Concurrent callers share one
 * refresh, and a sign-out makes in-flight answers fail with sessionChanged instead of being kept.
 */
#include "online/online_client_support.h"

#include <gmock/gmock.h>

namespace tavero {
namespace {

using namespace std::chrono_literals;
using test::tokenResponse;
using test::userJson;

// Makes a client as soon as the fixture is built. Tests call makeClient again to get a new client
// over the same vault and transport, which shows what survived in storage.
class OnlineSignInTest : public test::OnlineClientTest {
protected:
    OnlineSignInTest() { makeClient(); }

    // Signs in through the client, answered with a fresh session.
    void signInAs(const std::string& accessToken, const std::string& refreshToken, double expiresIn = 3600)
    {
        // Notes the index of the exchange the sign-in will create, so the answer reaches it even
        // after earlier requests.
        std::size_t index = transport->requestCount();
        auto signIn = start(client->signIn("ana@example.com", "secret"));
        answer(index, 200, tokenResponse(accessToken, refreshToken, expiresIn));
        ASSERT_TRUE(signIn.succeeded());
    }
};

// Builds long multibyte strings, so the length limits can be shown to count characters rather than
// bytes.
std::string repeated(const std::string& piece, std::size_t count)
{
    std::string result;
    for (std::size_t index = 0; index < count; ++index)
        result += piece;
    return result;
}

TEST_F(OnlineSignInTest, InputIsCheckedBeforeAnythingIsSent)
{
    const std::string emailMessage = "Enter a valid email address.";
    const std::string newPasswordMessage = "Choose a password between 6 and 128 characters.";
    const std::string nameMessage = "Enter your name, up to 160 characters.";
    // A case with a refusal expects an invalidInput error with that text and no request. Otherwise
    // it expects one request carrying sentEmail and sentName, which default to the normalised
    // address and name.
    struct Case {
        const char* name;
        std::string email;
        std::string password;
        std::string fullName;
        std::optional<std::string> refusal;
        std::string sentEmail = "ana@example.com";
        std::string sentName = "Ana Pérez";
    };
    // Input is checked as address, then password, then name, and the first failure is reported.
    // The address is trimmed, lower-cased and capped at 254 characters: 242 + 12 for the domain
    // part. Passwords need 6..128 characters, so 128 four-byte characters (512 bytes) pass. Each
    // 8-byte piece is two characters, so 100 pieces give 200 and are refused. The name is trimmed
    // and must then be 1..160 characters.
    const Case cases[] = {
        { "trimmed and lower-cased", " \tAna@Example.COM\n ", "secret", "  Ana Pérez ", std::nullopt },
        { "address of 254 characters", std::string(242, 'a') + "@example.com", "secret", "Ana Pérez", std::nullopt, std::string(242, 'a') + "@example.com" },
        { "address of 255 characters", std::string(243, 'a') + "@example.com", "secret", "Ana Pérez", emailMessage },
        { "no dot after the at sign", "ana@example", "secret", "Ana Pérez", emailMessage },
        { "space inside", "ana maria@example.com", "secret", "Ana Pérez", emailMessage },
        { "tab inside", "ana\t@example.com", "secret", "Ana Pérez", emailMessage },
        { "zero-width space inside", "ana\u200B@example.com", "secret", "Ana Pérez", emailMessage },
        { "two at signs", "ana@b@example.com", "secret", "Ana Pérez", emailMessage },
        { "every field wrong reports the address", "ana", "abc", "", emailMessage },
        { "password and name wrong reports the password", "ana@example.com", "abc", "", newPasswordMessage },
        { "password of 5 characters", "ana@example.com", "12345", "Ana Pérez", newPasswordMessage },
        { "password of 6 characters", "ana@example.com", "123456", "Ana Pérez", std::nullopt },
        { "128 four-byte characters", "ana@example.com", repeated("\U0001F600", 128), "Ana Pérez", std::nullopt },
        { "129 characters", "ana@example.com", std::string(129, 'p'), "Ana Pérez", newPasswordMessage },
        { "100 characters of 8 bytes", "ana@example.com", repeated("\U0001F44D\U0001F3FD", 100), "Ana Pérez", newPasswordMessage },
        { "name of spaces", "ana@example.com", "secret", "   ", nameMessage },
        { "name of 160 characters after trimming", "ana@example.com", "secret", " " + std::string(160, 'n') + " ", std::nullopt, "ana@example.com",
            std::string(160, 'n') },
        { "name of 161 characters", "ana@example.com", "secret", std::string(161, 'n'), nameMessage },
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        std::size_t before = transport->requestCount();
        auto signUp = start(client->signUp(testCase.email, testCase.password, testCase.fullName));
        // A refused input sends nothing, which the unchanged request count confirms.
        if (testCase.refusal) {
            EXPECT_EQ(onlineError(signUp), TaveroOnlineError::invalidInput(*testCase.refusal));
            EXPECT_EQ(transport->requestCount(), before);
            continue;
        }
        ASSERT_EQ(transport->requestCount(), before + 1);
        // The password goes out untrimmed; only the address and the name are normalised.
        EXPECT_EQ(requestBody(before),
            Json({ { "email", testCase.sentEmail }, { "password", testCase.password }, { "data", { { "full_name", testCase.sentName } } } }));
        // Answering ends this sign-up, so the next case starts with no pending request.
        answer(before, 200, userJson());
    }
}

// Sign-in checks only that the password has 1..128 characters, and gives one message for both
// bounds.
TEST_F(OnlineSignInTest, SignInPasswordNeedsOneCharacter)
{
    auto empty = start(client->signIn("ana@example.com", ""));
    EXPECT_EQ(onlineError(empty), TaveroOnlineError::invalidInput("Enter your password."));
    auto tooLong = start(client->signIn("ana@example.com", std::string(129, 'p')));
    EXPECT_EQ(onlineError(tooLong), TaveroOnlineError::invalidInput("Enter your password."));
    EXPECT_EQ(transport->requestCount(), 0u);

    // Sent exactly as typed, white space included.
    auto signIn = start(client->signIn(" Ana@Example.com", " x"));
    ASSERT_EQ(transport->requestCount(), 1u);
    // Sign-in uses the password grant on the token endpoint.
    EXPECT_EQ(transport->last().request.url, "https://accounts.example.com/auth/v1/token?grant_type=password");
    EXPECT_EQ(requestBody(0), Json({ { "email", "ana@example.com" }, { "password", " x" } }));
}

TEST_F(OnlineSignInTest, SignUpRequestAndItsAnswers)
{
    struct Case {
        const char* name;
        Json answer;
        std::optional<TaveroOnlineSignUpResult::Kind> result;
        bool kept;
    };
    // A session whose user is confirmed signs in and is kept. A session for an unconfirmed user, a
    // body with only a user member, or a bare user object give verificationRequired and keep
    // nothing. An empty object or a bad token type is an invalid response.
    const Case cases[] = {
        { "confirmed session", tokenResponse("access-1", "refresh-1"), TaveroOnlineSignUpResult::Kind::signedIn, true },
        { "unconfirmed session", tokenResponse("access-1", "refresh-1", 3600, userJson(test::confirmedUserID, "ana@example.com", false)),
            TaveroOnlineSignUpResult::Kind::verificationRequired, false },
        { "user member only", Json { { "user", userJson() } }, TaveroOnlineSignUpResult::Kind::verificationRequired, false },
        { "bare user", Json { { "id", test::confirmedUserID }, { "email", "ana@example.com" } }, TaveroOnlineSignUpResult::Kind::verificationRequired, false },
        { "empty object", Json::object(), std::nullopt, false },
        { "session with a bad token type", [] { Json body = tokenResponse("a", "r"); body["token_type"] = "mac"; return body; }(), std::nullopt, false },
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // Clearing the keyring and remaking the client gives each case a start with no session.
        vault->keyring()->items.clear();
        makeClient();
        std::size_t index = transport->requestCount();
        auto signUp = start(client->signUp("ana@example.com", "secret", "Ana"));
        const TaveroHTTPRequest& request = transport->exchange(index).request;
        EXPECT_EQ(request.method, "POST");
        // The sign-up request carries the auth-callback redirect, percent-encoded into the query.
        EXPECT_EQ(request.url, "https://accounts.example.com/auth/v1/signup?redirect_to=tavero-company%3A%2F%2Fauth-callback");
        answer(index, 200, testCase.answer);
        if (!testCase.result) {
            EXPECT_EQ(onlineError(signUp), TaveroOnlineError::invalidResponse());
        } else {
            ASSERT_TRUE(signUp.succeeded());
            EXPECT_EQ(signUp.value().kind(), *testCase.result);
            ASSERT_TRUE(signUp.value().user());
            EXPECT_EQ(signUp.value().user()->id(), test::confirmedUserID);
        }
        // kept is checked in both places: the vault record and the client's in-memory session.
        EXPECT_EQ(vault->stored(sessionScope()).has_value(), testCase.kept);
        EXPECT_EQ(client->heldSessionSummary().has_value(), testCase.kept);
    }
}

TEST_F(OnlineSignInTest, ResendConfirmationWantsAnObject)
{
    struct Case {
        std::string body;
        bool accepted;
    };
    // Any JSON object, even an empty one, confirms a resend; an array or an empty body is an
    // invalid response.
    for (const Case& testCase : { Case { "{}", true }, Case { R"({"message_id":"m"})", true }, Case { "[]", false }, Case { "", false } }) {
        SCOPED_TRACE(testCase.body);
        std::size_t index = transport->requestCount();
        auto resend = start(client->resendConfirmation("Ana@example.com "));
        EXPECT_EQ(transport->exchange(index).request.url, "https://accounts.example.com/auth/v1/resend?redirect_to=tavero-company%3A%2F%2Fauth-callback");
        EXPECT_EQ(requestBody(index), Json({ { "type", "signup" }, { "email", "ana@example.com" } }));
        // Replied to by hand, so the executor must run its ready work before the task's outcome
        // can be read.
        transport->exchange(index).reply(200, testCase.body);
        executor.runReady();
        EXPECT_EQ(resend.succeeded(), testCase.accepted);
        if (!testCase.accepted) {
            EXPECT_EQ(onlineError(resend), TaveroOnlineError::invalidResponse());
        }
    }
}

// Unlike sign-up, sign-in keeps the session of an unconfirmed user and reports emailConfirmed as
// false.
TEST_F(OnlineSignInTest, SignInKeepsTheSessionOfAnUnconfirmedUser)
{
    auto signIn = start(client->signIn("ana@example.com", "secret"));
    answer(0, 200, tokenResponse("access-1", "refresh-1", 3600, userJson(test::confirmedUserID, "ana@example.com", false)));
    ASSERT_TRUE(signIn.succeeded());
    EXPECT_FALSE(signIn.value().emailConfirmed());
    ASSERT_TRUE(keptSession());
    EXPECT_EQ(keptSession()->accessToken, "access-1");
}

// A reply with expires_in 0 is refused as an invalid response. A 400 carrying invalid_credentials
// becomes the invalidCredentials error rather than a service error. Neither replaces the session
// from the first sign-in.
TEST_F(OnlineSignInTest, FailedSignInLeavesTheEarlierSession)
{
    signInAs("access-1", "refresh-1");
    auto again = start(client->signIn("ana@example.com", "secret"));
    answer(1, 200, tokenResponse("access-2", "refresh-2", 0));
    EXPECT_EQ(onlineError(again), TaveroOnlineError::invalidResponse());
    auto refused = start(client->signIn("ana@example.com", "wrong"));
    answer(2, 400, Json { { "error_code", "invalid_credentials" } });
    EXPECT_EQ(onlineError(refused), TaveroOnlineError::invalidCredentials());
    EXPECT_EQ(keptSession()->accessToken, "access-1");
}

// A 401 triggers exactly one refresh with the stored refresh token, then one retry with the new
// access token.
TEST_F(OnlineSignInTest, CurrentUserRetriesOnceAfterARefresh)
{
    startSignedIn();
    auto user = start(client->currentUser());
    ASSERT_EQ(transport->requestCount(), 1u);
    EXPECT_EQ(headerValue(transport->last().request.headers, "Authorization"), "Bearer access-1");
    answer(0, 401, Json { { "code", "bad_jwt" } });
    ASSERT_EQ(transport->requestCount(), 2u);
    EXPECT_EQ(requestBody(1), Json({ { "refresh_token", "refresh-1" } }));
    answer(1, 200, tokenResponse("access-2", "refresh-2"));
    ASSERT_EQ(transport->requestCount(), 3u);
    EXPECT_EQ(transport->last().request.url, "https://accounts.example.com/auth/v1/user");
    EXPECT_EQ(headerValue(transport->last().request.headers, "Authorization"), "Bearer access-2");
    answer(2, 200, userJson(test::confirmedUserID, "new@example.com"));
    ASSERT_TRUE(user.succeeded());
    EXPECT_EQ(user.value().email(), "new@example.com");
    // The held session keeps the user it was given.
    EXPECT_EQ(client->heldSessionSummary()->user.email(), "ana@example.com");
}

// A refused refresh with an empty body reports the general service error. A second 401 after a
// successful refresh reports notSignedIn, with no third attempt. The held session is not dropped
// in either case.
TEST_F(OnlineSignInTest, CurrentUserReportsTheRefreshOrSecondRefusal)
{
    struct Case {
        const char* name;
        int refreshStatus;
        bool secondRefused;
        TaveroOnlineError error;
    };
    const Case cases[] = {
        { "refresh refused", 400, false, TaveroOnlineError::service("request_failed") },
        { "refused again after the refresh", 200, true, TaveroOnlineError::notSignedIn() },
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        vault->keyring()->items.clear();
        startSignedIn();
        std::size_t index = transport->requestCount();
        auto user = start(client->currentUser());
        answer(index, 401, Json::object());
        answer(index + 1, testCase.refreshStatus, testCase.refreshStatus == 200 ? tokenResponse("access-2", "refresh-2") : Json::object());
        if (testCase.secondRefused) {
            answer(index + 2, 401, Json::object());
        }
        EXPECT_EQ(onlineError(user), testCase.error);
        // Two requests when the refresh fails, three when the retry is refused, and never more.
        EXPECT_EQ(transport->requestCount(), index + (testCase.secondRefused ? 3 : 2));
        EXPECT_TRUE(client->heldSessionSummary());
    }
}

// Only a 401 leads to a refresh: a 403 passes its code through and an empty user id is an invalid
// response, so the count stays at two.
TEST_F(OnlineSignInTest, OtherCurrentUserFailuresAreNotRetried)
{
    startSignedIn();
    auto user = start(client->currentUser());
    answer(0, 403, Json { { "code", "forbidden" } });
    EXPECT_EQ(onlineError(user), TaveroOnlineError::service("forbidden"));
    auto malformed = start(client->currentUser());
    answer(1, 200, Json { { "id", "" } });
    EXPECT_EQ(onlineError(malformed), TaveroOnlineError::invalidResponse());
    EXPECT_EQ(transport->requestCount(), 2u);
}

// A session 20 s from expiry is refreshed before use. Both concurrent calls wait on one refresh
// request, then each sends its own request with the new token: 1 + 2 = 3 exchanges.
TEST_F(OnlineSignInTest, OperationsNearExpirySendOneRefresh)
{
    startSignedIn(20s);
    auto first = start(client->currentUser());
    auto second = start(client->currentUser());
    ASSERT_EQ(transport->requestCount(), 1u);
    answer(0, 200, tokenResponse("access-2", "refresh-2"));
    ASSERT_EQ(transport->requestCount(), 3u);
    for (std::size_t index : { 1u, 2u }) {
        EXPECT_EQ(headerValue(transport->exchange(index).request.headers, "Authorization"), "Bearer access-2");
        answer(index, 200, userJson());
    }
    EXPECT_TRUE(first.succeeded());
    EXPECT_TRUE(second.succeeded());
}

// A stored password-recovery record makes the held session unusable, so both calls fail with
// notSignedIn before any request is sent.
TEST_F(OnlineSignInTest, PendingRecoveryMakesTheSessionUnusable)
{
    vault->plant(recoveryScope(), StoredPasswordRecovery::made(newUUIDText(), "ana@example.com", std::string(43, 'v'), now()).encoded());
    startSignedIn();
    auto user = start(client->currentUser());
    EXPECT_EQ(onlineError(user), TaveroOnlineError::notSignedIn());
    auto change = start(client->updatePassword("new-secret"));
    EXPECT_EQ(onlineError(change), TaveroOnlineError::notSignedIn());
    EXPECT_EQ(transport->requestCount(), 0u);

    // Signing in again ends the recovery and its keyring record.
    signInAs("access-2", "refresh-2");
    EXPECT_FALSE(vault->stored(recoveryScope()));
    EXPECT_TRUE(client->heldSessionSummary());
}

// The new password is checked like a sign-up password and sent untrimmed with PUT. A 401 here is
// not retried through a refresh and yields notSignedIn, with the count staying at one.
TEST_F(OnlineSignInTest, UpdatePasswordSendsTheNewPasswordOnce)
{
    startSignedIn();
    auto weak = start(client->updatePassword("12345"));
    EXPECT_EQ(onlineError(weak), TaveroOnlineError::invalidInput("Choose a password between 6 and 128 characters."));
    auto change = start(client->updatePassword(" new-secret"));
    ASSERT_EQ(transport->requestCount(), 1u);
    EXPECT_EQ(transport->last().request.method, "PUT");
    EXPECT_EQ(requestBody(0), Json({ { "password", " new-secret" } }));
    answer(0, 401, Json::object());
    EXPECT_EQ(onlineError(change), TaveroOnlineError::notSignedIn());
    EXPECT_EQ(transport->requestCount(), 1u);
}

// With no session, sign-out still removes the keyring record once and reports both flags true,
// without any request.
TEST_F(OnlineSignInTest, SignOutWithoutASessionSendsNothing)
{
    auto signOut = start(client->signOut());
    ASSERT_TRUE(signOut.succeeded());
    EXPECT_TRUE(signOut.value().signedOutOnThisComputer);
    EXPECT_TRUE(signOut.value().onlineSessionRevoked);
    EXPECT_EQ(transport->requestCount(), 0u);
    EXPECT_EQ(vault->removes, 1);
}

// Sign-out drops the local session at once, then sends a local-scope logout. onlineSessionRevoked
// is true only for the 204 reply; a failed connection or a 500 still ends in a successful
// sign-out.
TEST_F(OnlineSignInTest, SignOutRevokesTheDroppedSession)
{
    struct Case {
        const char* name;
        std::function<void(const test::FakeTransport::Exchange&)> answer;
        bool revoked;
    };
    const Case cases[] = {
        { "revoked", [](const auto& exchange) { exchange.reply(204); }, true },
        { "unreachable", [](const auto& exchange) { exchange.failWith(TaveroHTTPTransportError(TaveroHTTPTransportError::Reason::cannotConnect)); },
            false },
        { "refused", [](const auto& exchange) { exchange.reply(500, "<html>"); }, false },
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // The session expired an hour ago, so any refresh before the logout would show in the
        // request count.
        startSignedIn(-1h);
        std::size_t index = transport->requestCount();
        auto signOut = start(client->signOut());
        // Signed out before the request is answered.
        EXPECT_FALSE(client->heldSessionSummary());
        EXPECT_FALSE(vault->stored(sessionScope()));
        ASSERT_EQ(transport->requestCount(), index + 1);
        const TaveroHTTPRequest& request = transport->exchange(index).request;
        EXPECT_EQ(request.url, "https://accounts.example.com/auth/v1/logout?scope=local");
        // The expired token is sent as it is, without a refresh first.
        EXPECT_EQ(headerValue(request.headers, "Authorization"), "Bearer access-1");
        testCase.answer(transport->exchange(index));
        executor.runReady();
        ASSERT_TRUE(signOut.succeeded());
        EXPECT_TRUE(signOut.value().signedOutOnThisComputer);
        EXPECT_EQ(signOut.value().onlineSessionRevoked, testCase.revoked);
        // A new client finds no session, so nothing was left in the vault.
        makeClient();
        EXPECT_FALSE(client->heldSessionSummary());
    }
}

// A failed keyring removal fails the sign-out with secureStorageUnavailable, sends no logout and
// leaves the session in use, as the later call that succeeds shows.
TEST_F(OnlineSignInTest, SignOutWhoseKeyringRemovalFailsStaysSignedIn)
{
    startSignedIn();
    vault->failRemoves = true;
    auto signOut = start(client->signOut());
    EXPECT_EQ(onlineError(signOut), TaveroOnlineError::secureStorageUnavailable());
    EXPECT_EQ(transport->requestCount(), 0u);
    auto user = start(client->currentUser());
    ASSERT_EQ(transport->requestCount(), 1u);
    answer(0, 200, userJson());
    EXPECT_TRUE(user.succeeded());
}

// Both refresh callers share one request. Sign-out fails both with sessionChanged and settles the
// refresh exchange without the test answering it, so exchange 1 is the logout.
TEST_F(OnlineSignInTest, SignOutDuringARefreshFailsEveryWaiterAndCommitsNothing)
{
    startSignedIn();
    auto refresh = start(client->refresh());
    auto joined = start(client->refresh());
    auto signOut = start(client->signOut());
    EXPECT_EQ(onlineError(refresh), TaveroOnlineError::sessionChanged());
    EXPECT_EQ(onlineError(joined), TaveroOnlineError::sessionChanged());
    EXPECT_TRUE(transport->exchange(0).answered());
    answer(1, 204, Json::object());
    ASSERT_TRUE(signOut.succeeded());
    EXPECT_FALSE(client->heldSessionSummary());
    EXPECT_FALSE(vault->stored(sessionScope()));

    // A new refresh after that finds no session.
    auto later = start(client->refresh());
    EXPECT_EQ(onlineError(later), TaveroOnlineError::notSignedIn());
}

// An answer that arrives after a sign-out started is not committed: the operation fails with
// sessionChanged and its tokens are kept nowhere.
TEST_F(OnlineSignInTest, AnswerArrivingAfterASignOutIsNotCommitted)
{
    struct Case {
        const char* name;
        std::function<Task<TaveroOnlineUser>(TaveroOnlineAccountsClient&)> operation;
        TaveroOnlineError error;
    };
    const Case cases[] = {
        { "sign-in", [](TaveroOnlineAccountsClient& client) { return client.signIn("ana@example.com", "secret"); }, TaveroOnlineError::sessionChanged() },
        { "sign-up", [](TaveroOnlineAccountsClient& client) {
             // Wraps sign-up in a coroutine that yields its user, so both cases share the
             // Task<TaveroOnlineUser> signature.
             return [](TaveroOnlineAccountsClient* client) -> Task<TaveroOnlineUser> {
                 TaveroOnlineSignUpResult result = co_await client->signUp("ana@example.com", "secret", "Ana");
                 co_return *result.user();
             }(&client);
         },
            TaveroOnlineError::sessionChanged() },
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        startSignedIn();
        std::size_t index = transport->requestCount();
        auto operation = start(testCase.operation(*client));
        auto signOut = start(client->signOut());
        // Exchange index is the operation's request and index + 1 is the logout, answered in that
        // order.
        answer(index, 200, tokenResponse("access-2", "refresh-2"));
        answer(index + 1, 204, Json::object());
        EXPECT_EQ(onlineError(operation), testCase.error);
        EXPECT_FALSE(client->heldSessionSummary());
        EXPECT_FALSE(vault->stored(sessionScope()));
    }
}

// With persistence off, the signed-in session is held only in memory: the vault sees no write, and
// a new client starts signed out.
TEST_F(OnlineSignInTest, WithPersistenceOffASignInStaysInMemory)
{
    auto off = start(client->setSessionPersistence(false));
    signInAs("access-1", "refresh-1");
    EXPECT_TRUE(client->heldSessionSummary());
    EXPECT_EQ(vault->writes, 0);
    makeClient();
    EXPECT_FALSE(client->heldSessionSummary());
}

}
}
