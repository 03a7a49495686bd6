/*
 * Tests how PasswordRecoveryState restores, checks, expires and cancels a stored password recovery
 * record kept in an in-memory credential vault. Each test plants raw bytes under the recovery
 * scope and calls restore with a fixed clock. It then checks what the state holds and what stays
 * in the vault. Rejected records raise secureStorageUnavailable but stay in the vault. Expired
 * records are removed, and a failed removal is reported. The fixture's `now`, `vault` and `state`
 * are shared by every case in a loop, so each case resets `state` first and overwrites the planted
 * bytes.
 */
#include "base/json.h"
#include "base/reference_date.h"
#include "online/online_error.h"
#include "online/password_recovery_state.h"
#include "support/in_memory_credential_vault.h"

#include <gtest/gtest.h>

namespace tavero {
namespace {

const std::string scope = passwordRecoveryScope("0123abcd");
// 43 characters from the URL-safe base64 alphabet, with no padding; the cases below trim or extend
// it by one character to probe the exact length.
const std::string verifier = "AbCdEfGhIjKlMnOpQrStUvWxYz0123456789-_aBcDE";

class PasswordRecoveryStateTest : public testing::Test {
protected:
    // Records store instants as double seconds since the reference date, so the tests need the
    // fixture clock in the same unit.
    double nowSeconds() const { return secondsSinceReferenceDate(now); }

    // Builds a six-member record whose windows are exactly 300 s and 60 s past `createdAt`; for
    // example, createdAt 100 gives expiresAt 400 and requestAvailableAt 160.
    Json record(double createdAt)
    {
        return Json { { "id", "6F1C2A4E-8B3D-4C5E-9F60-718293A4B5C6" }, { "email", "ana@example.com" }, { "verifier", verifier },
            { "createdAt", createdAt }, { "expiresAt", createdAt + 300 }, { "requestAvailableAt", createdAt + 60 } };
    }

    // Turns a thrown TaveroOnlineError into a value so cases can compare it; nullopt means restore
    // returned normally. Any other exception type still propagates.
    std::optional<TaveroOnlineError> restoreFailure()
    {
        try {
            state.restore(*vault, scope, now);
        } catch (const TaveroOnlineError& error) {
            return error;
        }
        return std::nullopt;
    }

