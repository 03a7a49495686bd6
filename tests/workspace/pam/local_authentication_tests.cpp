// Runs against real PAM with pam_wrapper preloaded (see main/workspace/CMakeLists.txt): the
// "tavero" service comes from a folder written here, and pam_matrix checks passwords against a
// file the tests rewrite.

#include "base/glib_executor.h"
#include "support/environment.h"
#include "support/glib_loop.h"
#include "support/task_probe.h"
#include "workspace/local_authentication.h"
#include "workspace/workspace_failure.h"

#include <cstdlib>
#include <dlfcn.h>
#include <filesystem>
#include <functional>
#include <gmock/gmock.h>
#include <optional>
#include <pwd.h>
#include <unistd.h>
#include <vector>

using namespace tavero;
using tavero::test::iterateUntil;
using tavero::test::TaskProbe;
using tavero::test::TemporaryDirectory;
using tavero::test::writeTestFile;

namespace {

// Returns the login name of the process's real user, or an empty string when no passwd entry
// exists. SetUp refuses to run on empty, because every password file line starts with this name.
std::string currentUser()
{
    passwd* entry = ::getpwuid(::getuid());
    return entry ? entry->pw_name : "";
}

// The service folder pam_wrapper reads once, at the process's first PAM call.
class PamService {
public:
    // Writes one service file named "tavero" with an auth line and an account line, both running
    // the pam_matrix module against the passdb file in this folder. It then points
    // PAM_WRAPPER_SERVICE_DIR at the folder. That variable has to be set before the process's
    // first PAM call, because pam_wrapper reads the folder only once.
    PamService()
    {
        // Each line reads " required <module> passdb=<folder>/passdb verbose", so the password
        // check and the account check both consult the same file.
        std::string line = std::string(" required " TAVERO_PAM_MATRIX_MODULE " passdb=") + passwords().string() + " verbose\n";
        writeTestFile(m_folder / "tavero", "auth" + line + "account" + line);
        ::setenv("PAM_WRAPPER_SERVICE_DIR", m_folder.path().c_str(), 1);
    }

    // The passdb file may not exist yet: allowPassword writes it, and one case deletes it.
    std::filesystem::path passwords() const { return m_folder / "passdb"; }

private:
    TemporaryDirectory m_folder;
};

// A function-local static builds the folder and sets the environment once per process. The folder
// then stays alive for the whole run, which matters because pam_wrapper does not read it again.
PamService& pamService()
{
    static PamService service;
    return service;
}

// True only when PAM_WRAPPER is exactly "1" and the pam_start found by symbol lookup lives in a
// library whose path contains "pam_wrapper". That proves the preload took effect, not just that
// the variable is set.
bool pamWrapperLoaded()
{
    const char* enabled = ::getenv("PAM_WRAPPER");
    Dl_info library {};
    void* start = ::dlsym(RTLD_DEFAULT, "pam_start");
    return enabled && std::string(enabled) == "1" && start && ::dladdr(start, &library) && library.dli_fname
        && std::string(library.dli_fname).find("pam_wrapper") != std::string::npos;
}

// Shows nothing: keeps each request and its answer for the test to give.
class HeldPasswordPrompt final : public TaveroPasswordPrompt {
public:
    // Requests and answers are pushed together, so answers[i] belongs to requests[i]. Tests answer
    // by index after waitForPrompt.
    void showPasswordRequest(TaveroPasswordRequest request, TaveroPasswordAnswer answer) override
    {
        requests.push_back(std::move(request));
        answers.push_back(std::move(answer));
    }
    // Counts withdrawals. Tests expect 0 after an attempt that ends normally, and 1 after the
    // authenticator is destroyed or the wait is stopped.
    void withdrawPasswordRequest() override { ++withdrawals; }

    std::vector<TaveroPasswordRequest> requests;
    std::vector<std::optional<TaveroPasswordAnswer>> answers;
    int withdrawals = 0;
};

class LocalAuthenticationTest : public ::testing::Test {
protected:
    // Each test gets its own GMainContext, and the executor runs on it. iterateUntil spins this
    // same context, so work queued by the authenticator only advances while a test waits.
    LocalAuthenticationTest()
        : context(g_main_context_new())
        , executor(context)
    {
    }
    // The authenticator is destroyed explicitly before the context is unreferenced. Member
    // destruction runs after this body, so without the reset it would be torn down after its
    // executor's context was already released.
    ~LocalAuthenticationTest() override
    {
        authentication.reset();
        g_main_context_unref(context);
    }

