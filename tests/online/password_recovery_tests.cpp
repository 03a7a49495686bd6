/*
 * Tests the online client's password recovery flow end to end against a fake transport, a
 * simulated clock and an in-memory vault. A reset request stores a verifier and sends its S256
 * challenge. At most one request is allowed per minute, and the stored request expires after 300
 * s. Opening the e-mailed link uses up the request, trades the code and verifier for a recovery
 * token, and checks that token's claims and the account. A ready recovery then lets the password
 * be set, followed by a local sign-out. The fixture starts signed in. The helpers `requested`,
 * `accept` and `ready` run these steps in order, answering the fake exchanges by their index.
 */
#include "base/text.h"
#include "online/base64.h"
#include "online/online_client_support.h"
#include "online/sha256.h"

#include <gmock/gmock.h>

namespace tavero {
namespace {

using namespace std::chrono_literals;
using test::tokenResponse;
using test::userJson;

// The token's `iss` claim must equal this text exactly; the case with a trailing slash is refused.
const std::string issuer = "https://accounts.example.com/auth/v1";
// The code in this link is what the token request is expected to send as `auth_code`.
const std::string link = "tavero-company://auth-callback?code=private-code-0123456789";

std::string base64URLText(const std::string& text)
{
    return base64URLEncode(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// Builds a three-piece token from a fixed header, the claims and a literal signature. The proof
// check in these tests reads only the middle piece, as the case with an empty header and signature
// shows.
std::string tokenWithClaims(const Json& claims)
{
    return base64URLText(R"({"alg":"HS256"})") + "." + base64URLText(claims.dump()) + ".signature";
}

// The defaults give a valid proof: the confirmed user as subject, this issuer, and an `amr` array
// naming the recovery method.
std::string recoveryToken(const std::string& userID = test::confirmedUserID, const std::string& tokenIssuer = issuer,
    Json methods = Json::array({ { { "method", "recovery" } } }))
{
    return tokenWithClaims(Json { { "sub", userID }, { "iss", tokenIssuer }, { "amr", std::move(methods) } });
}

class PasswordRecoveryTest : public test::OnlineClientTest {
protected:
    // Every test begins with a kept signed-in session, so the tests can check that recovery hides
    // or ends it.
    PasswordRecoveryTest() { startSignedIn(); }

    std::optional<StoredPasswordRecovery> keptRequest() const
    {
        // Reads the raw vault bytes; the result is nullopt when nothing is stored or the bytes do
        // not decode.
        std::optional<std::string> bytes = vault->stored(recoveryScope());
        return bytes ? StoredPasswordRecovery::decoded(*bytes) : std::nullopt;
    }

    // A reset e-mail requested and its request answered.
    void requested()
    {
        // The index is taken before starting, so `answer` addresses the exchange this call
        // creates.
        std::size_t index = transport->requestCount();
        auto request = start(client->requestPasswordRecovery("ana@example.com"));
        answer(index, 200, Json::object());
        ASSERT_TRUE(request.succeeded());
    }

    // The link of the e-mail opened and both of its requests answered.
    test::TaskProbe<TaveroPasswordRecoverySummary> accept(const Json& tokenAnswer, const Json& userAnswer)
    {
        std::size_t index = transport->requestCount();
        auto accepted = start(client->acceptPasswordRecovery(TaveroPasswordRecoveryCallback::fromURL(link)));
        answer(index, 200, tokenAnswer);
        // The user lookup is sent only when the token answer was accepted, so refused cases never
        // answer an exchange that does not exist.
        if (transport->requestCount() > index + 1)
            answer(index + 1, 200, userAnswer);
        return accepted;
    }

    // Runs a request and an accepted link, then returns the recovery id. On failure it returns an
    // empty string, and the EXPECT has already recorded the failure.
    std::string ready(double tokenLifetime = 3600)
    {
        requested();
        auto accepted = accept(tokenResponse(recoveryToken(), "recovery-refresh", tokenLifetime), userJson());
        EXPECT_TRUE(accepted.succeeded());
        return accepted.succeeded() ? *accepted.value().id : std::string();
    }
};

TEST_F(PasswordRecoveryTest, RequestSendsAChallengeOfTheKeptVerifier)
{
    // Surrounding spaces and capitals are given; the record and the body both expect the trimmed,
    // lower-case address.
    auto request = start(client->requestPasswordRecovery("  Ana@Example.COM "));
    ASSERT_EQ(transport->requestCount(), 1u);
    const TaveroHTTPRequest& sent = transport->last().request;
    EXPECT_EQ(sent.url, "https://accounts.example.com/auth/v1/recover?redirect_to=tavero-company%3A%2F%2Fauth-callback");
    // The recovery request is sent without the signed-in session's credentials.
    EXPECT_FALSE(headerValue(sent.headers, "Authorization"));
    std::optional<StoredPasswordRecovery> kept = keptRequest();
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->email, "ana@example.com");
    EXPECT_THAT(kept->verifier, ::testing::MatchesRegex("[A-Za-z0-9_-]{43}"));
    Json body = requestBody(0);
    EXPECT_EQ(body["email"], "ana@example.com");
    EXPECT_EQ(body["code_challenge_method"], "s256");
    std::string challenge = body["code_challenge"];
    EXPECT_THAT(challenge, ::testing::MatchesRegex("[A-Za-z0-9_-]{43}"));
    // The challenge is the base64 URL form of the SHA-256 of the verifier; its 32 bytes give 43
    // characters without padding.
    EXPECT_EQ(challenge, base64URLEncode(sha256(kept->verifier)));
    EXPECT_EQ(body.size(), 3u);

    answer(0, 200, Json::object());
    ASSERT_TRUE(request.succeeded());
    const TaveroPasswordRecoverySummary& summary = request.value();
    EXPECT_EQ(summary.phase, "requested");
    EXPECT_EQ(summary.id, kept->id);
    EXPECT_EQ(summary.email, "ana@example.com");
    // The windows are counted from the moment of the request: 300 s for the link and 60 s before
    // another request.
    EXPECT_LT(abs(*summary.requestUntil - (now() + 300s)), 1us);
    EXPECT_LT(abs(*summary.requestAvailableAt - (now() + 60s)), 1us);
    EXPECT_FALSE(summary.readyUntil);
    // While the reset is pending, the signed-in session is not offered.
    EXPECT_FALSE(client->heldSessionSummary());
}

TEST_F(PasswordRecoveryTest, OneResetRequestAMinute)
{
    requested();
    std::string firstID = keptRequest()->id;
    // At 59 s the request is refused locally, and no second request reaches the transport.
    executor.advanceBy(59s);
    auto early = start(client->requestPasswordRecovery("ana@example.com"));
    EXPECT_EQ(onlineError(early), TaveroOnlineError::rateLimited());
    EXPECT_EQ(transport->requestCount(), 1u);
    executor.advanceBy(1s);
    auto onTime = start(client->requestPasswordRecovery("ana@example.com"));
    EXPECT_EQ(transport->requestCount(), 2u);
    // An accepted new request replaces the stored record with a new id.
    EXPECT_NE(keptRequest()->id, firstID);
    // A second request while one waits is refused too.
    executor.advanceBy(60s);
    auto meanwhile = start(client->requestPasswordRecovery("ana@example.com"));
    EXPECT_EQ(onlineError(meanwhile), TaveroOnlineError::rateLimited());
    answer(1, 200, Json::object());
    EXPECT_TRUE(onTime.succeeded());
}

TEST_F(PasswordRecoveryTest, RequestWindowsRunOut)
{
    requested();
    executor.advanceBy(61s);
    TaveroPasswordRecoverySummary summary = client->passwordRecoverySummary();
    EXPECT_EQ(summary.phase, "requested");
    // After 61 s only the wait has passed; the request itself is still live.
    EXPECT_FALSE(summary.requestAvailableAt);
    // 61 + 239 = 300 s, the end of the link window, at which point the record is removed.
    executor.advanceBy(239s);
    summary = client->passwordRecoverySummary();
    EXPECT_EQ(summary.phase, "idle");
    EXPECT_FALSE(summary.id);
    EXPECT_FALSE(vault->stored(recoveryScope()));
    // With the recovery gone the session is usable again.
    EXPECT_TRUE(client->heldSessionSummary());
}

TEST_F(PasswordRecoveryTest, CancellingKeepsTheWaitForTheNextRequest)
{
    requested();
    executor.advanceBy(10s);
    client->cancelPasswordRecovery();
    TaveroPasswordRecoverySummary summary = client->passwordRecoverySummary();
    EXPECT_EQ(summary.phase, "idle");
    ASSERT_TRUE(summary.requestAvailableAt);
    // Cancelled 10 s after the request, so the wait still ends 50 s from now, 60 s after the
    // request was made.
    EXPECT_LT(abs(*summary.requestAvailableAt - (now() + 50s)), 1us);
    EXPECT_FALSE(vault->stored(recoveryScope()));
    auto again = start(client->requestPasswordRecovery("ana@example.com"));
    EXPECT_EQ(onlineError(again), TaveroOnlineError::rateLimited());
}

TEST_F(PasswordRecoveryTest, RefusedRequestKeepsTheRecord)
{
    struct Case {
        const char* name;
        int status;
        std::string body;
        TaveroOnlineError error;
    };
    const Case cases[] = {
        { "refused", 500, "<html>", TaveroOnlineError::service("request_failed") },
        { "rate limited", 429, "", TaveroOnlineError::rateLimited() },
        { "answer not an object", 200, "[]", TaveroOnlineError::invalidResponse() },
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // Each case cancels and waits 60 s, so the previous case's record and throttle cannot
        // block the next request.
        client->cancelPasswordRecovery();
        executor.advanceBy(60s);
        std::size_t index = transport->requestCount();
        auto request = start(client->requestPasswordRecovery("ana@example.com"));
        // Raw bodies allow answers that are not JSON, or that are empty.
        transport->exchange(index).reply(testCase.status, testCase.body);
        executor.runReady();
        EXPECT_EQ(onlineError(request), testCase.error);
        EXPECT_EQ(client->passwordRecoverySummary().phase, "requested");
        // The record is written before sending and survives every kind of failed answer, so the
        // e-mail may still arrive and be used.
        EXPECT_TRUE(keptRequest());
    }
}

TEST_F(PasswordRecoveryTest, CancelWhileTheRequestWaitsReportsSessionChanged)
{
    auto request = start(client->requestPasswordRecovery("ana@example.com"));
    // Cancelling while the request waits changes the session revision, so the late successful
    // answer reports sessionChanged instead of success.
    client->cancelPasswordRecovery();
    answer(0, 200, Json::object());
    EXPECT_EQ(onlineError(request), TaveroOnlineError::sessionChanged());
    EXPECT_EQ(client->passwordRecoverySummary().phase, "idle");
}

TEST_F(PasswordRecoveryTest, RecoveryProofOfTheAccessToken)
{
    struct Case {
        const char* name;
        std::string token;
        bool proof;
    };
    const Json recovery = Json::array({ { { "method", "recovery" } } });
    // A later valid element does not rescue an `amr` array that holds a non-object. The subject is
    // compared with its letter case, and a token must have exactly three pieces.
    const Case cases[] = {
        { "recovery", recoveryToken(), true },
        { "password only", recoveryToken(test::confirmedUserID, issuer, Json::array({ { { "method", "password" } } })), false },
        { "password and recovery", recoveryToken(test::confirmedUserID, issuer, Json::array({ { { "method", "password" } }, { { "method", "recovery" } } })), true },
        { "an element that is not an object", recoveryToken(test::confirmedUserID, issuer, Json::array({ "otp", { { "method", "recovery" } } })), false },
        { "amr not an array", recoveryToken(test::confirmedUserID, issuer, Json { { "method", "recovery" } }), false },
        { "issuer with a trailing slash", recoveryToken(test::confirmedUserID, issuer + "/"), false },
        { "another issuer", recoveryToken(test::confirmedUserID, "https://other.example.com/auth/v1"), false },
        { "another subject", recoveryToken("0F0E0D0C-0B0A-4908-8706-050403020100"), false },
        { "subject in other letter case", recoveryToken(text::lowercased(test::confirmedUserID)), false },
        { "four pieces", recoveryToken() + ".extra", false },
        { "two pieces", recoveryToken().substr(0, recoveryToken().rfind('.')), false },
        { "payload not base64", "header.***.signature", false },
        { "payload not JSON", "header." + base64URLText("not json") + ".signature", false },
        { "payload a JSON array", "header." + base64URLText("[1]") + ".signature", false },
        { "payload of 24,577 bytes", tokenWithClaims(Json { { "sub", test::confirmedUserID }, { "iss", issuer }, { "amr", recovery }, { "pad", std::string(24500, 'x') } }),
            false },
        { "empty header and signature", "." + base64URLText(Json { { "sub", test::confirmedUserID }, { "iss", issuer }, { "amr", recovery } }.dump()) + ".", true },
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        EXPECT_EQ(hasRecoveryProof(testCase.token, test::confirmedUserID, issuer), testCase.proof);
    }
}

TEST_F(PasswordRecoveryTest, OpenedLinkGivesARecoverySession)
{
    requested();
    std::string verifier = keptRequest()->verifier;
    auto accepted = start(client->acceptPasswordRecovery(TaveroPasswordRecoveryCallback::fromURL(link)));
    // The request is used up at once.
    EXPECT_FALSE(vault->stored(recoveryScope()));
    ASSERT_EQ(transport->requestCount(), 2u);
    EXPECT_EQ(transport->last().request.url, "https://accounts.example.com/auth/v1/token?grant_type=pkce");
    EXPECT_EQ(requestBody(1), Json({ { "auth_code", "private-code-0123456789" }, { "code_verifier", verifier } }));
    answer(1, 200, tokenResponse(recoveryToken(), "recovery-refresh"));
    ASSERT_EQ(transport->requestCount(), 3u);
    EXPECT_EQ(transport->last().request.method, "GET");
    EXPECT_EQ(headerValue(transport->last().request.headers, "Authorization"), "Bearer " + recoveryToken());
    // The user's address differs from the requested one only in letter case; it is accepted and
    // reported as the service gave it.
    answer(2, 200, userJson(test::confirmedUserID, "ANA@example.com"));
    ASSERT_TRUE(accepted.succeeded());
    EXPECT_EQ(accepted.value().phase, "ready");
    EXPECT_EQ(accepted.value().email, "ANA@example.com");
    // The ready window here is 600 s although the token lives 3600 s. The next test, with a 120 s
    // token, shows that the shorter of the two applies.
    EXPECT_LT(abs(*accepted.value().readyUntil - (now() + 600s)), 1us);
    // The recovery token is never kept as the signed-in session.
    EXPECT_EQ(keptSession()->accessToken, "access-1");
}

TEST_F(PasswordRecoveryTest, ReadyWindowEndsWithTheRecoveryToken)
{
    ready(120);
    TaveroPasswordRecoverySummary summary = client->passwordRecoverySummary();
    EXPECT_LT(abs(*summary.readyUntil - (now() + 120s)), 1us);
    executor.advanceBy(120s);
    EXPECT_EQ(client->passwordRecoverySummary().phase, "idle");
}

TEST_F(PasswordRecoveryTest, LinksThatDoNotProveTheRecoveryAreRefused)
{
    struct Case {
        const char* name;
        Json token;
        Json user;
        TaveroOnlineError error;
    };
    // Token and user checks fail as invalidRecoveryLink, while structurally missing or malformed
    // answers fail as invalidResponse.
    const Case cases[] = {
        { "password sign-in token", tokenResponse(recoveryToken(test::confirmedUserID, issuer, Json::array({ { { "method", "password" } } })), "r"), userJson(),
            TaveroOnlineError::invalidRecoveryLink() },
        { "user without e-mail", tokenResponse(recoveryToken(), "r"), Json { { "id", test::confirmedUserID }, { "email_confirmed_at", "x" } },
            TaveroOnlineError::invalidRecoveryLink() },
        { "another account", tokenResponse(recoveryToken(), "r"), userJson(test::confirmedUserID, "bob@example.com"), TaveroOnlineError::invalidRecoveryLink() },
        { "unconfirmed user", tokenResponse(recoveryToken(), "r"), userJson(test::confirmedUserID, "ana@example.com", false),
            TaveroOnlineError::invalidRecoveryLink() },
        { "user id not a UUID", tokenResponse(recoveryToken("user-1"), "r", 3600, userJson("user-1")), userJson("user-1"), TaveroOnlineError::invalidRecoveryLink() },
        { "token response without a user", [] { Json body = tokenResponse(recoveryToken(), "r"); body.erase("user"); return body; }(), userJson(),
            TaveroOnlineError::invalidResponse() },
        { "user response malformed", tokenResponse(recoveryToken(), "r"), Json { { "id", 5 } }, TaveroOnlineError::invalidResponse() },
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // Waiting 60 s keeps the next `requested()` call clear of the one-a-minute limit.
        executor.advanceBy(60s);
        requested();
        auto accepted = accept(testCase.token, testCase.user);
        EXPECT_EQ(onlineError(accepted), testCase.error);
        // Each refusal also ends the recovery, because the request was used up when the link was
        // accepted.
        EXPECT_EQ(client->passwordRecoverySummary().phase, "idle");
    }
}

TEST_F(PasswordRecoveryTest, LinkWithoutAPendingRequestSendsNothing)
{
    auto idle = start(client->acceptPasswordRecovery(TaveroPasswordRecoveryCallback::fromURL(link)));
    // With no pending request the link is refused before anything is sent.
    EXPECT_EQ(onlineError(idle), TaveroOnlineError::invalidRecoveryLink());
    EXPECT_EQ(transport->requestCount(), 0u);

    requested();
    auto failed = start(client->acceptPasswordRecovery(TaveroPasswordRecoveryCallback::fromURL(link)));
    answer(1, 400, Json { { "error_code", "bad_code_verifier" } });
    EXPECT_EQ(onlineError(failed), TaveroOnlineError::service("request_failed"));
    EXPECT_EQ(client->passwordRecoverySummary().phase, "idle");
    auto reused = start(client->acceptPasswordRecovery(TaveroPasswordRecoveryCallback::fromURL(link)));
    // The failed exchange already used up the request, so the same link is refused without a third
    // request.
    EXPECT_EQ(onlineError(reused), TaveroOnlineError::invalidRecoveryLink());
    EXPECT_EQ(transport->requestCount(), 2u);
}

TEST_F(PasswordRecoveryTest, LinkWhoseRecordCannotBeRemoved)
{
    requested();
    vault->failRemoves = true;
    auto accepted = start(client->acceptPasswordRecovery(TaveroPasswordRecoveryCallback::fromURL(link)));
    EXPECT_EQ(onlineError(accepted), TaveroOnlineError::secureStorageUnavailable());
    // If the stored request cannot be removed, no token request is sent and the recovery ends.
    EXPECT_EQ(transport->requestCount(), 1u);
    EXPECT_EQ(client->passwordRecoverySummary().phase, "idle");
}

TEST_F(PasswordRecoveryTest, ResetSetsThePasswordAndSignsOutHere)
{
    std::string recoveryID = ready();
    // An id that is not the ready recovery's id is refused as invalidRecoveryLink.
    auto wrongID = start(client->resetPasswordForRecovery("new-secret", newUUIDText()));
    EXPECT_EQ(onlineError(wrongID), TaveroOnlineError::invalidRecoveryLink());
    auto weak = start(client->resetPasswordForRecovery("12345", recoveryID));
    EXPECT_EQ(onlineError(weak), TaveroOnlineError::invalidInput("Choose a password between 6 and 128 characters."));
    // A refused password leaves the recovery ready, so the user can try again.
    EXPECT_EQ(client->passwordRecoverySummary().phase, "ready");

    std::size_t index = transport->requestCount();
    auto reset = start(client->resetPasswordForRecovery(" new-secret", recoveryID));
    // The kept session is removed as soon as the reset starts, before any answer arrives.
    EXPECT_FALSE(vault->stored(sessionScope()));
    ASSERT_EQ(transport->requestCount(), index + 1);
    const TaveroHTTPRequest& change = transport->last().request;
    EXPECT_EQ(change.method, "PUT");
    EXPECT_EQ(headerValue(change.headers, "Authorization"), "Bearer " + recoveryToken());
    // The password is sent as typed, leading space included.
    EXPECT_EQ(requestBody(index), Json({ { "password", " new-secret" } }));
    answer(index, 200, userJson(test::confirmedUserID, "Ana@Example.com"));
    ASSERT_EQ(transport->requestCount(), index + 2);
    // After the change, the recovery token signs out only this device's session.
    EXPECT_EQ(transport->last().request.url, "https://accounts.example.com/auth/v1/logout?scope=local");
    EXPECT_EQ(headerValue(transport->last().request.headers, "Authorization"), "Bearer " + recoveryToken());
    transport->last().reply(204);
    executor.runReady();
    ASSERT_TRUE(reset.succeeded());
    EXPECT_TRUE(reset.value());
    EXPECT_EQ(client->passwordRecoverySummary().phase, "idle");
    EXPECT_FALSE(client->heldSessionSummary());
}

TEST_F(PasswordRecoveryTest, ResetOutcomes)
{
    struct Case {
        const char* name;
        std::function<void(const test::FakeTransport::Exchange&)> change;
        std::optional<bool> logoutSucceeds;
        std::optional<bool> result;
    };
    // The cases cover a transport failure, a refusal, and answers naming another user or no
    // e-mail, all of which leave the change unconfirmed. The last case confirms the change but
    // fails the sign-out.
    const auto timedOut = [](const auto& exchange) { exchange.failWith(TaveroHTTPTransportError(TaveroHTTPTransportError::Reason::timedOut)); };
    const Case cases[] = {
        { "change times out", timedOut, std::nullopt, std::nullopt },
        { "change refused", [](const auto& exchange) { exchange.reply(422, R"({"error_code":"weak_password"})"); }, std::nullopt, std::nullopt },
        { "answer for another user", [](const auto& exchange) { exchange.reply(200, userJson("0F0E0D0C-0B0A-4908-8706-050403020100").dump()); }, std::nullopt,
            std::nullopt },
        { "answer without e-mail", [](const auto& exchange) { exchange.reply(200, Json({ { "id", test::confirmedUserID } }).dump()); }, std::nullopt, std::nullopt },
        { "final sign-out fails", [](const auto& exchange) { exchange.reply(200, userJson().dump()); }, false, false },
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // The keyring is emptied and the sign-in repeated so each case starts signed in with no
        // leftover record.
        vault->keyring()->items.clear();
        startSignedIn();
        std::string recoveryID = ready();
        std::size_t index = transport->requestCount();
        auto reset = start(client->resetPasswordForRecovery("new-secret", recoveryID));
        testCase.change(transport->exchange(index));
        executor.runReady();
        if (testCase.logoutSucceeds) {
            ASSERT_EQ(transport->requestCount(), index + 2);
            transport->last().reply(*testCase.logoutSucceeds ? 204 : 500);
            executor.runReady();
        }
        if (testCase.result) {
            ASSERT_TRUE(reset.succeeded());
            EXPECT_EQ(reset.value(), *testCase.result);
        } else {
            EXPECT_EQ(onlineError(reset), TaveroOnlineError::passwordResetUnconfirmed());
            // An unconfirmed change sends no sign-out request.
            EXPECT_EQ(transport->requestCount(), index + 1);
        }
        EXPECT_EQ(client->passwordRecoverySummary().phase, "idle");
        // In every outcome the recovery ends and the signed-in session is gone from memory and
        // from the vault.
        EXPECT_FALSE(client->heldSessionSummary());
        EXPECT_FALSE(vault->stored(sessionScope()));
    }
}

TEST_F(PasswordRecoveryTest, ResetWhoseSessionItemCannotBeRemovedChangesNothing)
{
    std::string recoveryID = ready();
    vault->failRemoves = true;
    auto reset = start(client->resetPasswordForRecovery("new-secret", recoveryID));
    EXPECT_EQ(onlineError(reset), TaveroOnlineError::secureStorageUnavailable());
    // The failed removal keeps the recovery ready, so the reset can be tried again.
    EXPECT_EQ(client->passwordRecoverySummary().phase, "ready");
}

}
}
