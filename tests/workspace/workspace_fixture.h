#pragma once

#include "base/manual_executor.h"
#include "base/reference_date.h"
#include "support/environment.h"
#include "support/in_memory_credential_vault.h"
#include "support/task_probe.h"
#include "workspace/fake_accounts_service.h"
#include "workspace/online_workspace.h"

#include <gmock/gmock.h>
#include <memory>

namespace tavero {

// Failed expectations name the phase as the page sees it.
inline void PrintTo(WorkspacePhase phase, std::ostream* stream)
{
    *stream << phaseText(phase);
}

// Reaches into the workspace where a test must arrange what no page action can yet.
class OnlineWorkspaceTesting {
public:
    static void openStore(OnlineWorkspace& workspace, const TaveroRemoteIdentity& identity, TaveroOnlineUser user, Json account, Clock clock)
    {
        workspace.m_store = std::make_unique<TaveroStore>(workspace.m_directory / "Companies" / identity.companyID, identity, std::move(clock));
        workspace.m_user = std::move(user);
        workspace.m_account = std::move(account);
        workspace.m_phase = WorkspacePhase::ready;
    }

    static void setPendingInvitation(OnlineWorkspace& workspace, TaveroInvitationToken token, TimePoint expiresAt)
    {
        workspace.m_pendingInvitation = std::move(token);
        workspace.m_pendingInvitationExpiresAt = expiresAt;
    }

    static void setRecovery(OnlineWorkspace& workspace, TaveroPasswordRecoverySummary recovery) { workspace.m_recovery = std::move(recovery); }

    static void setPhase(OnlineWorkspace& workspace, WorkspacePhase phase) { workspace.m_phase = phase; }
    static void setConfirmationResendAvailableAt(OnlineWorkspace& workspace, TimePoint moment) { workspace.m_confirmationResendAvailableAt = moment; }

    static void setUser(OnlineWorkspace& workspace, TaveroOnlineUser user) { workspace.m_user = std::move(user); }
    static void forgetUser(OnlineWorkspace& workspace) { workspace.m_user.reset(); }
    static void setAccount(OnlineWorkspace& workspace, Json account) { workspace.m_account = std::move(account); }

    static void saveOfflineGrant(OnlineWorkspace& workspace) { workspace.saveOfflineGrant(); }

    // An account request as the dispatcher starts it: the token taken, the generation and the
    // invitation revision recorded. failRequest() then ends it with a chosen failure.
    static OnlineWorkspace::RequestContext startRequest(OnlineWorkspace& workspace, std::string action, Json payload = Json::object())
    {
        OnlineWorkspace::RequestContext context {
            .action = std::move(action),
            .payload = std::move(payload),
            .staffCheckIn = workspace.isInStaffCheckIn(),
            .offlineExpiryNotice = std::nullopt,
            .token = UUID::random(),
            .generation = workspace.m_generation,
            .invitationRevision = workspace.m_invitationRevision,
        };
        workspace.m_operation = context.token;
        return context;
    }
    static Task<std::exception_ptr> failRequest(OnlineWorkspace& workspace, OnlineWorkspace::RequestContext context, std::exception_ptr failure)
    {
        return workspace.failRequest(std::move(context), std::move(failure));
    }
    // What a password-reset action throws once past its guard and preparatory writes.
    static std::exception_ptr afterRecoveryGuard(std::exception_ptr failure)
    {
        return std::make_exception_ptr(OnlineWorkspace::RecoveryRefreshDue { std::move(failure) });
    }
    // As opening another invitation link does.
    static void renewInvitationRevision(OnlineWorkspace& workspace) { workspace.m_invitationRevision = UUID::random(); }
    static const TaveroPasswordRecoverySummary& recovery(const OnlineWorkspace& workspace) { return workspace.m_recovery; }
    static const UUID& recoveryRevision(const OnlineWorkspace& workspace) { return workspace.m_recoveryRevision; }

    static void setMessages(OnlineWorkspace& workspace, std::string notice, std::string emailStatus, std::string verificationEmail)
    {
        workspace.m_notice = std::move(notice);
        workspace.m_emailStatus = std::move(emailStatus);
        workspace.m_verificationEmail = std::move(verificationEmail);
    }
};

}

