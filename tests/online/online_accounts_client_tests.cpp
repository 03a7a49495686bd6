#include "online/online_client_support.h"

#include <gmock/gmock.h>

namespace tavero {
namespace {

using namespace std::chrono_literals;
using test::tokenResponse;
using test::userJson;

class OnlineClientSessionTest : public test::OnlineClientTest {
protected:
    std::string paddedSessionRecord(std::size_t size)
    {
        Json record = parseJson(StoredOnlineSession { "a", "r", now() + 1h, TaveroOnlineUser("u", std::nullopt, true) }.encoded());
        std::string bytes = writeCompactJson(record);
        record["padding"] = std::string(size - bytes.size() - std::string(R"(,"padding":"")").size(), 'x');
        return writeCompactJson(record);
    }

    std::optional<TaveroOnlineError> constructionFailure()
    {
        try {
            makeClient();
        } catch (const TaveroOnlineError& error) {
            return error;
        }
        return std::nullopt;
    }
};

TEST_F(OnlineClientSessionTest, RestoresTheKeptSessionAtConstruction)
{
    startSignedIn(-10min);
    EXPECT_EQ(transport->requestCount(), 0u);
    // An expired session is restored and summarised; its first use refreshes it.
    std::optional<TaveroOnlineSessionSummary> summary = client->heldSessionSummary();
    ASSERT_TRUE(summary);
    EXPECT_EQ(summary->user, TaveroOnlineUser(test::confirmedUserID, "ana@example.com", true));
    EXPECT_LT(abs(summary->expiresAt - (now() - 10min)), 1us);
}

TEST_F(OnlineClientSessionTest, StartsSignedOutWithoutAKeptSession)
{
    makeClient();
    EXPECT_FALSE(client->heldSessionSummary());
    auto refresh = start(client->refresh());
    EXPECT_EQ(onlineError(refresh), TaveroOnlineError::notSignedIn());
    EXPECT_EQ(transport->requestCount(), 0u);
}

TEST_F(OnlineClientSessionTest, KeptItemsThatFailTheirChecksStopConstructionAndStay)
{
    struct Case {
        const char* name;
        std::function<void()> plant;
        bool constructed;
    };
    const Case cases[] = {
        { "session of 65,536 bytes", [&] { vault->plant(sessionScope(), paddedSessionRecord(65536)); }, true },
        { "session of 65,537 bytes", [&] { vault->plant(sessionScope(), paddedSessionRecord(65537)); }, false },
        { "session with an empty refresh token",
            [&] { vault->plant(sessionScope(), StoredOnlineSession { "a", "", now() + 1h, TaveroOnlineUser("u", std::nullopt, true) }.encoded()); },
            false },
        { "session that is not JSON", [&] { vault->plant(sessionScope(), "{"); }, false },
        { "recovery created 31 s ahead",
            [&] { vault->plant(recoveryScope(), StoredPasswordRecovery::made(newUUIDText(), "ana@example.com", std::string(43, 'v'), now() + 31s).encoded()); },
            false },
        { "recovery of 8,193 bytes", [&] { vault->plant(recoveryScope(), std::string(8193, ' ')); }, false },
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        vault->keyring()->items.clear();
        testCase.plant();
        auto before = vault->keyring()->items;
        std::optional<TaveroOnlineError> failure = constructionFailure();
        EXPECT_EQ(!failure, testCase.constructed);
        if (failure) {
            EXPECT_EQ(*failure, TaveroOnlineError::secureStorageUnavailable());
        }
        EXPECT_EQ(vault->keyring()->items, before);
    }
}

TEST_F(OnlineClientSessionTest, UnreadableKeyringStopsConstruction)
{
    vault->failReads = true;
    EXPECT_EQ(constructionFailure(), TaveroOnlineError::secureStorageUnavailable());
}

TEST_F(OnlineClientSessionTest, ExpiredRecoveryIsRemovedAndAPendingOneHidesTheSession)
{
    vault->plant(recoveryScope(), StoredPasswordRecovery::made(newUUIDText(), "ana@example.com", std::string(43, 'v'), now() - 301s).encoded());
    startSignedIn();
    EXPECT_FALSE(vault->stored(recoveryScope()));
    EXPECT_TRUE(client->heldSessionSummary());

    vault->plant(recoveryScope(), StoredPasswordRecovery::made(newUUIDText(), "ana@example.com", std::string(43, 'v'), now() - 10s).encoded());
    makeClient();
    // The session is held, but not usable while the reset is pending.
    EXPECT_FALSE(client->heldSessionSummary());
    auto summary = start(client->sessionSummary());
    ASSERT_TRUE(summary.succeeded());
    EXPECT_FALSE(summary.value());
}

TEST_F(OnlineClientSessionTest, SessionSummaryNeverTouchesTheKeyring)
{
    startSignedIn();
    vault->failReads = vault->failWrites = vault->failRemoves = true;
    auto summary = start(client->sessionSummary());
    ASSERT_TRUE(summary.succeeded());
    EXPECT_TRUE(summary.value());
}

TEST_F(OnlineClientSessionTest, RefreshExchangesTheRefreshTokenAndKeepsTheNewSession)
{
    startSignedIn();
    auto refresh = start(client->refresh());
    ASSERT_EQ(transport->requestCount(), 1u);
    const TaveroHTTPRequest& request = transport->last().request;
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.url, "https://accounts.example.com/auth/v1/token?grant_type=refresh_token");
    EXPECT_EQ(requestBody(0), Json({ { "refresh_token", "refresh-1" } }));
    EXPECT_FALSE(headerValue(request.headers, "Authorization"));

