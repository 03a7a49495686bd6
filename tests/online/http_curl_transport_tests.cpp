/*
 * Runs TaveroCurlAccountsTransport against local servers. One is the AccountsBackendDouble, which
 * records each request and can hold one unanswered; the other is an httplib TLS server with a
 * throwaway certificate. Each test starts a task on a GlibExecutor bound to a private
 * GMainContext, wraps it in a TaskProbe, and spins that context with finish until the probe
 * settles. Tests check the raw transport's TaveroHTTPTransportError reason and the
 * TaveroOnlineError that TaveroOnlineRequestPipeline reports for the same case. They cover
 * headers, redirects, body limits, timeouts, cancellation, header injection and certificate
 * checks.
 */
#include "base/glib_executor.h"
#include "online/accounts_backend_double.h"
#include "online/http_curl_transport.h"
#include "online/request_pipeline.h"
#include "support/environment.h"
#include "support/glib_loop.h"
#include "support/task_probe.h"

#include <cstdio>
#include <gmock/gmock.h>
#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

using namespace tavero;
using namespace std::chrono_literals;
using tavero::test::AccountsBackendDouble;
using tavero::test::iterateUntil;
using tavero::test::TaskProbe;
using Reason = TaveroHTTPTransportError::Reason;

namespace {

// The pipeline must send this value as the apikey header; the first two tests compare the recorded
// header with it.
constexpr const char* publishableKey = "sb_publishable_0123456789";

// context is declared before executor, so it already exists when the constructor passes it to the
// executor; keep that member order.
class CurlTransportTest : public ::testing::Test {
protected:
    CurlTransportTest()
        : context(g_main_context_new())
        , executor(context)
    {
    }
    ~CurlTransportTest() override { g_main_context_unref(context); }

    template<typename T>
    void finish(const TaskProbe<T>& probe)
    {
        // iterateUntil returns false if the probe does not finish, and the assertion turns that
        // into a test failure rather than a hang.
        ASSERT_TRUE(iterateUntil(context, [&] { return probe.finished(); }));
    }

    // The pipeline gets the backend's base URL, the key and true. Its session callback reads the
    // fixture's session member on each call, so changes to it are seen.
    std::unique_ptr<TaveroOnlineRequestPipeline> pipelineFor(std::shared_ptr<TaveroOnlineHTTPTransport> transport, const AccountsBackendDouble& server)
    {
        return std::make_unique<TaveroOnlineRequestPipeline>(TaveroOnlineConfiguration(server.baseURL(), publishableKey, true), std::move(transport),
            [this] { return session; });
    }

    // The session revision is passed only when a token is given, so a tokenless request carries
    // neither.
    TaskProbe<std::string> request(const TaveroOnlineRequestPipeline& pipeline, std::string method, std::string path, std::optional<TaveroJSONValue> body = {},
        std::optional<std::string> token = {}, std::stop_token stop = {})
    {
        std::optional<UUID> revision;
        if (token)
            revision = session.revision;
        // The stop token belongs to the probe, so requesting a stop ends the wait from outside the
        // pipeline.
        return TaskProbe<std::string>(executor, pipeline.request(path, method, {}, body, token, revision), std::move(stop));
    }

    // Sends straight through the transport, skipping the pipeline, so the request has only a URL
    // and a method and no headers or body.
    TaskProbe<TaveroHTTPResponse> send(TaveroOnlineHTTPTransport& transport, std::string url, std::string method = "GET")
    {
        TaveroHTTPRequest request;
        request.url = std::move(url);
        request.method = std::move(method);
        return TaskProbe<TaveroHTTPResponse>(executor, transport.send(request));
    }

    // Returns nullopt when the probe did not fail with a transport error, so comparing with a
    // reason also fails on success or on another error type.
    static std::optional<Reason> transportFailure(const TaskProbe<TaveroHTTPResponse>& probe)
    {
        auto error = probe.errorAs<TaveroHTTPTransportError>();
        if (!error)
            return std::nullopt;
        return error->reason();
    }

    GMainContext* context;
    GlibExecutor executor;
    AccountsBackendDouble backend;
    // The revision is random for each test; request() passes it along with the token.
    TaveroSessionCheckpoint session { UUID::random(), std::string("access-token-1") };
};

}

