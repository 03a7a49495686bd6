/*
 * Checks the accounts backend's base URL and key and reduces them to a normalised origin and a
 * scope for keyring items. The constructor parses the URL, lowercases the host, refuses user info,
 * query, fragment and any path but "/", and accepts only HTTPS on the default port or, when
 * allowed, HTTP to a loopback host. isPublicKey checks the key's text and then either its
 * publishable prefix or, through claimsAnonymousRole, the claims of a three-part token. The
 * credential scope is the hex SHA-256 of the normalised origin.
 */
#include "online/online_configuration.h"

#include "base/json.h"
#include "base/text.h"
#include "online/account_input.h"
#include "online/base64.h"
#include "online/online_error.h"
#include "online/sha256.h"

namespace tavero {

namespace {

// The limit counts characters, not bytes.
constexpr std::size_t longestKey = 4096;
// The publishable prefix and at least nine more characters.
constexpr std::size_t shortestPublishableKey = 24;

// Only ASCII letters change; every other byte, including UTF-8 sequences, stays as it is.
std::string asciiLowercased(std::string text)
{
    for (char& character : text) {
        if (character >= 'A' && character <= 'Z')
            character = static_cast<char>(character - 'A' + 'a');
    }
    return text;
}

bool isLoopbackHost(const std::string& host)
{
    // Compared after lowercasing, so "LOCALHOST" matches too; the IPv6 loopback is accepted with
    // or without brackets.
    return host == "127.0.0.1" || host == "localhost" || host == "::1" || host == "[::1]";
}

bool claimsAnonymousRole(std::string_view token)
{
    // Splits on every dot: "a.b.c" gives three parts, "a..b.c" gives an empty part and "a.b" only
    // two, and both of those are refused below.
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        std::size_t dot = token.find('.', start);
        parts.push_back(token.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
        if (dot == std::string_view::npos)
            break;
        start = dot + 1;
    }
    if (parts.size() != 3)
        return false;
    for (std::string_view part : parts) {
        if (part.empty())
            return false;
    }
    // Only the middle part is decoded and read for its role.
    std::optional<std::vector<std::uint8_t>> claims = base64URLDecode(parts[1]);
    if (!claims)
        return false;
    try {
        Json object = parseJson(std::string_view(reinterpret_cast<const char*>(claims->data()), claims->size()));
        if (!object.is_object())
            return false;
        auto role = object.find("role");
        return role != object.end() && role->is_string() && role->get_ref<const std::string&>() == "anon";
    } catch (const JsonError&) {
        return false;
    }
}

}

bool TaveroOnlineConfiguration::isPublicKey(std::string_view key)
{
    if (!text::isValidUTF8(key))
        return false;
    // A key with leading or trailing white space is refused rather than trimmed.
    if (text::trimmed(key) != key)
        return false;
    std::size_t characters = text::characterCount(key);
    if (characters > longestKey)
        return false;
    if (containsWhiteSpace(key))
        return false;
    // Example: the 15-character prefix plus 9 more characters gives 24, the shortest key accepted.
    if (key.starts_with(publishableKeyPrefix))
        return characters >= shortestPublishableKey;
    // Secret keys are refused before the token check, so none can pass as a token.
    if (key.starts_with(secretKeyPrefix))
        return false;
    return claimsAnonymousRole(key);
}

TaveroOnlineConfiguration::TaveroOnlineConfiguration(std::string_view baseURL, std::string publishableKey, bool allowLoopbackForTesting)
{
    std::optional<URLComponents> components = URLComponents::parse(baseURL);
    if (!components || !components->host)
        throw TaveroOnlineError::invalidConfiguration();
    std::string host = asciiLowercased(*components->host);
    if (host.empty())
        throw TaveroOnlineError::invalidConfiguration();
    if (components->user || components->password || components->query || components->fragment)
        throw TaveroOnlineError::invalidConfiguration();
    if (!components->path.empty() && components->path != "/")
        throw TaveroOnlineError::invalidConfiguration();

    const std::optional<std::uint32_t>& port = components->port;
    // An explicit port 443 is accepted; any other port with HTTPS is refused.
    bool secureOrigin = components->scheme == "https" && (!port || *port == 443);
    bool loopbackOrigin = allowLoopbackForTesting && components->scheme == "http" && isLoopbackHost(host)
        && (!port || (*port >= 1 && *port <= 65535));
    if (!secureOrigin && !loopbackOrigin)
        throw TaveroOnlineError::invalidConfiguration();

    if (!isPublicKey(publishableKey))
        throw TaveroOnlineError::invalidConfiguration();

    URLComponents origin;
    origin.scheme = components->scheme;
    origin.host = host;
    origin.port = port;
    std::string originText = origin.string();
    // The rebuilt origin must parse again, so baseURL() always holds text the parser accepts.
    if (!URLComponents::parse(originText))
        throw TaveroOnlineError::invalidConfiguration();

    m_baseURLComponents = std::move(origin);
    m_baseURL = std::move(originText);
    m_publishableKey = std::move(publishableKey);
    // Because the hash is taken over the normalised origin, a different host case or a trailing
    // "/" does not give a new scope.
    m_credentialScope = lowercaseHex(sha256(m_baseURL));
}

std::ostream& operator<<(std::ostream& stream, const TaveroOnlineConfiguration& configuration)
{
    return stream << "TaveroOnlineConfiguration(" << configuration.baseURL() << ", publishable key hidden)";
}

}
