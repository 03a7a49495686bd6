/*
 * Tests what locking the workspace for a handoff clears and what it keeps, and how local actions
 * and CSV export are checked against the open store and the page's view. HandoffTest opens a ready
 * workspace with an event, builds a payload that mirrors the live store state, and turns exportCSV
 * failures into their user-facing text. Tests move the clock through m_now and drive asynchronous
 * work with m_executor.runReady. Held service answers decide when an in-flight request finishes,
 * so the tests can make a lock land between a request starting and its answer arriving.
 */
#include "workspace/workspace_fixture.h"

namespace tavero::test {
namespace {

// Expected refusal when any identity field in the export payload (company, actor, event or roster
// revision) no longer matches the live store state.
constexpr const char* changedView = "The event or supervisor workspace changed. Reopen Export before saving this report.";
// Expected refusal when the payload's key set differs from the five keys that liveView builds.
constexpr const char* shapeRefusal = "This account request includes unsupported or missing details.";

class HandoffTest : public WorkspaceTest {
protected:
    // The event file is written before open(), and the store is opened after it. Later tests
    // expect this to give an event with id E1 named Gala.
    void openReadyWithEvent()
    {
        writeCompanyEvent();
        open();
        openStore();
    }

    // The export payload of a page that shows the live state.
    Json liveView(Json supplier = nullptr)
    {
        // Reads from the store, so it needs openStore to have run first; after a lock store() is
        // null.
        Json state = workspace().store()->state().json();
        // Exactly five keys, matching what the page sends. Tests drop or add one key to trigger
        // shapeRefusal. A null supplier means all suppliers.
        return Json {
            { "companyId", state["company"]["id"] },
            { "actorUserId", state["session"]["userId"] },
            { "eventId", state["event"]["id"] },
            { "rosterRevision", state["event"]["rosterRevision"] },
            { "supplier", std::move(supplier) },
        };
    }

