/*
 * Builds each request to the accounts backend and filters its answer. The path is the base URL
 * path plus a checked relative path, with an optional query. The fixed headers are the publishable
 * key, Accept JSON and no-store, plus a bearer token and a JSON body when given. After the
 * transport answers, the session checkpoint is read again through the callback, then the answer's
 * origin, size and status are checked. safeError turns a refused answer into one of a fixed set of
 * errors.
 */
#include "online/request_pipeline.h"

#include "base/json.h"

#include <algorithm>
#include <stdexcept>

namespace tavero {

namespace {

// These are the characters the URL path grammar allows unescaped; '%' is absent, so no percent
// escape is accepted.
bool isPathCharacter(char character)
{
    if ((character >= 'A' && character <= 'Z') || (character >= 'a' && character <= 'z') || (character >= '0' && character <= '9'))
        return true;
    return std::string_view("-._~!$&'()*+,;=:@/").find(character) != std::string_view::npos;
}

// The base URL's path with the relative path appended, one "/" between them. Paths are fixed
// texts of the client's own operations, never user input; one that would need escaping is a
// mistake in the calling code.
std::string appendedPath(const std::string& basePath, std::string_view path)
{
    // Leading slashes are dropped, so with base "/api" both "token" and "//token" give
    // "/api/token"; an empty base gives "/token".
    while (path.starts_with('/'))
        path.remove_prefix(1);
    if (!std::all_of(path.begin(), path.end(), isPathCharacter))
        throw std::invalid_argument("A request path holds a character that a URL path cannot.");
    std::string result = basePath;
    if (result.empty() || result.back() != '/')
        result += '/';
    result += path;
    return result;
}

// Only scheme, host and port count; the path may differ.
bool sameOrigin(const URLComponents& left, const URLComponents& right)
{
    return left.scheme == right.scheme && left.host == right.host && left.port == right.port;
}

// The pointer refers into object and is null when the key is missing or its value is not a string.
const std::string* stringMember(const Json& object, const char* key)
{
    auto member = object.find(key);
    if (member == object.end() || !member->is_string())
        return nullptr;
    return &member->get_ref<const std::string&>();
}

// The code of a refusal, from the three places the backend's services put it.
std::string serviceCode(std::string_view body)
{
    // The nested error.code wins, then error_code, then code: {"error":{"code":"a"},"code":"b"}
    // gives "a". A body that is not JSON, or not an object, gives the generic code.
    Json json;
    try {
        json = parseJson(body);
    } catch (const JsonError&) {
        return std::string(genericServiceCode);
    }
    if (!json.is_object())
        return std::string(genericServiceCode);
    if (auto error = json.find("error"); error != json.end() && error->is_object()) {
        if (const std::string* code = stringMember(*error, "code"))
            return *code;
    }
    if (const std::string* code = stringMember(json, "error_code"))
        return *code;
    if (const std::string* code = stringMember(json, "code"))
        return *code;
    return std::string(genericServiceCode);
}

}

TaveroOnlineRequestPipeline::TaveroOnlineRequestPipeline(TaveroOnlineConfiguration configuration, std::shared_ptr<TaveroOnlineHTTPTransport> transport,
    std::function<TaveroSessionCheckpoint()> currentSession)
    : m_configuration(std::move(configuration))
    , m_transport(std::move(transport))
    , m_currentSession(std::move(currentSession))
{
}

bool TaveroOnlineRequestPipeline::isCurrent(const std::optional<std::string>& accessToken, const UUID& expectedRevision) const
{
    TaveroSessionCheckpoint current = m_currentSession();
    return current.revision == expectedRevision && current.accessToken == accessToken;
}

Task<std::string> TaveroOnlineRequestPipeline::request(std::string path, std::string method, std::vector<URLQueryItem> query,
    std::optional<TaveroJSONValue> body, std::optional<std::string> accessToken, std::optional<UUID> expectedRevision) const
{
    // Checked before building anything, so a request for a session that has already changed is
    // never sent.
    if (expectedRevision && !isCurrent(accessToken, *expectedRevision))
        throw TaveroOnlineError::sessionChanged();

    // The path is replaced on a copy of the base components; the result is compared with the
    // answer's URL later.
    URLComponents address = m_configuration.baseURLComponents();
    address.path = appendedPath(address.path, path);
    if (!query.empty())
        address.setQueryItems(query);

    TaveroHTTPRequest request;
    request.url = address.string();
    request.method = std::move(method);
    request.timeout = requestTimeout;
    request.headers.push_back({ "apikey", m_configuration.publishableKey() });
    request.headers.push_back({ "Accept", "application/json" });
    request.headers.push_back({ "Cache-Control", "no-store" });
    if (accessToken)
        request.headers.push_back({ "Authorization", "Bearer " + *accessToken });
    if (body) {
        request.body = writeCompactJson(body->toJson());
        request.headers.push_back({ "Content-Type", "application/json" });
    }

    // Cancellation becomes sessionChanged, online errors pass unchanged, and any other exception
    // becomes connectionFailed; the chosen error is rethrown outside the handlers.
    std::optional<TaveroHTTPResponse> response;
    std::exception_ptr failure;
    try {
        TaveroHTTPResponse answer = co_await m_transport->send(std::move(request));
        response = std::move(answer);
    } catch (const TaskCancelled&) {
        failure = std::make_exception_ptr(TaveroOnlineError::sessionChanged());
    } catch (const TaveroOnlineError&) {
        failure = std::current_exception();
    } catch (...) {
        failure = std::make_exception_ptr(TaveroOnlineError::connectionFailed());
    }
    if (failure)
        std::rethrow_exception(failure);

    // Whatever the answer says, it is dropped when the session changed while it was on its way.
    if (expectedRevision && !isCurrent(accessToken, *expectedRevision))
        throw TaveroOnlineError::sessionChanged();

    // An answer that reports a URL on another origin than the one requested, or an unparsable URL,
    // is rejected.
    auto responseAddress = URLComponents::parse(response->url);
    if (!responseAddress || !sameOrigin(*responseAddress, address))
        throw TaveroOnlineError::invalidResponse();
    // The size is checked before the status, so an oversized refusal body is never parsed for its
    // code.
    if (response->body.size() > largestAcceptedResponseBody)
        throw TaveroOnlineError::invalidResponse();
    // Any status outside 200–299 is refused; a success body is returned unparsed.
    if (response->statusCode < 200 || response->statusCode > 299)
        throw safeError(response->body, response->statusCode);
    co_return std::move(response->body);
}

// 429 wins whatever the body says. The two verification codes and invalid_credentials come before
// 401, so a 401 with invalid_credentials gives invalidCredentials and a 401 with another code
// gives notSignedIn. Codes that isKnownServiceCode rejects become the generic code.
TaveroOnlineError safeError(std::string_view body, int status)
{
    if (status == TaveroOnlineRequestPipeline::rateLimitStatus)
        return TaveroOnlineError::rateLimited();
    std::string code = serviceCode(body);
    if (code == "email_not_confirmed" || code == "email_not_verified")
        return TaveroOnlineError::verificationRequired();
    if (code == "invalid_credentials")
        return TaveroOnlineError::invalidCredentials();
    if (status == TaveroOnlineRequestPipeline::unauthorisedStatus)
        return TaveroOnlineError::notSignedIn();
    if (isKnownServiceCode(code))
        return TaveroOnlineError::service(code);
    return TaveroOnlineError::service(std::string(genericServiceCode));
}

}