    // Order matters. pamService() builds the service folder before any authentication calls PAM.
    // The default password then grants the current user "correct horse" for service "tavero". A
    // failed ASSERT here skips the test body.
    void SetUp() override
    {
        ASSERT_TRUE(pamWrapperLoaded()) << "run through ctest, which preloads pam_wrapper";
        ASSERT_FALSE(currentUser().empty());
        pamService();
        allowPassword("correct horse");
    }

    // The user of this process may sign in to the service with this password.
    void allowPassword(const std::string& password, const std::string& service = "tavero")
    {
        writeTestFile(pamService().passwords(), currentUser() + ":" + password + ":" + service + "\n");
    }

    // Each call starts a fresh authenticate() task on the test executor. It does not finish until
    // the context is iterated.
    TaskProbe<void> authenticate() { return TaskProbe<void>(executor, authentication->authenticate()); }

    // The count is cumulative, so a second attempt in the same test waits for 2 requests, not 1.
    void waitForPrompt(std::size_t count = 1)
    {
        ASSERT_TRUE(iterateUntil(context, [&] { return prompt.requests.size() >= count; }));
    }
    void finish(const TaskProbe<void>& probe)
    {
        ASSERT_TRUE(iterateUntil(context, [&] { return probe.finished(); }));
    }

    // Yields the message only when the task failed with an OnlineWorkspaceFailure. On success it
    // yields nullopt, which lines up with AnswerCase::failure, where nullopt means authenticated.
    static std::optional<std::string> failureMessage(const TaskProbe<void>& probe)
    {
        auto failure = probe.errorAs<OnlineWorkspaceFailure>();
        return failure ? std::optional(failure->message()) : std::nullopt;
    }

