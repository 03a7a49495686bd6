/*
 * Turns each failure of the online client into the sentence the user sees. Fixed kinds take their
 * sentence from fixedMessage. Service refusals look up their code in serviceCodeRows, fall back to
 * a general sentence, and keep the code as their payload. invalidInput keeps its own sentence as
 * both payload and message. knownServiceCodes flattens the table once, so callers can tell whether
 * a code has a sentence of its own, and kindName with the stream operator gives a stable text form
 * for tests.
 */
#include "online/online_error.h"

#include <algorithm>
#include <vector>

namespace tavero {

namespace {

// A row lets several codes share one sentence.
struct ServiceCodeRow {
    std::vector<std::string_view> codes;
    std::string_view message;
};

// Searched in order; the first row listing a code gives its sentence.
const ServiceCodeRow serviceCodeRows[] = {
    { { "forbidden", "owner_required" }, "The company owner must approve this action." },
    { { "member_inactive", "access_disabled" }, "Your company access has been deactivated. Contact the owner." },
    { { "company_access_required" }, "This account does not have access to that company." },
    { { "email_address_not_authorized", "email_provider_disabled", "email_send_rate_limit_exceeded" },
        "Email registration is still being set up for this pilot. Please contact the Tavero publisher before creating an account." },
    { { "invite_expired" }, "This invitation has expired. Ask the owner for a new invitation." },
    { { "invitation_invalid", "invalid_invitation", "invitation_unavailable" }, "This invitation is invalid, expired or has already been used." },
    { { "email_mismatch", "wrong_recipient" }, "Sign in with the email address that received this invitation." },
    { { "member_exists", "company_exists" }, "This account already belongs to a company." },
    { { "invitation_exists" }, "An invitation for that email address is already pending." },
    { { "request_in_progress" }, "This request is still being processed. Wait before trying again." },
    { { "delivery_unknown", "email_submission_unconfirmed", "submission_unknown" },
        "Email submission could not be confirmed. Check the invitation status before sending again." },
    { { "stale_dispatch" }, "This invitation request is no longer current. Refresh the company before trying again." },
    { { "email_not_configured" }, "Invitation email is not configured yet. No email was sent." },
    { { "email_failed", "email_send_failed" }, "The invitation email could not be submitted. Please try again." },
    { { "request_conflict" }, "That invitation request was already used for different details. Start a new invitation." },
};

// Used for any code that no row lists, including an empty code.
constexpr std::string_view generalServiceMessage = "The online account request could not be completed.";

std::string_view fixedMessage(TaveroOnlineError::Kind kind)
{
    using Kind = TaveroOnlineError::Kind;
    switch (kind) {
    case Kind::invalidConfiguration: return "The online account service has not been configured correctly.";
    case Kind::notSignedIn: return "Sign in to your online company account first.";
    case Kind::verificationRequired: return "Confirm your email address before continuing.";
    case Kind::invalidCredentials: return "The email address or password is incorrect.";
    case Kind::rateLimited: return "Too many attempts. Please wait before trying again.";
    case Kind::connectionFailed: return "The online service could not be reached. Check your connection and try again.";
    case Kind::invalidResponse: return "The online service returned an unexpected response.";
    case Kind::invalidInvitationLink: return "This invitation link is invalid. Ask the company owner for a new invitation.";
    case Kind::secureStorageUnavailable: return "Your account could not be saved securely in this computer\u2019s keyring.";
    case Kind::sessionChanged: return "The signed-in account changed. Please try again.";
    case Kind::invalidRecoveryLink: return "This password reset link is invalid or has expired. Request a new link on this computer.";
    case Kind::passwordResetUnconfirmed:
        return "The password update could not be confirmed. Try signing in with your new password, or request a fresh reset link.";
    // These two get their text from their own factories, so they have no fixed sentence.
    case Kind::invalidInput:
    case Kind::service:
        break;
    }
    // The result is empty for invalidInput, service and any value outside the enumeration.
    return {};
}

}

const std::vector<std::string_view>& knownServiceCodes()
{
    // The list is built on first use in row order; a function-local static is initialised only
    // once, even when there are concurrent callers.
    static const std::vector<std::string_view> codes = [] {
        std::vector<std::string_view> list;
        for (const ServiceCodeRow& row : serviceCodeRows)
            list.insert(list.end(), row.codes.begin(), row.codes.end());
        return list;
    }();
    return codes;
}

bool isKnownServiceCode(std::string_view code)
{
    const auto& codes = knownServiceCodes();
    // A linear search over the flattened table.
    return std::find(codes.begin(), codes.end(), code) != codes.end();
}

std::string TaveroOnlineError::serviceMessage(std::string_view code)
{
    // The first match wins, so moving a code to an earlier row changes its sentence. Example:
    // "email_send_failed" gives "The invitation email could not be submitted…", while "teapot"
    // gives the general sentence.
    for (const ServiceCodeRow& row : serviceCodeRows) {
        if (std::find(row.codes.begin(), row.codes.end(), code) != row.codes.end())
            return std::string(row.message);
    }
    return std::string(generalServiceMessage);
}

TaveroOnlineError::TaveroOnlineError(Kind kind, std::string payload, std::string message)
    : UserFacingError(std::move(message))
    , m_kind(kind)
    , m_payload(std::move(payload))
{
}

TaveroOnlineError TaveroOnlineError::fixed(Kind kind)
{
    // Fixed kinds carry an empty payload.
    return TaveroOnlineError(kind, {}, std::string(fixedMessage(kind)));
}

TaveroOnlineError TaveroOnlineError::invalidInput(std::string message)
{
    // The message is copied before the move, so both payload and message hold the same sentence.
    std::string text = message;
    return TaveroOnlineError(Kind::invalidInput, std::move(message), std::move(text));
}

TaveroOnlineError TaveroOnlineError::service(std::string code)
{
    // The sentence is looked up before code is moved into the payload.
    std::string message = serviceMessage(code);
    return TaveroOnlineError(Kind::service, std::move(code), std::move(message));
}

TaveroOnlineError TaveroOnlineError::invalidConfiguration() { return fixed(Kind::invalidConfiguration); }
TaveroOnlineError TaveroOnlineError::notSignedIn() { return fixed(Kind::notSignedIn); }
TaveroOnlineError TaveroOnlineError::verificationRequired() { return fixed(Kind::verificationRequired); }
TaveroOnlineError TaveroOnlineError::invalidCredentials() { return fixed(Kind::invalidCredentials); }
TaveroOnlineError TaveroOnlineError::rateLimited() { return fixed(Kind::rateLimited); }
TaveroOnlineError TaveroOnlineError::connectionFailed() { return fixed(Kind::connectionFailed); }
TaveroOnlineError TaveroOnlineError::invalidResponse() { return fixed(Kind::invalidResponse); }
TaveroOnlineError TaveroOnlineError::invalidInvitationLink() { return fixed(Kind::invalidInvitationLink); }
TaveroOnlineError TaveroOnlineError::secureStorageUnavailable() { return fixed(Kind::secureStorageUnavailable); }
TaveroOnlineError TaveroOnlineError::sessionChanged() { return fixed(Kind::sessionChanged); }
TaveroOnlineError TaveroOnlineError::invalidRecoveryLink() { return fixed(Kind::invalidRecoveryLink); }
TaveroOnlineError TaveroOnlineError::passwordResetUnconfirmed() { return fixed(Kind::passwordResetUnconfirmed); }

const std::string& TaveroOnlineError::code() const
{
    // A static empty string lets a reference be returned for every kind.
    static const std::string none;
    return m_kind == Kind::service ? m_payload : none;
}

// The message is not compared; for service it follows from the code, and for invalidInput it
// equals the payload.
bool TaveroOnlineError::operator==(const TaveroOnlineError& other) const
{
    // Payloads are empty for the fixed cases, so comparing them is harmless there.
    return m_kind == other.m_kind && m_payload == other.m_payload;
}

std::string_view kindName(TaveroOnlineError::Kind kind)
{
    using Kind = TaveroOnlineError::Kind;
    switch (kind) {
    case Kind::invalidInput: return "invalidInput";
    case Kind::service: return "service";
    case Kind::invalidConfiguration: return "invalidConfiguration";
    case Kind::notSignedIn: return "notSignedIn";
    case Kind::verificationRequired: return "verificationRequired";
    case Kind::invalidCredentials: return "invalidCredentials";
    case Kind::rateLimited: return "rateLimited";
    case Kind::connectionFailed: return "connectionFailed";
    case Kind::invalidResponse: return "invalidResponse";
    case Kind::invalidInvitationLink: return "invalidInvitationLink";
    case Kind::secureStorageUnavailable: return "secureStorageUnavailable";
    case Kind::sessionChanged: return "sessionChanged";
    case Kind::invalidRecoveryLink: return "invalidRecoveryLink";
    case Kind::passwordResetUnconfirmed: return "passwordResetUnconfirmed";
    }
    // Reached only for a value outside the enumeration.
    return "unknown";
}

std::ostream& operator<<(std::ostream& stream, const TaveroOnlineError& error)
{
    stream << kindName(error.kind());
    // Example: a service error with the code "invite_expired" prints as service("invite_expired").
    if (error.kind() == TaveroOnlineError::Kind::invalidInput || error.kind() == TaveroOnlineError::Kind::service)
        stream << "(\"" << error.payload() << "\")";
    return stream;
}

}
