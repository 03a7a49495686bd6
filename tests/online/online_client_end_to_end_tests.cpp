#include "base/glib_executor.h"
#include "online/http_curl_transport.h"
#include "online/online_accounts_client.h"
#include "online/simulated_accounts_backend.h"
#include "support/glib_loop.h"
#include "support/in_memory_credential_vault.h"
#include "support/task_probe.h"

#include <gtest/gtest.h>

namespace tavero {
namespace {

using test::TaskProbe;

constexpr const char* publishableKey = "sb_publishable_0123456789";

// The real client over the real HTTPS transport (plain HTTP on loopback) against the simulated
// backend, on a GLib main context, the way the application runs it.
class OnlineClientEndToEndTest : public ::testing::Test {
protected:
    OnlineClientEndToEndTest()
        : context(g_main_context_new())
        , executor(context)
    {
        makeClient();
    }
    ~OnlineClientEndToEndTest() override
    {
        client.reset();
        g_main_context_unref(context);
    }

    void makeClient()
    {
        client.reset();
        client = std::make_unique<TaveroOnlineAccountsClient>(TaveroOnlineConfiguration(server.baseURL(), publishableKey, true),
            std::make_shared<TaveroCurlAccountsTransport>(), vault);
    }

    template<typename T>
    TaskProbe<T> run(Task<T> task)
    {
        TaskProbe<T> probe(executor, std::move(task));
        EXPECT_TRUE(test::iterateUntil(context, [&] { return probe.finished(); }));
        return probe;
    }

    std::size_t refreshRequests() const
    {
        std::size_t count = 0;
        for (const auto& request : server.requests())
            count += request.query.count("grant_type") && request.query.at("grant_type") == "refresh_token";
        return count;
    }

    template<typename T>
    static std::optional<TaveroOnlineError> onlineError(const TaskProbe<T>& probe)
    {
        return probe.template errorAs<TaveroOnlineError>();
    }

