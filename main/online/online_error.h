#pragma once

#include "base/error.h"

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace tavero {

// The one failure type of the online accounts client. Its message() is the sentence the user
// sees; only invalidInput and service carry a payload.
class TaveroOnlineError : public UserFacingError {
public:
    enum class Kind {
        invalidInput,
        service,
        invalidConfiguration,
        notSignedIn,
        verificationRequired,
        invalidCredentials,
        rateLimited,
        connectionFailed,
        invalidResponse,
        invalidInvitationLink,
        secureStorageUnavailable,
        sessionChanged,
        invalidRecoveryLink,
        passwordResetUnconfirmed,
    };

    // The complete sentence to show, unchanged.
    static TaveroOnlineError invalidInput(std::string message);
    // A refusal by the service, identified by its code.
    static TaveroOnlineError service(std::string code);
    static TaveroOnlineError invalidConfiguration();
    static TaveroOnlineError notSignedIn();
    static TaveroOnlineError verificationRequired();
    static TaveroOnlineError invalidCredentials();
    static TaveroOnlineError rateLimited();
    static TaveroOnlineError connectionFailed();
    static TaveroOnlineError invalidResponse();
    static TaveroOnlineError invalidInvitationLink();
    static TaveroOnlineError secureStorageUnavailable();
    static TaveroOnlineError sessionChanged();
    static TaveroOnlineError invalidRecoveryLink();
    static TaveroOnlineError passwordResetUnconfirmed();

    Kind kind() const { return m_kind; }
    // The message text of invalidInput, the code of service, empty for every other case.
    const std::string& payload() const { return m_payload; }
    // The service code; empty unless kind() is service.
    const std::string& code() const;

    bool operator==(const TaveroOnlineError& other) const;

    // The sentence the service code shows: the first row of the table that lists the code, or
    // the general sentence for any other code.
    static std::string serviceMessage(std::string_view code);

private:
    TaveroOnlineError(Kind kind, std::string payload, std::string message);
    static TaveroOnlineError fixed(Kind kind);

    Kind m_kind;
    std::string m_payload;
};

// The generic code of a refusal whose own code is not passed on.
inline constexpr std::string_view genericServiceCode = "request_failed";

// Every service code that has a sentence of its own; a refusal with any other code reaches
// callers as the generic code, so no text chosen by the server reaches the user.
const std::vector<std::string_view>& knownServiceCodes();
bool isKnownServiceCode(std::string_view code);

std::string_view kindName(TaveroOnlineError::Kind kind);
// For test output: the case name and, for invalidInput and service, the payload.
std::ostream& operator<<(std::ostream& stream, const TaveroOnlineError& error);

}
