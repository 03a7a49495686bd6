/*
 * Runs each HTTP request with libcurl on a thread of its own. The request's easy handle is wrapped
 * in a private multi handle, so a stop request can wake the wait at once. send() starts the worker
 * and awaits a Completion. The worker's perform() validates the request, configures curl, and
 * loops over curl_multi_perform and curl_multi_poll. Meanwhile the callbacks fill a Reading with
 * body, headers and the time of last activity. A shared Transfer carries the stop switch between
 * the sender's cancellation, the destructor and the worker. The transport keeps finished workers
 * until the next send or destruction joins them.
 */
#include "online/http_curl_transport.h"

#include "online/online_error.h"

#include <algorithm>
#include <atomic>
#include <curl/curl.h>
#include <mutex>
#include <thread>
#include <vector>

namespace tavero {

namespace {

// One request in flight: the worker's stop switch, and the multi handle a stop wakes.
struct Transfer {
    // Set by stop() before it takes the mutex, and read unlocked by the worker loop and the
    // progress callback.
    std::atomic<bool> stopRequested { false };
    // Set by the worker thread as its very last step, so joining a finished worker never waits
    // long.
    std::atomic<bool> finished { false };
    std::mutex mutex;
    // Non-null only while perform() runs its wait loop; guarded by the mutex, so stop() never
    // wakes a handle being cleaned up.
    CURLM* multi = nullptr;

    void stop()
    {
        stopRequested = true;
        std::lock_guard lock(mutex);
        if (multi)
            curl_multi_wakeup(multi);
    }
};

struct Worker {
    std::thread thread;
    std::shared_ptr<Transfer> transfer;
};

using SteadyClock = std::chrono::steady_clock;
using Reason = TaveroHTTPTransportError::Reason;

// Runs curl's global initialisation once per process, before any handle is made; the constructor
// calls it.
void initializeCurl()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyHandle {
    CURL* handle = curl_easy_init();
    curl_slist* headers = nullptr;
    ~EasyHandle()
    {
        if (handle)
            curl_easy_cleanup(handle);
        curl_slist_free_all(headers);
    }
};

// Declared after the EasyHandle in perform(), so it is destroyed first and removes the easy handle
// before either is cleaned up.
struct MultiHandle {
    CURLM* handle = curl_multi_init();
    CURL* easy = nullptr;
    ~MultiHandle()
    {
        if (handle && easy)
            curl_multi_remove_handle(handle, easy);
        if (handle)
            curl_multi_cleanup(handle);
    }
};

// What the callbacks of one transfer fill in.
struct Reading {
    Transfer* transfer = nullptr;
    std::size_t bodyLimit = 0;
    std::string body;
    bool overLimit = false;
    std::vector<TaveroHTTPHeader> headers;
    // Starts at construction, so connecting also counts against the idle time.
    SteadyClock::time_point lastActivity = SteadyClock::now();
    // The last progress totals seen, so only real changes count as activity.
    curl_off_t downloaded = 0;
    curl_off_t uploaded = 0;
};

std::size_t readBody(char* data, std::size_t size, std::size_t count, void* context)
{
    auto* reading = static_cast<Reading*>(context);
    std::size_t length = size * count;
    reading->lastActivity = SteadyClock::now();
    // The body can grow to one byte past the limit. With limit 10, 8 bytes held and a 5-byte
    // chunk, room is 3. Those 3 bytes are kept, giving 11, and returning 0 makes curl end with a
    // write error.
    std::size_t room = reading->bodyLimit + 1 - reading->body.size();
    if (length < room) {
        reading->body.append(data, length);
        return length;
    }
    // Keep one byte past the limit, so the answer is known to be too large, and stop reading.
    reading->body.append(data, room);
    reading->overLimit = true;
    return 0;
}

std::string_view trimmedHeaderText(std::string_view text)
{
    // Also strips the CR LF that ends each header line curl passes in.
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
        text.remove_suffix(1);
    return text;
}

std::size_t readHeader(char* data, std::size_t size, std::size_t count, void* context)
{
    auto* reading = static_cast<Reading*>(context);
    std::size_t length = size * count;
    reading->lastActivity = SteadyClock::now();
    std::string_view line = trimmedHeaderText(std::string_view(data, length));
    // The status line of every response, interim or final, starts with "HTTP/".
    if (line.starts_with("HTTP/")) {
        // A new response begins (after an interim 1xx): only the final one's headers count.
        reading->headers.clear();
    } else if (auto colon = line.find(':'); colon != std::string_view::npos && colon > 0) {
        reading->headers.push_back({ std::string(line.substr(0, colon)), std::string(trimmedHeaderText(line.substr(colon + 1))) });
    }
    // Returning anything other than the full length would make curl abort the transfer.
    return length;
}

// curl calls this regularly even when nothing moves. Activity is recorded only when a download or
// upload total changes, so a stalled transfer still times out.
int watchProgress(void* context, curl_off_t, curl_off_t downloaded, curl_off_t, curl_off_t uploaded)
{
    auto* reading = static_cast<Reading*>(context);
    if (downloaded != reading->downloaded || uploaded != reading->uploaded) {
        reading->downloaded = downloaded;
        reading->uploaded = uploaded;
        reading->lastActivity = SteadyClock::now();
    }
    // A non-zero return aborts the transfer with CURLE_ABORTED_BY_CALLBACK, which reasonFor maps
    // to cancelled.
    return reading->transfer->stopRequested ? 1 : 0;
}

Reason reasonFor(CURLcode code)
{
    switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
        return Reason::timedOut;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
        return Reason::cannotConnect;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CRL_BADFILE:
        return Reason::secureConnectionFailed;
    // Reached when watchProgress returns non-zero after stopRequested was set.
    case CURLE_ABORTED_BY_CALLBACK:
        return Reason::cancelled;
    // Every code not listed, including the write error from the body limit, maps to a generic
    // failure.
    default:
        return Reason::failed;
    }
}

bool isHeaderText(std::string_view text)
{
    // Refuses CR, LF and NUL, the characters that could end or split a header line.
    return std::none_of(text.begin(), text.end(), [](char character) { return character == '\r' || character == '\n' || character == '\0'; });
}

bool isToken(std::string_view text)
{
    // Used for the method and header names: non-empty ASCII letters, digits and hyphens only.
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char character) {
        return (character >= 'A' && character <= 'Z') || (character >= 'a' && character <= 'z') || (character >= '0' && character <= '9') || character == '-';
    });
}

