/*
 * Tests for the store that keeps one pending invitation token in a credential vault under a scope
 * derived from "0123abcd", with a lifetime of 604800 seconds (seven days). Each test drives the
 * store through save, load, expiresAt and clear while moving a fixture clock, then checks the
 * vault's raw JSON record and its read and write counters. Records planted directly in the vault
 * exercise the reader's checks on shape, member types, size, token form and timestamps. Vault
 * failure flags check that the tested failures surface as secureStorageUnavailable without losing
 * the cached expiry or the stored record.
 */
#include "online/pending_invitation_store.h"

#include "base/json.h"
#include "base/reference_date.h"
#include "online/online_error.h"
#include "support/in_memory_credential_vault.h"

#include <gtest/gtest.h>

namespace tavero {
namespace {

using namespace std::chrono_literals;

// Both tokens are 43 characters long and differ, so saving one after the other counts as a new
// token.
const std::string firstToken = "AbCdEfGhIjKlMnOpQrStUvWxYz0123456789-_aBcDE";
const std::string secondToken = std::string(42, 'A') + "E";
// The vault key the store is expected to use for the "0123abcd" identifier; it is checked against
// scope() and used to read and plant records.
const std::string scope = "0123abcd.pending-invitation.v1";

TaveroInvitationToken tokenOf(const std::string& value)
{
    // Builds a typed token by putting the join-code prefix before the raw value, the same form a
    // user would type in.
    return TaveroInvitationToken::fromInput("TAVERO-JOIN-" + value);
}

class PendingInvitationStoreTest : public testing::Test {
protected:
    // The clock lambda captures this and returns the member now, so a test moves the store's time
    // just by adding to now.
    PendingInvitationStoreTest()
        : vault(std::make_shared<test::InMemoryCredentialVault>())
        , store(vault, "0123abcd", [this] { return now; })
    {
    }

    // Converts the fixture clock to the double seconds the record holds, so expected records are
    // built with the same arithmetic as the writer.
    double nowSeconds() const { return secondsSinceReferenceDate(now); }

    std::string record(const std::string& token, double savedAt, double expiresAt)
    {
        // Produces the exact compact JSON the store is expected to write, with members in token,
        // savedAt, expiresAt order; comparing bytes pins both layout and values.
        return writeCompactJson(Json { { "token", token }, { "savedAt", savedAt }, { "expiresAt", expiresAt } });
    }

    // Passes only when the operation throws secureStorageUnavailable; returning normally records a
    // failure, and an exception of another type escapes to gtest and fails the test.
    void expectStorageFailure(const std::function<void()>& operation)
    {
        try {
            operation();
            ADD_FAILURE() << "no failure";
        } catch (const TaveroOnlineError& error) {
            EXPECT_EQ(error, TaveroOnlineError::secureStorageUnavailable());
        }
    }

