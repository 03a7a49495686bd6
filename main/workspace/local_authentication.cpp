#include "workspace/local_authentication.h"

#include "base/task.h"
#include "workspace/workspace_failure.h"

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <optional>
#include <pwd.h>
#include <security/pam_appl.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace tavero {

namespace {

void wipeAndFree(char* secret)
{
    if (!secret)
        return;
    explicit_bzero(secret, std::strlen(secret));
    std::free(secret);
}

}

// One PAM transaction's conversation, shared by the worker that runs PAM, the tasks posted to
// the executor and the answer handed to the prompt. The worker blocks in askPassword() while
// the executor's thread shows the prompt and delivers the answer.
class TaveroLocalAuthenticationConversation : public std::enable_shared_from_this<TaveroLocalAuthenticationConversation> {
public:
    TaveroLocalAuthenticationConversation(Executor& executor, TaveroPasswordPrompt& prompt)
        : m_executor(executor)
        , m_prompt(&prompt)
    {
    }
    ~TaveroLocalAuthenticationConversation() { wipeAndFree(m_response); }

    // Worker thread. Returns the password for one echo-off prompt, allocated for PAM to free,
    // or null when the prompt is refused.
    char* askPassword(std::string promptText)
    {
        std::unique_lock lock(m_mutex);
        if (m_ended) {
            m_refused = true;
            return nullptr;
        }
        const std::uint64_t number = ++m_promptsAsked;
        m_waitingPrompt = number;
        m_answered = false;
        lock.unlock();
        m_executor.post([self = shared_from_this(), number, promptText = std::move(promptText)] { self->show(number, promptText); });
        lock.lock();
        m_changed.wait(lock, [this] { return m_answered || m_ended; });
        m_waitingPrompt = 0;
        char* response = std::exchange(m_response, nullptr);
        if (!m_answered || m_ended || !response) {
            wipeAndFree(response);
            m_refused = true;
            m_ended = true;
            return nullptr;
        }
        return response;
    }

    // Any thread: every prompt from now on, and the one awaiting an answer, is refused.
    void end()
    {
        std::lock_guard lock(m_mutex);
        m_ended = true;
        m_changed.notify_all();
    }

    // Worker thread: the modules asked for something other than a password.
    void refuse()
    {
        std::lock_guard lock(m_mutex);
        m_refused = true;
        m_ended = true;
    }

    bool refused()
    {
        std::lock_guard lock(m_mutex);
        return m_refused;
    }

    // Executor thread: a response (null to refuse) for the given prompt.
    void answer(std::uint64_t number, char* response)
    {
        if (number == m_shownPrompt)
            m_shownPrompt = 0;
        std::lock_guard lock(m_mutex);
        if (m_ended || m_answered || number != m_waitingPrompt) {
            wipeAndFree(response);
            return;
        }
        m_answered = true;
        m_response = response;
        if (!response)
            m_ended = true;
        m_changed.notify_all();
    }

    // Executor thread: closes the prompt that is showing, if any.
    void withdrawShownPrompt()
    {
        if (m_ownerGone || !m_shownPrompt)
            return;
        m_shownPrompt = 0;
        m_prompt->withdrawPasswordRequest();
    }

    // Executor thread: the authenticator is going; the prompt may go with it.
    void detachFromOwner() { m_ownerGone = true; }
    bool ownerGone() const { return m_ownerGone; }

    Executor& executor() { return m_executor; }

    // Set by the worker before it delivers its result.
    std::atomic<bool> finished { false };

private:
    void show(std::uint64_t number, const std::string& promptText)
    {
        if (m_ownerGone)
            return;
        {
            std::lock_guard lock(m_mutex);
            if (m_ended || number != m_waitingPrompt)
                return;
        }
        m_shownPrompt = number;
        m_prompt->showPasswordRequest(
            TaveroPasswordRequest { TaveroLocalAuthentication::reasonText, promptText, TaveroLocalAuthentication::cancelTitle },
            TaveroPasswordAnswer(shared_from_this(), number));
    }

    Executor& m_executor;
    TaveroPasswordPrompt* m_prompt;

    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_ended = false;
    bool m_refused = false;
    std::uint64_t m_promptsAsked = 0;
    std::uint64_t m_waitingPrompt = 0;
    bool m_answered = false;
    char* m_response = nullptr;

    // Only on the executor's thread.
    std::uint64_t m_shownPrompt = 0;
    bool m_ownerGone = false;
};

namespace {

using Conversation = TaveroLocalAuthenticationConversation;

void discardResponses(pam_response* responses, int count)
{
    for (int index = 0; index < count; ++index)
        wipeAndFree(responses[index].resp);
    std::free(responses);
}

// Answers password prompts only; informational messages need no answer, and a prompt whose
// answer would be shown (a user name, say) is refused.
int converse(int count, const pam_message** messages, pam_response** responses, void* data)
{
    auto* conversation = static_cast<Conversation*>(data);
    if (count <= 0 || count > PAM_MAX_NUM_MSG || !messages || !responses)
        return PAM_CONV_ERR;
    auto* replies = static_cast<pam_response*>(std::calloc(static_cast<std::size_t>(count), sizeof(pam_response)));
    if (!replies)
        return PAM_BUF_ERR;
    try {
        for (int index = 0; index < count; ++index) {
            const pam_message* message = messages[index];
            switch (message->msg_style) {
            case PAM_PROMPT_ECHO_OFF:
                replies[index].resp = conversation->askPassword(message->msg ? message->msg : "");
                if (!replies[index].resp) {
                    discardResponses(replies, count);
                    return PAM_CONV_ERR;
                }
                break;
            case PAM_ERROR_MSG:
            case PAM_TEXT_INFO:
                break;
            default:
                conversation->refuse();
                discardResponses(replies, count);
                return PAM_CONV_ERR;
            }
        }
    } catch (...) {
        conversation->refuse();
        discardResponses(replies, count);
        return PAM_BUF_ERR;
    }
    *responses = replies;
    return PAM_SUCCESS;
}

std::optional<std::string> currentUserName()
{
    long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 16384);
    while (true) {
        passwd entry {};
        passwd* found = nullptr;
        int error = ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found);
        if (error == ERANGE && buffer.size() < (1u << 20)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (error != 0 || !found || !found->pw_name || !*found->pw_name)
            return std::nullopt;
        return std::string(found->pw_name);
    }
}

