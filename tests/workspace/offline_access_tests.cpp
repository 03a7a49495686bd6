/*
 * Tests OfflineAccess directly over the fixture's data directory and vault. They cover how the
 * sign-in marker file and the in-memory requirement change together, and how starting a session
 * stamps the grant's last use in the keyring before anything else. They also cover how last-seen
 * and a 120-second clock allowance end a session, and how saving and discarding a grant reach both
 * the keyring and the marker. Every test gets its OfflineAccess through access(), which replaces
 * any earlier instance. VaultWithRemovalStep wraps the fixture's vault so a test can change the
 * disk between a marker write and a keyring removal.
 */
#include "workspace/workspace_fixture.h"

#include <functional>

namespace tavero::test {
namespace {

// Message expected when the marker cannot be written, whether it comes from setting the
// requirement, discarding a grant or signing out.
constexpr const char* markerFailure = "The supervisor lock could not be saved. Check this computer’s free space and sign in again before handing it to staff.";

// A vault that runs a step of the test's choosing before each removal.
class VaultWithRemovalStep final : public TaveroCredentialVault {
public:
    // Holds the same in-memory vault the fixture uses, so the fixture's stored() and failure
    // switches still see and affect every item written through this wrapper.
    explicit VaultWithRemovalStep(std::shared_ptr<InMemoryCredentialVault> vault)
        : m_vault(std::move(vault))
    {
    }
    std::optional<std::string> read(const std::string& scope) override { return m_vault->read(scope); }
    void write(std::string_view blob, const std::string& scope) override { m_vault->write(blob, scope); }
    // The step runs before the forwarded removal, so whatever it changes on disk is already in
    // place when the wrapped vault removes the item.
    void remove(const std::string& scope) override
    {
        if (beforeRemoval)
            beforeRemoval();
        m_vault->remove(scope);
    }
    // Empty by default, and then remove only forwards.
    std::function<void()> beforeRemoval;

private:
    std::shared_ptr<InMemoryCredentialVault> m_vault;
};

class OfflineAccessTest : public WorkspaceTest {
protected:
    // Offline access over the test's data directory, as a workspace builds it.
    OfflineAccess& access(bool localAuthentication = true, std::shared_ptr<TaveroCredentialVault> vault = nullptr)
    {
        // Each call builds a fresh OfflineAccess and assigns it to m_access, which destroys the
        // previous one, so a reference from an earlier call must not be used afterwards. Passing
        // false leaves out the authenticator, and a null vault falls back to the fixture's.
        m_access = std::make_unique<OfflineAccess>(dataDirectory(), "installation", vault ? vault : m_vault, localAuthentication ? m_authenticator : nullptr);
        return *m_access;
    }

    // A marker that lets a kept session resume, beside a valid grant: read without local
    // authentication, manual sign-in starts off.
    OfflineAccess& accessWithoutSignInRequired()
    {
        // A valid grant in the keyring plus a marker with requiresSignIn false and offlineAllowed
        // true is the state in which manual sign-in starts off and the grant counts as valid.
        plantValidGrant();
        writeTestFile(markerPath(), R"({"requiresSignIn":false,"offlineAllowed":true,"rememberLogin":true})");
        OfflineAccess& opened = access(false);
        EXPECT_FALSE(opened.manualSignInRequired());
        EXPECT_TRUE(opened.validGrant(clock()));
        return opened;
    }

    Json marker() { return parseJson(readTestFile(markerPath())); }

    std::optional<TaveroOfflineGrant> storedGrant() const
    {
        // An absent keyring item gives nullopt, and so does a stored item that decode cannot read.
        std::optional<std::string> bytes = m_vault->stored(grantScope());
        return bytes ? TaveroOfflineGrant::decode(*bytes) : std::nullopt;
    }

