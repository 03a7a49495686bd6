/*
 * Runs an httplib server on a loopback port in its own thread and sends every request to handle.
 * handle records the request and answers from the endpoint table the test filled in. One mutex
 * guards the endpoint table, the recorded requests and the stopping flag. One condition variable
 * wakes both waitForRequests and held requests. The destructor sets stopping before it stops the
 * server, so held handlers return and the thread can be joined.
 */
#include "online/accounts_backend_double.h"

#include <csignal>
#include <httplib.h>
#include <stdexcept>

namespace tavero::test {

AccountsBackendDouble::AccountsBackendDouble()
    : m_server(std::make_unique<httplib::Server>())
{
    // A client that stops reading mid-answer must not end the test program.
    std::signal(SIGPIPE, SIG_IGN);
    // All five methods on every path reach the same handler, so routing happens in the endpoint
    // table rather than in httplib patterns.
    auto handler = [this](const httplib::Request& request, httplib::Response& response) { handle(request, response); };
    m_server->Get(".*", handler);
    m_server->Post(".*", handler);
    m_server->Put(".*", handler);
    m_server->Patch(".*", handler);
    m_server->Delete(".*", handler);
    // Binding to any free port lets several doubles run at once. A result of zero or less means no
    // port was bound.
    m_port = m_server->bind_to_any_port("127.0.0.1");
    if (m_port <= 0)
        throw std::runtime_error("The accounts backend double could not listen on 127.0.0.1.");
    m_thread = std::thread([this] { m_server->listen_after_bind(); });
    // stop() does nothing to a server that has not begun its loop, so wait until it has.
    while (!m_server->is_running())
        std::this_thread::yield();
}

AccountsBackendDouble::~AccountsBackendDouble()
{
    {
        std::lock_guard lock(m_mutex);
        // The flag is set under the lock and then notified, so each held handler sees it when it
        // rechecks, answers 503 and returns.
        m_stopping = true;
    }
    m_changed.notify_all();
    m_server->stop();
    m_thread.join();
}

std::string AccountsBackendDouble::baseURL() const
{
    return "http://127.0.0.1:" + std::to_string(m_port);
}

void AccountsBackendDouble::answer(const std::string& method, const std::string& path, Reply reply)
{
    std::lock_guard lock(m_mutex);
    // Setting an endpoint again replaces what was there, including a held endpoint.
    m_endpoints[{ method, path }] = Endpoint { false, std::move(reply), {} };
}

void AccountsBackendDouble::answer(const std::string& method, const std::string& path, Handler handler)
{
    std::lock_guard lock(m_mutex);
    m_endpoints[{ method, path }] = Endpoint { false, {}, std::move(handler) };
}

void AccountsBackendDouble::hold(const std::string& method, const std::string& path)
{
    std::lock_guard lock(m_mutex);
    m_endpoints[{ method, path }] = Endpoint { true, {}, {} };
}

std::vector<AccountsBackendDouble::RecordedRequest> AccountsBackendDouble::requests() const
{
    std::lock_guard lock(m_mutex);
    return m_requests;
}

bool AccountsBackendDouble::waitForRequests(std::size_t count, std::chrono::milliseconds limit) const
{
    std::unique_lock lock(m_mutex);
    // The predicate is checked before any wait, so requests already recorded count at once.
    return m_changed.wait_for(lock, limit, [&] { return m_requests.size() >= count; });
}

void AccountsBackendDouble::handle(const httplib::Request& request, httplib::Response& response)
{
    // Query and headers start empty and are filled below.
    RecordedRequest recorded { request.method, request.target, request.path, {}, {}, request.body };
    for (const auto& [name, value] : request.params)
        recorded.query.emplace(name, value);
    for (const auto& [name, value] : request.headers) {
        // The server library adds the peer's addresses as headers of its own.
        if (name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" || name == "LOCAL_PORT")
            continue;
        recorded.headers.push_back({ name, value });
    }

    std::unique_lock lock(m_mutex);
    // The request is recorded and announced before the lookup, so unknown and held requests also
    // count for waitForRequests.
    m_requests.push_back(recorded);
    m_changed.notify_all();
    auto endpoint = m_endpoints.find({ request.method, request.path });
    if (endpoint == m_endpoints.end()) {
        response.status = 404;
        response.set_content(R"({"code":"not_found"})", "application/json");
        return;
    }
    if (endpoint->second.held) {
        // The wait releases the mutex, so other requests and test calls go on. Only the destructor
        // sets m_stopping, and then the held request gets a bare 503.
        m_changed.wait(lock, [&] { return m_stopping; });
        response.status = 503;
        return;
    }
    // A handler takes precedence over a stored reply. It runs with the mutex held, so it must not
    // call requests, answer, hold or waitForRequests on this double.
    const Reply reply = endpoint->second.handler ? endpoint->second.handler(recorded) : endpoint->second.reply;
    response.status = reply.status;
    for (const TaveroHTTPHeader& header : reply.headers)
        response.set_header(header.name, header.value);
    response.set_content(reply.body, reply.contentType);
}

}