namespace tavero::test {

inline constexpr const char* workspaceCompanyID = "0f8fad5b-d9cb-469f-a165-70867728950e";
inline constexpr const char* workspaceUserID = "16fd2706-8baf-433b-82eb-8c7fada847da";

inline TaveroOnlineUser confirmedUser(std::string email = "sam@example.com")
{
    return TaveroOnlineUser(workspaceUserID, std::move(email), true);
}

// The account snapshot the service gives a member of one company.
inline Json accountJson(std::string role = "owner", bool manageCompany = true)
{
    return Json {
        { "company", { { "id", workspaceCompanyID }, { "name", "Harbour Events" } } },
        { "member", { { "userId", workspaceUserID }, { "name", "Sam Carter" }, { "email", "sam@example.com" }, { "role", role }, { "active", true } } },
        { "members", Json::array({ { { "userId", workspaceUserID }, { "name", "Sam Carter" } } }) },
        { "invitations", Json::array() },
        { "capabilities", { { "manageCompany", manageCompany }, { "inviteUsers", manageCompany } } },
        { "emailReady", true },
    };
}

inline TaveroJSONObject accountSnapshot(Json account = accountJson())
{
    return TaveroJSONValue::objectFromJson(account);
}

// A workspace over a temporary data directory with a scripted service, an in-memory vault and a
// scripted authenticator, all on a manual executor with a pinned clock.
struct WorkspaceOptions {
    bool vault = true;
    bool authenticator = true;
    bool invitationStore = false;
};

class WorkspaceTest : public ::testing::Test {
protected:
    OnlineWorkspace& open(WorkspaceOptions options = {})
    {
        m_workspace.reset();
        std::shared_ptr<TaveroPendingInvitationStore> invitations;
        if (options.invitationStore)
            invitations = std::make_shared<TaveroPendingInvitationStore>(m_sessionVault, "installation", clock());
        m_workspace = std::make_unique<OnlineWorkspace>(m_service, dataDirectory(), clock(), invitations,
            options.vault ? m_vault : nullptr, options.authenticator ? m_authenticator : nullptr, "installation");
        return *m_workspace;
    }

    OnlineWorkspace& workspace() { return *m_workspace; }
    FakeAccountsService& service() { return *m_service; }
    std::filesystem::path dataDirectory() const { return m_folder.path() / "Data"; }
    std::filesystem::path markerPath() const { return dataDirectory() / "Supervisor-unlock.json"; }
    Clock clock() { return [this] { return m_now; }; }

    // Starts a page action; the test runs the executor and looks at the outcome.
    TaskProbe<JsonTextObject> send(const std::string& action, Json payload = Json::object())
    {
        return TaskProbe<JsonTextObject>(m_executor, m_workspace->handle(action, std::move(payload)));
    }

    // Runs a page action to its end and answers its state; fails the test when it fails.
    Json run(const std::string& action, Json payload = Json::object())
    {
        TaskProbe<JsonTextObject> probe = send(action, std::move(payload));
        m_executor.runReady();
        EXPECT_TRUE(probe.finished()) << action << " did not finish";
        if (!probe.succeeded()) {
            ADD_FAILURE() << action << " failed: " << userFacingDescription(probe.error());
            return Json();
        }
        return probe.value().json();
    }

    // The notice a state shows, if any.
    static std::optional<std::string> shownNotice(const Json& state)
    {
        const Json& online = state["online"];
        return online.contains("notice") ? std::optional<std::string>(online["notice"]) : std::nullopt;
    }

    // Runs a page action to its end and answers the sentence it failed with; empty on success.
    std::string failure(const std::string& action, Json payload = Json::object())
    {
        TaskProbe<JsonTextObject> probe = send(action, std::move(payload));
        m_executor.runReady();
        EXPECT_TRUE(probe.finished()) << action << " did not finish";
        return probe.error() ? userFacingDescription(probe.error()) : std::string();
    }

    static constexpr const char* fixedDeviceID = "3f2504e0-4f89-41d3-9a0c-0305e82c3301";
    std::string grantScope() const { return "installation.offline.v1." + dataDirectory().string(); }

