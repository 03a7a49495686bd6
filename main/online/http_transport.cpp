/*
 * Holds the shared HTTP helpers: a case-insensitive lookup of a header's value, and the
 * user-facing message that each transport error reason gets when it is made.
 */
#include "online/http_transport.h"

#include <algorithm>

namespace tavero {

namespace {

char asciiLower(char character)
{
    // Folds only A to Z, so non-ASCII bytes must match exactly.
    return character >= 'A' && character <= 'Z' ? static_cast<char>(character - 'A' + 'a') : character;
}

bool equalIgnoringASCIICase(std::string_view left, std::string_view right)
{
    return left.size() == right.size()
        && std::equal(left.begin(), left.end(), right.begin(), [](char a, char b) { return asciiLower(a) == asciiLower(b); });
}

std::string transportMessage(TaveroHTTPTransportError::Reason reason)
{
    switch (reason) {
    case TaveroHTTPTransportError::Reason::cannotConnect:
        return "The server could not be reached.";
    case TaveroHTTPTransportError::Reason::timedOut:
        return "The request timed out.";
    case TaveroHTTPTransportError::Reason::secureConnectionFailed:
        return "A secure connection to the server could not be made.";
    case TaveroHTTPTransportError::Reason::cancelled:
        return "The request was cancelled.";
    case TaveroHTTPTransportError::Reason::invalidRequest:
        return "The request could not be sent.";
    case TaveroHTTPTransportError::Reason::failed:
        // Falls through to the generic message below, which any other reason also gets.
        break;
    }
    return "The request failed.";
}

}

std::optional<std::string> headerValue(const std::vector<TaveroHTTPHeader>& headers, std::string_view name)
{
    // Returns the first match: for "content-type" and "Content-Type", the first header under
    // either spelling wins. Nothing is returned when no name matches.
    for (const TaveroHTTPHeader& header : headers) {
        if (equalIgnoringASCIICase(header.name, name))
            return header.value;
    }
    return std::nullopt;
}

TaveroHTTPTransportError::TaveroHTTPTransportError(Reason reason)
    : UserFacingError(transportMessage(reason))
    , m_reason(reason)
{
}

}
