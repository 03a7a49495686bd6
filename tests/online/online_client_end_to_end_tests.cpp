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

    // A restarted client finds the session in the keychain; when its access token is refused,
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
    // the keychain with its verifier.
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

}
}
