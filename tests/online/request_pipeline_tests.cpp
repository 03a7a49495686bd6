/*
 * Tests for the request pipeline, which turns a path, method, query, optional JSON body, access
 * token and expected session revision into an HTTP request on a fake transport and resolves to the
 * response body text. The fixture runs all work on a manual executor, serves the session
 * checkpoint through a lambda, and lets tests answer, fail or reorder each captured exchange. The
 * cases cover URL and header building, refusing to send or deliver when the session revision or
 * token no longer matches, origin, size and status checks on answers, and how safeError maps
 * statuses and error bodies to user-facing online errors.
 */
#include "base/manual_executor.h"
#include "online/fake_transport.h"
#include "online/request_pipeline.h"
#include "support/task_probe.h"

#include <cmath>
#include <gmock/gmock.h>
#include <limits>
#include <stdexcept>

using namespace tavero;
using tavero::test::FakeTransport;
using tavero::test::TaskProbe;
using ::testing::ElementsAre;

namespace {

// One request's arguments; the defaults are an anonymous GET of auth/v1/user with no body, token
// or expected revision, which skips the session checks.
struct Call {
    std::string path = "auth/v1/user";
    std::string method = "GET";
    std::vector<URLQueryItem> query;
    std::optional<TaveroJSONValue> body;
    std::optional<std::string> accessToken;
    std::optional<UUID> expectedRevision;
};

class RequestPipelineTest : public ::testing::Test {
protected:
    TaskProbe<std::string> start(Call call, std::stop_token stop = {})
    {
        // Wraps the pipeline's task in a probe bound to the executor and the optional stop token;
        // running ready work next means that, on return, the request has already reached the
        // transport or failed before sending.
        TaskProbe<std::string> probe(executor,
            pipeline.request(call.path, call.method, call.query, call.body, call.accessToken, call.expectedRevision), std::move(stop));
        executor.runReady();
        return probe;
    }

    // An authorised call made under the current session.
    Call authorised()
    {
        // Copies the current token and revision, so the request matches the session until a test
        // changes it.
        Call call;
        call.accessToken = session.accessToken;
        call.expectedRevision = session.revision;
        return call;
    }

    // Yields a value only when the probe failed with a TaveroOnlineError, so comparing with an
    // expected error also fails on success or any other exception.
    static std::optional<TaveroOnlineError> onlineError(const TaskProbe<std::string>& probe)
    {
        return probe.errorAs<TaveroOnlineError>();
    }

    ManualExecutor executor;
    std::shared_ptr<FakeTransport> transport = std::make_shared<FakeTransport>();
    // The checkpoint the pipeline reads through the lambda below; tests change its revision or
    // token to stand for renewal or sign-out.
    TaveroSessionCheckpoint session { UUID::random(), std::string("access-token-1") };
    // The base URL has an upper-case host and a trailing slash, so tests can check that the host
    // is lower-cased and the path joined with a single slash.
    TaveroOnlineRequestPipeline pipeline { TaveroOnlineConfiguration("https://Accounts.Example.com/", "sb_publishable_0123456789"), transport,
        [this] { return session; } };
};

}

TEST_F(RequestPipelineTest, BuildsTheRequestFromTheConfiguration)
{
    Call call;
    call.path = "auth/v1/token";
    call.method = "POST";
    call.query = { { "grant_type", "refresh_token" } };
    call.body = TaveroJSONObject { { "refresh_token", "r/1" } };
    call.accessToken = "token-value";
    auto probe = start(call);

    ASSERT_EQ(transport->requestCount(), 1u);
    const TaveroHTTPRequest& request = transport->last().request;
    // Host lower-cased, the configured trailing slash merged with the path, and the query added
    // after a question mark.
    EXPECT_EQ(request.url, "https://accounts.example.com/auth/v1/token?grant_type=refresh_token");
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.timeout, std::chrono::seconds(60));
    // Headers come in this fixed order; Authorization appears only with a token and Content-Type
    // only with a body.
    EXPECT_THAT(request.headers,
        ElementsAre(TaveroHTTPHeader { "apikey", "sb_publishable_0123456789" }, TaveroHTTPHeader { "Accept", "application/json" },
            TaveroHTTPHeader { "Cache-Control", "no-store" }, TaveroHTTPHeader { "Authorization", "Bearer token-value" },
            TaveroHTTPHeader { "Content-Type", "application/json" }));
    // The JSON writer escapes the slash in "r/1" as \/, so the body is compared as exact bytes.
    EXPECT_EQ(request.body, R"({"refresh_token":"r\/1"})");

    transport->last().reply(200, R"({"ok":true})");
    executor.runReady();
    EXPECT_EQ(probe.value(), R"({"ok":true})");
}