    // A whole-second start, so every expected timestamp in the tests is exact.
    TimePoint now = timePointFromUnixSeconds(1700000000);
    std::shared_ptr<test::InMemoryCredentialVault> vault;
    TaveroPendingInvitationStore store;
};

TEST_F(PendingInvitationStoreTest, SavedTokenLoadsWithItsSevenDays)
{
    EXPECT_EQ(store.scope(), scope);
    // Constructing the store reads nothing from the vault.
    EXPECT_EQ(vault->reads, 0);
    store.save(tokenOf(firstToken));
    std::optional<std::string> kept = vault->stored(scope);
    ASSERT_TRUE(kept);
    double savedAt = nowSeconds();
    EXPECT_EQ(*kept, record(firstToken, savedAt, savedAt + 604800));
    EXPECT_EQ(store.expiresAt(), now + 604800s);

    // A second store over the same vault has no cached expiry until load() reads the record back.
    TaveroPendingInvitationStore reopened(vault, "0123abcd", [this] { return now; });
    EXPECT_FALSE(reopened.expiresAt());
    EXPECT_EQ(reopened.load(), tokenOf(firstToken));
    EXPECT_EQ(reopened.expiresAt(), now + 604800s);
}

TEST_F(PendingInvitationStoreTest, SameTokenKeepsTheFirstExpiry)
{
    store.save(tokenOf(firstToken));
    std::string first = *vault->stored(scope);
    TimePoint firstExpiry = *store.expiresAt();
    now += 24h;
    store.save(tokenOf(firstToken));
    // Saving the same unexpired token is a no-op: one write in total, identical bytes and the
    // first expiry, even a day later.
    EXPECT_EQ(vault->writes, 1);
    EXPECT_EQ(*vault->stored(scope), first);
    EXPECT_EQ(store.expiresAt(), firstExpiry);
}

TEST_F(PendingInvitationStoreTest, NewTokenReplacesTheOldAndRestartsTheSevenDays)
{
    store.save(tokenOf(firstToken));
    now += 24h;
    store.save(tokenOf(secondToken));
    EXPECT_EQ(store.expiresAt(), now + 604800s);
    EXPECT_EQ(store.load(), tokenOf(secondToken));
    // The new token overwrites the record under the same scope rather than adding a second vault
    // item.
    EXPECT_EQ(vault->itemCount(), 1u);
}

TEST_F(PendingInvitationStoreTest, ExpiredTokenIsReplacedBySavingItAgain)
{
    store.save(tokenOf(firstToken));
    // At exactly 604800 seconds the first record has expired, so saving the same token writes a
    // fresh record with a new seven-day expiry.
    now += 604800s;
    store.save(tokenOf(firstToken));
    EXPECT_EQ(store.expiresAt(), now + 604800s);
    EXPECT_EQ(store.load(), tokenOf(firstToken));
}

TEST_F(PendingInvitationStoreTest, TokenExpiresAtExactlyItsExpiry)
{
    store.save(tokenOf(firstToken));
    // One second before expiry the token still loads; at the expiry second load returns nothing,
    // drops the cached expiry and deletes the record from the vault.
    now += 604799s;
    EXPECT_EQ(store.load(), tokenOf(firstToken));
    now += 1s;
    EXPECT_EQ(store.load(), std::nullopt);
    EXPECT_FALSE(store.expiresAt());
    EXPECT_FALSE(vault->stored(scope));
}

TEST_F(PendingInvitationStoreTest, ClearRemovesTheRecord)
{
    store.save(tokenOf(firstToken));
    store.clear();
    EXPECT_FALSE(store.expiresAt());
    EXPECT_FALSE(vault->stored(scope));
    EXPECT_EQ(store.load(), std::nullopt);
    EXPECT_FALSE(store.expiresAt());
    // Clearing when nothing is stored must not throw.
    EXPECT_NO_THROW(store.clear());
}

TEST_F(PendingInvitationStoreTest, NothingKeptLoadsAsNothing)
{
    EXPECT_EQ(store.load(), std::nullopt);
    EXPECT_FALSE(store.expiresAt());
}

// One planted record: a name for the trace, a builder given the current time in reference-date
// seconds, and whether a fresh store should load firstToken from it.
struct RecordCase {
    const char* name;
    std::function<std::string(double now)> record;
    bool loads;
};

TEST_F(PendingInvitationStoreTest, ChecksWhatItReadsBack)
{
    // Pads a valid record to exactly size bytes with an extra "z" member: the closing brace is
    // dropped, ,"z":" is added, x characters fill up to size minus 2, and "} closes it, so for
    // 1024 the result is 1024 bytes.
    auto padded = [this](std::size_t size, double now) {
        std::string bytes = record(firstToken, now, now + 604800);
        bytes.pop_back();
        bytes += R"(,"z":")";
        bytes += std::string(size - bytes.size() - 2, 'x');
        bytes += "\"}";
        return bytes;
    };
    // The cases show that a savedAt up to 30 seconds ahead of the clock is tolerated but 31 is
    // not, the lifetime must be exactly 604800 seconds, 1024 bytes is the largest accepted record,
    // each of the three members must exist with the right JSON type, the token must read as the
    // canonical join code, and unknown members are ignored.
    const RecordCase cases[] = {
        { "saved now", [&](double t) { return record(firstToken, t, t + 604800); }, true },
        { "saved 29 s ahead", [&](double t) { return record(firstToken, t + 29, t + 29 + 604800); }, true },
        { "saved 30 s ahead", [&](double t) { return record(firstToken, t + 30, t + 30 + 604800); }, true },
        { "saved 31 s ahead", [&](double t) { return record(firstToken, t + 31, t + 31 + 604800); }, false },
        { "saved a day ago", [&](double t) { return record(firstToken, t - 86400, t - 86400 + 604800); }, true },
        { "lifetime one second long", [&](double t) { return record(firstToken, t, t + 604801); }, false },
        { "lifetime one second short", [&](double t) { return record(firstToken, t, t + 604799); }, false },
        // So large that adding seven days changes nothing; such a record is unusable, not expired.
        { "dates far in the past", [&](double) { return record(firstToken, -1e300, -1e300); }, false },
        { "1024 bytes", [&](double t) { return padded(1024, t); }, true },
        { "1025 bytes", [&](double t) { return padded(1025, t); }, false },
        { "not JSON", [&](double) { return std::string("token=abc"); }, false },
        { "an array", [&](double) { return std::string("[]"); }, false },
        { "no token", [&](double t) { return writeCompactJson(Json { { "savedAt", t }, { "expiresAt", t + 604800 } }); }, false },
        { "token a number", [&](double t) { return writeCompactJson(Json { { "token", 1 }, { "savedAt", t }, { "expiresAt", t + 604800 } }); }, false },
        { "savedAt text", [&](double t) { return writeCompactJson(Json { { "token", firstToken }, { "savedAt", "now" }, { "expiresAt", t + 604800 } }); }, false },
        { "expiresAt null", [&](double t) { return writeCompactJson(Json { { "token", firstToken }, { "savedAt", t }, { "expiresAt", nullptr } }); }, false },
        { "expiresAt boolean", [&](double t) { return writeCompactJson(Json { { "token", firstToken }, { "savedAt", t }, { "expiresAt", true } }); }, false },
        { "token too short", [&](double t) { return record(firstToken.substr(1), t, t + 604800); }, false },
        { "token not canonical", [&](double t) { return record(firstToken.substr(0, 42) + "B", t, t + 604800); }, false },
        { "token a whole link", [&](double t) { return record("tavero-company://invitation?token=" + firstToken, t, t + 604800); }, false },
        // The kept token is re-read as a typed code, which is trimmed first.
        { "token with a trailing line break", [&](double t) { return record(firstToken + "\n", t, t + 604800); }, true },
        { "token with a space inside", [&](double t) { return record(firstToken.substr(0, 20) + " " + firstToken.substr(20), t, t + 604800); }, false },
        { "other members", [&](double t) {
             return writeCompactJson(Json { { "token", firstToken }, { "savedAt", t }, { "expiresAt", t + 604800 }, { "note", 1 } });
         }, true },
    };
    // Each case plants its bytes and opens a fresh store, so no expiry cached by an earlier case
    // affects the result.
    for (const RecordCase& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        std::string bytes = testCase.record(nowSeconds());
        vault->plant(scope, bytes);
        TaveroPendingInvitationStore fresh(vault, "0123abcd", [this] { return now; });
        if (testCase.loads) {
            // The nested expectation keeps a thrown exception from ending the loop, so the
            // remaining cases still run.
            EXPECT_NO_THROW(EXPECT_EQ(fresh.load(), tokenOf(firstToken)));
            EXPECT_TRUE(fresh.expiresAt());
        } else {
            expectStorageFailure([&] { fresh.load(); });
            EXPECT_FALSE(fresh.expiresAt());
            // A record that fails its checks stays where it is.
            EXPECT_EQ(vault->stored(scope), bytes);
        }
    }
}

TEST_F(PendingInvitationStoreTest, RecordsThatFailTheirChecksBlockSavingUntilCleared)
{
    // "{}" has no token, so save fails on the existing record and leaves it in place; only after
    // clear() can a new save succeed.
    vault->plant(scope, "{}");
    expectStorageFailure([&] { store.save(tokenOf(firstToken)); });
    EXPECT_EQ(vault->stored(scope), "{}");
    store.clear();
    store.save(tokenOf(firstToken));
    EXPECT_EQ(store.load(), tokenOf(firstToken));
}

TEST_F(PendingInvitationStoreTest, ReadsBackWhatItWroteWhenTheLifetimeDoesNotSubtractExactly)
{
    // Near 2^30 seconds after 2001 the sum lands in the next power of two and rounds, so
    // expiresAt - savedAt is not 604800 even though the writer added exactly that.
    TimePoint start = timePointFromUnixSeconds(978307200 + (1LL << 30) - 1000);
    std::optional<TimePoint> awkward;
    // Scans up to 100 seconds in millisecond steps for a time whose double savedAt, plus 604800
    // and minus savedAt again, does not give back 604800.
    for (int millisecond = 1; millisecond < 100000 && !awkward; ++millisecond) {
        TimePoint candidate = start + std::chrono::milliseconds(millisecond);
        double savedAt = secondsSinceReferenceDate(candidate);
        if ((savedAt + 604800) - savedAt != 604800)
            awkward = candidate;
    }
    ASSERT_TRUE(awkward);
    now = *awkward;
    store.save(tokenOf(firstToken));
    // Both the writing store and a reopened one must accept the rounded record and agree on the
    // expiry.
    EXPECT_EQ(store.load(), tokenOf(firstToken));
    TaveroPendingInvitationStore reopened(vault, "0123abcd", [this] { return now; });
    EXPECT_EQ(reopened.load(), tokenOf(firstToken));
    EXPECT_EQ(reopened.expiresAt(), store.expiresAt());
}

TEST_F(PendingInvitationStoreTest, FractionalTimesSurviveTheRecord)
{
    // Adding 123456789 ns gives a fractional start; the reopened expiry must equal the one cached
    // at save and lie within 1 µs of now plus seven days, allowing for the double seconds in the
    // record.
    now += 123456789ns;
    store.save(tokenOf(firstToken));
    TimePoint expiry = *store.expiresAt();
    TaveroPendingInvitationStore reopened(vault, "0123abcd", [this] { return now; });
    EXPECT_EQ(reopened.load(), tokenOf(firstToken));
    EXPECT_EQ(reopened.expiresAt(), expiry);
    EXPECT_LE(std::chrono::abs(expiry - (now + 604800s)), 1us);
}

TEST_F(PendingInvitationStoreTest, VaultFailuresAreStorageFailures)
{
    store.save(tokenOf(firstToken));
    TimePoint expiry = *store.expiresAt();
    std::string kept = *vault->stored(scope);

    // With reads failing, both load and save fail, so save reads the existing record before it
    // writes.
    vault->failReads = true;
    expectStorageFailure([&] { store.load(); });
    expectStorageFailure([&] { store.save(tokenOf(secondToken)); });
    vault->failReads = false;

    vault->failWrites = true;
    now += 1h;
    // A failed write leaves the cached expiry and the stored bytes as they were, even though the
    // clock has moved an hour.
    expectStorageFailure([&] { store.save(tokenOf(secondToken)); });
    EXPECT_EQ(store.expiresAt(), expiry);
    EXPECT_EQ(vault->stored(scope), kept);
    vault->failWrites = false;

    vault->failRemoves = true;
    // A failed remove leaves the cached expiry in place.
    expectStorageFailure([&] { store.clear(); });
    EXPECT_EQ(store.expiresAt(), expiry);
    // An expired record that cannot be removed fails the load and stays.
    now += 604800s;
    expectStorageFailure([&] { store.load(); });
    EXPECT_EQ(vault->stored(scope), kept);
}

}
}
