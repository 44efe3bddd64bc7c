#include <QCoreApplication>
#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QTcpServer>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <qcoro/qcorotask.h>

#include "app_services.h"
#include "engine/service_names.h"
#include "engine/service_registry.h"
#include "platform/auth/auth.h"
#include "request/request.h"
#include "support/http/loopback_server.h"
#include "support/virtual_clock.h"

using namespace std::chrono_literals;

namespace {

// QCoro::waitFor never returns when the task throws, so the tests wait through this.
QCoro::Task<> settle(QCoro::Task<ApiResponse> task, std::optional<ApiResponse>& result, std::exception_ptr& error)
{
    try {
        result = co_await task;
    } catch (...) {
        error = std::current_exception();
    }
}

struct Outcome {
    std::optional<ApiResponse> response;
    std::exception_ptr error;
    bool done = false;

    template<class E> std::optional<E> errorAs() const
    {
        try {
            if (error)
                std::rethrow_exception(error);
        } catch (const E& e) {
            return e;
        } catch (...) {
        }
        return std::nullopt;
    }
};

Outcome run(QCoro::Task<ApiResponse>&& task)
{
    Outcome outcome;
    QCoro::waitFor(settle(std::move(task), outcome.response, outcome.error));
    outcome.done = true;
    return outcome;
}

using testsupport::LoopbackServer;

class ApiServiceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_registry.provide(engine::services::kNetwork, m_network);
        app::setRegistry(&m_registry);
    }
    void TearDown() override { app::setRegistry(nullptr); }

    ApiService serviceFor(const QString& baseUrl)
    {
        HttpClient client = HttpClient::webApi();
        client.options().baseUrl = baseUrl;
        return ApiService(std::move(client));
    }

    testsupport::VirtualClock m_clock;
    engine::ServiceRegistry m_registry;
    std::shared_ptr<QNetworkAccessManager> m_network = std::make_shared<QNetworkAccessManager>();
    LoopbackServer m_server;
};

TEST_F(ApiServiceTest, SuccessfulStatusesAreReturnedForTheCallerToJudge)
{
    struct Case {
        int status;
        QByteArray reason;
        QByteArray body;
        nlohmann::json data;
        bool isJson;
    };
    const std::vector<Case> cases {
        { 200, "OK", R"({"message":"supprimé"})", nlohmann::json { { "message", "supprimé" } }, true },
        { 204, "No Content", "", nullptr, false },
        { 202, "Accepted", "pas du JSON", "pas du JSON", false },
        // JSON that reads like the answers above still says it was JSON.
        { 200, "OK", "null", nullptr, true },
        { 200, "OK", R"("pas du JSON")", "pas du JSON", true },
    };
    ApiService api = serviceFor(m_server.baseUrl());
    for (const Case& c : cases) {
        m_server.status = c.status;
        m_server.reason = c.reason;
        m_server.body = c.body;
        const Outcome outcome = run(api.delete_("/user/224620000001@korvana.local"));
        ASSERT_FALSE(outcome.error) << c.status;
        EXPECT_EQ(outcome.response->statusCode, c.status);
        EXPECT_EQ(outcome.response->data, c.data) << c.body.toStdString();
        EXPECT_EQ(outcome.response->isJson, c.isJson) << c.body.toStdString();
    }
    ASSERT_EQ(m_server.requests.size(), cases.size());
    EXPECT_EQ(m_server.requests[0].line, "DELETE /api/user/224620000001@korvana.local HTTP/1.1");
    EXPECT_FALSE(m_server.requests[0].headers.count("content-type"));
}

TEST_F(ApiServiceTest, NotFoundRaisesTheClientErrorWithStatusAndBody)
{
    m_server.status = 404;
    m_server.reason = "Not Found";
    m_server.body = R"({"error":"inconnu"})";
    const Outcome outcome = run(serviceFor(m_server.baseUrl()).delete_("/user/x@korvana.local"));
    const auto error = outcome.errorAs<HttpClientException>();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->type(), HttpClientErrorType::unknown);
    EXPECT_EQ(error->causeType(), HttpClientErrorType::badResponse);
    ASSERT_TRUE(error->response());
    EXPECT_EQ(error->response()->statusCode, 404);
    EXPECT_EQ(error->response()->data, (nlohmann::json { { "error", "inconnu" } }));
}

TEST_F(ApiServiceTest, RefusedConnectionGivesTheConnectionText)
{
    quint16 closedPort = 0;
    {
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
        closedPort = probe.serverPort();
    }
    const Outcome outcome
        = run(serviceFor(QStringLiteral("http://127.0.0.1:%1/api/").arg(closedPort)).delete_("/user/x@korvana.local"));
    const auto error = outcome.errorAs<SocketException>();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->message(), "Erreur de connexion Internet lors de la requête DELETE.");
}

TEST_F(ApiServiceTest, SilentServerEndsWithTheReceiveTimeOut)
{
    m_server.silent = true;
    ApiService api = serviceFor(m_server.baseUrl());
    Outcome outcome;
    auto waiting = settle(api.delete_("/user/x@korvana.local"), outcome.response, outcome.error);
    m_server.waitForRequests(1);
    // Qt reports the request as sent from its network thread; let that report arrive.
    QElapsedTimer settling;
    settling.start();
    while (settling.elapsed() < 200)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);

    m_clock.advance(29s);
    EXPECT_FALSE(waiting.isReady());
    m_clock.advance(1s);
    QCoro::waitFor(waiting);

    const auto error = outcome.errorAs<HttpClientException>();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->type(), HttpClientErrorType::unknown);
    EXPECT_EQ(error->causeType(), HttpClientErrorType::receiveTimeout);
    EXPECT_FALSE(error->response());
}