// Any refused option or unavailable info becomes a generic failure.
void check(CURLcode code)
{
    if (code != CURLE_OK)
        throw TaveroHTTPTransportError(Reason::failed);
}

TaveroHTTPResponse perform(const TaveroHTTPRequest& request, Transfer& transfer, TaveroTransportTimeouts timeouts, std::size_t bodyLimit)
{
    // Header text goes to the wire as it is: a line break in it would start a header of its own.
    if (!isToken(request.method) || !isHeaderText(request.url))
        throw TaveroHTTPTransportError(Reason::invalidRequest);
    for (const TaveroHTTPHeader& header : request.headers) {
        if (!isToken(header.name) || !isHeaderText(header.value))
            throw TaveroHTTPTransportError(Reason::invalidRequest);
    }

    EasyHandle easy;
    if (!easy.handle)
        throw TaveroHTTPTransportError(Reason::failed);
    Reading reading;
    reading.transfer = &transfer;
    reading.bodyLimit = bodyLimit;
    CURL* handle = easy.handle;

    check(curl_easy_setopt(handle, CURLOPT_URL, request.url.c_str()));
    // Only plain and secure HTTP, never another scheme a URL might name.
    check(curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https"));
    // Keeps curl from using signals on this worker thread.
    check(curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L));
    check(curl_easy_setopt(handle, CURLOPT_VERBOSE, 0L));
    check(curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L));
    check(curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L));
    check(curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L));
    // No connection is reused or kept, so nothing carries over between requests.
    check(curl_easy_setopt(handle, CURLOPT_FRESH_CONNECT, 1L));
    check(curl_easy_setopt(handle, CURLOPT_FORBID_REUSE, 1L));

    // Both limits are at least 1 ms. With transport total 45000 ms and request timeout 60000 ms,
    // total is 45000. A zero request timeout gives 1 ms. The idle limit also serves as the connect
    // timeout.
    auto idle = std::max(timeouts.idle, std::chrono::milliseconds(1));
    auto total = std::max(std::min(timeouts.total, request.timeout), std::chrono::milliseconds(1));
    check(curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(idle.count())));
    check(curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(total.count())));

    for (const TaveroHTTPHeader& header : request.headers)
        easy.headers = curl_slist_append(easy.headers, (header.name + ": " + header.value).c_str());
    // curl's own additions: no "Expect: 100-continue" wait, and no form Content-Type on a
    // request that has no body.
    easy.headers = curl_slist_append(easy.headers, "Expect:");
    if (!request.body && !headerValue(request.headers, "Content-Type"))
        easy.headers = curl_slist_append(easy.headers, "Content-Type:");
    // Checked once at the end; the list holds at least the "Expect:" line.
    if (!easy.headers)
        throw TaveroHTTPTransportError(Reason::failed);
    check(curl_easy_setopt(handle, CURLOPT_HTTPHEADER, easy.headers));

    // A GET with a body, or any other method, goes down the body path. An absent body is sent as
    // empty, with an explicit size of zero.
    if (request.method == "GET" && !request.body) {
        check(curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L));
    } else {
        const std::string& body = request.body ? *request.body : std::string();
        check(curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size())));
        // curl copies the data here, so the temporary empty string may go away after this call.
        check(curl_easy_setopt(handle, CURLOPT_COPYPOSTFIELDS, body.c_str()));
        // Methods other than POST and GET, such as PUT, and GET with a body, set the method name
        // explicitly.
        if (request.method != "POST")
            check(curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, request.method.c_str()));
    }

    check(curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &readBody));
    check(curl_easy_setopt(handle, CURLOPT_WRITEDATA, &reading));
    check(curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, &readHeader));
    check(curl_easy_setopt(handle, CURLOPT_HEADERDATA, &reading));
    // The progress callback is called only when progress reporting is switched on.
    check(curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L));
    check(curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, &watchProgress));
    check(curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &reading));

    // A multi handle of its own, only so that a stop request can wake the wait at once.
    MultiHandle multi;
    if (!multi.handle || curl_multi_add_handle(multi.handle, handle) != CURLM_OK)
        throw TaveroHTTPTransportError(Reason::failed);
    // Set only after the add succeeded, so the destructor removes only a handle that was added.
    multi.easy = handle;
    {
        std::lock_guard lock(transfer.mutex);
        transfer.multi = multi.handle;
    }
    // Declared after multi, so it runs before multi's cleanup and clears the pointer under the
    // lock first.
    struct Detach {
        Transfer& transfer;
        ~Detach()
        {
            std::lock_guard lock(transfer.mutex);
            transfer.multi = nullptr;
        }
    } detach { transfer };

    std::optional<CURLcode> result;
    while (!result) {
        int running = 0;
        if (curl_multi_perform(multi.handle, &running) != CURLM_OK)
            throw TaveroHTTPTransportError(Reason::failed);
        int queued = 0;
        // Drains every queued message; only a done message ends the loop.
        while (CURLMsg* message = curl_multi_info_read(multi.handle, &queued)) {
            if (message->msg == CURLMSG_DONE)
                result = message->data.result;
        }
        if (result)
            break;
        // A stop is honoured only when no result arrived in this round, so a completed transfer
        // keeps its result.
        if (transfer.stopRequested)
            throw TaveroHTTPTransportError(Reason::cancelled);
        auto idleLeft = idle - std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - reading.lastActivity);
        if (idleLeft <= std::chrono::milliseconds::zero())
            throw TaveroHTTPTransportError(Reason::timedOut);
        // Waits at most one second and at least 1 ms. With 30000 ms idle and 29500 ms since
        // activity, it waits 500 ms. A stop wakes the poll early.
        int wait = static_cast<int>(std::clamp<long long>(idleLeft.count(), 1, 1000));
        if (curl_multi_poll(multi.handle, nullptr, 0, wait, nullptr) != CURLM_OK)
            throw TaveroHTTPTransportError(Reason::failed);
    }

    // The write error from the size limit counts as success; the caller sees limit + 1 bytes and
    // refuses them.
    if (*result == CURLE_WRITE_ERROR && reading.overLimit)
        result = CURLE_OK;
    // A stop outranks the failure it caused, so the sender sees cancelled rather than another
    // reason.
    if (transfer.stopRequested && *result != CURLE_OK)
        throw TaveroHTTPTransportError(Reason::cancelled);
    if (*result != CURLE_OK)
        throw TaveroHTTPTransportError(reasonFor(*result));

    long status = 0;
    char* effectiveURL = nullptr;
    check(curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status));
    check(curl_easy_getinfo(handle, CURLINFO_EFFECTIVE_URL, &effectiveURL));
    // A status outside three digits means the answer is not HTTP, so it fails with an online
    // error, not a transport error.
    if (status < 100 || status > 999 || !effectiveURL)
        throw TaveroOnlineError::invalidResponse();

    TaveroHTTPResponse response;
    response.statusCode = static_cast<int>(status);
    response.headers = std::move(reading.headers);
    response.url = effectiveURL;
    response.body = std::move(reading.body);
    return response;
}

}