    // A fixed instant keeps every age and window computed in these tests repeatable.
    TimePoint now = timePointFromUnixSeconds(1700000000);
    std::shared_ptr<test::InMemoryCredentialVault> vault = std::make_shared<test::InMemoryCredentialVault>();
    PasswordRecoveryState state;
};

TEST_F(PasswordRecoveryStateTest, ScopeFollowsTheCredentialScope)
{
    EXPECT_EQ(scope, "0123abcd.password-recovery.v1");
}

TEST_F(PasswordRecoveryStateTest, MadeRequestReadsBackAsValid)
{
    // Fractional seconds: the exact-window check repeats the writer's own addition.
    TimePoint madeAt = now + std::chrono::microseconds(123457);
    StoredPasswordRecovery made = StoredPasswordRecovery::made("6F1C2A4E-8B3D-4C5E-9F60-718293A4B5C6", "ana@example.com", verifier, madeAt);
    vault->plant(scope, made.encoded());
    // Restoring at the creation instant gives the record age zero, well inside both windows.
    state.restore(*vault, scope, madeAt);
    ASSERT_TRUE(state.request);
    EXPECT_EQ(state.request->email, "ana@example.com");
    EXPECT_EQ(state.request->verifier, verifier);
    // Seconds held as doubles keep the instant to well under a microsecond.
    EXPECT_LT(abs(state.request->expiry() - (madeAt + std::chrono::seconds(300))), std::chrono::microseconds(1));
    ASSERT_TRUE(state.requestAvailableAt);
    EXPECT_LT(abs(*state.requestAvailableAt - (madeAt + std::chrono::seconds(60))), std::chrono::microseconds(1));
    EXPECT_TRUE(state.held());

    // The encoded form is read back to confirm it has exactly the six members and the same
    // creation seconds the writer used.
    Json written = parseJson(made.encoded());
    EXPECT_EQ(written.size(), 6u);
    EXPECT_DOUBLE_EQ(written["createdAt"].get<double>(), secondsSinceReferenceDate(madeAt));
}

TEST_F(PasswordRecoveryStateTest, KeptRecordsBreakingARuleAreReportedAndKept)
{
    struct Case {
        const char* name;
        std::function<void(Json&)> change;
        bool restored;
    };
    // Created 10 s ago, so the unchanged record is live. The 299/301 and 59/61 cases show that the
    // windows must match exactly, not merely stay within a bound. The 242 or 243 letters plus the
    // 12 characters of "@example.com" give addresses of 254 and 255 characters.
    double created = nowSeconds() - 10;
    const Case cases[] = {
        { "valid", [](Json&) { }, true },
        { "link window 299 s", [&](Json& json) { json["expiresAt"] = created + 299; }, false },
        { "link window 301 s", [&](Json& json) { json["expiresAt"] = created + 301; }, false },
        { "request interval 59 s", [&](Json& json) { json["requestAvailableAt"] = created + 59; }, false },
        { "request interval 61 s", [&](Json& json) { json["requestAvailableAt"] = created + 61; }, false },
        { "verifier of 42 characters", [](Json& json) { json["verifier"] = verifier.substr(1); }, false },
        { "verifier of 44 characters", [](Json& json) { json["verifier"] = verifier + "A"; }, false },
        { "verifier with '='", [](Json& json) { json["verifier"] = verifier.substr(1) + "="; }, false },
        { "id not a UUID", [](Json& json) { json["id"] = "recovery-1"; }, false },
        { "lower-case UUID", [](Json& json) { json["id"] = "6f1c2a4e-8b3d-4c5e-9f60-718293a4b5c6"; }, true },
        { "address with capitals", [](Json& json) { json["email"] = "Ana@example.com"; }, false },
        { "address with a space", [](Json& json) { json["email"] = " ana@example.com"; }, false },
        { "address without a dot", [](Json& json) { json["email"] = "ana@example"; }, false },
        { "address with a zero-width space", [](Json& json) { json["email"] = "ana\u200B@example.com"; }, false },
        { "address of 255 characters", [](Json& json) { json["email"] = std::string(243, 'a') + "@example.com"; }, false },
        { "address of 254 characters", [](Json& json) { json["email"] = std::string(242, 'a') + "@example.com"; }, true },
        { "created 29 s ahead", [&](Json& json) { json = record(nowSeconds() + 29); }, true },
        { "created 31 s ahead", [&](Json& json) { json = record(nowSeconds() + 31); }, false },
        { "date as text", [](Json& json) { json["createdAt"] = "yesterday"; }, false },
        { "member missing", [](Json& json) { json.erase("verifier"); }, false },
        { "date beyond the clock", [](Json& json) { json["createdAt"] = 1e300; json["expiresAt"] = 1e300; json["requestAvailableAt"] = 1e300; }, false },
        { "extra member", [](Json& json) { json["note"] = "kept"; }, true },
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // State is reset per case so a request restored by an earlier case cannot make a later one
        // look restored.
        state = PasswordRecoveryState();
        Json json = record(created);
        testCase.change(json);
        std::string bytes = writeCompactJson(json);
        vault->plant(scope, bytes);
        std::optional<TaveroOnlineError> failure = restoreFailure();
        // A request appears only for the cases marked restored. The created-ahead pair shows that
        // a small clock skew, 29 s, is tolerated but 31 s is not.
        EXPECT_EQ(state.request.has_value(), testCase.restored);
        if (testCase.restored)
            EXPECT_FALSE(failure);
        else
            EXPECT_EQ(failure, TaveroOnlineError::secureStorageUnavailable());
        // The vault still holds the exact bytes in both outcomes, so a rejected record is kept
        // rather than deleted.
        EXPECT_EQ(vault->stored(scope), bytes);
    }
}

TEST_F(PasswordRecoveryStateTest, DatesTheClockCannotHoldAreDamagedState)
{
    // At these magnitudes adding the link window or the request interval changes nothing, so the
    // exact-window checks alone would pass them.
    struct Case {
        const char* name;
        // The fields are text so the literals can be spliced into the JSON as written, including
        // 1e999, which no double can hold.
        const char* createdAt;
        const char* expiresAt;
        const char* requestAvailableAt;
    };
    const Case cases[] = {
        { "all three far before the clock", "-1e300", "-1e300", "-1e300" },
        { "all three far after the clock", "1e300", "1e300", "1e300" },
        { "expiry far before the clock", "700000000", "-1e300", "700000060" },
        { "next request far after the clock", "700000000", "700000300", "1e300" },
        { "beyond a double", "1e999", "1e999", "1e999" },
        { "expiry just past the clock's range", "7999999800", "8000000100", "7999999860" },
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        state = PasswordRecoveryState();
        std::string bytes = std::string(R"({"id":"6F1C2A4E-8B3D-4C5E-9F60-718293A4B5C6","email":"ana@example.com","verifier":")") + verifier
            + R"(","createdAt":)" + testCase.createdAt + R"(,"expiresAt":)" + testCase.expiresAt + R"(,"requestAvailableAt":)"
            + testCase.requestAvailableAt + "}";
        // decoded refuses these bytes by itself, before any vault or state is involved.
        EXPECT_FALSE(StoredPasswordRecovery::decoded(bytes));
        vault->plant(scope, bytes);
        EXPECT_EQ(restoreFailure(), TaveroOnlineError::secureStorageUnavailable());
        EXPECT_FALSE(state.held());
        // A refused record leaves no throttle behind, not even the next-request time.
        EXPECT_FALSE(state.requestAvailableAt);
        EXPECT_EQ(vault->stored(scope), bytes);
    }
}

TEST_F(PasswordRecoveryStateTest, RecordSizeLimit)
{
    // 8192 bytes is accepted and one byte more is refused, which pins the size limit to the byte.
    for (std::size_t size : { std::size_t(8192), std::size_t(8193) }) {
        SCOPED_TRACE(size);
        state = PasswordRecoveryState();
        Json json = record(nowSeconds());
        std::string bytes = writeCompactJson(json);
        // Padding length is the target minus the unpadded record minus the 13 characters of
        // `,"padding":""`; for a 300-byte record and a target of 8192 that is 7879 x's.
        json["padding"] = std::string(size - bytes.size() - std::string(R"(,"padding":"")").size(), 'x');
        bytes = writeCompactJson(json);
        ASSERT_EQ(bytes.size(), size);
        vault->plant(scope, bytes);
        std::optional<TaveroOnlineError> failure = restoreFailure();
        EXPECT_EQ(state.request.has_value(), size == 8192);
        EXPECT_EQ(failure.has_value(), size == 8193);
    }
}

TEST_F(PasswordRecoveryStateTest, ExpiredRecordIsRemovedAtRestore)
{
    struct Case {
        double age;
        bool restored;
    };
    // At 299.5 s the record is still live, while exactly 300 s already counts as expired.
    for (Case testCase : { Case { 299.5, true }, Case { 300, false }, Case { 3600, false } }) {
        SCOPED_TRACE(testCase.age);
        state = PasswordRecoveryState();
        vault->plant(scope, writeCompactJson(record(nowSeconds() - testCase.age)));
        EXPECT_FALSE(restoreFailure());
        EXPECT_EQ(state.request.has_value(), testCase.restored);
        // An expired record is removed from the vault, and restore still succeeds with nothing
        // held and no throttle.
        EXPECT_EQ(vault->stored(scope).has_value(), testCase.restored);
        EXPECT_EQ(state.requestAvailableAt.has_value(), testCase.restored);
    }
}

TEST_F(PasswordRecoveryStateTest, ExpiredRecordThatCannotBeRemovedFailsTheRestore)
{
    // Created 400 s ago, so the record is past its 300 s window and restore must try to remove it.
    vault->plant(scope, writeCompactJson(record(nowSeconds() - 400)));
    vault->failRemoves = true;
    EXPECT_EQ(restoreFailure(), TaveroOnlineError::secureStorageUnavailable());
    EXPECT_FALSE(state.request);
    // The failed removal leaves the record in the vault and nothing in memory.
    EXPECT_TRUE(vault->stored(scope));
}

TEST_F(PasswordRecoveryStateTest, NoRecordOrUnreadableKeyring)
{
    // An empty vault is not an error: restore succeeds and nothing is held.
    EXPECT_FALSE(restoreFailure());
    EXPECT_FALSE(state.held());
    vault->failReads = true;
    EXPECT_EQ(restoreFailure(), TaveroOnlineError::secureStorageUnavailable());
}

TEST_F(PasswordRecoveryStateTest, CancelTouchesTheKeyringOnlyForAHeldRequest)
{
    // Cancelling with only a request in flight changes the revision but removes nothing from the
    // vault, because no record is held.
    UUID before = state.revision;
    state.inFlight = true;
    state.cancel(*vault, scope);
    EXPECT_NE(state.revision, before);
    EXPECT_FALSE(state.held());
    EXPECT_EQ(vault->removes, 0);

    vault->plant(scope, writeCompactJson(record(nowSeconds() - 10)));
    state.restore(*vault, scope, now);
    std::optional<TimePoint> throttle = state.requestAvailableAt;
    ASSERT_TRUE(throttle);
    // With a held request, cancel removes the stored record exactly once.
    state.cancel(*vault, scope);
    EXPECT_EQ(vault->removes, 1);
    EXPECT_FALSE(vault->stored(scope));
    EXPECT_FALSE(state.held());
    // Cancelling does not lift the wait before the next reset request.
    EXPECT_EQ(state.requestAvailableAt, throttle);
}

TEST_F(PasswordRecoveryStateTest, CancelWhoseRemovalFailsStillEndsTheRecoveryInMemory)
{
    vault->plant(scope, writeCompactJson(record(nowSeconds() - 10)));
    state.restore(*vault, scope, now);
    // A recovery session is set alongside the request before the failing cancel.
    state.session = PasswordRecoverySession { "S", TaveroOnlineUser("u", "ana@example.com", true), "token", now };
    UUID before = state.revision;
    vault->failRemoves = true;
    try {
        state.cancel(*vault, scope);
        // Reached only if cancel returned instead of throwing.
        ADD_FAILURE() << "no failure";
    } catch (const TaveroOnlineError& error) {
        EXPECT_EQ(error, TaveroOnlineError::secureStorageUnavailable());
    }
    EXPECT_FALSE(state.held());
    // The revision still changes, so work that started before the cancel can see the recovery
    // ended even though the vault removal failed.
    EXPECT_NE(state.revision, before);
    EXPECT_TRUE(vault->stored(scope));
}

}
}