TEST_F(RequestPipelineTest, NoBodyAndNoTokenSendNeitherContentTypeNorAuthorization)
{
    auto probe = start(Call {});
    const TaveroHTTPRequest& request = transport->last().request;
    EXPECT_EQ(request.url, "https://accounts.example.com/auth/v1/user");
    EXPECT_FALSE(request.body);
    EXPECT_FALSE(headerValue(request.headers, "Content-Type"));
    EXPECT_FALSE(headerValue(request.headers, "Authorization"));
}

TEST_F(RequestPipelineTest, QueryItemsArePercentEncoded)
{
    Call call;
    call.path = "auth/v1/verify";
    call.query = { { "type", "recovery" }, { "redirect_to", "tavero-company://auth-callback" } };
    auto probe = start(call);
    // The colon and slashes inside the query value are percent-encoded as %3A and %2F.
    EXPECT_EQ(transport->last().request.url, "https://accounts.example.com/auth/v1/verify?type=recovery&redirect_to=tavero-company%3A%2F%2Fauth-callback");
}

TEST_F(RequestPipelineTest, PathIsAppendedWithOneSlash)
{
    for (const char* path : { "auth/v1/user", "/auth/v1/user" }) {
        Call call;
        call.path = path;
        auto probe = start(call);
        EXPECT_EQ(transport->last().request.url, "https://accounts.example.com/auth/v1/user") << path;
    }
    // A path is a fixed text of the client; one that would change the URL's shape is refused.
    Call call;
    call.path = "auth/v1/user?admin=1";
    auto probe = start(call);
    // A path containing a question mark fails with invalid_argument before sending, so the count
    // stays at the two requests from the loop.
    EXPECT_TRUE(probe.errorAs<std::invalid_argument>());
    EXPECT_EQ(transport->requestCount(), 2u);
}

TEST_F(RequestPipelineTest, BodyThatCannotBeEncodedSendsNothing)
{
    Call call;
    call.method = "POST";
    // NaN has no JSON form, so encoding fails with JsonError and the transport is never called.
    call.body = TaveroJSONObject { { "value", std::numeric_limits<double>::quiet_NaN() } };
    auto probe = start(call);
    EXPECT_TRUE(probe.errorAs<JsonError>());
    EXPECT_EQ(transport->requestCount(), 0u);
}

TEST_F(RequestPipelineTest, StaleSessionBeforeSendingSendsNothing)
{
    struct Case {
        const char* name;
        std::optional<std::string> heldToken;
        std::optional<std::string> requestToken;
        bool sameRevision;
        bool sent;
    };
    // A request is sent only when the held revision equals the expected one and the held token
    // equals the request's token, two absent tokens counting as equal; otherwise it fails with
    // sessionChanged before reaching the transport.
    const Case cases[] = {
        { "revision replaced", "t1", "t1", false, false },
        { "token replaced", "t2", "t1", true, false },
        { "session dropped", std::nullopt, "t1", true, false },
        { "session but no token given", "t1", std::nullopt, true, false },
        { "no session and no token", std::nullopt, std::nullopt, true, true },
        { "same session", "t1", "t1", true, true },
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        std::size_t before = transport->requestCount();
        // The expected revision is taken before a case may replace it; replacements from earlier
        // cases carry over harmlessly, because each case reads the current one.
        UUID requestRevision = session.revision;
        session.accessToken = testCase.heldToken;
        if (!testCase.sameRevision)
            session.revision = UUID::random();
        Call call;
        call.accessToken = testCase.requestToken;
        call.expectedRevision = requestRevision;
        auto probe = start(call);
        EXPECT_EQ(transport->requestCount() - before, testCase.sent ? 1u : 0u);
        if (!testCase.sent) {
            EXPECT_EQ(onlineError(probe), TaveroOnlineError::sessionChanged());
        }
    }
}