TEST_F(CurlTransportTest, SendsThePipelineHeadersAndBody)
{
    // Answers are registered ahead of time by method and path; the test's query string is not part
    // of the key.
    backend.answer("POST", "/auth/v1/token", { 200, R"({"access_token":"a"})", {} });
    auto pipeline = pipelineFor(std::make_shared<TaveroCurlAccountsTransport>(), backend);
    auto probe = TaskProbe<std::string>(executor,
        pipeline->request("auth/v1/token", "POST", { { "grant_type", "password" } }, TaveroJSONObject { { "email", "a@example.com" } },
            std::string("access-token-1"), session.revision));
    finish(probe);
    EXPECT_EQ(probe.value(), R"({"access_token":"a"})");

    auto requests = backend.requests();
    ASSERT_EQ(requests.size(), 1u);
    const auto& recorded = requests[0];
    EXPECT_EQ(recorded.method, "POST");
    EXPECT_EQ(recorded.target, "/auth/v1/token?grant_type=password");
    EXPECT_EQ(recorded.body, R"({"email":"a@example.com"})");
    EXPECT_EQ(headerValue(recorded.headers, "apikey"), publishableKey);
    EXPECT_EQ(headerValue(recorded.headers, "Accept"), "application/json");
    EXPECT_EQ(headerValue(recorded.headers, "Cache-Control"), "no-store");
    EXPECT_EQ(headerValue(recorded.headers, "Authorization"), "Bearer access-token-1");
    EXPECT_EQ(headerValue(recorded.headers, "Content-Type"), "application/json");
    // Neither a Cookie nor an Expect header may appear, even though this request is a POST with a
    // body.
    EXPECT_FALSE(headerValue(recorded.headers, "Cookie"));
    EXPECT_FALSE(headerValue(recorded.headers, "Expect"));
}

TEST_F(CurlTransportTest, NoContentTypeWithoutABodyAndNoAuthorizationWithoutAToken)
{
    auto pipeline = pipelineFor(std::make_shared<TaveroCurlAccountsTransport>(), backend);
    // The rule is checked for each method, whether or not it usually has a body. The answer is
    // registered again each time because answers are keyed by method.
    for (std::string method : { "GET", "POST", "PUT" }) {
        SCOPED_TRACE(method);
        backend.answer(method, "/auth/v1/logout", { 204, "", {} });
        auto probe = request(*pipeline, method, "auth/v1/logout");
        finish(probe);
        EXPECT_TRUE(probe.succeeded());
        // back() is the request just made, since each pass through the loop adds exactly one.
        const auto recorded = backend.requests().back();
        EXPECT_EQ(recorded.method, method);
        EXPECT_FALSE(headerValue(recorded.headers, "Content-Type"));
        EXPECT_FALSE(headerValue(recorded.headers, "Authorization"));
        EXPECT_EQ(headerValue(recorded.headers, "apikey"), publishableKey);
    }
}

TEST_F(CurlTransportTest, ReportsStatusHeadersAndTheRequestAddress)
{
    // The fourth field sets the Content-Type. The header lookup below succeeds with lower-case
    // "x-request-id", so response header names are matched without regard to case.
    backend.answer("GET", "/functions/v1/tavero-accounts", { 201, "created", { { "X-Request-Id", "abc" } }, "text/plain" });
    TaveroCurlAccountsTransport transport;
    std::string url = backend.baseURL() + "/functions/v1/tavero-accounts";
    auto probe = send(transport, url);
    finish(probe);
    const TaveroHTTPResponse& response = probe.value();
    EXPECT_EQ(response.statusCode, 201);
    EXPECT_EQ(response.body, "created");
    // url is the address that was requested, which matters in the redirect test where the
    // transport must not move to another address.
    EXPECT_EQ(response.url, url);
    EXPECT_EQ(headerValue(response.headers, "x-request-id"), "abc");
    EXPECT_EQ(headerValue(response.headers, "Content-Type"), "text/plain");
}

TEST_F(CurlTransportTest, RedirectIsNotFollowed)
{
    // A second backend serves as the redirect target; its empty request list at the end shows it
    // was never contacted.
    AccountsBackendDouble elsewhere;
    elsewhere.answer("GET", "/auth/v1/user", { 200, R"({"id":"someone"})", {} });
    backend.answer("GET", "/auth/v1/user", { 302, "", { { "Location", elsewhere.baseURL() + "/auth/v1/user" } } });

    auto transport = std::make_shared<TaveroCurlAccountsTransport>();
    auto direct = send(*transport, backend.baseURL() + "/auth/v1/user");
    finish(direct);
    // The raw transport returns the 302 as it is, with the original address.
    EXPECT_EQ(direct.value().statusCode, 302);
    EXPECT_EQ(direct.value().url, backend.baseURL() + "/auth/v1/user");

    auto pipeline = pipelineFor(transport, backend);
    auto probe = request(*pipeline, "GET", "auth/v1/user");
    finish(probe);
    // The pipeline treats the unfollowed redirect as a service failure with code "request_failed".
    EXPECT_EQ(probe.errorAs<TaveroOnlineError>(), TaveroOnlineError::service("request_failed"));
    EXPECT_TRUE(elsewhere.requests().empty());
}

