#pragma once

#include "base/task.h"
#include "base/uuid.h"
#include "online/http_transport.h"
#include "online/json_value.h"
#include "online/online_configuration.h"
#include "online/online_error.h"
#include "online/url_components.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavero {

// The part of the client's state that an authorised request is checked against, before it is
// sent and again when its answer arrives.
struct TaveroSessionCheckpoint {
    UUID revision;
    // The held session's access token; absent when no session is held.
    std::optional<std::string> accessToken;
};

// Every request of the online client to the accounts backend goes through request(): it builds
// the request from the configuration, sends it through the transport and accepts the answer
// only while it is still wanted, from the configured origin, of bounded size and with a success
// status. Runs on the client's executor.
class TaveroOnlineRequestPipeline {
public:
    static constexpr std::chrono::seconds requestTimeout { 60 };
    static constexpr int rateLimitStatus = 429;
    static constexpr int unauthorisedStatus = 401;

    TaveroOnlineRequestPipeline(TaveroOnlineConfiguration configuration, std::shared_ptr<TaveroOnlineHTTPTransport> transport,
        std::function<TaveroSessionCheckpoint()> currentSession);

    // Sends method to path (relative to the base URL) with the query items and the JSON body, and
    // returns the body of a success answer. With an expected revision, the client's revision and
    // held access token must match it and accessToken both before sending and when the answer
    // arrives; otherwise the result is sessionChanged.
    Task<std::string> request(std::string path, std::string method, std::vector<URLQueryItem> query, std::optional<TaveroJSONValue> body,
        std::optional<std::string> accessToken, std::optional<UUID> expectedRevision) const;

    const TaveroOnlineConfiguration& configuration() const { return m_configuration; }

private:
    bool isCurrent(const std::optional<std::string>& accessToken, const UUID& expectedRevision) const;

    TaveroOnlineConfiguration m_configuration;
    std::shared_ptr<TaveroOnlineHTTPTransport> m_transport;
    std::function<TaveroSessionCheckpoint()> m_currentSession;
};

// The error for a refused request. Only the service codes with a sentence of their own pass
// through; no other text of the server reaches the user.
TaveroOnlineError safeError(std::string_view body, int status);

}