TEST_F(RequestPipelineTest, SessionChangedWhileWaitingDropsEvenASuccess)
{
    struct Case {
        const char* name;
        void (*change)(TaveroSessionCheckpoint&);
        int status;
    };
    const Case cases[] = {
        { "revision renewed", [](TaveroSessionCheckpoint& held) { held.revision = UUID::random(); }, 200 },
        { "token replaced", [](TaveroSessionCheckpoint& held) { held.accessToken = "another"; }, 200 },
        { "signed out", [](TaveroSessionCheckpoint& held) { held.accessToken.reset(); held.revision = UUID::random(); }, 200 },
        { "before an error status", [](TaveroSessionCheckpoint& held) { held.revision = UUID::random(); }, 500 },
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // Each case starts from a fresh session holding "t1", so one case's change cannot leak
        // into the next.
        session = TaveroSessionCheckpoint { UUID::random(), std::string("t1") };
        auto probe = start(authorised());
        // The change lands after sending but before the answer, so even a 200, or a 500 that would
        // otherwise become a service error, ends as sessionChanged.
        testCase.change(session);
        transport->last().reply(testCase.status, "{}");
        executor.runReady();
        EXPECT_EQ(onlineError(probe), TaveroOnlineError::sessionChanged());
    }
}

TEST_F(RequestPipelineTest, HeldAnswersReleasedOutOfOrderReachTheirOwnRequests)
{
    auto first = start(authorised());
    auto second = start(Call {});
    // Answering the second exchange first completes only the second probe; each answer reaches the
    // request that made it.
    transport->exchange(1).reply(200, "second");
    executor.runReady();
    EXPECT_TRUE(second.finished());
    EXPECT_FALSE(first.finished());
    transport->exchange(0).reply(200, "first");
    executor.runReady();
    EXPECT_EQ(first.value(), "first");
    EXPECT_EQ(second.value(), "second");
}

TEST_F(RequestPipelineTest, RequestWithoutExpectedRevisionIgnoresSessionChanges)
{
    auto probe = start(Call {});
    // With no expected revision, the answer is delivered even after the revision changes and the
    // token is dropped.
    session.revision = UUID::random();
    session.accessToken.reset();
    transport->last().reply(200, "{}");
    executor.runReady();
    EXPECT_EQ(probe.value(), "{}");
}

TEST_F(RequestPipelineTest, CancelledWaitIsSessionChanged)
{
    std::stop_source stop;
    auto probe = start(authorised(), stop.get_token());
    // Stopping while the answer is awaited resolves the probe with sessionChanged before any
    // answer arrives.
    stop.request_stop();
    executor.runReady();
    EXPECT_EQ(onlineError(probe), TaveroOnlineError::sessionChanged());
    // The late answer goes nowhere.
    transport->last().reply(200, "{}");
    executor.runReady();
}

