/*
 * Splits URL text into scheme, user, password, host, port, path, query and fragment, checks each
 * part's characters, and joins the parts back into text. parse peels parts off from the end: first
 * the fragment after the first '#', then the query after the first '?', then a scheme, then an
 * authority after "//". What remains is the path. parseAuthority fills in the user, password, host
 * and port. Stored parts keep their percent escapes. Only queryItems and setQueryItems decode or
 * encode, turning the stored query into name/value pairs and back, and string() reassembles the
 * parts in URL order.
 */
#include "online/url_components.h"

#include "base/text.h"

namespace tavero {

namespace {

bool isAlpha(char character)
{
    return (character >= 'A' && character <= 'Z') || (character >= 'a' && character <= 'z');
}

bool isDigit(char character)
{
    return character >= '0' && character <= '9';
}

bool isHexDigit(char character)
{
    return isDigit(character) || (character >= 'A' && character <= 'F') || (character >= 'a' && character <= 'f');
}

// These are the RFC 3986 unreserved characters. percentEncoded passes them through unchanged and
// escapes everything else.
bool isUnreserved(char character)
{
    return isAlpha(character) || isDigit(character) || character == '-' || character == '.' || character == '_' || character == '~';
}

// isEncodedText accepts these in every part it checks, so a query may hold '&' and '=' unescaped.
bool isSubDelimiter(char character)
{
    return std::string_view("!$&'()*+,;=").find(character) != std::string_view::npos;
}

// Every character is unreserved, one of the extra characters, or the start of a "%XX" escape.
bool isEncodedText(std::string_view text, std::string_view extra)
{
    for (std::size_t index = 0; index < text.size(); ++index) {
        char character = text[index];
        if (character == '%') {
            // A '%' needs two hex digits after it. In "a%4" the '%' is at index 1, and 1 plus 2
            // reaches the size of 3, so the cut-off escape is refused.
            if (index + 2 >= text.size() || !isHexDigit(text[index + 1]) || !isHexDigit(text[index + 2]))
                return false;
            // This skips the two hex digits so they are not checked again as plain characters.
            index += 2;
            continue;
        }
        if (isUnreserved(character) || isSubDelimiter(character) || extra.find(character) != std::string_view::npos)
            continue;
        return false;
    }
    return true;
}

int hexValue(char character)
{
    if (isDigit(character))
        return character - '0';
    if (character >= 'a' && character <= 'f')
        return character - 'a' + 10;
    // Only 'A' to 'F' reach this line, because callers test isHexDigit first.
    return character - 'A' + 10;
}

// A "%" that does not start a well-formed escape, or bytes that are not UTF-8, are refused.
std::optional<std::string> percentDecoded(std::string_view text)
{
    std::string decoded;
    decoded.reserve(text.size());
    for (std::size_t index = 0; index < text.size(); ++index) {
        if (text[index] == '%') {
            if (index + 2 >= text.size() || !isHexDigit(text[index + 1]) || !isHexDigit(text[index + 2]))
                return std::nullopt;
            // For example, "%C3" gives 12 * 16 + 3 = 195. A character of several bytes is rebuilt
            // one escape at a time.
            decoded += static_cast<char>(hexValue(text[index + 1]) * 16 + hexValue(text[index + 2]));
            index += 2;
        } else {
            decoded += text[index];
        }
    }
    // UTF-8 is checked once all escapes are joined, since one character can span several escapes,
    // as in "%C3%A9".
    if (!text::isValidUTF8(decoded))
        return std::nullopt;
    return decoded;
}

std::string percentEncoded(std::string_view text)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string encoded;
    // Reading each byte as unsigned char keeps bytes above 127 positive, so the shift and the mask
    // both index within the 16-digit table. For example, byte 0xE9 becomes "%E9". Sub-delimiters
    // such as '&' and '=' are escaped too, so they cannot split query items.
    for (unsigned char character : text) {
        if (isUnreserved(static_cast<char>(character))) {
            encoded += static_cast<char>(character);
        } else {
            encoded += '%';
            encoded += hex[character >> 4];
            encoded += hex[character & 0xF];
        }
    }
    return encoded;
}

bool parseAuthority(std::string_view authority, URLComponents& components)
{
    // The first '@' ends the user information, which may also hold ':' besides the usual encoded
    // characters.
    std::size_t at = authority.find('@');
    if (at != std::string_view::npos) {
        std::string_view userInformation = authority.substr(0, at);
        if (!isEncodedText(userInformation, ":"))
            return false;
        // Only the first ':' splits user from password. With no ':' the whole part is the user and
        // the password stays absent.
        std::size_t colon = userInformation.find(':');
        components.user = std::string(userInformation.substr(0, colon));
        if (colon != std::string_view::npos)
            components.password = std::string(userInformation.substr(colon + 1));
        authority.remove_prefix(at + 1);
    }

    std::string_view host;
    std::string_view rest;
    // A bracketed host must hold only hex digits, ':' and '.', with at least two characters inside
    // the brackets. In "[::]" the close bracket is at 3, which passes, while "[]" and "[a]" are
    // refused.
    if (!authority.empty() && authority.front() == '[') {
        std::size_t close = authority.find(']');
        if (close == std::string_view::npos || close < 3)
            return false;
        for (char character : authority.substr(1, close - 1)) {
            if (!isHexDigit(character) && character != ':' && character != '.')
                return false;
        }
        // The brackets stay in the host. Whatever follows ']' must be empty or a ':' port.
        host = authority.substr(0, close + 1);
        rest = authority.substr(close + 1);
    } else {
        // Without brackets the first ':' starts the port, so the host itself holds no ':'.
        std::size_t colon = authority.find(':');
        host = authority.substr(0, colon);
        rest = colon == std::string_view::npos ? std::string_view() : authority.substr(colon);
        if (!isEncodedText(host, ""))
            return false;
    }
    components.host = std::string(host);

    if (rest.empty())
        return true;
    // This is reached after a bracketed host when ']' is followed by something other than ':'.
    if (rest.front() != ':')
        return false;
    std::string_view digits = rest.substr(1);
    // An empty port ("host:") is refused rather than read as no port.
    if (digits.empty() || digits.size() > 9)
        return false;
    // At most nine digits keep the value under 1,000,000,000, well inside the uint32 limit of
    // 4,294,967,295, so the sum cannot wrap.
    std::uint32_t port = 0;
    for (char character : digits) {
        if (!isDigit(character))
            return false;
        port = port * 10 + static_cast<std::uint32_t>(character - '0');
    }
    components.port = port;
    return true;
}

}

