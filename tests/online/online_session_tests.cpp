/*
 * Tests for turning a token response into a session and for the session record kept in the
 * keyring. AuthResponse::decoded parses the body and session(now) checks it against a fixed clock,
 * throwing invalidResponse on any refusal. StoredOnlineSession::encoded and decoded round-trip the
 * record. decoded returns an empty optional for records it cannot hold, rather than throwing.
 */
#include "base/json.h"
#include "base/reference_date.h"
#include "online/online_error.h"
#include "online/online_session.h"

#include <functional>
#include <gtest/gtest.h>

namespace tavero {
namespace {

// A fixed instant, so the expiry limits in the cases below give the same result on every run.
const TimePoint now = timePointFromUnixSeconds(1'700'000'000);

// A body that is accepted as it stands; each case changes its own copy to test one rule.
Json response()
{
    return Json { { "access_token", "access" }, { "refresh_token", "refresh" }, { "expires_in", 3600 }, { "token_type", "bearer" },
        { "user", { { "id", "user-1" }, { "email", "ana@example.com" }, { "email_confirmed_at", "2024-01-01T00:00:00Z" } } } };
}

// Gives an empty optional when decoding or the session check refuses the body. It also fails the
// test if the thrown error is anything other than invalidResponse, so a refusal of another kind is
// not counted as a plain rejection.
std::optional<StoredOnlineSession> sessionOf(const Json& body)
{
    try {
        return AuthResponse::decoded(writeCompactJson(body)).session(now);
    } catch (const TaveroOnlineError& error) {
        EXPECT_EQ(error, TaveroOnlineError::invalidResponse());
        return std::nullopt;
    }
}

TEST(AuthResponseTest, TokenResponseChecks)
{
    struct Case {
        const char* name;
        std::function<void(Json&)> change;
        bool accepted;
    };
    // The same instant as now, in the double seconds the expires_at member uses.
    const double nowSeconds = 1'700'000'000;
    // Accepted bodies need a bearer token type (both shown capitalisations), a user with an id,
    // and non-empty string tokens with no white space of any kind. Access tokens may be up to
    // 32,768 characters and refresh tokens up to 8,192. expires_in must be a number in
    // 1..2,678,400, which is 31 days. A given expires_at must be later than now and under 32 days
    // ahead (2,764,800 s), and it cannot stand in for a missing expires_in. A null expires_at and
    // unknown members are ignored.
    const Case cases[] = {
        { "complete", [](Json&) { }, true },
        { "token type Bearer", [](Json& json) { json["token_type"] = "Bearer"; }, true },
        { "token type mac", [](Json& json) { json["token_type"] = "mac"; }, false },
        { "no token type", [](Json& json) { json.erase("token_type"); }, false },
        { "no user", [](Json& json) { json.erase("user"); }, false },
        { "user null", [](Json& json) { json["user"] = nullptr; }, false },
        { "user without id", [](Json& json) { json["user"].erase("id"); }, false },
        { "no refresh token", [](Json& json) { json.erase("refresh_token"); }, false },
        { "empty access token", [](Json& json) { json["access_token"] = ""; }, false },
        { "access token of 32,768 characters", [](Json& json) { json["access_token"] = std::string(32768, 'a'); }, true },
        { "access token of 32,769 characters", [](Json& json) { json["access_token"] = std::string(32769, 'a'); }, false },
        { "refresh token of 8,192 characters", [](Json& json) { json["refresh_token"] = std::string(8192, 'r'); }, true },
        { "refresh token of 8,193 characters", [](Json& json) { json["refresh_token"] = std::string(8193, 'r'); }, false },
        { "access token with a space", [](Json& json) { json["access_token"] = "acc ess"; }, false },
        { "access token with a line feed", [](Json& json) { json["access_token"] = "access\n"; }, false },
        { "refresh token with a no-break space", [](Json& json) { json["refresh_token"] = "re\u00A0fresh"; }, false },
        { "refresh token with a line separator", [](Json& json) { json["refresh_token"] = "re\u2028fresh"; }, false },
        { "access token as a number", [](Json& json) { json["access_token"] = 5; }, false },
        { "expires_in as text", [](Json& json) { json["expires_in"] = "3600"; }, false },
        { "expires_in 0", [](Json& json) { json["expires_in"] = 0; }, false },
        { "expires_in -5", [](Json& json) { json["expires_in"] = -5; }, false },
        { "expires_in 2,678,400", [](Json& json) { json["expires_in"] = 2678400; }, true },
        { "expires_in 2,678,401", [](Json& json) { json["expires_in"] = 2678401; }, false },
        { "expires_at without expires_in", [&](Json& json) { json.erase("expires_in"); json["expires_at"] = nowSeconds + 3600; }, false },
        { "expires_at equal to now", [&](Json& json) { json["expires_at"] = nowSeconds; }, false },
        { "expires_at 32 days ahead", [&](Json& json) { json["expires_at"] = nowSeconds + 2764800; }, false },
        { "expires_at just inside 32 days", [&](Json& json) { json["expires_at"] = nowSeconds + 2764799; }, true },
        { "expires_at beyond any clock", [](Json& json) { json["expires_at"] = 1e300; }, false },
        { "expires_at null", [](Json& json) { json["expires_at"] = nullptr; }, true },
        { "other members", [](Json& json) { json["provider_token"] = nullptr; json["weak_password"] = { { "x", 1 } }; }, true },
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // A fresh copy for each case, so one case's change never leaks into the next.
        Json body = response();
        testCase.change(body);
        EXPECT_EQ(sessionOf(body).has_value(), testCase.accepted);
    }
}

// When both are given, expires_at wins: 1,700,003,600 − 1,700,000,000 = 3,600 s, one hour,
// although expires_in says 60.
TEST(AuthResponseTest, ExpiryComesFromExpiresAtWhenGiven)
{
    Json body = response();
    body["expires_in"] = 60;
    body["expires_at"] = 1'700'003'600;
    std::optional<StoredOnlineSession> session = sessionOf(body);
    ASSERT_TRUE(session);
    EXPECT_EQ(session->expiresAt, now + std::chrono::hours(1));

    // Without expires_at, expiry falls back to now plus expires_in, here 60 s.
    body.erase("expires_at");
    session = sessionOf(body);
    ASSERT_TRUE(session);
    EXPECT_EQ(session->expiresAt, now + std::chrono::seconds(60));
    EXPECT_EQ(session->accessToken, "access");
    EXPECT_EQ(session->refreshToken, "refresh");
    // This body sets email_confirmed_at, and the user comes out with its id, its email and the
    // confirmed flag set to true.
    EXPECT_EQ(session->user, TaveroOnlineUser("user-1", "ana@example.com", true));
}

TEST(AuthResponseTest, BodiesThatAreNotTokenObjects)
{
    // Empty text, an array, a bare string, an unfinished object and null must all be refused by
    // decoded itself, before any session check.
    for (const char* body : { "", "[]", "\"token\"", "{", "null" }) {
        SCOPED_TRACE(body);
        try {
            (void)AuthResponse::decoded(body);
            // Reached only if decoded accepted a body that is not a token object.
            ADD_FAILURE() << "decoded";
        } catch (const TaveroOnlineError& error) {
            EXPECT_EQ(error, TaveroOnlineError::invalidResponse());
        }
    }
}

TEST(StoredOnlineSessionTest, RecordReadsBackAndRefusesWhatItCannotHold)
{
    // An expiry 1.5 s after now tests fractional seconds; the user has no email and is
    // unconfirmed.
    StoredOnlineSession session { "a/1", "r", now + std::chrono::milliseconds(1500), TaveroOnlineUser("u", std::nullopt, false) };
    std::string bytes = session.encoded();
    Json json = parseJson(bytes);
    // expiresAt is stored as seconds counted from referenceDateUnixSeconds, not from the Unix
    // epoch, so 1,700,000,001.5 is shifted by that offset.
    EXPECT_DOUBLE_EQ(json["expiresAt"].get<double>(), 1'700'000'001.5 - referenceDateUnixSeconds);
    // An absent email and a false confirmed flag are both left out, so the user record holds only
    // its id.
    EXPECT_EQ(json["user"], Json({ { "id", "u" } }));
    std::optional<StoredOnlineSession> read = StoredOnlineSession::decoded(bytes);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->accessToken, "a/1");
    EXPECT_EQ(read->user, session.user);
    // The expiry goes through a double, so the read-back value is compared within one microsecond
    // rather than exactly.
    EXPECT_LT(abs(read->expiresAt - session.expiresAt), std::chrono::microseconds(1));

    struct Case {
        const char* name;
        std::function<void(Json&)> change;
    };
    // Each change breaks one rule, and decoded must give an empty optional for it rather than
    // throw.
    const Case refused[] = {
        { "empty access token", [](Json& record) { record["accessToken"] = ""; } },
        { "empty refresh token", [](Json& record) { record["refreshToken"] = ""; } },
        { "empty user id", [](Json& record) { record["user"]["id"] = ""; } },
        { "expiry as text", [](Json& record) { record["expiresAt"] = "soon"; } },
        { "no user", [](Json& record) { record.erase("user"); } },
    };
    for (const Case& testCase : refused) {
        SCOPED_TRACE(testCase.name);
        // Starts from the record written above, which is known to read back.
        Json record = json;
        testCase.change(record);
        EXPECT_FALSE(StoredOnlineSession::decoded(writeCompactJson(record)));
    }
}

}
}
