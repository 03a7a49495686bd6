/*
 * Tests the online client's action and acceptInvitation calls against a fake transport driven by
 * the OnlineClientTest fixture. Each test starts a call, inspects the requests placed on the
 * transport, answers them by index, and reads the TaskProbe for a value or an online error.
 * Together the tests fix the order of steps. Input checks come before any session check, then a
 * usable session is required (refreshed first when close to expiry), then a POST goes to the
 * accounts function. Only bootstrap refused with 401 is retried, once, after a refresh, and a
 * session replaced mid-request gives sessionChanged.
 */
#include "online/online_client_support.h"

#include <gtest/gtest.h>
#include <limits>

namespace tavero {
namespace {

using namespace std::chrono_literals;
using test::OnlineClientTest;
using test::TaskProbe;
using test::tokenResponse;

class AccountsFunctionTest : public OnlineClientTest {
protected:
    // Wraps client->action in a probe so the test can tell whether the call finished, and with
    // what.
    TaskProbe<TaveroJSONObject> startAction(const std::string& name, TaveroJSONObject payload = {})
    {
        return start(client->action(name, std::move(payload)));
    }

    // The success shape the client accepts: ok true and an object under data.
    static Json envelope(Json data) { return Json { { "ok", true }, { "data", std::move(data) } }; }
};

TEST_F(AccountsFunctionTest, RefusesWhatTheFunctionDoesNotAcceptBeforeAnySessionCheck)
{
    struct Case {
        const char* name;
        std::string action;
        TaveroJSONObject payload;
        const char* message;
    };
    // Action names match case-sensitively and each action has its own allowed keys. A role, when
    // present, must be exactly the text "supervisor" or "manager".
    const Case cases[] = {
        { "unknown action", "deleteCompany", {}, "That online action is not supported." },
        { "action in another case", "Bootstrap", {}, "That online action is not supported." },
        { "bootstrap with a key another action allows", "bootstrap", { { "name", "North" } }, "This account request includes unsupported details." },
        { "key of another action", "createCompany", { { "token", "t" } }, "This account request includes unsupported details." },
        { "role with a capital", "inviteSupervisor", { { "role", "Manager" } }, "Choose Supervisor or Manager." },
        { "role null", "inviteSupervisor", { { "role", nullptr } }, "Choose Supervisor or Manager." },
        { "role a number", "inviteSupervisor", { { "role", 1 } }, "Choose Supervisor or Manager." },
        { "role owner", "inviteSupervisor", { { "role", "owner" } }, "Choose Supervisor or Manager." },
    };
    // Signed out: validation still comes first.
    makeClient();
    // Each refusal finishes at once, and across all the cases the transport sees no request.
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        auto probe = startAction(testCase.action, testCase.payload);
        ASSERT_TRUE(probe.finished());
        EXPECT_EQ(onlineError(probe), TaveroOnlineError::invalidInput(testCase.message));
    }
    EXPECT_EQ(transport->requestCount(), 0u);
}

TEST_F(AccountsFunctionTest, PassesTheClientWhatOnlyTheServiceJudges)
{
    struct Case {
        const char* name;
        std::string action;
        TaveroJSONObject payload;
    };
    // These all pass the client's checks: a missing payload, a missing role and values of any type
    // are left for the service to judge.
    const Case cases[] = {
        { "bootstrap with no payload", "bootstrap", {} },
        { "invite without a role", "inviteSupervisor", { { "name", "Ana" }, { "email", "ana@example.com" } } },
        { "invite as manager", "inviteSupervisor", { { "role", "manager" } } },
        { "invite as supervisor", "inviteSupervisor", { { "role", "supervisor" } } },
        { "member switch with only its user", "setMemberActive", { { "userId", "u" } } },
        { "values of any type", "createCompany", { { "name", 42 } } },
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        startSignedIn();
        // The index is the count of requests made so far, so the action's request is the next one.
        std::size_t index = transport->requestCount();
        auto probe = startAction(testCase.action, testCase.payload);
        ASSERT_EQ(transport->requestCount(), index + 1);
        const TaveroHTTPRequest& request = transport->exchange(index).request;
        EXPECT_EQ(request.method, "POST");
        EXPECT_EQ(request.url, "https://accounts.example.com/functions/v1/tavero-accounts");
        EXPECT_EQ(headerValue(request.headers, "Authorization"), std::optional<std::string>("Bearer access-1"));
        // The body is exactly the action and its payload, with the payload converted by
        // TaveroJSONValue::toJson.
        EXPECT_EQ(requestBody(index), Json({ { "action", testCase.action }, { "payload", TaveroJSONValue::toJson(testCase.payload) } }));
        answer(index, 200, envelope({ { "done", true } }));
        ASSERT_TRUE(probe.succeeded());
        EXPECT_EQ(probe.value(), (TaveroJSONObject { { "done", true } }));
    }
}

TEST_F(AccountsFunctionTest, BodySizeIsMeasuredInTheEncodersCompactForm)
{
    // {"action":"setMemberActive","payload":{"active":12,"userId":"..."}} is 64 bytes around the
    // text; each "/" is written as two bytes and 12 without a fraction.
    const std::string slashes(10, '/');
    auto payloadOf = [&](std::size_t letters) {
        return TaveroJSONObject { { "active", 12 }, { "userId", slashes + std::string(letters, 'a') } };
    };
    startSignedIn();
    // 64 + 20 + 32,684 letters makes 32,768 bytes, which is still sent.
    auto atLimit = startAction("setMemberActive", payloadOf(32768 - 64 - 20));
    EXPECT_EQ(transport->requestCount(), 1u);
    // The request went out and has no answer yet, so the probe is still pending.
    EXPECT_FALSE(atLimit.finished());

    // One more letter makes 32,769 bytes, which is refused before anything is sent.
    auto overLimit = startAction("setMemberActive", payloadOf(32768 - 64 - 20 + 1));
    ASSERT_TRUE(overLimit.finished());
    EXPECT_EQ(onlineError(overLimit), TaveroOnlineError::invalidInput("The account request is too large."));
    EXPECT_EQ(transport->requestCount(), 1u);
}

TEST_F(AccountsFunctionTest, RefusesTextThatCannotBeReadAndNumbersThatCannotBeWrittenBeforeSending)
{
    // Each case puts this text in a different place (value, list item, member name). The fourth
    // case is a non-finite number, which is refused with its own message.
    const std::string unreadable = "Harbour \xC3\x28 Events";
    const char* const textRefusal = "The account request contains text that could not be read.";
    struct Case {
        const char* name;
        std::string action;
        TaveroJSONObject payload;
        const char* message;
    };
    const Case cases[] = {
        { "a value", "createCompany", { { "name", unreadable } }, textRefusal },
        { "text inside a list", "createCompany", { { "name", TaveroJSONValue::Array { "ok", unreadable } } }, textRefusal },
        { "a member name inside an object", "createCompany", { { "name", TaveroJSONObject { { unreadable, 1 } } } }, textRefusal },
        { "a number that is not finite", "createCompany", { { "name", std::numeric_limits<double>::infinity() } },
            "The account request holds a number that cannot be sent." },
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        startSignedIn();
        const std::size_t before = transport->requestCount();
        auto probe = startAction(testCase.action, testCase.payload);
        ASSERT_TRUE(probe.finished());
        EXPECT_EQ(onlineError(probe), TaveroOnlineError::invalidInput(testCase.message));
        EXPECT_EQ(transport->requestCount(), before) << "nothing is sent";
    }
}

TEST_F(AccountsFunctionTest, ReadsOnlyAnEnvelopeWithOkTrueAndObjectData)
{
    struct Case {
        const char* name;
        std::string body;
        std::optional<TaveroJSONObject> data;
    };
    // Only ok exactly true (not "true" or 1) with an object under data succeeds, and extra members
    // are ignored. Everything else gives invalidResponse.
    const Case cases[] = {
        { "empty data", R"({"ok":true,"data":{}})", TaveroJSONObject {} },
        { "other members ignored", R"({"ok":true,"data":{"company":null},"trace":"x"})", TaveroJSONObject { { "company", nullptr } } },
        { "ok as text", R"({"ok":"true","data":{}})", std::nullopt },
        { "ok false", R"({"ok":false,"data":{}})", std::nullopt },
        { "ok as 1", R"({"ok":1,"data":{}})", std::nullopt },
        { "data an array", R"({"ok":true,"data":[]})", std::nullopt },
        { "data missing", R"({"ok":true})", std::nullopt },
        { "not an object", R"([true])", std::nullopt },
        { "not JSON", "ok", std::nullopt },
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        startSignedIn();
        std::size_t index = transport->requestCount();
        auto probe = startAction("bootstrap");
        // Replies with the raw body, which need not be JSON, then runs the executor's ready work
        // so the probe can finish.
        transport->exchange(index).reply(200, testCase.body);
        executor.runReady();
        ASSERT_TRUE(probe.finished());
        if (testCase.data) {
            ASSERT_TRUE(probe.succeeded());
            EXPECT_EQ(probe.value(), *testCase.data);
        } else {
            EXPECT_EQ(onlineError(probe), TaveroOnlineError::invalidResponse());
        }
    }
}

TEST_F(AccountsFunctionTest, BootstrapRefusedForItsSessionIsSentOnceMoreAfterARefresh)
{
    startSignedIn();
    auto probe = startAction("bootstrap");
    // A 401 on bootstrap makes the client ask for a token refresh as request 1. Once that
    // succeeds, the same body goes out again as request 2 with access-2.
    answer(0, 401, Json::object());
    ASSERT_EQ(transport->requestCount(), 2u);
    EXPECT_EQ(transport->exchange(1).request.url, "https://accounts.example.com/auth/v1/token?grant_type=refresh_token");
    answer(1, 200, tokenResponse("access-2", "refresh-2"));
    ASSERT_EQ(transport->requestCount(), 3u);
    EXPECT_EQ(headerValue(transport->exchange(2).request.headers, "Authorization"), std::optional<std::string>("Bearer access-2"));
    EXPECT_EQ(requestBody(2), requestBody(0));

    // No third attempt.
    answer(2, 401, Json::object());
    // The second 401 ends in notSignedIn with no further request, so bootstrap is retried at most
    // once.
    ASSERT_TRUE(probe.finished());
    EXPECT_EQ(onlineError(probe), TaveroOnlineError::notSignedIn());
    EXPECT_EQ(transport->requestCount(), 3u);
}

TEST_F(AccountsFunctionTest, BootstrapRetryAnswersWithTheSecondReply)
{
    startSignedIn();
    auto probe = startAction("bootstrap");
    answer(0, 401, Json::object());
    answer(1, 200, tokenResponse("access-2", "refresh-2"));
    answer(2, 200, envelope({ { "company", nullptr } }));
    ASSERT_TRUE(probe.succeeded());
    // The value comes from the retried request's envelope, not from the first 401.
    EXPECT_EQ(probe.value(), (TaveroJSONObject { { "company", nullptr } }));
}

TEST_F(AccountsFunctionTest, OtherActionsAndOtherErrorsAreNotRetried)
{
    struct Case {
        const char* name;
        std::string action;
        int status;
        TaveroOnlineError error;
    };
    const Case cases[] = {
        { "createCompany refused for its session", "createCompany", 401, TaveroOnlineError::notSignedIn() },
        { "bootstrap rate limited", "bootstrap", 429, TaveroOnlineError::rateLimited() },
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // A fresh transport per case puts the single request at index 0.
        transport = std::make_shared<test::FakeTransport>();
        startSignedIn();
        auto probe = startAction(testCase.action);
        answer(0, testCase.status, Json::object());
        ASSERT_TRUE(probe.finished());
        // A 401 on createCompany and a 429 on bootstrap both end on the first answer.
        EXPECT_EQ(onlineError(probe), testCase.error);
        EXPECT_EQ(transport->requestCount(), 1u);
    }
}

TEST_F(AccountsFunctionTest, NeedsAUsableSession)
{
    makeClient();
    auto signedOut = startAction("bootstrap");
    ASSERT_TRUE(signedOut.finished());
    // With no session, the call fails without sending anything.
    EXPECT_EQ(onlineError(signedOut), TaveroOnlineError::notSignedIn());
    EXPECT_EQ(transport->requestCount(), 0u);

    // A session about to expire is refreshed before the action is sent.
    startSignedIn(10s);
    // With 10 seconds left on the session, request 0 is the token refresh and the action goes out
    // as request 1.
    auto nearExpiry = startAction("createCompany", { { "name", "North" } });
    ASSERT_EQ(transport->requestCount(), 1u);
    answer(0, 200, tokenResponse("access-2", "refresh-2"));
    ASSERT_EQ(transport->requestCount(), 2u);
    EXPECT_EQ(headerValue(transport->exchange(1).request.headers, "Authorization"), std::optional<std::string>("Bearer access-2"));
    answer(1, 200, envelope(Json::object()));
    EXPECT_TRUE(nearExpiry.succeeded());
}

TEST_F(AccountsFunctionTest, AcceptInvitationSendsOnlyItsToken)
{
    // A typed code made of the expected prefix followed by 43 characters.
    const TaveroInvitationToken token = TaveroInvitationToken::fromInput(std::string(typedInvitationCodePrefix) + std::string(42, 'A') + "E");

    makeClient();
    auto signedOut = start(client->acceptInvitation(token));
    EXPECT_EQ(onlineError(signedOut), TaveroOnlineError::notSignedIn());

    // The stored user is unconfirmed, so the call is refused with verificationRequired before
    // anything is sent.
    StoredOnlineSession unconfirmed { "access-1", "refresh-1", now() + 1h, TaveroOnlineUser(test::confirmedUserID, "ana@example.com", false) };
    vault->plant(sessionScope(), unconfirmed.encoded());
    makeClient();
    auto notConfirmed = start(client->acceptInvitation(token));
    EXPECT_EQ(onlineError(notConfirmed), TaveroOnlineError::verificationRequired());
    EXPECT_EQ(transport->requestCount(), 0u);

    startSignedIn();
    auto accepted = start(client->acceptInvitation(token));
    ASSERT_EQ(transport->requestCount(), 1u);
    // The payload holds the token value and nothing else.
    EXPECT_EQ(requestBody(0), Json({ { "action", "acceptInvitation" }, { "payload", { { "token", token.value() } } } }));
    answer(0, 200, envelope({ { "company", { { "id", "c" } } } }));
    ASSERT_TRUE(accepted.succeeded());
}

TEST_F(AccountsFunctionTest, SessionReplacedWhileTheActionWaitsGivesSessionChanged)
{
    startSignedIn();
    auto probe = startAction("createCompany", { { "name", "North" } });
    ASSERT_EQ(transport->requestCount(), 1u);
    // Even when the service has carried the action out, its answer belongs to the old session.
    auto refresh = start(client->refresh());
    answer(1, 200, tokenResponse("access-2", "refresh-2"));
    ASSERT_TRUE(refresh.succeeded());
    answer(0, 200, envelope(Json::object()));
    ASSERT_TRUE(probe.finished());
    // The answer arrived for the old session, so a success reply still gives sessionChanged.
    EXPECT_EQ(onlineError(probe), TaveroOnlineError::sessionChanged());
}

}
}