std::optional<URLComponents> URLComponents::parse(std::string_view text)
{
    URLComponents components;

    // The fragment is cut first and the query second, so a '?' inside the fragment, or a ':' or
    // '/' inside the query, never affects the scheme, authority or path.
    std::size_t hash = text.find('#');
    if (hash != std::string_view::npos) {
        std::string_view fragment = text.substr(hash + 1);
        if (!isEncodedText(fragment, ":@/?"))
            return std::nullopt;
        components.fragment = std::string(fragment);
        text = text.substr(0, hash);
    }
    std::size_t question = text.find('?');
    if (question != std::string_view::npos) {
        std::string_view query = text.substr(question + 1);
        if (!isEncodedText(query, ":@/?"))
            return std::nullopt;
        components.query = std::string(query);
        text = text.substr(0, question);
    }

    // A scheme exists only when a ':' comes before any '/'. In "a/b:c" the '/' is first, so the
    // whole text stays a path.
    std::size_t schemeEnd = text.find_first_of(":/");
    if (schemeEnd != std::string_view::npos && text[schemeEnd] == ':') {
        std::string_view scheme = text.substr(0, schemeEnd);
        // A scheme must start with a letter, so ":x" is refused rather than read as an empty
        // scheme.
        if (scheme.empty() || !isAlpha(scheme.front()))
            return std::nullopt;
        for (char character : scheme) {
            if (!isAlpha(character) && !isDigit(character) && character != '+' && character != '-' && character != '.')
                return std::nullopt;
        }
        components.scheme = std::string(scheme);
        text.remove_prefix(schemeEnd + 1);
    }

    // The authority runs to the next '/' or to the end, and the path keeps its leading '/'.
    if (text.starts_with("//")) {
        text.remove_prefix(2);
        std::size_t pathStart = text.find('/');
        if (!parseAuthority(text.substr(0, pathStart), components))
            return std::nullopt;
        text = pathStart == std::string_view::npos ? std::string_view() : text.substr(pathStart);
    }

    // What remains is the path, which may be empty. Beyond the shared character sets it may also
    // hold ':', '@' and '/'.
    if (!isEncodedText(text, ":@/"))
        return std::nullopt;
    components.path = std::string(text);
    return components;
}

std::optional<std::vector<URLQueryItem>> URLComponents::queryItems() const
{
    // A missing query gives no list, while an empty query gives an empty list.
    if (!query)
        return std::nullopt;
    std::vector<URLQueryItem> items;
    if (query->empty())
        return items;
    std::string_view rest = *query;
    while (true) {
        std::size_t ampersand = rest.find('&');
        // Each piece between '&'s becomes an item. "a&&b" yields an item with an empty name in the
        // middle, and "a&" yields one at the end.
        std::string_view item = rest.substr(0, ampersand);
        // Only the first '=' splits, so "k=a=b" gives name "k" and value "a=b".
        std::size_t equals = item.find('=');
        std::optional<std::string> name = percentDecoded(item.substr(0, equals));
        if (!name)
            return std::nullopt;
        std::optional<std::string> value;
        if (equals != std::string_view::npos) {
            value = percentDecoded(item.substr(equals + 1));
            if (!value)
                return std::nullopt;
        }
        items.push_back({ std::move(*name), std::move(value) });
        if (ampersand == std::string_view::npos)
            break;
        rest.remove_prefix(ampersand + 1);
    }
    return items;
}

void URLComponents::setQueryItems(const std::vector<URLQueryItem>& items)
{
    std::string text;
    for (const URLQueryItem& item : items) {
        // Every item except the first gets a '&' before it.
        if (!text.empty() || &item != &items.front())
            text += '&';
        text += percentEncoded(item.name);
        if (item.value) {
            text += '=';
            text += percentEncoded(*item.value);
        }
    }
    // An empty list leaves a present but empty query, which string() writes as a bare '?'.
    query = std::move(text);
}

std::string URLComponents::string() const
{
    std::string text;
    if (scheme)
        text += *scheme + ":";
    // The "//" authority is written only when a host is present. A user, password or port without
    // a host is left out.
    if (host) {
        text += "//";
        if (user) {
            text += *user;
            if (password)
                text += ":" + *password;
            text += "@";
        }
        text += *host;
        if (port)
            text += ":" + std::to_string(*port);
    }
    text += path;
    if (query)
        text += "?" + *query;
    if (fragment)
        text += "#" + *fragment;
    return text;
}

}