TEST_F(RequestPipelineTest, TransportFailures)
{
    struct Case {
        const char* name;
        std::exception_ptr failure;
        TaveroOnlineError expected;
    };
    // A TaveroOnlineError from the transport passes through unchanged; a time-out, a
    // transport-side cancellation and any other exception all become connectionFailed.
    const Case cases[] = {
        { "online error passed on", std::make_exception_ptr(TaveroOnlineError::invalidResponse()), TaveroOnlineError::invalidResponse() },
        { "time-out", std::make_exception_ptr(TaveroHTTPTransportError(TaveroHTTPTransportError::Reason::timedOut)),
            TaveroOnlineError::connectionFailed() },
        { "transfer cancelled by the transport", std::make_exception_ptr(TaveroHTTPTransportError(TaveroHTTPTransportError::Reason::cancelled)),
            TaveroOnlineError::connectionFailed() },
        { "any other exception", std::make_exception_ptr(std::runtime_error("socket")), TaveroOnlineError::connectionFailed() },
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        auto probe = start(Call {});
        transport->last().answer.fail(testCase.failure);
        executor.runReady();
        EXPECT_EQ(onlineError(probe), testCase.expected);
    }
}

TEST_F(RequestPipelineTest, AnswerFromAnotherOriginIsRefused)
{
    struct Case {
        const char* url;
        bool accepted;
    };
    // The answer's final URL must keep the configured scheme, the exact lower-case host and no
    // explicit port, not even the default 443; only path and query may differ.
    const Case cases[] = {
        { "https://accounts.example.com/auth/v1/user", true },
        { "https://accounts.example.com/somewhere/else?x=1", true },
        { "http://accounts.example.com/auth/v1/user", false },
        { "https://other.example.com/auth/v1/user", false },
        { "https://accounts.example.com:443/auth/v1/user", false },
        { "https://accounts.example.com:8443/auth/v1/user", false },
        { "https://ACCOUNTS.example.com/auth/v1/user", false },
        { "not a url", false },
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.url);
        auto probe = start(Call {});
        transport->last().replyFrom(testCase.url, 200, "{}");
        executor.runReady();
        if (testCase.accepted)
            EXPECT_EQ(probe.value(), "{}");
        else
            EXPECT_EQ(onlineError(probe), TaveroOnlineError::invalidResponse());
    }
}

TEST_F(RequestPipelineTest, BodySizeLimit)
{
    struct Case {
        std::size_t size;
        int status;
        std::optional<TaveroOnlineError> expected;
    };
    // 1'048'576 bytes is 1 MiB, the largest body accepted; the next byte is refused.
    const Case cases[] = {
        { 1'048'576, 200, std::nullopt },
        { 1'048'577, 200, TaveroOnlineError::invalidResponse() },
        // Size is checked before status.
        { 1'048'577, 500, TaveroOnlineError::invalidResponse() },
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.size);
        auto probe = start(Call {});
        transport->last().reply(testCase.status, std::string(testCase.size, 'x'));
        executor.runReady();
        if (testCase.expected)
            EXPECT_EQ(onlineError(probe), *testCase.expected);
        else
            EXPECT_EQ(probe.value().size(), testCase.size);
    }
}

TEST_F(RequestPipelineTest, OnlySuccessStatusesReturnTheBody)
{
    struct Case {
        int status;
        bool success;
    };
    // Only 200 through 299 return the body; 199, 3xx and 4xx go through the error mapping, here
    // giving service("forbidden").
    const Case cases[] = { { 199, false }, { 200, true }, { 204, true }, { 299, true }, { 300, false }, { 302, false }, { 404, false } };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.status);
        auto probe = start(Call {});
        transport->last().reply(testCase.status, R"({"error":{"code":"forbidden"}})");
        executor.runReady();
        if (testCase.success)
            EXPECT_TRUE(probe.succeeded());
        else
            EXPECT_EQ(onlineError(probe), TaveroOnlineError::service("forbidden"));
    }
}

