#include "online/simulated_accounts_backend.h"

#include "base/random.h"
#include "base/uuid.h"
#include "online/base64.h"
#include "online/http_transport.h"
#include "online/sha256.h"

#include <chrono>

namespace tavero::test {

namespace {

using Reply = AccountsBackendDouble::Reply;

Reply json(int status, const Json& body)
{
    return Reply { status, body.dump(), {} };
}

Reply failure(int status, const std::string& code)
{
    return json(status, Json { { "code", status }, { "error_code", code }, { "msg", "Refused by the test backend." } });
}

std::string randomText()
{
    return base64URLEncode(secureRandomBytes(24));
}

std::string base64URLText(const std::string& text)
{
    return base64URLEncode(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

Json bodyOf(const AccountsBackendDouble::RecordedRequest& request)
{
    Json body = Json::parse(request.body, nullptr, false);
    return body.is_object() ? body : Json::object();
}

std::string text(const Json& body, const char* key)
{
    auto member = body.find(key);
    return member != body.end() && member->is_string() ? member->get<std::string>() : std::string();
}

std::string queryItem(const AccountsBackendDouble::RecordedRequest& request, const std::string& name)
{
    auto item = request.query.find(name);
    return item == request.query.end() ? std::string() : item->second;
}

long long unixNow()
{
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}

SimulatedAccountsBackend::SimulatedAccountsBackend(AccountsBackendDouble& server, std::string publishableKey)
    : m_server(server)
    , m_publishableKey(std::move(publishableKey))
{
    // Every endpoint checks the key and the common headers first, under the one lock.
    auto route = [this](Reply (SimulatedAccountsBackend::*endpoint)(const Request&)) {
        return [this, endpoint](const Request& request) {
            std::lock_guard lock(m_mutex);
            if (auto refused = refusedKey(request))
                return *refused;
            return (this->*endpoint)(request);
        };
    };
    server.answer("POST", "/auth/v1/signup", route(&SimulatedAccountsBackend::signUp));
    server.answer("POST", "/auth/v1/resend", route(&SimulatedAccountsBackend::resend));
    server.answer("POST", "/auth/v1/token", route(&SimulatedAccountsBackend::token));
    server.answer("GET", "/auth/v1/user", route(&SimulatedAccountsBackend::user));
    server.answer("PUT", "/auth/v1/user", route(&SimulatedAccountsBackend::updateUser));
    server.answer("POST", "/auth/v1/logout", route(&SimulatedAccountsBackend::logout));
    server.answer("POST", "/auth/v1/recover", route(&SimulatedAccountsBackend::recover));
    server.answer("POST", "/functions/v1/tavero-accounts", route(&SimulatedAccountsBackend::accountsFunction));
}

void SimulatedAccountsBackend::confirm(const std::string& email)
{
    std::lock_guard lock(m_mutex);
    if (Account* account = accountByEmail(email))
        account->confirmed = true;
}

std::optional<std::string> SimulatedAccountsBackend::recoveryLink(const std::string& email) const
{
    std::lock_guard lock(m_mutex);
    auto link = m_recoveryLinks.find(email);
    return link == m_recoveryLinks.end() ? std::nullopt : std::optional(link->second);
}

void SimulatedAccountsBackend::expireAccessTokens()
{
    std::lock_guard lock(m_mutex);
    for (auto& [token, grant] : m_accessTokens)
        grant.valid = false;
}

void SimulatedAccountsBackend::setAccessTokenLifetime(double seconds)
{
    std::lock_guard lock(m_mutex);
    m_accessTokenLifetime = seconds;
}

std::optional<std::string> SimulatedAccountsBackend::passwordOf(const std::string& email) const
{
    std::lock_guard lock(m_mutex);
    for (const auto& [id, account] : m_accounts) {
        if (account.email == email)
            return account.password;
    }
    return std::nullopt;
}

std::string SimulatedAccountsBackend::issuer() const
{
    return m_server.baseURL() + "/auth/v1";
}

std::optional<Reply> SimulatedAccountsBackend::refusedKey(const Request& request) const
{
    if (headerValue(request.headers, "apikey") != m_publishableKey)
        return json(401, Json { { "message", "Invalid API key" } });
    if (headerValue(request.headers, "Accept") != "application/json" || headerValue(request.headers, "Cache-Control") != "no-store")
        return failure(400, "bad_headers");
    if (!request.body.empty() && headerValue(request.headers, "Content-Type") != "application/json")
        return failure(400, "bad_content_type");
    return std::nullopt;
}

SimulatedAccountsBackend::Account* SimulatedAccountsBackend::accountByEmail(const std::string& email)
{
    for (auto& [id, account] : m_accounts) {
        if (account.email == email)
            return &account;
    }
    return nullptr;
}

SimulatedAccountsBackend::Account* SimulatedAccountsBackend::accountByID(const std::string& id)
{
    auto account = m_accounts.find(id);
    return account == m_accounts.end() ? nullptr : &account->second;
}

SimulatedAccountsBackend::Account* SimulatedAccountsBackend::bearer(const Request& request)
{
    std::optional<std::string> authorization = headerValue(request.headers, "Authorization");
    if (!authorization || !authorization->starts_with("Bearer "))
        return nullptr;
    auto grant = m_accessTokens.find(authorization->substr(7));
    if (grant == m_accessTokens.end() || !grant->second.valid)
        return nullptr;
    return accountByID(grant->second.userID);
}

namespace {

Json userJson(const std::string& id, const std::string& email, bool confirmed, const std::string& fullName)
{
    return Json { { "id", id }, { "aud", "authenticated" }, { "role", "authenticated" }, { "email", email },
        { "email_confirmed_at", confirmed ? Json("2024-05-01T09:30:00Z") : Json(nullptr) }, { "user_metadata", { { "full_name", fullName } } } };
}

}

Reply SimulatedAccountsBackend::session(const Account& account, const std::string& method)
{
    long long expiresAt = unixNow() + static_cast<long long>(m_accessTokenLifetime);
    Json claims = { { "sub", account.id }, { "iss", issuer() }, { "exp", expiresAt }, { "role", "authenticated" },
        { "amr", Json::array({ { { "method", method }, { "timestamp", unixNow() } } }) } };
    std::string accessToken = base64URLText(R"({"alg":"HS256","typ":"JWT"})") + "." + base64URLText(claims.dump()) + "." + randomText();
    std::string refreshToken = randomText();
    m_accessTokens[accessToken] = AccessGrant { account.id, true };
    m_refreshTokens[refreshToken] = account.id;
    return json(200,
        Json { { "access_token", accessToken }, { "token_type", "bearer" }, { "expires_in", m_accessTokenLifetime }, { "expires_at", expiresAt },
            { "refresh_token", refreshToken }, { "user", userJson(account.id, account.email, account.confirmed, account.fullName) } });
}

Reply SimulatedAccountsBackend::signUp(const Request& request)
{
    if (queryItem(request, "redirect_to") != "tavero-company://auth-callback")
        return failure(400, "validation_failed");
    Json body = bodyOf(request);
    std::string email = text(body, "email");
    std::string password = text(body, "password");
    std::string fullName = body.contains("data") && body["data"].is_object() ? text(body["data"], "full_name") : std::string();
    if (email.empty() || password.size() < 6 || fullName.empty())
        return failure(422, "validation_failed");
    if (accountByEmail(email))
        return failure(422, "user_already_exists");
    Account account { UUID::random().lowercaseText(), email, password, fullName, false };
    m_accounts[account.id] = account;
    // Confirmation is required: the answer is the new user alone.
    return json(200, userJson(account.id, account.email, false, account.fullName));
}

Reply SimulatedAccountsBackend::resend(const Request& request)
{
    Json body = bodyOf(request);
    if (text(body, "type") != "signup" || text(body, "email").empty() || queryItem(request, "redirect_to") != "tavero-company://auth-callback")
        return failure(400, "validation_failed");
    return json(200, Json::object());
}

Reply SimulatedAccountsBackend::token(const Request& request)
{
    Json body = bodyOf(request);
    std::string grant = queryItem(request, "grant_type");
    if (grant == "password") {
        Account* account = accountByEmail(text(body, "email"));
        if (!account || account->password != text(body, "password"))
            return failure(400, "invalid_credentials");
        if (!account->confirmed)
            return failure(400, "email_not_confirmed");
        return session(*account, "password");
    }
    if (grant == "refresh_token") {
        auto refresh = m_refreshTokens.find(text(body, "refresh_token"));
        if (refresh == m_refreshTokens.end())
            return failure(400, "refresh_token_not_found");
        Account* account = accountByID(refresh->second);
        m_refreshTokens.erase(refresh);
        return session(*account, "password");
    }
    if (grant == "pkce") {
        auto recovery = m_recoveries.find(text(body, "auth_code"));
        if (recovery == m_recoveries.end())
            return failure(404, "flow_state_not_found");
        Recovery used = recovery->second;
        m_recoveries.erase(recovery);
        std::array<std::uint8_t, 32> digest = sha256(text(body, "code_verifier"));
        if (base64URLEncode(digest) != used.challenge)
            return failure(400, "bad_code_verifier");
        Account* account = accountByID(used.userID);
        account->confirmed = true;
        return session(*account, "recovery");
    }
    return failure(400, "unsupported_grant_type");
}

Reply SimulatedAccountsBackend::user(const Request& request)
{
    Account* account = bearer(request);
    if (!account)
        return failure(401, "bad_jwt");
    return json(200, userJson(account->id, account->email, account->confirmed, account->fullName));
}

Reply SimulatedAccountsBackend::updateUser(const Request& request)
{
    Account* account = bearer(request);
    if (!account)
        return failure(401, "bad_jwt");
    std::string password = text(bodyOf(request), "password");
    if (password.size() < 6)
        return failure(422, "weak_password");
    account->password = password;
    return json(200, userJson(account->id, account->email, account->confirmed, account->fullName));
}

Reply SimulatedAccountsBackend::logout(const Request& request)
{
    if (queryItem(request, "scope") != "local")
        return failure(400, "validation_failed");
    std::optional<std::string> authorization = headerValue(request.headers, "Authorization");
    auto grant = authorization && authorization->starts_with("Bearer ") ? m_accessTokens.find(authorization->substr(7)) : m_accessTokens.end();
    if (grant == m_accessTokens.end() || !grant->second.valid)
        return failure(401, "bad_jwt");
    grant->second.valid = false;
    return Reply { 204, "", {} };
}

Reply SimulatedAccountsBackend::recover(const Request& request)
{
    Json body = bodyOf(request);
    std::string challenge = text(body, "code_challenge");
    if (queryItem(request, "redirect_to") != "tavero-company://auth-callback" || text(body, "code_challenge_method") != "s256" || challenge.size() != 43)
        return failure(400, "validation_failed");
    // Unknown addresses get the same answer, so the form tells nobody which accounts exist.
    if (Account* account = accountByEmail(text(body, "email"))) {
        std::string code = UUID::random().lowercaseText();
        m_recoveries[code] = Recovery { account->id, challenge };
        m_recoveryLinks[account->email] = "tavero-company://auth-callback?code=" + code;
    }
    return json(200, Json::object());
}

Reply SimulatedAccountsBackend::accountsFunction(const Request& request)
{
    Account* account = bearer(request);
    if (!account)
        return json(401, Json { { "error", { { "code", "unauthorized" } } } });
    Json body = bodyOf(request);
    std::string action = text(body, "action");
    const Json payload = body.contains("payload") && body["payload"].is_object() ? body["payload"] : Json();
    if (body.size() != 2 || payload.is_null())
        return json(400, Json { { "error", { { "code", "invalid_request" } } } });

    auto company = m_companyOfUser.find(account->id);
    auto membership = [&](const Company& held) {
        return Json { { "company", { { "id", held.id }, { "name", held.name } } },
            { "member", { { "userId", account->id }, { "name", account->fullName }, { "email", account->email }, { "role", "owner" }, { "active", true } } } };
    };
    if (action == "bootstrap") {
        if (!payload.empty())
            return json(400, Json { { "error", { { "code", "invalid_request" } } } });
        Json data = company == m_companyOfUser.end() ? Json { { "company", nullptr }, { "member", nullptr } } : membership(company->second);
        return json(200, Json { { "ok", true }, { "data", data } });
    }
    if (action == "createCompany") {
        if (!account->confirmed)
            return json(403, Json { { "error", { { "code", "forbidden" } } } });
        if (company != m_companyOfUser.end())
            return json(409, Json { { "error", { { "code", "company_exists" } } } });
        std::string name = text(payload, "name");
        if (name.empty())
            return json(400, Json { { "error", { { "code", "invalid_request" } } } });
        Company created { UUID::random().lowercaseText(), name };
        m_companyOfUser[account->id] = created;
        return json(200, Json { { "ok", true }, { "data", membership(created) } });
    }
    return json(400, Json { { "error", { { "code", "unsupported_action" } } } });
}

}