// Worker thread: one whole PAM transaction, ended on every path, its result posted back.
void runTransaction(std::shared_ptr<Conversation> conversation, Completion<void> completion, std::string user)
{
    pam_conv callbacks { &converse, conversation.get() };
    pam_handle_t* handle = nullptr;
    int status = ::pam_start(TaveroLocalAuthentication::serviceName, user.c_str(), &callbacks, &handle);
    const bool started = status == PAM_SUCCESS;
    if (started) {
        status = ::pam_authenticate(handle, PAM_DISALLOW_NULL_AUTHTOK);
        if (status == PAM_SUCCESS)
            status = ::pam_acct_mgmt(handle, PAM_DISALLOW_NULL_AUTHTOK);
    }
    if (handle)
        ::pam_end(handle, status);

    // A stack that cannot check this user's password at all is told apart from a failed or
    // cancelled attempt.
    const bool unavailable = !started || (!conversation->refused() && (status == PAM_AUTHINFO_UNAVAIL || status == PAM_USER_UNKNOWN));
    conversation->finished = true;
    if (status == PAM_SUCCESS && started)
        completion.succeed();
    else
        completion.fail(std::make_exception_ptr(OnlineWorkspaceFailure(unavailable ? TaveroLocalAuthentication::unavailableMessage : TaveroLocalAuthentication::failedMessage)));
}

}

TaveroPasswordAnswer::TaveroPasswordAnswer(std::shared_ptr<TaveroLocalAuthenticationConversation> conversation, std::uint64_t promptNumber)
    : m_conversation(std::move(conversation))
    , m_promptNumber(promptNumber)
{
}

TaveroPasswordAnswer::TaveroPasswordAnswer(TaveroPasswordAnswer&& other) noexcept
    : m_conversation(std::move(other.m_conversation))
    , m_promptNumber(other.m_promptNumber)
{
}

TaveroPasswordAnswer& TaveroPasswordAnswer::operator=(TaveroPasswordAnswer&& other) noexcept
{
    if (this != &other) {
        cancel();
        m_conversation = std::move(other.m_conversation);
        m_promptNumber = other.m_promptNumber;
    }
    return *this;
}

TaveroPasswordAnswer::~TaveroPasswordAnswer()
{
    cancel();
}

void TaveroPasswordAnswer::submit(std::string password)
{
    char* response = nullptr;
    if (!password.empty()) {
        response = ::strdup(password.c_str());
        if (!response) {
            explicit_bzero(password.data(), password.size());
            throw std::bad_alloc();
        }
    }
    explicit_bzero(password.data(), password.size());
    if (auto conversation = std::exchange(m_conversation, nullptr))
        conversation->answer(m_promptNumber, response);
    else
        wipeAndFree(response);
}

void TaveroPasswordAnswer::cancel()
{
    if (auto conversation = std::exchange(m_conversation, nullptr))
        conversation->answer(m_promptNumber, nullptr);
}

TaveroPasswordPrompt::~TaveroPasswordPrompt() = default;

TaveroLocalAuthentication::TaveroLocalAuthentication(Executor& executor, TaveroPasswordPrompt& prompt)
    : m_executor(executor)
    , m_prompt(prompt)
{
}

TaveroLocalAuthentication::~TaveroLocalAuthentication()
{
    if (m_conversation) {
        m_conversation->end();
        m_conversation->withdrawShownPrompt();
        m_conversation->detachFromOwner();
    }
    if (m_worker.joinable())
        m_worker.join();
}

Task<void> TaveroLocalAuthentication::authenticate()
{
    if (m_conversation && !m_conversation->finished)
        throw OnlineWorkspaceFailure(failedMessage);
    if (m_worker.joinable())
        m_worker.join();
    m_conversation.reset();

    std::optional<std::string> user = currentUserName();
    if (!user)
        throw OnlineWorkspaceFailure(unavailableMessage);

    auto conversation = std::make_shared<TaveroLocalAuthenticationConversation>(m_executor, m_prompt);
    Completion<void> completion;
    // A task that stops waiting abandons the authentication: the open prompt is refused.
    completion.onCancel([conversation] {
        conversation->end();
        conversation->executor().post([conversation] { conversation->withdrawShownPrompt(); });
    });
    try {
        m_worker = std::thread(runTransaction, conversation, completion, std::move(*user));
    } catch (const std::system_error&) {
        throw OnlineWorkspaceFailure(failedMessage);
    }
    m_conversation = conversation;

    std::exception_ptr failure;
    try {
        co_await completion;
    } catch (...) {
        failure = std::current_exception();
    }
    // The worker has delivered its result and has nothing left to do, unless the wait was
    // cancelled first; then the next request or the destructor joins it.
    if (!conversation->ownerGone() && conversation->finished && m_conversation == conversation) {
        m_worker.join();
        m_conversation.reset();
    }
    if (failure)
        std::rethrow_exception(failure);
}

}
