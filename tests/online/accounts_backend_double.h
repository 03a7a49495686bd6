#pragma once

#include "online/http_transport.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
struct Request;
struct Response;
}

namespace tavero::test {

// A stand-in for the hosted accounts backend: a real HTTP server on 127.0.0.1 with a port of its
// own, for tests of the client over a real transport. It records every request and answers
// each endpoint (method and path) the way the test set it up; an endpoint nobody set up
// answers 404.
class AccountsBackendDouble {
public:
    struct RecordedRequest {
        std::string method;
        // The request target as sent: path and query.
        std::string target;
        std::string path;
        // The query items, decoded.
        std::map<std::string, std::string> query;
        std::vector<TaveroHTTPHeader> headers;
        std::string body;
    };

    struct Reply {
        int status = 200;
        std::string body;
        std::vector<TaveroHTTPHeader> headers;
        std::string contentType = "application/json";
    };

    AccountsBackendDouble();
    // Releases held requests and stops the server.
    ~AccountsBackendDouble();
    AccountsBackendDouble(const AccountsBackendDouble&) = delete;
    AccountsBackendDouble& operator=(const AccountsBackendDouble&) = delete;

    int port() const { return m_port; }
    // "http://127.0.0.1:<port>"
    std::string baseURL() const;

    void answer(const std::string& method, const std::string& path, Reply reply);
    // Requests to the endpoint are answered by the handler, on the server's thread.
    using Handler = std::function<Reply(const RecordedRequest&)>;
    void answer(const std::string& method, const std::string& path, Handler handler);
    // Requests to the endpoint get no answer at all until the double is destroyed.
    void hold(const std::string& method, const std::string& path);

    std::vector<RecordedRequest> requests() const;
    // Blocks until at least count requests have arrived, or the limit passes; returns whether
    // they did.
    bool waitForRequests(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(20)) const;

private:
    struct Endpoint {
        bool held = false;
        Reply reply;
        Handler handler;
    };

    void handle(const httplib::Request& request, httplib::Response& response);

    std::unique_ptr<httplib::Server> m_server;
    std::thread m_thread;
    int m_port = 0;
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    bool m_stopping = false;
    std::map<std::pair<std::string, std::string>, Endpoint> m_endpoints;
    std::vector<RecordedRequest> m_requests;
};

}
