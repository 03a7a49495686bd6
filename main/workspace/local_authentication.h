#pragma once

#include "base/executor.h"
#include "workspace/offline_authentication.h"

#include <cstdint>
#include <memory>
#include <string>
#include <thread>

namespace tavero {

// What the password dialog shows for one prompt of the authentication modules.
struct TaveroPasswordRequest {
    // Why the password is asked for.
    std::string reason;
    // The module's own prompt, such as "Password: ".
    std::string prompt;
    // The title of the button that abandons the authentication.
    std::string cancelTitle;
};

class TaveroLocalAuthenticationConversation;

// The one answer to a shown password request, given on the executor's thread. The first of
// submit() and cancel() counts; later calls, and answers to a request that was withdrawn, do
// nothing. Dropping an answer that was never given cancels, so a dialog that is closed or
// destroyed without an answer refuses the prompt.
class TaveroPasswordAnswer {
public:
    TaveroPasswordAnswer(std::shared_ptr<TaveroLocalAuthenticationConversation> conversation, std::uint64_t promptNumber);
    TaveroPasswordAnswer(TaveroPasswordAnswer&& other) noexcept;
    TaveroPasswordAnswer& operator=(TaveroPasswordAnswer&& other) noexcept;
    TaveroPasswordAnswer(const TaveroPasswordAnswer&) = delete;
    TaveroPasswordAnswer& operator=(const TaveroPasswordAnswer&) = delete;
    ~TaveroPasswordAnswer();

    // Hands the password to the waiting module and wipes the text passed in. An empty password
    // is refused like a cancellation.
    void submit(std::string password);
    void cancel();

private:
    std::shared_ptr<TaveroLocalAuthenticationConversation> m_conversation;
    std::uint64_t m_promptNumber = 0;
};

// Where the user types their login password: a dialog on the main loop in the application.
// Both calls come on the executor's thread.
class TaveroPasswordPrompt {
public:
    virtual ~TaveroPasswordPrompt();

    // Shows the request. At most one request is shown at a time.
    virtual void showPasswordRequest(TaveroPasswordRequest request, TaveroPasswordAnswer answer) = 0;
    // The shown request is no longer wanted (the authentication was abandoned): close it
    // without answering.
    virtual void withdrawPasswordRequest() = 0;
};

// Authenticates the user of this computer (the owner of the process) through PAM with the
// service "tavero". PAM runs on a worker thread; its password prompts are shown through the
// prompt on the executor's thread, and the result is posted back to the awaiting task. One
// authentication at a time: a second request while one is under way is refused.
class TaveroLocalAuthentication final : public TaveroOfflineAuthentication {
public:
    TaveroLocalAuthentication(Executor& executor, TaveroPasswordPrompt& prompt);
    // Refuses an open prompt, withdraws it and waits for the worker. Call on the executor's
    // thread, while the executor and the prompt still exist.
    ~TaveroLocalAuthentication() override;

    TaveroLocalAuthentication(const TaveroLocalAuthentication&) = delete;
    TaveroLocalAuthentication& operator=(const TaveroLocalAuthentication&) = delete;

    Task<void> authenticate() override;

    static constexpr const char* serviceName = "tavero";
    static constexpr const char* reasonText = "Open the last verified Tavero workspace saved for this user of this computer.";
    static constexpr const char* cancelTitle = "Cancel";
    static constexpr const char* unavailableMessage = "Set up a login password to use offline access, or sign in online.";
    static constexpr const char* failedMessage = "Offline unlock was cancelled or could not be verified. Your saved events have not been changed.";

private:
    Executor& m_executor;
    TaveroPasswordPrompt& m_prompt;
    std::shared_ptr<TaveroLocalAuthenticationConversation> m_conversation;
    std::thread m_worker;
};

}
