#pragma once

#include "base/json.h"
#include "online/accounts_backend_double.h"

#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>

namespace tavero::test {

// The accounts backend as the client sees it, played on a loopback double: accounts that sign
// up and confirm their address, password and refresh grants with rotating refresh tokens, the
// current user, sign-out, password resets with PKCE links, and the accounts function's company
// actions. It checks the publishable key and every request field the client must send, and
// refuses what a real service would refuse with the same codes.
class SimulatedAccountsBackend {
public:
    SimulatedAccountsBackend(AccountsBackendDouble& server, std::string publishableKey);

    // Marks the address as confirmed, as opening the confirmation e-mail would.
    void confirm(const std::string& email);
    // The link the last reset e-mail for the address carried, once one was requested.
    std::optional<std::string> recoveryLink(const std::string& email) const;
    // Every access token issued so far is refused from now on, as when they time out.
    void expireAccessTokens();
    // Seconds for which new access tokens are issued.
    void setAccessTokenLifetime(double seconds);
    std::optional<std::string> passwordOf(const std::string& email) const;
    // The issuer named in access tokens: the base address followed by "/auth/v1".
    std::string issuer() const;

private:
    using Reply = AccountsBackendDouble::Reply;
    using Request = AccountsBackendDouble::RecordedRequest;

    struct Account {
        std::string id;
        std::string email;
        std::string password;
        std::string fullName;
        bool confirmed = false;
    };
    struct AccessGrant {
        std::string userID;
        bool valid = true;
    };
    struct Recovery {
        std::string userID;
        std::string challenge;
    };
    struct Company {
        std::string id;
        std::string name;
    };

    // The endpoints, each called with the mutex held once the key and headers passed.
    Reply signUp(const Request& request);
    Reply resend(const Request& request);
    Reply token(const Request& request);
    Reply user(const Request& request);
    Reply updateUser(const Request& request);
    Reply logout(const Request& request);
    Reply recover(const Request& request);
    Reply accountsFunction(const Request& request);

    // Called with the mutex held.
    std::optional<Reply> refusedKey(const Request& request) const;
    Account* bearer(const Request& request);
    Account* accountByEmail(const std::string& email);
    Account* accountByID(const std::string& id);
    Reply session(const Account& account, const std::string& method);

    AccountsBackendDouble& m_server;
    std::string m_publishableKey;
    mutable std::mutex m_mutex;
    std::map<std::string, Account> m_accounts; // by id
    std::map<std::string, AccessGrant> m_accessTokens;
    std::map<std::string, std::string> m_refreshTokens; // refresh token to user id; removed when used
    std::map<std::string, Recovery> m_recoveries;       // code to recovery
    std::map<std::string, std::string> m_recoveryLinks; // email to link
    std::map<std::string, Company> m_companyOfUser;
    double m_accessTokenLifetime = 3600;
};

}