    GMainContext* context;
    GlibExecutor executor;
    test::AccountsBackendDouble server;
    test::SimulatedAccountsBackend backend { server, publishableKey };
    std::shared_ptr<test::InMemoryCredentialVault> vault = std::make_shared<test::InMemoryCredentialVault>();
    std::unique_ptr<TaveroOnlineAccountsClient> client;
};

TEST_F(OnlineClientEndToEndTest, SignUpConfirmSignInAndSignOut)
{
    auto signUp = run(client->signUp(" Ana@Example.com", "first-secret", " Ana Pérez "));
    ASSERT_TRUE(signUp.succeeded()) << userFacingDescription(signUp.error());
    EXPECT_EQ(signUp.value().kind(), TaveroOnlineSignUpResult::Kind::verificationRequired);
    EXPECT_EQ(signUp.value().user()->email(), "ana@example.com");

    auto unconfirmed = run(client->signIn("ana@example.com", "first-secret"));
    EXPECT_EQ(onlineError(unconfirmed), TaveroOnlineError::verificationRequired());
    auto resend = run(client->resendConfirmation("ana@example.com"));
    EXPECT_TRUE(resend.succeeded());

    backend.confirm("ana@example.com");
    auto wrong = run(client->signIn("ana@example.com", "wrong-secret"));
    EXPECT_EQ(onlineError(wrong), TaveroOnlineError::invalidCredentials());
    auto signIn = run(client->signIn("ana@example.com", "first-secret"));
    ASSERT_TRUE(signIn.succeeded()) << userFacingDescription(signIn.error());
    EXPECT_TRUE(signIn.value().emailConfirmed());

    // A restarted client finds the session in the keyring; when its access token is refused,
    // one refresh and one retry follow.
    makeClient();
    backend.expireAccessTokens();
    auto user = run(client->currentUser());
    ASSERT_TRUE(user.succeeded()) << userFacingDescription(user.error());
    EXPECT_EQ(user.value(), signIn.value());

    auto change = run(client->updatePassword("second-secret"));
    ASSERT_TRUE(change.succeeded()) << userFacingDescription(change.error());
    EXPECT_EQ(backend.passwordOf("ana@example.com"), "second-secret");

    auto signOut = run(client->signOut());
    ASSERT_TRUE(signOut.succeeded());
    EXPECT_TRUE(signOut.value().signedOutOnThisComputer);
    EXPECT_TRUE(signOut.value().onlineSessionRevoked);
    auto afterwards = run(client->currentUser());
    EXPECT_EQ(onlineError(afterwards), TaveroOnlineError::notSignedIn());
    makeClient();
    EXPECT_FALSE(client->heldSessionSummary());
}

TEST_F(OnlineClientEndToEndTest, PasswordResetThroughTheEmailedLink)
{
    auto signUp = run(client->signUp("ana@example.com", "first-secret", "Ana"));
    ASSERT_TRUE(signUp.succeeded()) << userFacingDescription(signUp.error());
    backend.confirm("ana@example.com");
    auto signIn = run(client->signIn("ana@example.com", "first-secret"));
    ASSERT_TRUE(signIn.succeeded()) << userFacingDescription(signIn.error());

    auto requested = run(client->requestPasswordRecovery("Ana@example.com"));
    ASSERT_TRUE(requested.succeeded()) << userFacingDescription(requested.error());
    EXPECT_EQ(requested.value().phase, "requested");
    std::optional<std::string> link = backend.recoveryLink("ana@example.com");
    ASSERT_TRUE(link);

    // The application is restarted before the e-mail is opened: the request comes back from
    // the keyring with its verifier.
    makeClient();
    EXPECT_EQ(client->passwordRecoverySummary().phase, "requested");
    auto accepted = run(client->acceptPasswordRecovery(TaveroPasswordRecoveryCallback::fromURL(*link)));
    ASSERT_TRUE(accepted.succeeded()) << userFacingDescription(accepted.error());
    EXPECT_EQ(accepted.value().phase, "ready");

    auto reset = run(client->resetPasswordForRecovery("second-secret", *accepted.value().id));
    ASSERT_TRUE(reset.succeeded()) << userFacingDescription(reset.error());
    EXPECT_TRUE(reset.value());
    EXPECT_EQ(backend.passwordOf("ana@example.com"), "second-secret");
    EXPECT_FALSE(client->heldSessionSummary());

    auto old = run(client->signIn("ana@example.com", "first-secret"));
    EXPECT_EQ(onlineError(old), TaveroOnlineError::invalidCredentials());
    auto again = run(client->signIn("ana@example.com", "second-secret"));
    EXPECT_TRUE(again.succeeded());
}

TEST_F(OnlineClientEndToEndTest, WholeAccountLifeThroughTheServiceInterface)
{
    TaveroAccountsService& service = *client;
    auto signUp = run(service.signUp("owner@example.com", "first-secret", "Olu Owner"));
    ASSERT_TRUE(signUp.succeeded()) << userFacingDescription(signUp.error());
    EXPECT_EQ(signUp.value().kind(), TaveroOnlineSignUpResult::Kind::verificationRequired);
    backend.confirm("owner@example.com");

    // Short-lived access tokens: every use of the session refreshes it first.
    backend.setAccessTokenLifetime(20);
    auto signIn = run(service.signIn("owner@example.com", "first-secret"));
    ASSERT_TRUE(signIn.succeeded()) << userFacingDescription(signIn.error());
    auto summary = run(service.sessionSummary());
    ASSERT_TRUE(summary.value());
    EXPECT_EQ(summary.value()->user, signIn.value());

    auto bootstrap = run(service.action("bootstrap", {}));
    ASSERT_TRUE(bootstrap.succeeded()) << userFacingDescription(bootstrap.error());
    EXPECT_EQ(bootstrap.value().at("company"), TaveroJSONValue());
    EXPECT_EQ(refreshRequests(), 1u);
    backend.setAccessTokenLifetime(3600);
    auto created = run(service.action("createCompany", { { "name", "Harbour Events" } }));
    ASSERT_TRUE(created.succeeded()) << userFacingDescription(created.error());
    const TaveroJSONObject* company = created.value().at("company").objectValue();
    ASSERT_TRUE(company);
    EXPECT_EQ(company->at("name"), TaveroJSONValue("Harbour Events"));
    auto again = run(service.action("createCompany", { { "name", "Second" } }));
    EXPECT_EQ(onlineError(again), TaveroOnlineError::service("company_exists"));

    // Tokens the service no longer takes: bootstrap refreshes once and is sent again.
    backend.expireAccessTokens();
    auto afterExpiry = run(service.action("bootstrap", {}));
    ASSERT_TRUE(afterExpiry.succeeded()) << userFacingDescription(afterExpiry.error());
    EXPECT_EQ(afterExpiry.value().at("company").objectValue()->at("id"), company->at("id"));
    EXPECT_EQ(refreshRequests(), 3u);

    auto requested = run(service.requestRecovery("owner@example.com"));
    ASSERT_TRUE(requested.succeeded()) << userFacingDescription(requested.error());
    std::optional<std::string> link = backend.recoveryLink("owner@example.com");
    ASSERT_TRUE(link);
    auto ready = run(service.acceptRecovery(TaveroPasswordRecoveryCallback::fromURL(*link)));
    ASSERT_TRUE(ready.succeeded()) << userFacingDescription(ready.error());
    ASSERT_EQ(ready.value().phase, "ready");
    auto completed = run(service.completeRecovery("second-secret", *ready.value().id));
    ASSERT_TRUE(completed.succeeded()) << userFacingDescription(completed.error());
    EXPECT_TRUE(completed.value());
    auto signedOutByReset = run(service.sessionSummary());
    EXPECT_FALSE(signedOutByReset.value());

    auto signInAgain = run(service.signIn("owner@example.com", "second-secret"));
    ASSERT_TRUE(signInAgain.succeeded()) << userFacingDescription(signInAgain.error());
    auto user = run(service.currentUser());
    EXPECT_TRUE(user.succeeded());
    auto signOut = run(service.signOut());
    ASSERT_TRUE(signOut.succeeded());
    EXPECT_TRUE(signOut.value().onlineSessionRevoked);
    auto afterwards = run(service.action("bootstrap", {}));
    EXPECT_EQ(onlineError(afterwards), TaveroOnlineError::notSignedIn());
}

}
}