TEST(SafeError, MapsStatusAndServiceCodes)
{
    struct Case {
        const char* name;
        int status;
        std::string body;
        TaveroOnlineError expected;
    };
    // 429 always gives rateLimited. The code comes from error.code, then error_code, then code,
    // skipping any that is not text, and matches case-sensitively. invalid_credentials gives
    // invalidCredentials, email_not_confirmed or email_not_verified gives verificationRequired,
    // another known code gives service(code), and an unknown or missing one gives
    // service("request_failed"). 401 gives notSignedIn unless the code is a credential or
    // verification code. A body that is not a JSON object has no code, and a redirect still
    // honours a known code.
    const Case cases[] = {
        { "429 whatever the body", 429, R"({"error_code":"invalid_credentials"})", TaveroOnlineError::rateLimited() },
        { "429 without a body", 429, "", TaveroOnlineError::rateLimited() },
        { "code inside an error object", 400, R"({"error":{"code":"forbidden","message":"no"}})", TaveroOnlineError::service("forbidden") },
        { "top-level error_code", 400, R"({"error_code":"invalid_credentials","msg":"Invalid login"})", TaveroOnlineError::invalidCredentials() },
        { "top-level code", 400, R"({"code":"email_not_confirmed"})", TaveroOnlineError::verificationRequired() },
        { "email_not_verified", 400, R"({"code":"email_not_verified"})", TaveroOnlineError::verificationRequired() },
        { "error object wins over error_code", 400, R"({"error":{"code":"owner_required"},"error_code":"invalid_credentials"})",
            TaveroOnlineError::service("owner_required") },
        { "error_code wins over code", 400, R"({"error_code":"member_exists","code":"forbidden"})", TaveroOnlineError::service("member_exists") },
        { "error object without a text code falls through", 400, R"({"error":{"code":7},"error_code":"invite_expired"})",
            TaveroOnlineError::service("invite_expired") },
        { "OAuth error text is not a code", 400, R"({"error":"invalid_grant","error_description":"Invalid Refresh Token"})",
            TaveroOnlineError::service("request_failed") },
        { "numeric codes are skipped", 400, R"({"error_code":400,"code":"company_exists"})", TaveroOnlineError::service("company_exists") },
        { "401 with an unknown code", 401, R"({"code":"bad_jwt"})", TaveroOnlineError::notSignedIn() },
        { "401 with a known code", 401, R"({"error":{"code":"forbidden"}})", TaveroOnlineError::notSignedIn() },
        { "401 without a body", 401, "", TaveroOnlineError::notSignedIn() },
        { "401 with invalid_credentials", 401, R"({"error_code":"invalid_credentials"})", TaveroOnlineError::invalidCredentials() },
        { "401 with email_not_verified", 401, R"({"code":"email_not_verified"})", TaveroOnlineError::verificationRequired() },
        { "403 with an unknown code", 403, R"({"code":"some_new_code"})", TaveroOnlineError::service("request_failed") },
        { "code in another letter case", 403, R"({"code":"Forbidden"})", TaveroOnlineError::service("request_failed") },
        { "500 with an HTML body", 500, "<html><body>Internal Server Error</body></html>", TaveroOnlineError::service("request_failed") },
        { "JSON that is not an object", 400, R"(["forbidden"])", TaveroOnlineError::service("request_failed") },
        { "302 redirect body", 302, "", TaveroOnlineError::service("request_failed") },
        { "redirect carrying a code", 302, R"({"code":"stale_dispatch"})", TaveroOnlineError::service("stale_dispatch") },
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        EXPECT_EQ(safeError(testCase.body, testCase.status), testCase.expected);
    }
}

TEST(SafeError, EveryKnownCodePassesThrough)
{
    // Each listed code, sent as a top-level code with status 400, must come back as service of
    // that same code.
    for (std::string_view code : knownServiceCodes()) {
        std::string body = R"({"code":")" + std::string(code) + R"("})";
        EXPECT_EQ(safeError(body, 400), TaveroOnlineError::service(std::string(code))) << code;
    }
    // Pins the list at 26 codes, so adding or removing one means updating this test.
    EXPECT_EQ(knownServiceCodes().size(), 26u);
}

TEST(SafeError, GenericCodeGivesTheGeneralSentence)
{
    // An unknown code yields the general sentence, never the server's own message text.
    EXPECT_EQ(safeError(R"({"code":"some_new_code","message":"Server says hello"})", 403).message(),
        "The online account request could not be completed.");
}