    std::unique_ptr<OfflineAccess> m_access;
};

TEST_F(OfflineAccessTest, SignInRequirementAndItsMarkerChangeTogether)
{
    // startsRequired sets the requirement for this run only, so the marker still says false.
    // requiredAfterwards is what manualSignInRequired must report once the change has been
    // attempted.
    struct Case {
        const char* name;
        bool startsRequired;
        bool required;
        bool markerBlocked;
        bool requiredAfterwards;
    };
    // In the last case the run started required and the change to false fails to write, so the
    // requirement stays true. Only a marker saying false may release it.
    const Case cases[] = {
        { "required", false, true, false, true },
        { "no longer required", true, false, false, false },
        // A sign-in that is asked for holds in this run whatever the disk does.
        { "required, marker unwritable", false, true, true, true },
        // Only a written marker lets the next start go without one.
        { "no longer required, marker unwritable", true, false, true, true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Wiping the data directory removes the previous case's marker, so each case starts from a
        // freshly planted grant and marker.
        std::filesystem::remove_all(dataDirectory());
        OfflineAccess& opened = accessWithoutSignInRequired();
        if (c.startsRequired)
            opened.setManualSignInRequiredForThisRun(true);
        if (c.markerBlocked) {
            blockMarker();
            // Only the throwing path counts: if setManualSignInRequired returns normally, the case
            // fails.
            try {
                opened.setManualSignInRequired(c.required);
                ADD_FAILURE() << "the marker failure was not reported";
            } catch (const OnlineWorkspaceFailure& failure) {
                EXPECT_EQ(failure.message(), markerFailure);
            }
        } else {
            opened.setManualSignInRequired(c.required);
            // Only requiresSignIn changes; the other two marker fields are written back as they
            // were.
            EXPECT_EQ(marker(), (Json { { "requiresSignIn", c.required }, { "offlineAllowed", true }, { "rememberLogin", true } }));
            // 0600 means only the owner may read or write the marker.
            EXPECT_EQ(fileMode(markerPath()), 0600u);
        }
        EXPECT_EQ(opened.manualSignInRequired(), c.requiredAfterwards);
    }
}

TEST_F(OfflineAccessTest, RequirementForThisRunLeavesTheMarkerAlone)
{
    OfflineAccess& opened = accessWithoutSignInRequired();
    // The raw bytes are compared, so even a rewrite with identical content would have to leave the
    // file byte for byte the same.
    const std::string before = readTestFile(markerPath());
    opened.setManualSignInRequiredForThisRun(true);
    EXPECT_TRUE(opened.manualSignInRequired());
    opened.setRememberLogin(false);
    EXPECT_FALSE(opened.rememberLogin());
    EXPECT_EQ(readTestFile(markerPath()), before);
}

TEST_F(OfflineAccessTest, StartingASessionStampsTheGrantInTheKeyringFirst)
{
    // Captured before the clock moves an hour, so the stamp from startSession can be told apart
    // from the planted one.
    const double savedAt = secondsSinceReferenceDate(m_now);
    plantValidGrant();
    m_now += std::chrono::hours(1);
    OfflineAccess& opened = access();
    ASSERT_TRUE(opened.validGrant(clock()));

    // With keyring writes failing, startSession must throw before it records a session or
    // last-seen time, and the grant must stay unchanged both in memory and in the keyring.
    m_vault->failWrites = true;
    EXPECT_THROW(opened.startSession(*opened.validGrant(clock()), clock()), TaveroOnlineError);
    EXPECT_FALSE(opened.session());
    EXPECT_FALSE(opened.lastSeen());
    EXPECT_EQ(opened.grant()->lastUsedAt, savedAt);
    EXPECT_EQ(storedGrant()->lastUsedAt, savedAt);

    m_vault->failWrites = false;
    opened.startSession(*opened.validGrant(clock()), clock());
    EXPECT_TRUE(opened.session());
    EXPECT_EQ(opened.lastSeen(), m_now);
    EXPECT_EQ(opened.grant()->lastUsedAt, secondsSinceReferenceDate(m_now));
    EXPECT_EQ(storedGrant()->lastUsedAt, secondsSinceReferenceDate(m_now));
    // Only lastUsedAt follows the session start; verifiedAt, from which the seven days run, keeps
    // the planted time.
    EXPECT_EQ(storedGrant()->verifiedAt, savedAt) << "the seven days still run from the verification";

    opened.endSession();
    EXPECT_FALSE(opened.session());
    EXPECT_FALSE(opened.lastSeen());
    EXPECT_TRUE(opened.validGrant(clock())) << "ending the session keeps the grant";
}

TEST_F(OfflineAccessTest, LastSeenOnlyMovesForwardAndTheSessionLapsesBeyondTheAllowance)
{
    plantValidGrant();
    OfflineAccess& opened = access();
    opened.startSession(*opened.validGrant(clock()), clock());
    const TimePoint start = m_now;
    // Each step moves the clock and checks the result. Trace: at -100 last-seen stays at 0, at 300
    // it moves to 300, and 180 is 120 s behind and still allowed. 301 moves it on, and 181 is
    // again 120 s behind. The final 180 is 121 s behind 301, so the session lapses.
    struct Step {
        std::chrono::seconds clock; // from the start of the session
        std::chrono::seconds lastSeen; // expected afterwards, from the start
        bool lapsed;
    };
    const Step steps[] = {
        { std::chrono::seconds(-100), std::chrono::seconds(0), false },
        { std::chrono::seconds(300), std::chrono::seconds(300), false },
        { std::chrono::seconds(180), std::chrono::seconds(300), false },
        { std::chrono::seconds(301), std::chrono::seconds(301), false },
        { std::chrono::seconds(181), std::chrono::seconds(301), false },
        { std::chrono::seconds(180), std::chrono::seconds(0), true },
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.clock.count());
        m_now = start + step.clock;
        EXPECT_EQ(opened.expireSessionIfLapsed(clock()), step.lapsed);
        if (!step.lapsed) {
            EXPECT_EQ(opened.lastSeen(), start + step.lastSeen);
        }
    }
    EXPECT_FALSE(opened.session());
    EXPECT_FALSE(opened.lastSeen());
}

TEST_F(OfflineAccessTest, LapsedSessionDiscardsTheGrantAndRequiresASignInForThisRun)
{
    struct Case {
        const char* name;
        bool failRemoval;
    };
    const Case cases[] = {
        { "grant discarded", false },
        { "keyring refuses the removal", true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(dataDirectory());
        // Clears keyring items left by the previous case and lifts the removal failure, so the
        // planting in accessWithoutSignInRequired succeeds.
        m_keyring->items.clear();
        m_vault->failRemoves = false;
        OfflineAccess& opened = accessWithoutSignInRequired();
        opened.startSession(*opened.validGrant(clock()), clock());
        m_vault->failRemoves = c.failRemoval;
        // Seven days after the planted verification is exactly the grant's lifetime, at which
        // ValidityRules shows it is no longer valid.
        m_now += std::chrono::hours(24 * 7);

        EXPECT_TRUE(opened.expireSessionIfLapsed(clock()));
        EXPECT_FALSE(opened.session());
        EXPECT_TRUE(opened.manualSignInRequired());
        EXPECT_FALSE(opened.grant());
        EXPECT_FALSE(opened.offlineAllowed());
        EXPECT_EQ(marker()["offlineAllowed"], false);
        // When the keyring refuses the removal, the grant stays stored. The grant is still gone
        // from memory and the marker says offline use is off, so it cannot be used.
        EXPECT_EQ(m_vault->stored(grantScope()).has_value(), c.failRemoval);
        EXPECT_FALSE(opened.expireSessionIfLapsed(clock())) << "a session ends once";
    }
}

TEST_F(OfflineAccessTest, NoGrantIsSavedDuringAnOfflineSession)
{
    plantValidGrant();
    OfflineAccess& opened = access();
    opened.startSession(*opened.validGrant(clock()), clock());
    // The write count taken after startSession shows that saveGrant adds no keyring write while
    // the session runs.
    const int writes = m_vault->writes;
    EXPECT_EQ(opened.saveGrant(confirmedUser(), accountJson(), clock()), OfflineAccess::GrantSave::notDue);
    EXPECT_EQ(m_vault->writes, writes);
    // The grant in memory is still the planted one, not the confirmed user passed to saveGrant.
    EXPECT_EQ(opened.grant()->user.email(), "kept@example.com");
}

TEST_F(OfflineAccessTest, SavedGrantStartsSevenDaysAndTurnsOfflineReopeningOn)
{
    std::filesystem::create_directories(dataDirectory());
    // offlineAllowed starts false, so the marker check below shows that saving turns it on.
    // requiresSignIn moves from false to true in the same write.
    writeTestFile(markerPath(), R"({"requiresSignIn":false,"offlineAllowed":false,"rememberLogin":true})");
    OfflineAccess& opened = access();
    ASSERT_FALSE(opened.validGrant(clock()));
    EXPECT_EQ(opened.saveGrant(confirmedUser(), accountJson(), clock()), OfflineAccess::GrantSave::saved);
    ASSERT_TRUE(opened.validGrant(clock()));
    EXPECT_TRUE(opened.offlineAllowed());
    EXPECT_EQ(opened.grant()->verifiedAt, secondsSinceReferenceDate(m_now));
    // The expiry is the verification time plus TaveroOfflineGrant::lifetime, taken from the same
    // clock reading.
    EXPECT_EQ(opened.grant()->expiresAt, secondsSinceReferenceDate(m_now) + TaveroOfflineGrant::lifetime);
    EXPECT_EQ(opened.grant()->deviceID, opened.deviceID());
    EXPECT_EQ(opened.grant()->scope, opened.scope());
    EXPECT_EQ(storedGrant()->verifiedAt, opened.grant()->verifiedAt);
    EXPECT_EQ(marker(), (Json { { "requiresSignIn", true }, { "offlineAllowed", true }, { "rememberLogin", true } }));
}

TEST_F(OfflineAccessTest, FailedSaveRecordsOfflineReopeningOffInASecondMarkerWrite)
{
    // The discard's marker write fails; the removal that follows clears the way, so the marker
    // can only be there afterwards if the failed save writes it once more.
    plantValidGrant();
    // Wraps the fixture's vault so that a removal can first clear the blocked marker path.
    auto vault = std::make_shared<VaultWithRemovalStep>(m_vault);
    OfflineAccess& opened = access(true, vault);
    ASSERT_TRUE(opened.validGrant(clock()));
    blockMarker();
    vault->beforeRemoval = [this] { std::filesystem::remove_all(markerPath()); };

    // The save fails because the marker is blocked. The grant discard that follows fails its
    // marker write, and its keyring removal runs the step that frees the path. Only a later marker
    // write could then have left the file checked below.
    EXPECT_EQ(opened.saveGrant(confirmedUser(), accountJson(), clock()), OfflineAccess::GrantSave::failed);
    EXPECT_FALSE(opened.grant());
    EXPECT_FALSE(opened.offlineAllowed());
    ASSERT_TRUE(std::filesystem::is_regular_file(markerPath()));
    EXPECT_EQ(marker(), (Json { { "requiresSignIn", true }, { "offlineAllowed", false }, { "rememberLogin", true } }));
    EXPECT_FALSE(m_vault->stored(grantScope()));
}

TEST_F(OfflineAccessTest, DiscardingTriesBothCopiesAndReportsTheFirstFailure)
{
    struct Case {
        const char* name;
        bool markerBlocked;
        bool failRemoval;
        std::string failure; // empty: none
    };
    // The marker failure is listed for both-fail, so the marker is written first and its failure
    // wins. The keyring removal is still attempted, as the stored check shows.
    const Case cases[] = {
        { "both written", false, false, "" },
        { "marker unwritable", true, false, markerFailure },
        { "keyring refuses", false, true, TaveroOnlineError::secureStorageUnavailable().message() },
        { "both fail", true, true, markerFailure },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(dataDirectory());
        m_keyring->items.clear();
        m_vault->failRemoves = false;
        plantValidGrant();
        OfflineAccess& opened = access();
        if (c.markerBlocked)
            blockMarker();
        // Set only after access(), so planting and opening are never affected by the removal
        // failure.
        m_vault->failRemoves = c.failRemoval;
        std::string failure;
        try {
            opened.invalidateGrant();
        } catch (const std::exception& error) {
            // An exception of any kind is turned into its user-facing message; a normal return
            // leaves the message empty.
            failure = userFacingDescription(error);
        }
        EXPECT_EQ(failure, c.failure);
        EXPECT_FALSE(opened.grant());
        EXPECT_FALSE(opened.offlineAllowed());
        EXPECT_EQ(m_vault->stored(grantScope()).has_value(), c.failRemoval);
        // A blocked marker cannot be parsed, so its content is checked only when it was writable.
        if (!c.markerBlocked) {
            EXPECT_EQ(marker()["offlineAllowed"], false);
        }
    }
}

}
}