// Holds the settings copied into each worker and the list of running workers, guarded by the
// mutex.
struct TaveroCurlAccountsTransport::Workers {
    // Spelled out: clang 14 has no parenthesised aggregate initialisation for make_unique.
    Workers(TaveroTransportTimeouts timeouts, std::size_t bodyLimit)
        : timeouts(timeouts)
        , bodyLimit(bodyLimit)
    {
    }

    TaveroTransportTimeouts timeouts;
    std::size_t bodyLimit;
    std::mutex mutex;
    std::vector<Worker> running;

    // Must be called with the mutex held. Joins and drops only the workers whose thread already
    // set finished.
    void joinFinished()
    {
        std::erase_if(running, [](Worker& worker) {
            if (!worker.transfer->finished)
                return false;
            worker.thread.join();
            return true;
        });
    }
};

TaveroCurlAccountsTransport::TaveroCurlAccountsTransport(TaveroTransportTimeouts timeouts, std::size_t bodyLimit)
    : m_workers(std::make_unique<Workers>(timeouts, bodyLimit))
{
    initializeCurl();
}

// Stops every transfer first and only then joins, so all of them wind down at once. Workers that
// already finished but were never joined are joined here as well.
TaveroCurlAccountsTransport::~TaveroCurlAccountsTransport()
{
    std::lock_guard lock(m_workers->mutex);
    for (Worker& worker : m_workers->running)
        worker.transfer->stop();
    for (Worker& worker : m_workers->running)
        worker.thread.join();
}

Task<TaveroHTTPResponse> TaveroCurlAccountsTransport::send(TaveroHTTPRequest request)
{
    Completion<TaveroHTTPResponse> completion;
    auto transfer = std::make_shared<Transfer>();
    // A sender that stops waiting stops the transfer too.
    completion.onCancel([transfer] { transfer->stop(); });
    {
        std::lock_guard lock(m_workers->mutex);
        m_workers->joinFinished();
        // Reserving before the thread starts means push_back cannot throw afterwards. Destroying a
        // joinable std::thread would terminate the program.
        m_workers->running.reserve(m_workers->running.size() + 1);
        std::thread thread([request = std::move(request), completion, transfer, timeouts = m_workers->timeouts, bodyLimit = m_workers->bodyLimit] {
            // Every exception from perform goes to the completion instead of escaping the thread.
            try {
                completion.succeed(perform(request, *transfer, timeouts, bodyLimit));
            } catch (...) {
                completion.fail(std::current_exception());
            }
            // Set after the completion is settled, so joinFinished only joins threads that have
            // nothing left to do.
            transfer->finished = true;
        });
        m_workers->running.push_back(Worker { std::move(thread), transfer });
    }
    TaveroHTTPResponse response = co_await completion;
    co_return response;
}

}