TEST_F(CurlTransportTest, BodyPastTheLimitIsRefused)
{
    struct Case {
        std::size_t size;
        bool accepted;
    };
    // 1'048'576 bytes is exactly 1 MiB and passes; one more byte fails. Three MiB shows that
    // reading stops early instead of taking the whole body.
    const Case cases[] = { { 1'048'576, true }, { 1'048'577, false }, { 3 * 1'048'576, false } };
    auto transport = std::make_shared<TaveroCurlAccountsTransport>();
    auto pipeline = pipelineFor(transport, backend);
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.size);
        backend.answer("GET", "/big", { 200, std::string(testCase.size, 'x'), {}, "text/plain" });

        auto direct = send(*transport, backend.baseURL() + "/big");
        finish(direct);
        // Reading stops one byte past the limit.
        EXPECT_EQ(direct.value().body.size(), std::min<std::size_t>(testCase.size, 1'048'577));

        auto probe = request(*pipeline, "GET", "big");
        finish(probe);
        if (testCase.accepted) {
            EXPECT_EQ(probe.value().size(), testCase.size);
        } else {
            // The transport returns the one byte past the limit, and the pipeline reports the
            // oversized body as invalidResponse.
            EXPECT_EQ(probe.errorAs<TaveroOnlineError>(), TaveroOnlineError::invalidResponse());
        }
    }
}

TEST_F(CurlTransportTest, ServerThatNeverAnswersTimesOut)
{
    struct Case {
        const char* name;
        TaveroTransportTimeouts timeouts;
    };
    // In each case one limit is 300 ms and the other 60 s, so only the limit named in the case can
    // fire within the test.
    const Case cases[] = {
        { "whole transfer", { 60s, 300ms } },
        { "idle", { 300ms, 60s } },
    };
    // The backend accepts the connection for this path but never answers, so only a timeout can
    // end the transfer.
    backend.hold("GET", "/auth/v1/user");
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        auto transport = std::make_shared<TaveroCurlAccountsTransport>(testCase.timeouts);
        auto direct = send(*transport, backend.baseURL() + "/auth/v1/user");
        finish(direct);
        EXPECT_EQ(transportFailure(direct), Reason::timedOut);

        auto pipeline = pipelineFor(transport, backend);
        auto probe = request(*pipeline, "GET", "auth/v1/user");
        finish(probe);
        // The pipeline reports a transport timeout as connectionFailed.
        EXPECT_EQ(probe.errorAs<TaveroOnlineError>(), TaveroOnlineError::connectionFailed());
    }
}

TEST_F(CurlTransportTest, ServerThatIsNotThereCannotBeReached)
{
    std::string url;
    {
        // The backend is destroyed at the end of this block, so its address is no longer served
        // when the transport connects.
        AccountsBackendDouble gone;
        url = gone.baseURL() + "/auth/v1/user";
    }
    TaveroCurlAccountsTransport transport;
    auto probe = send(transport, url);
    finish(probe);
    EXPECT_EQ(transportFailure(probe), Reason::cannotConnect);
}

TEST_F(CurlTransportTest, CancelledWaitStopsTheTransfer)
{
    backend.hold("GET", "/auth/v1/user");
    auto pipeline = pipelineFor(std::make_shared<TaveroCurlAccountsTransport>(), backend);
    std::stop_source stop;
    auto probe = request(*pipeline, "GET", "auth/v1/user", std::nullopt, std::string("access-token-1"), stop.get_token());
    // Drains pending events so the transfer has been started before the test waits for the backend
    // to see it.
    ASSERT_TRUE(iterateUntil(context, [&] { return g_main_context_pending(context) == FALSE; }));
    // Waiting until the server has the request makes the stop hit a transfer in flight, not one
    // that was never sent.
    ASSERT_TRUE(backend.waitForRequests(1));
    stop.request_stop();
    finish(probe);
    // A stop requested while the pipeline waits comes back as sessionChanged.
    EXPECT_EQ(probe.errorAs<TaveroOnlineError>(), TaveroOnlineError::sessionChanged());
}

