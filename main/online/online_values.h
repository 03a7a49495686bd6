#pragma once

#include "base/json.h"
#include "base/time.h"

#include <optional>
#include <ostream>
#include <string>

namespace tavero {

// The signed-in user as the accounts service reports it.
class TaveroOnlineUser {
public:
    TaveroOnlineUser(std::string id, std::optional<std::string> email, bool emailConfirmed)
        : m_id(std::move(id))
        , m_email(std::move(email))
        , m_emailConfirmed(emailConfirmed)
    {
    }

    // Reads {"id", "email", "email_confirmed_at"}; other members are ignored. A missing "id" or a
    // member of the wrong type throws JsonError; an empty "id" throws invalidResponse.
    static TaveroOnlineUser fromJson(const Json& value);
    // "email_confirmed_at" holds a fixed text: the service's timestamp is not kept.
    Json toJson() const;

    const std::string& id() const { return m_id; }
    const std::optional<std::string>& email() const { return m_email; }
    bool emailConfirmed() const { return m_emailConfirmed; }

    bool operator==(const TaveroOnlineUser&) const = default;

private:
    std::string m_id;
    std::optional<std::string> m_email;
    bool m_emailConfirmed;
};

std::ostream& operator<<(std::ostream& stream, const TaveroOnlineUser& user);

struct TaveroOnlineSessionSummary {
    TaveroOnlineUser user;
    TimePoint expiresAt;
};

class TaveroOnlineSignUpResult {
public:
    enum class Kind { verificationRequired, signedIn };

    // The account exists but must confirm its e-mail address before a session is given.
    static TaveroOnlineSignUpResult verificationRequired(std::optional<TaveroOnlineUser> user)
    {
        return TaveroOnlineSignUpResult(Kind::verificationRequired, std::move(user));
    }
    static TaveroOnlineSignUpResult signedIn(TaveroOnlineUser user)
    {
        return TaveroOnlineSignUpResult(Kind::signedIn, std::move(user));
    }

    Kind kind() const { return m_kind; }
    // Always present for signedIn.
    const std::optional<TaveroOnlineUser>& user() const { return m_user; }

private:
    TaveroOnlineSignUpResult(Kind kind, std::optional<TaveroOnlineUser> user)
        : m_kind(kind)
        , m_user(std::move(user))
    {
    }

    Kind m_kind;
    std::optional<TaveroOnlineUser> m_user;
};

struct TaveroOnlineSignOutResult {
    bool signedOutOnThisComputer;
    bool onlineSessionRevoked;
};

struct TaveroPasswordRecoverySummary {
    std::string phase; // "idle", "requested" or "ready"
    std::optional<std::string> id;
    std::optional<std::string> email;
    std::optional<TimePoint> requestAvailableAt;
    std::optional<TimePoint> requestUntil;
    std::optional<TimePoint> readyUntil;

    // Phase "idle" with every other field absent.
    static const TaveroPasswordRecoverySummary& idle();
};

}
