#pragma once

#include "online/http_transport.h"

#include <chrono>
#include <memory>

namespace tavero {

struct TaveroTransportTimeouts {
    // No byte sent or received for this long ends the transfer (connecting included).
    std::chrono::milliseconds idle { 30'000 };
    // The whole transfer; a request's own shorter time-out wins.
    std::chrono::milliseconds total { 45'000 };
};

// The HTTPS transport on libcurl: one easy handle per request, run on a worker thread of its
// own, the answer posted back to the executor of the task that sent it. Nothing survives from
// one request to the next: no cookie engine, no cache, no shared connections. Redirects are
// not followed (the redirect itself is the answer), certificates are always verified, and a
// body is read only until it passes the size limit; the body returned then holds one byte more
// than the limit, so the caller's size check refuses it.
class TaveroCurlAccountsTransport final : public TaveroOnlineHTTPTransport {
public:
    explicit TaveroCurlAccountsTransport(TaveroTransportTimeouts timeouts = {}, std::size_t bodyLimit = largestAcceptedResponseBody);
    // Stops the transfers in flight (their senders get a cancelled transport error) and waits
    // for their threads.
    ~TaveroCurlAccountsTransport() override;

    TaveroCurlAccountsTransport(const TaveroCurlAccountsTransport&) = delete;
    TaveroCurlAccountsTransport& operator=(const TaveroCurlAccountsTransport&) = delete;

    Task<TaveroHTTPResponse> send(TaveroHTTPRequest request) override;

private:
    // The settings and the worker threads of the transfers in flight.
    struct Workers;
    std::unique_ptr<Workers> m_workers;
};

}
