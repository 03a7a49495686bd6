/*
 * Turns links of the app's own URL scheme, and invitation codes a person types or pastes, into
 * typed values. Each parser throws a link error on any mismatch. The URL must parse, be a bare
 * link to the expected host, and carry exactly one query item of the expected name, whose value is
 * then checked for length and alphabet. Invitation tokens are also decoded and re-encoded, so only
 * the one canonical spelling of 32 bytes passes. The stream operators print only the fixed
 * descriptions, never the code or token.
 */
#include "online/custom_scheme_links.h"

#include "base/text.h"
#include "online/base64.h"
#include "online/online_error.h"
#include "online/url_components.h"

namespace tavero {

namespace {

// Bounds on the recovery code's character count, inclusive: 16 and 512 characters both pass.
constexpr std::size_t shortestRecoveryCode = 16;
constexpr std::size_t longestRecoveryCode = 512;
// 43 base64url characters carry 258 bits, while 32 bytes need 256, so the last character has two
// spare low bits.
constexpr std::size_t invitationTokenLength = 43;
constexpr std::size_t invitationTokenBytes = 32;
// Applies to the trimmed text, before the typed-code prefix is rewritten into a link.
constexpr std::size_t longestTypedInvitation = 512;

// The URL-safe base64 alphabet without "=": padding characters are refused wherever they appear.
bool isBase64URLCharacter(char character)
{
    return (character >= 'A' && character <= 'Z') || (character >= 'a' && character <= 'z') || (character >= '0' && character <= '9')
        || character == '_' || character == '-';
}

bool isBase64URLText(std::string_view text)
{
    for (char character : text) {
        if (!isBase64URLCharacter(character))
            return false;
    }
    return true;
}

// A link of our scheme and the given host with no user, password, port, path or fragment.
bool isBareLink(const URLComponents& components, std::string_view host)
{
    // The query is not checked here; each caller decides what query it needs.
    return components.scheme == taveroURLScheme && components.host == host && !components.user && !components.password
        && !components.port && components.path.empty() && !components.fragment;
}

// The value of the one query item, when the query holds exactly one item of that name.
std::optional<std::string> onlyQueryValue(const URLComponents& components, std::string_view name)
{
    // Any second item, even a repeat of the same name, or a first item with another name, gives
    // nothing.
    std::optional<std::vector<URLQueryItem>> items = components.queryItems();
    if (!items || items->size() != 1 || items->front().name != name)
        return std::nullopt;
    return items->front().value;
}

}

TaveroPasswordRecoveryCallback TaveroPasswordRecoveryCallback::fromURL(std::string_view url)
{
    std::optional<URLComponents> components = URLComponents::parse(url);
    if (!components || !isBareLink(*components, "auth-callback"))
        throw TaveroOnlineError::invalidRecoveryLink();
    std::optional<std::string> code = onlyQueryValue(*components, "code");
    // The code is checked only for length and alphabet, not decoded.
    if (!code || code->size() < shortestRecoveryCode || code->size() > longestRecoveryCode || !isBase64URLText(*code))
        throw TaveroOnlineError::invalidRecoveryLink();
    return TaveroPasswordRecoveryCallback(std::move(*code));
}

TaveroInvitationToken TaveroInvitationToken::fromURL(std::string_view url)
{
    std::optional<URLComponents> components = URLComponents::parse(url);
    if (!components || !isBareLink(*components, "invitation"))
        throw TaveroOnlineError::invalidInvitationLink();
    std::optional<std::string> value = onlyQueryValue(*components, "token");
    if (!value || value->size() != invitationTokenLength || !isBase64URLText(*value))
        throw TaveroOnlineError::invalidInvitationLink();
    // A 43-character value gets one "=" of padding and decodes to 32 bytes; the size check still
    // guards the result.
    std::optional<std::vector<std::uint8_t>> bytes = base64URLDecode(*value);
    if (!bytes || bytes->size() != invitationTokenBytes)
        throw TaveroOnlineError::invalidInvitationLink();
    // Refuses a last character whose spare low bits are set: one token, one spelling.
    if (base64URLEncode(*bytes) != *value)
        throw TaveroOnlineError::invalidInvitationLink();
    return TaveroInvitationToken(std::move(*value));
}

TaveroInvitationToken TaveroInvitationToken::fromInput(std::string_view input)
{
    if (!text::isValidUTF8(input))
        throw TaveroOnlineError::invalidInvitationLink();
    // The length limit applies after trimming, so surrounding white space does not count against
    // it.
    std::string text = text::trimmed(input);
    if (text.size() > longestTypedInvitation)
        throw TaveroOnlineError::invalidInvitationLink();
    if (text.starts_with(typedInvitationCodePrefix))
        text = std::string(taveroURLScheme) + "://invitation?token=" + text.substr(typedInvitationCodePrefix.size());
    return fromURL(text);
}

TaveroAppOpenRequest TaveroAppOpenRequest::fromURL(std::string_view url)
{
    std::optional<URLComponents> components = URLComponents::parse(url);
    // A sign-in link must have no query part at all.
    if (components && isBareLink(*components, "signin") && !components->query)
        return TaveroAppOpenRequest(std::nullopt);
    // Every link that is not a bare sign-in link, including one that does not parse, is treated as
    // an invitation link. A failure therefore surfaces as invalidInvitationLink.
    return TaveroAppOpenRequest(TaveroInvitationToken::fromURL(url));
}

std::ostream& operator<<(std::ostream& stream, const TaveroPasswordRecoveryCallback& callback)
{
    return stream << callback.description();
}

std::ostream& operator<<(std::ostream& stream, const TaveroInvitationToken& token)
{
    return stream << token.description();
}

std::ostream& operator<<(std::ostream& stream, const TaveroAppOpenRequest& request)
{
    // Streams the token through its own operator, so the token value never appears.
    if (request.invitation())
        return stream << "invitation(" << *request.invitation() << ")";
    return stream << "signIn";
}

}
