#pragma once

#include "base/error.h"
#include "base/task.h"

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavero {

// The largest response body the client accepts; one byte more is refused.
inline constexpr std::size_t largestAcceptedResponseBody = 1'048'576;

struct TaveroHTTPHeader {
    std::string name;
    std::string value;

    bool operator==(const TaveroHTTPHeader&) const = default;
};

// The value of the first header with this name (names compare without regard to ASCII case).
std::optional<std::string> headerValue(const std::vector<TaveroHTTPHeader>& headers, std::string_view name);

struct TaveroHTTPRequest {
    std::string url;
    std::string method;
    // Sent in this order.
    std::vector<TaveroHTTPHeader> headers;
    std::optional<std::string> body;
    std::chrono::milliseconds timeout { 60'000 };
};

struct TaveroHTTPResponse {
    int statusCode = 0;
    std::vector<TaveroHTTPHeader> headers;
    // The address the response came from.
    std::string url;
    std::string body;
};

// The one path from the online client to the network. send() returns whatever HTTP response
// arrives, whatever its status; status, size and origin are the caller's to check. It fails with
// TaveroOnlineError when the answer is not an HTTP response at all, and with another exception
// when the transfer fails.
class TaveroOnlineHTTPTransport {
public:
    virtual ~TaveroOnlineHTTPTransport() = default;
    virtual Task<TaveroHTTPResponse> send(TaveroHTTPRequest request) = 0;
};

// A transfer that failed below HTTP: no connection, a time-out, a certificate that does not
// verify, or a transfer stopped because its transport went away.
class TaveroHTTPTransportError : public UserFacingError {
public:
    enum class Reason {
        cannotConnect,
        timedOut,
        secureConnectionFailed,
        cancelled,
        invalidRequest,
        failed,
    };

    explicit TaveroHTTPTransportError(Reason reason);
    Reason reason() const { return m_reason; }

private:
    Reason m_reason;
};

}