    // A grant as a verified sign-in saves it now, on this installation.
    TaveroOfflineGrant grantSavedNow(std::string email = "kept@example.com")
    {
        double now = secondsSinceReferenceDate(m_now);
        return TaveroOfflineGrant {
            .scope = grantScope(),
            .deviceID = fixedDeviceID,
            .user = confirmedUser(std::move(email)),
            .account = accountSnapshot(),
            .verifiedAt = now,
            .expiresAt = now + TaveroOfflineGrant::lifetime,
            .lastUsedAt = now,
        };
    }

    // Before open(): a data directory whose marker allows offline reopening and whose keyring
    // holds the grant.
    void plantValidGrant(std::optional<TaveroOfflineGrant> grant = std::nullopt)
    {
        std::filesystem::create_directories(dataDirectory());
        writeTestFile(dataDirectory() / "Device-identifier.json", std::string(R"({"deviceId":")") + fixedDeviceID + "\"}");
        writeTestFile(markerPath(), R"({"requiresSignIn":true,"offlineAllowed":true,"rememberLogin":true})");
        m_vault->plant(grantScope(), (grant ? *grant : grantSavedNow()).encode());
    }

    // The saved workspace reopened offline as its user does it: a grant saved now for the
    // account's member, the user of this computer authenticated, the records opened from the
    // grant's copy of the account.
    void openOfflineSession()
    {
        plantValidGrant(grantSavedNow("sam@example.com"));
        open();
        m_authenticator->answers.answer();
        Json state = run("onlineOpenOffline");
        ASSERT_EQ(state["online"]["offlineSession"], true);
    }

    // A folder where the marker belongs makes every marker write fail.
    void blockMarker()
    {
        std::filesystem::remove(markerPath());
        std::filesystem::create_directories(markerPath() / "blocked");
    }

    // The company's data file with a current event "E1" holding one person, "P1".
    void writeCompanyEvent()
    {
        Json data = {
            { "version", 5 },
            { "company", { { "id", workspaceCompanyID }, { "name", "Harbour Events" } } },
            { "events", Json::array({ { { "id", "E1" }, { "name", "Gala" }, { "createdAt", "2024-05-01T08:00:00Z" }, { "isDemo", false },
                { "people", Json::array({ { { "id", "P1" }, { "name", "Alex" }, { "supplier", "Crew Co" }, { "equipment", Json::object() } } }) } } }) },
            { "currentEventId", "E1" },
            { "audit", Json::array() },
        };
        std::filesystem::create_directories(dataDirectory() / "Companies" / workspaceCompanyID);
        writeTestFile(dataDirectory() / "Companies" / workspaceCompanyID / "Tavero-data.json", writePrettyJson(data));
    }

    // Opens the company's store as a verified sign-in leaves it.
    void openStore(std::string role = "owner")
    {
        TaveroRemoteIdentity identity { workspaceCompanyID, "Harbour Events", workspaceUserID, "Sam Carter", "sam@example.com", role };
        OnlineWorkspaceTesting::openStore(*m_workspace, identity, confirmedUser(), accountJson(role, role == "owner"), clock());
    }

    ManualExecutor m_executor;
    TemporaryDirectory m_folder;
    TimePoint m_now = timePointFromUnixSeconds(1714555800); // 2024-05-01T09:30:00Z
    std::shared_ptr<FakeAccountsService> m_service = std::make_shared<FakeAccountsService>();
    std::shared_ptr<InMemoryKeyring> m_keyring = std::make_shared<InMemoryKeyring>();
    std::shared_ptr<InMemoryCredentialVault> m_vault = std::make_shared<InMemoryCredentialVault>("offline-grant", m_keyring);
    std::shared_ptr<InMemoryCredentialVault> m_sessionVault = std::make_shared<InMemoryCredentialVault>("session", m_keyring);
    std::shared_ptr<FakeOfflineAuthentication> m_authenticator = std::make_shared<FakeOfflineAuthentication>();
    std::unique_ptr<OnlineWorkspace> m_workspace;
};

}