TEST_F(CurlTransportTest, DestroyingTheTransportCancelsTransfersInFlight)
{
    backend.hold("GET", "/auth/v1/user");
    auto transport = std::make_unique<TaveroCurlAccountsTransport>();
    auto probe = send(*transport, backend.baseURL() + "/auth/v1/user");
    ASSERT_TRUE(iterateUntil(context, [&] { return g_main_context_pending(context) == FALSE; }));
    ASSERT_TRUE(backend.waitForRequests(1));
    // Destroying the transport while the probe still waits must finish the probe with the reason
    // cancelled.
    transport.reset();
    finish(probe);
    EXPECT_EQ(transportFailure(probe), Reason::cancelled);
}

TEST_F(CurlTransportTest, HeaderTextThatWouldSplitTheRequestIsRefused)
{
    TaveroCurlAccountsTransport transport;
    TaveroHTTPRequest request;
    request.url = backend.baseURL() + "/auth/v1/user";
    request.method = "GET";
    // The CR LF pair would start a second header line; the transport must refuse the request
    // before sending anything, which the empty request list confirms.
    request.headers = { { "Authorization", "Bearer a\r\nX-Injected: 1" } };
    TaskProbe<TaveroHTTPResponse> probe(executor, transport.send(request));
    finish(probe);
    EXPECT_EQ(transportFailure(probe), Reason::invalidRequest);
    EXPECT_TRUE(backend.requests().empty());
}

namespace {

// A self-signed certificate for 127.0.0.1, written as PEM files.
void writeSelfSignedCertificate(const std::filesystem::path& certificatePath, const std::filesystem::path& keyPath)
{
    // Builds a P-256 key, then a certificate valid from one minute ago for one hour, with subject
    // and issuer both set to CN 127.0.0.1.
    EVP_PKEY* key = EVP_EC_gen("P-256");
    ASSERT_NE(key, nullptr);
    X509* certificate = X509_new();
    ASN1_INTEGER_set(X509_get_serialNumber(certificate), 1);
    X509_gmtime_adj(X509_getm_notBefore(certificate), -60);
    X509_gmtime_adj(X509_getm_notAfter(certificate), 3600);
    X509_set_pubkey(certificate, key);
    X509_NAME* name = X509_get_subject_name(certificate);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
    // The issuer is the subject and the certificate is signed with its own key, so no trusted
    // authority vouches for it.
    X509_set_issuer_name(certificate, name);
    X509_sign(certificate, key, EVP_sha256());

    FILE* certificateFile = std::fopen(certificatePath.c_str(), "w");
    FILE* keyFile = std::fopen(keyPath.c_str(), "w");
    ASSERT_TRUE(certificateFile && keyFile);
    PEM_write_X509(certificateFile, certificate);
    // The key is written unencrypted so the server can load it without a passphrase.
    PEM_write_PrivateKey(keyFile, key, nullptr, nullptr, 0, nullptr, nullptr);
    std::fclose(certificateFile);
    std::fclose(keyFile);
    X509_free(certificate);
    EVP_PKEY_free(key);
}

}

TEST_F(CurlTransportTest, CertificateThatDoesNotVerifyIsRefused)
{
    tavero::test::TemporaryDirectory directory;
    writeSelfSignedCertificate(directory / "certificate.pem", directory / "key.pem");
    httplib::SSLServer server((directory / "certificate.pem").c_str(), (directory / "key.pem").c_str());
    ASSERT_TRUE(server.is_valid());
    server.Get(".*", [](const httplib::Request&, httplib::Response& response) { response.set_content("{}", "application/json"); });
    // Binding to any port lets the system pick a free one; a non-positive result means binding
    // failed.
    int port = server.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port, 0);
    std::thread serving([&] { server.listen_after_bind(); });
    // Spins until the server thread reports that it is running, before the transport connects.
    while (!server.is_running())
        std::this_thread::yield();

    TaveroCurlAccountsTransport transport;
    auto probe = send(transport, "https://127.0.0.1:" + std::to_string(port) + "/auth/v1/user");
    finish(probe);
    // The server is stopped and its thread joined before the assertion, so the thread is cleaned
    // up whatever the result.
    server.stop();
    serving.join();
    // The handshake fails verification because no trusted authority signed the certificate, and
    // the transport reports secureConnectionFailed.
    EXPECT_EQ(transportFailure(probe), Reason::secureConnectionFailed);
}