    answer(0, 200, tokenResponse("access-2", "refresh-2", 7200));
    ASSERT_TRUE(refresh.succeeded());
    EXPECT_EQ(refresh.value().id(), test::confirmedUserID);
    std::optional<StoredOnlineSession> kept = keptSession();
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->accessToken, "access-2");
    EXPECT_EQ(kept->refreshToken, "refresh-2");
    EXPECT_LT(abs(client->heldSessionSummary()->expiresAt - (now() + 2h)), 1us);
}

TEST_F(OnlineClientSessionTest, CallersDuringARefreshShareOneRequest)
{
    startSignedIn(10s);
    auto first = start(client->refresh());
    auto second = start(client->refresh());
    EXPECT_EQ(transport->requestCount(), 1u);
    answer(0, 200, tokenResponse("access-2", "refresh-2"));
    ASSERT_TRUE(first.succeeded());
    ASSERT_TRUE(second.succeeded());
    EXPECT_EQ(first.value(), second.value());
    EXPECT_EQ(transport->requestCount(), 1u);
    EXPECT_EQ(vault->writes, 1);

    // The finished refresh is not reused: the next one asks again, with the new token.
    auto third = start(client->refresh());
    ASSERT_EQ(transport->requestCount(), 2u);
    EXPECT_EQ(requestBody(1), Json({ { "refresh_token", "refresh-2" } }));
}

TEST_F(OnlineClientSessionTest, FailedRefreshLeavesTheSessionAsItWas)
{
    struct Case {
        const char* name;
        int status;
        Json body;
        TaveroOnlineError error;
    };
    const Case cases[] = {
        { "answer for another user", 200, tokenResponse("access-2", "refresh-2", 3600, userJson("0F0E0D0C-0B0A-4908-8706-050403020100")),
            TaveroOnlineError::invalidResponse() },
        { "answer without a refresh token", 200, [] { Json body = tokenResponse("access-2", "refresh-2"); body.erase("refresh_token"); return body; }(),
            TaveroOnlineError::invalidResponse() },
        { "refused", 400, Json { { "error_code", "refresh_token_not_found" } }, TaveroOnlineError::service("request_failed") },
        { "rate limited", 429, Json::object(), TaveroOnlineError::rateLimited() },
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        vault->keyring()->items.clear();
        startSignedIn();
        std::string keptBefore = *vault->stored(sessionScope());
        std::size_t index = transport->requestCount();
        auto first = start(client->refresh());
        auto joined = start(client->refresh());
        answer(index, testCase.status, testCase.body);
        EXPECT_EQ(onlineError(first), testCase.error);
        EXPECT_EQ(onlineError(joined), testCase.error);
        EXPECT_EQ(vault->stored(sessionScope()), keptBefore);
        auto summary = client->heldSessionSummary();
        ASSERT_TRUE(summary);
        // The next refresh still sends the old refresh token.
        auto again = start(client->refresh());
        EXPECT_EQ(requestBody(index + 1), Json({ { "refresh_token", "refresh-1" } }));
    }
}

TEST_F(OnlineClientSessionTest, KeyringWriteFailureKeepsTheOldSession)
{
    startSignedIn();
    vault->failWrites = true;
    auto refresh = start(client->refresh());
    answer(0, 200, tokenResponse("access-2", "refresh-2"));
    EXPECT_EQ(onlineError(refresh), TaveroOnlineError::secureStorageUnavailable());
    vault->failWrites = false;
    auto again = start(client->refresh());
    EXPECT_EQ(requestBody(1), Json({ { "refresh_token", "refresh-1" } }));
}

TEST_F(OnlineClientSessionTest, PersistenceOffKeepsSessionsOutOfTheKeyring)
{
    startSignedIn();
    auto off = start(client->setSessionPersistence(false));
    ASSERT_TRUE(off.succeeded());
    EXPECT_FALSE(vault->stored(sessionScope()));
    // The held session stays usable.
    EXPECT_TRUE(client->heldSessionSummary());

    auto refresh = start(client->refresh());
    answer(0, 200, tokenResponse("access-2", "refresh-2", 7200));
    ASSERT_TRUE(refresh.succeeded());
    EXPECT_EQ(vault->writes, 0);
    EXPECT_FALSE(vault->stored(sessionScope()));
    EXPECT_LT(abs(client->heldSessionSummary()->expiresAt - (now() + 2h)), 1us);

    // Turning it back on writes nothing until the next session comes.
    auto on = start(client->setSessionPersistence(true));
    ASSERT_TRUE(on.succeeded());
    EXPECT_FALSE(vault->stored(sessionScope()));
    auto next = start(client->refresh());
    answer(1, 200, tokenResponse("access-3", "refresh-3"));
    ASSERT_TRUE(next.succeeded());
    ASSERT_TRUE(keptSession());
    EXPECT_EQ(keptSession()->accessToken, "access-3");
}

TEST_F(OnlineClientSessionTest, PersistenceOffWhoseRemovalFailsStaysOff)
{
    startSignedIn();
    vault->failRemoves = true;
    auto off = start(client->setSessionPersistence(false));
    EXPECT_EQ(onlineError(off), TaveroOnlineError::secureStorageUnavailable());
    EXPECT_TRUE(vault->stored(sessionScope()));
    EXPECT_TRUE(client->heldSessionSummary());
    int writes = vault->writes;
    auto refresh = start(client->refresh());
    answer(0, 200, tokenResponse("access-2", "refresh-2"));
    ASSERT_TRUE(refresh.succeeded());
    EXPECT_EQ(vault->writes, writes);
}

}
}