    GMainContext* context;
    GlibExecutor executor;
    HeldPasswordPrompt prompt;
    // Built in place from the executor and the prompt. It is held in an optional so a test, or the
    // destructor, can destroy it while a prompt is still open.
    std::optional<TaveroLocalAuthentication> authentication { std::in_place, executor, prompt };
};

struct AnswerCase {
    std::string name;
    std::optional<std::string> storedPassword; // none: the password file is missing
    std::string storedService;
    std::function<void(TaveroPasswordAnswer&)> answer; // none: no prompt is shown
    std::optional<std::string> failure; // none: authenticated
};

// gtest calls this to print a parameter, so a failure shows the case name instead of the raw bytes
// of the struct.
void PrintTo(const AnswerCase& test, std::ostream* out)
{
    *out << test.name;
}

class LocalAuthenticationAnswers : public LocalAuthenticationTest, public ::testing::WithParamInterface<AnswerCase> { };

void typePassword(TaveroPasswordAnswer& answer, std::string password)
{
    answer.submit(std::move(password));
}

// In DialogClosedWithoutAnswer, the held answer is moved into a local that is destroyed at the end
// of the lambda, so the answer is dropped without a submit or cancel. The last case deletes the
// password file and gives no answer function, so no prompt is expected.
INSTANTIATE_TEST_SUITE_P(Answers, LocalAuthenticationAnswers,
    ::testing::Values(
        AnswerCase { "RightPassword", "correct horse", "tavero", [](auto& answer) { typePassword(answer, "correct horse"); }, std::nullopt },
        AnswerCase { "WrongPassword", "correct horse", "tavero", [](auto& answer) { typePassword(answer, "battery staple"); },
            TaveroLocalAuthentication::failedMessage },
        // The password file would accept it: the conversation itself must refuse it.
        AnswerCase { "EmptyPasswordRefused", "", "tavero", [](auto& answer) { typePassword(answer, ""); }, TaveroLocalAuthentication::failedMessage },
        AnswerCase { "Cancelled", "correct horse", "tavero", [](auto& answer) { answer.cancel(); }, TaveroLocalAuthentication::failedMessage },
        AnswerCase { "DialogClosedWithoutAnswer", "correct horse", "tavero", [](auto& answer) { TaveroPasswordAnswer dropped = std::move(answer); },
            TaveroLocalAuthentication::failedMessage },
        // Right password, but account management refuses the user for this service.
        AnswerCase { "AccountNotPermitted", "correct horse", "elsewhere", [](auto& answer) { typePassword(answer, "correct horse"); },
            TaveroLocalAuthentication::failedMessage },
        AnswerCase { "NoPasswordsToCheckAgainst", std::nullopt, "tavero", nullptr, TaveroLocalAuthentication::unavailableMessage }),
    [](const auto& info) { return info.param.name; });

TEST_P(LocalAuthenticationAnswers, AnswerDecidesTheOutcome)
{
    const AnswerCase& test = GetParam();
    // With no stored password the file is removed, so PAM has nothing to check against. The
    // expected result is then the unavailable message, not the failed one.
    if (test.storedPassword)
        allowPassword(*test.storedPassword, test.storedService);
    else
        std::filesystem::remove(pamService().passwords());

    TaskProbe<void> probe = authenticate();
    // Only cases that answer wait for the prompt and check its texts. The task must still be
    // pending while the prompt is open.
    if (test.answer) {
        waitForPrompt();
        ASSERT_EQ(prompt.requests.size(), 1u);
        EXPECT_EQ(prompt.requests[0].reason, "Open the last verified Tavero workspace saved for this user of this computer.");
        EXPECT_EQ(prompt.requests[0].prompt, "Password: ");
        EXPECT_EQ(prompt.requests[0].cancelTitle, "Cancel");
        EXPECT_FALSE(probe.finished());
        test.answer(*prompt.answers[0]);
    }
    finish(probe);
    EXPECT_EQ(failureMessage(probe), test.failure);
    EXPECT_EQ(probe.succeeded(), !test.failure);
    // Exactly one prompt per answered case, and none otherwise. A normal finish never withdraws
    // the prompt.
    EXPECT_EQ(prompt.requests.size(), test.answer ? 1u : 0u);
    EXPECT_EQ(prompt.withdrawals, 0);
}

TEST_F(LocalAuthenticationTest, CancelledPromptEndsTheAttemptSoAnotherCanStart)
{
    // The first attempt is cancelled and must have fully ended before the second one starts.
    TaskProbe<void> first = authenticate();
    waitForPrompt();
    prompt.answers[0]->cancel();
    finish(first);
    EXPECT_EQ(failureMessage(first), TaveroLocalAuthentication::failedMessage);

    // The first worker is done and joined: a new attempt is not refused as a second prompt.
    TaskProbe<void> second = authenticate();
    // Waits for a second request, because the first one stays in the vector.
    waitForPrompt(2);
    prompt.answers[1]->submit("correct horse");
    finish(second);
    EXPECT_TRUE(second.succeeded());
}

TEST_F(LocalAuthenticationTest, SecondRequestWhilePromptIsOpenIsRefused)
{
    // With the first prompt open, a second attempt fails at once with the failed message and shows
    // no prompt of its own.
    TaskProbe<void> first = authenticate();
    waitForPrompt();

    TaskProbe<void> second = authenticate();
    finish(second);
    EXPECT_EQ(failureMessage(second), TaveroLocalAuthentication::failedMessage);
    EXPECT_EQ(prompt.requests.size(), 1u);

    // The open prompt is unaffected.
    EXPECT_FALSE(first.finished());
    prompt.answers[0]->submit("correct horse");
    finish(first);
    EXPECT_TRUE(first.succeeded());
}

TEST_F(LocalAuthenticationTest, DestroyingTheAuthenticatorRefusesAndWithdrawsTheOpenPrompt)
{
    TaskProbe<void> probe = authenticate();
    waitForPrompt();

    // Destroying the authenticator withdraws the open prompt immediately: the count is checked
    // before the context is iterated. The pending task then fails with the failed message.
    authentication.reset();
    EXPECT_EQ(prompt.withdrawals, 1);
    finish(probe);
    EXPECT_EQ(failureMessage(probe), TaveroLocalAuthentication::failedMessage);
    // The answer the dialog still holds reaches nothing.
    prompt.answers[0]->submit("correct horse");
}

TEST_F(LocalAuthenticationTest, StoppedWaitWithdrawsThePrompt)
{
    std::stop_source stop;
    // The stop token goes to the probe, so a stop ends the wait with TaskCancelled rather than an
    // authentication failure.
    TaskProbe<void> probe(executor, authentication->authenticate(), stop.get_token());
    waitForPrompt();

    stop.request_stop();
    finish(probe);
    EXPECT_TRUE(probe.errorAs<TaskCancelled>());
    // The withdrawal arrives only after further iterations, so it is polled rather than checked
    // right away.
    ASSERT_TRUE(iterateUntil(context, [&] { return prompt.withdrawals == 1; }));
}

}