TEST_F(ApiServiceTest, NetworkLayerTimeOutGivesTheExpiredText)
{
    // Qt's own transfer time-out stands for a time-out raised around the call.
    m_network->setTransferTimeout(50);
    m_server.silent = true;
    HttpClient client(m_network, HttpClientOptions { m_server.baseUrl(), std::nullopt, std::nullopt, false });
    const Outcome outcome = run(ApiService(std::move(client)).delete_("/user/x@korvana.local"));
    const auto error = outcome.errorAs<RequestTimeoutException>();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->message(), "La requête DELETE a expiré.");
}

TEST_F(ApiServiceTest, AddressTypedWithDelimitersArrivesAsOneSegment)
{
    const QString typed = QStringLiteral("224/../62#x?y=1 é@korvana.local");
    ApiService api = serviceFor(m_server.baseUrl());
    const Outcome outcome = run(api.delete_("/user/" + ApiService::pathSegment(typed)));
    ASSERT_FALSE(outcome.error);
    ASSERT_EQ(m_server.requests.size(), 1u);
    EXPECT_EQ(m_server.requests[0].line, "DELETE /api/user/224%2F..%2F62%23x%3Fy%3D1%20%C3%A9@korvana.local HTTP/1.1");

    // A raw '?' or '#' in a path never starts a query or a fragment.
    run(api.delete_("/user/a?b#c"));
    ASSERT_EQ(m_server.requests.size(), 2u);
    EXPECT_EQ(m_server.requests[1].line, "DELETE /api/user/a%3Fb%23c HTTP/1.1");

    // A dot segment cannot be encoded in a way that survives, so it is never sent.
    for (const QString& segment : { QStringLiteral("."), QStringLiteral("..") }) {
        const Outcome refused = run(api.delete_("/user/" + ApiService::pathSegment(segment)));
        EXPECT_TRUE(refused.errorAs<InvalidRequestException>().has_value()) << segment.toStdString();
    }
    EXPECT_EQ(m_server.requests.size(), 2u);
}

TEST_F(ApiServiceTest, RequestAddressCollapsesDoubleSlashesAfterTheScheme)
{
    const struct {
        const char* base;
        const char* path;
        const char* url;
    } cases[] = {
        { "https://api.example.org/api/", "/user/224@d.org", "https://api.example.org/api/user/224@d.org" },
        { "https://api.example.org/api/", "user/logout", "https://api.example.org/api/user/logout" },
        { "https://api.example.org//api//", "//user", "https://api.example.org/api/user" },
    };
    for (const auto& c : cases) {
        HttpClient client(m_network, HttpClientOptions { c.base, std::nullopt, std::nullopt, false });
        EXPECT_EQ(client.urlFor(c.path).toString(QUrl::FullyEncoded), c.url) << c.path;
    }
}

TEST_F(ApiServiceTest, RequestsCarryTheSignedInUsersIdToken)
{
    QTemporaryDir dir;
    auth::AuthService::Options cheap;
    cheap.opsLimit = 1;
    cheap.memLimit = 8192;
    auto service = std::make_shared<auth::AuthService>(dir.path(), cheap);
    m_registry.provide(engine::services::kAuth, service);
    ApiService api = serviceFor(m_server.baseUrl());

    ASSERT_FALSE(run(api.delete_("/user/a@korvana.local")).error);
    EXPECT_FALSE(m_server.requests.back().headers.count("authorization")) << "nobody is signed in";

    std::optional<auth::User> user;
    {
        // createUserWithEmailAndPassword signs the new account in on the default instance.
        auto task = service->instance().createUserWithEmailAndPassword("224620000001@korvana.local", "secret1");
        user = QCoro::waitFor(task);
    }
    ASSERT_FALSE(run(api.delete_("/user/a@korvana.local")).error);
    const QByteArray header = m_server.requests.back().headers["authorization"];
    ASSERT_TRUE(header.startsWith("Bearer "));
    EXPECT_EQ(QCoro::waitFor(service->verifyIdToken(QString::fromLatin1(header.mid(7)))), user->uid);

    // The token is not handed to another origin by a redirect.
    LoopbackServer elsewhere;
    m_server.status = 307;
    m_server.reason = "Temporary Redirect";
    m_server.extraHeaders = "Location: " + elsewhere.baseUrl().toLatin1() + "user/a@korvana.local\r\n";
    const Outcome redirected = run(api.delete_("/user/a@korvana.local"));
    EXPECT_TRUE(redirected.error);
    EXPECT_TRUE(elsewhere.requests.empty());
}

TEST(HttpClientTest, ShortenedReceiveTimeOutRunsOnTheSystemClock)
{
    engine::ServiceRegistry registry;
    app::setRegistry(&registry);
    LoopbackServer server;
    server.silent = true;
    HttpClient client(std::make_shared<QNetworkAccessManager>(),
        HttpClientOptions { server.baseUrl(), std::chrono::milliseconds(5000), std::chrono::milliseconds(100), false });
    const Outcome outcome = run(ApiService(std::move(client)).delete_("/user/x@korvana.local"));
    const auto error = outcome.errorAs<HttpClientException>();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->causeType(), HttpClientErrorType::receiveTimeout);
    app::setRegistry(nullptr);
}

TEST(HttpClientTest, MissingNetworkManagerIsMadeOnceAndShared)
{
    engine::ServiceRegistry registry;
    app::setRegistry(&registry);
    const auto first = HttpClient::sharedNetwork();
    EXPECT_TRUE(first);
    EXPECT_EQ(HttpClient::sharedNetwork(), first);
    EXPECT_EQ(registry.find<QNetworkAccessManager>(engine::services::kNetwork), first);
    app::setRegistry(nullptr);
}

} // namespace