    // Returns the user-facing text of whatever exportCSV throws, or an empty string on success.
    // Table cases can then compare refusals as plain strings, with "" meaning the export went
    // through.
    std::string exportFailure(const Json& payload)
    {
        try {
            workspace().exportCSV(payload);
        } catch (const std::exception& error) {
            return userFacingDescription(error);
        }
        return "";
    }
};

TEST_F(HandoffTest, LockClearsAuthorityAndKeepsWhatAQuickUnlockAndTheNextSignInNeed)
{
    // Builds the fullest signed-in state before locking: a valid grant, an open store, a pending
    // invitation, messages, a resend cooldown and a recovery revision.
    plantValidGrant();
    writeCompanyEvent();
    open();
    openStore();
    const TaveroInvitationToken token = TaveroInvitationToken::fromURL("tavero-company://invitation?token=AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA");
    OnlineWorkspaceTesting::setPendingInvitation(workspace(), token, m_now + std::chrono::hours(1));
    OnlineWorkspaceTesting::setMessages(workspace(), "A notice.", "submitted", "new@example.com");
    OnlineWorkspaceTesting::setConfirmationResendAvailableAt(workspace(), m_now + std::chrono::seconds(30));
    const UUID generation = workspace().generation();
    const UUID invitationRevision = workspace().invitationRevision();
    // Falls back to an empty revision when recovery is absent, so the inequality check after the
    // lock still has something to compare against.
    const std::string recoveryRevision = workspace().currentState().json()["online"].value("recovery", Json::object()).value("revision", "");

    workspace().lockForHandoff();

    // Reset.
    EXPECT_EQ(workspace().store(), nullptr);
    EXPECT_FALSE(workspace().user());
    EXPECT_EQ(workspace().account(), Json::object());
    EXPECT_EQ(workspace().phase(), WorkspacePhase::signedOut);
    EXPECT_FALSE(workspace().notice());
    EXPECT_FALSE(workspace().emailStatus());
    EXPECT_FALSE(workspace().offlineAccess().session());
    // The lock must renew the generation. Anything tied to the old generation can then be told
    // apart from work after the handoff.
    EXPECT_NE(workspace().generation(), generation);
    EXPECT_TRUE(workspace().offlineAccess().manualSignInRequired());
    Json online = workspace().currentState().json()["online"];
    EXPECT_EQ(online["recovery"]["phase"], "idle");
    EXPECT_NE(online["recovery"]["revision"], recoveryRevision);
    // Kept.
    EXPECT_TRUE(workspace().offlineAccess().rememberLogin());
    EXPECT_TRUE(workspace().offlineAccess().grant());
    EXPECT_EQ(online["offlineAvailable"], true);
    EXPECT_TRUE(m_vault->stored(grantScope()));
    EXPECT_EQ(workspace().pendingInvitation(), token);
    EXPECT_EQ(workspace().invitationRevision(), invitationRevision);
    EXPECT_EQ(workspace().verificationEmail(), "new@example.com");
    // The resend cooldown, m_now plus 30 seconds, survives the lock and is still reported as a UTC
    // timestamp.
    EXPECT_EQ(online["confirmationResendAvailableAt"], "2024-05-01T09:30:30Z");
    // The marker on disk must hold exactly these three flags and no others.
    EXPECT_EQ(parseJson(readTestFile(markerPath())), (Json { { "requiresSignIn", true }, { "offlineAllowed", true }, { "rememberLogin", true } }));
}

// Locking is not a no-op when nobody is signed in: the generation still changes and the marker is
// still written.
TEST_F(HandoffTest, LockWhileSignedOutStillRenewsTheGenerationAndRewritesTheMarker)
{
    open();
    const UUID generation = workspace().generation();
    workspace().lockForHandoff();
    EXPECT_NE(workspace().generation(), generation);
    EXPECT_EQ(parseJson(readTestFile(markerPath()))["requiresSignIn"], true);
}

TEST_F(HandoffTest, LockWithAFolderAtTheMarkerPathStillLocks)
{
    openReadyWithEvent();
    // A directory at the marker path stops the marker file from being written. The lock must still
    // clear the store and require manual sign-in instead of throwing.
    std::filesystem::create_directories(markerPath() / "blocked");
    EXPECT_NO_THROW(workspace().lockForHandoff());
    EXPECT_EQ(workspace().store(), nullptr);
    EXPECT_TRUE(workspace().offlineAccess().manualSignInRequired());
}

TEST_F(HandoffTest, LocalAuthorisationAsksTheOpenStore)
{
    open();
    // With no store open, authorisation is refused with an OnlineWorkspaceFailure.
    EXPECT_THROW(workspace().authorizeLocal("chooseImport"), OnlineWorkspaceFailure);
    openReadyWithEvent();
    EXPECT_NO_THROW(workspace().authorizeLocal("chooseImport"));
    EXPECT_NO_THROW(workspace().authorizeLocal("exportCSV"));
    // Staff check-in refuses an action even while the store is open. The refusal is a
    // TaveroFailure carrying the sign-in message.
    run("enterStaffMode");
    try {
        workspace().authorizeLocal("chooseImport");
        ADD_FAILURE() << "allowed in staff check-in";
    } catch (const TaveroFailure& refusal) {
        EXPECT_EQ(refusal.message(), "Sign in to use this action.");
    }
}

TEST_F(HandoffTest, LocalAuthorisationEndsALapsedOfflineSessionFirst)
{
    writeCompanyEvent();
    openOfflineSession();
    // Advancing the clock by exactly the grant lifetime makes the offline session lapse.
    // authorizeLocal notices this before anything else, so it answers with the no-store message
    // and sets the expiry notice.
    m_now += std::chrono::seconds(static_cast<long long>(TaveroOfflineGrant::lifetime));
    try {
        workspace().authorizeLocal("chooseImport");
        ADD_FAILURE() << "allowed after the grant lapsed";
    } catch (const OnlineWorkspaceFailure& refusal) {
        EXPECT_EQ(refusal.message(), OnlineWorkspace::noStoreMessage);
    }
    EXPECT_EQ(workspace().notice(), "Offline access has expired or this computer’s clock changed. Connect and sign in online. Saved events are kept.");
    EXPECT_FALSE(workspace().offlineAccess().session());
}

TEST_F(HandoffTest, ExportChecksThePagesViewInOrder)
{
    openReadyWithEvent();
    struct Case {
        const char* name;
        std::function<Json(Json view)> payload;
        const char* refusal; // empty: exported
    };
    // Each case's payload is an edit of the live view. An empty object is exported without any
    // view check. A stale event id paired with a numeric supplier still gives changedView, which
    // shows the view is checked before the supplier. A numeric company id also gives changedView,
    // not the shape refusal.
    const Case cases[] = {
        { "empty payload", [](Json) { return Json::object(); }, "" },
        { "live view, all suppliers", [](Json view) { return view; }, "" },
        { "live view, one supplier", [](Json view) { view["supplier"] = "Crew Co"; return view; }, "" },
        { "empty supplier goes to the store", [](Json view) { view["supplier"] = ""; return view; },
            "That supplier is not on this event. Reopen Export and choose a supplier from the list." },
        { "four keys", [](Json view) { view.erase("supplier"); return view; }, shapeRefusal },
        { "six keys", [](Json view) { view["extra"] = 1; return view; }, shapeRefusal },
        { "stale event id and a numeric supplier", [](Json view) { view["eventId"] = "E0"; view["supplier"] = 3; return view; }, changedView },
        { "stale roster revision", [](Json view) { view["rosterRevision"] = "old"; return view; }, changedView },
        { "another supervisor", [](Json view) { view["actorUserId"] = "someone"; return view; }, changedView },
        { "company id as a number", [](Json view) { view["companyId"] = 1; return view; }, changedView },
        { "numeric supplier", [](Json view) { view["supplier"] = 3; return view; }, "Choose a valid supplier for this export." },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case starts from a fresh liveView, so edits made by one case never leak into the
        // next.
        Json payload = c.payload(liveView());
        EXPECT_EQ(exportFailure(payload), c.refusal);
    }

    AttendanceReport report = workspace().exportCSV(liveView("Crew Co"));
    EXPECT_EQ(report.eventName, "Gala");
    EXPECT_EQ(report.eventID, "E1");
    EXPECT_EQ(report.supplier, "Crew Co");
    EXPECT_EQ(report.rosterRevision, workspace().store()->state()["event"]["rosterRevision"]);
    EXPECT_THAT(report.csv, ::testing::HasSubstr("Alex"));
    // Called with no payload, the export covers all suppliers and the report carries no supplier.
    EXPECT_EQ(workspace().exportCSV().supplier, std::nullopt);

    run("enterStaffMode");
    // Staff mode refuses even an empty payload, which an open, signed-in store would export.
    EXPECT_EQ(exportFailure(Json::object()), "Sign in to use this action.");
}

TEST_F(HandoffTest, ExportWithoutACurrentEventSaysSoBeforeLookingAtThePayload)
{
    open();
    // With no store open, the no-store message wins over any payload check.
    EXPECT_EQ(exportFailure(Json::object()), OnlineWorkspace::noStoreMessage);
    openStore();
    // With a store but no current event, the no-event message comes first. The numeric eventId is
    // never looked at.
    EXPECT_EQ(exportFailure(Json { { "eventId", 1 } }), "Choose an event before exporting attendance.");
}

TEST_F(HandoffTest, LockDropsTheTokenOfARequestInFlightSoTheNextOneStartsAtOnce)
{
    openReadyWithEvent();
    // Holding the current-user answer keeps onlineRefresh in flight, so the workspace keeps an
    // operation token until the answer is released.
    Completion<TaveroOnlineUser> held = service().currentUserAnswers.hold();
    TaskProbe<JsonTextObject> overtaken = send("onlineRefresh");
    m_executor.runReady();
    ASSERT_TRUE(workspace().operation());

    // The lock must drop the token. The sign-in below is then admitted at once instead of waiting
    // behind the refresh.
    workspace().lockForHandoff();
    EXPECT_FALSE(workspace().operation());
    Completion<TaveroOnlineUser> newer = service().signInAnswers.hold();
    TaskProbe<JsonTextObject> signIn = send("onlineSignIn", { { "email", "sam@example.com" }, { "password", "pw" } });
    m_executor.runReady();
    EXPECT_FALSE(signIn.finished()) << "admitted, waiting for the service";
    const std::optional<UUID> newerToken = workspace().operation();
    ASSERT_TRUE(newerToken);

    // When the overtaken refresh finally gets its answer, it fails with sessionChanged and must
    // leave the newer sign-in's token in place.
    held.succeed(confirmedUser());
    m_executor.runReady();
    EXPECT_EQ(overtaken.errorAs<TaveroOnlineError>(), TaveroOnlineError::sessionChanged());
    EXPECT_EQ(workspace().operation(), newerToken);
    newer.fail(std::make_exception_ptr(TaveroOnlineError::connectionFailed()));
    m_executor.runReady();
    EXPECT_TRUE(signIn.finished());
}

TEST_F(HandoffTest, ExportEndsALapsedOfflineSessionBeforeReadingTheRecords)
{
    writeCompanyEvent();
    openOfflineSession();
    // Export works while the offline session is still within its lifetime.
    EXPECT_NO_THROW(workspace().exportCSV()) << "the session still runs";

    // After exactly the grant lifetime, export ends the session and refuses with the no-store
    // message before reading any records.
    m_now += std::chrono::seconds(static_cast<long long>(TaveroOfflineGrant::lifetime));
    EXPECT_EQ(exportFailure(Json::object()), OnlineWorkspace::noStoreMessage);
    EXPECT_FALSE(workspace().offlineAccess().session());
    EXPECT_EQ(workspace().notice(), "Offline access has expired or this computer’s clock changed. Connect and sign in online. Saved events are kept.");
}

}
}
