#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <string_view>

namespace tavero {

inline constexpr std::string_view taveroURLScheme = "tavero-company";
// Where the backend sends a person back after sign-up, confirmation and password-reset e-mails.
inline constexpr std::string_view passwordRecoveryRedirectURL = "tavero-company://auth-callback";
// A typed invitation code is this prefix followed by the token.
inline constexpr std::string_view typedInvitationCodePrefix = "TAVERO-JOIN-";

// The private code of a password-reset link. Its text form never shows the code.
class TaveroPasswordRecoveryCallback {
public:
    // "tavero-company://auth-callback?code=..." with nothing else; throws invalidRecoveryLink.
    static TaveroPasswordRecoveryCallback fromURL(std::string_view url);

    const std::string& code() const { return m_code; }
    std::string description() const { return "Tavero password reset (private code)"; }

    bool operator==(const TaveroPasswordRecoveryCallback&) const = default;

private:
    explicit TaveroPasswordRecoveryCallback(std::string code) : m_code(std::move(code)) { }
    std::string m_code;
};

// An invitation token: 43 base64url characters encoding 32 bytes canonically. Its text form
// never shows the token.
class TaveroInvitationToken {
public:
    // "tavero-company://invitation?token=..." with nothing else; throws invalidInvitationLink.
    static TaveroInvitationToken fromURL(std::string_view url);
    // Text typed or pasted by a person: a whole invitation link, or the typed code
    // "TAVERO-JOIN-" followed by the token. Throws invalidInvitationLink.
    static TaveroInvitationToken fromInput(std::string_view input);

    const std::string& value() const { return m_value; }
    std::string description() const { return "Tavero invitation (private token)"; }

    bool operator==(const TaveroInvitationToken&) const = default;

private:
    explicit TaveroInvitationToken(std::string value) : m_value(std::move(value)) { }
    std::string m_value;
};

// What an opened link asks for.
class TaveroAppOpenRequest {
public:
    enum class Kind { invitation, signIn };

    // Exactly "tavero-company://signin" is a sign-in request; every other link must be a valid
    // invitation link. Throws invalidInvitationLink.
    static TaveroAppOpenRequest fromURL(std::string_view url);

    Kind kind() const { return m_invitation ? Kind::invitation : Kind::signIn; }
    // Present exactly for an invitation.
    const std::optional<TaveroInvitationToken>& invitation() const { return m_invitation; }

private:
    explicit TaveroAppOpenRequest(std::optional<TaveroInvitationToken> invitation) : m_invitation(std::move(invitation)) { }
    std::optional<TaveroInvitationToken> m_invitation;
};

std::ostream& operator<<(std::ostream& stream, const TaveroPasswordRecoveryCallback& callback);
std::ostream& operator<<(std::ostream& stream, const TaveroInvitationToken& token);
std::ostream& operator<<(std::ostream& stream, const TaveroAppOpenRequest& request);

}
