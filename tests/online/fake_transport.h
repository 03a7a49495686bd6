#pragma once

#include "online/http_transport.h"

#include <deque>
#include <string>
#include <vector>

namespace tavero::test {

// A transport that records every request and holds its answer until the test releases it, in
// any order: reply(), replyFrom() or failWith() on the exchange.
class FakeTransport final : public TaveroOnlineHTTPTransport {
public:
    struct Exchange {
        TaveroHTTPRequest request;
        Completion<TaveroHTTPResponse> answer;

        bool answered() const { return answer.finished(); }
        // Answers from the request's own address.
        void reply(int status, std::string body = {}, std::vector<TaveroHTTPHeader> headers = {}) const
        {
            replyFrom(request.url, status, std::move(body), std::move(headers));
        }
        void replyFrom(std::string url, int status, std::string body = {}, std::vector<TaveroHTTPHeader> headers = {}) const
        {
            answer.succeed(TaveroHTTPResponse { status, std::move(headers), std::move(url), std::move(body) });
        }
        template<typename Error>
        void failWith(Error error) const
        {
            answer.fail(std::make_exception_ptr(std::move(error)));
        }
    };

    Task<TaveroHTTPResponse> send(TaveroHTTPRequest request) override
    {
        Completion<TaveroHTTPResponse> answer;
        m_exchanges.push_back(Exchange { std::move(request), answer });
        TaveroHTTPResponse response = co_await answer;
        co_return response;
    }

    // Stable references: exchanges are never removed.
    const std::deque<Exchange>& exchanges() const { return m_exchanges; }
    const Exchange& exchange(std::size_t index) const { return m_exchanges.at(index); }
    const Exchange& last() const { return m_exchanges.back(); }
    std::size_t requestCount() const { return m_exchanges.size(); }

private:
    std::deque<Exchange> m_exchanges;
};

}
