#include "request/request.h"

#include <QNetworkRequest>
#include <QPointer>
#include <deployment_settings.h>

#include <qcoro/qcoronetworkreply.h>

#include "app_services.h"
#include "engine/clock.h"
#include "engine/service_names.h"
#include "platform/auth/auth.h"

namespace {

constexpr std::chrono::milliseconds kWebApiTimeout { 30000 };

const QString kDeleteTimedOut = QStringLiteral("La requête DELETE a expiré.");
const QString kDeleteUnreachable = QStringLiteral("Erreur de connexion Internet lors de la requête DELETE.");

struct DeleteLater {
    void operator()(QNetworkReply* reply) const
    {
        if (reply)
            reply->deleteLater();
    }
};

// The client's own time-outs. Qt's transfer time-out restarts on any progress, so the connect
// and receive limits are kept here, on the injectable clock.
class Watchdog {
public:
    Watchdog(QNetworkReply* reply, std::optional<std::chrono::milliseconds> connect,
        std::optional<std::chrono::milliseconds> receive) :
        m_reply(reply), m_receive(receive)
    {
        if (connect)
            arm(*connect, HttpClientErrorType::connectionTimeout);
        const auto onProgress = [this] { receiving(); };
        QObject::connect(reply, &QNetworkReply::requestSent, reply, onProgress);
        QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, onProgress);
        QObject::connect(reply, &QNetworkReply::readyRead, reply, onProgress);
        QObject::connect(reply, &QNetworkReply::downloadProgress, reply, onProgress);
    }
    ~Watchdog()
    {
        m_timer.reset();
        if (m_reply)
            QObject::disconnect(m_reply, nullptr, m_reply, nullptr);
    }

    std::optional<HttpClientErrorType> expired() const { return m_expired; }

private:
    void receiving()
    {
        if (m_expired || !m_reply || m_reply->isFinished())
            return;
        // Each piece of the answer restarts the wait for the next one.
        if (m_receive)
            arm(*m_receive, HttpClientErrorType::receiveTimeout);
        else
            m_timer.reset();
    }
    void arm(std::chrono::milliseconds delay, HttpClientErrorType type)
    {
        m_timer = engine::Clock::instance().callAfter(delay, [this, type] {
            m_expired = type;
            if (!m_reply)
                return;
            // Aborted from the event loop: the abort resumes the waiting coroutine, which then
            // destroys this timer, and a timer must not be destroyed from inside its own call.
            QMetaObject::invokeMethod(
                m_reply.data(),
                [reply = m_reply] {
                    if (reply)
                        reply->abort();
                },
                Qt::QueuedConnection);
        });
    }

    QPointer<QNetworkReply> m_reply;
    std::optional<std::chrono::milliseconds> m_receive;
    std::unique_ptr<engine::TimerHandle> m_timer;
    std::optional<HttpClientErrorType> m_expired;
};

QCoro::Task<std::optional<QString>> currentIdToken()
{
    std::shared_ptr<auth::AuthService> service;
    try {
        service = app::registry().find<auth::AuthService>(engine::services::kAuth);
    } catch (const engine::MissingService&) {
    }
    std::optional<QString> token;
    if (!service || !service->instance().currentUser())
        co_return token;
    try {
        token = co_await service->instance().idToken();
    } catch (const auth::AuthException&) {
        // Sent without a token; the server's refusal then decides.
        token.reset();
    }
    co_return token;
}

ApiResponse answerOf(int status, const QByteArray& body)
{
    ApiResponse answer { status, nullptr, false };
    if (body.isEmpty())
        return answer;
    nlohmann::json data = nlohmann::json::parse(body.constData(), body.constData() + body.size(), nullptr, false);
    if (data.is_discarded()) {
        answer.data = body.toStdString();
        return answer;
    }
    answer.data = std::move(data);
    answer.isJson = true;
    return answer;
}

bool isSocketFailure(QNetworkReply::NetworkError error)
{
    switch (error) {
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::UnknownNetworkError:
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyConnectionClosedError:
    case QNetworkReply::ProxyNotFoundError:
        return true;
    default:
        return false;
    }
}

} // namespace

HttpClientErrorType HttpClientException::causeType() const
{
    if (m_cause) {
        try {
            std::rethrow_exception(m_cause);
        } catch (const HttpClientException& inner) {
            return inner.type();
        } catch (...) {
        }
    }
    return m_type;
}

HttpClient::HttpClient(std::shared_ptr<QNetworkAccessManager> network, HttpClientOptions options) :
    m_network(network ? std::move(network) : sharedNetwork()), m_options(std::move(options))
{
}

HttpClient HttpClient::webApi()
{
    return HttpClient(nullptr,
        HttpClientOptions { QString::fromUtf8(deployment::kWebApiBaseUrl), kWebApiTimeout, kWebApiTimeout, true });
}

HttpClient HttpClient::functionsApi()
{
    return HttpClient(nullptr,
        HttpClientOptions { QString::fromUtf8(deployment::kFunctionsApiBaseUrl), std::nullopt, std::nullopt, true });
}

std::shared_ptr<QNetworkAccessManager> HttpClient::sharedNetwork()
{
    engine::ServiceRegistry& registry = app::registry();
    auto network = registry.find<QNetworkAccessManager>(engine::services::kNetwork);
    if (!network) {
        network = std::make_shared<QNetworkAccessManager>();
        registry.provide(engine::services::kNetwork, network);
    }
    return network;
}

QUrl HttpClient::urlFor(const QString& path) const
{
    QString joined = m_options.baseUrl + path;
    const qsizetype scheme = joined.indexOf(QStringLiteral("://"));
    const qsizetype start = scheme < 0 ? 0 : scheme + 3;
    QString head = joined.left(start);
    QString rest = joined.mid(start);
    while (rest.contains(QStringLiteral("//")))
        rest.replace(QStringLiteral("//"), QStringLiteral("/"));
    // No query parameters: a '?' or '#' here is data, not the start of a query or fragment.
    rest.replace(QLatin1Char('?'), QStringLiteral("%3F")).replace(QLatin1Char('#'), QStringLiteral("%23"));
    const QUrl url(head + rest, QUrl::TolerantMode);
    // QUrl decodes "%2E", so a dot segment cannot be sent safely at all.
    const QStringList segments = url.path(QUrl::FullyEncoded).split(QLatin1Char('/'));
    for (const QString& segment : segments) {
        if (segment == QLatin1String(".") || segment == QLatin1String(".."))
            throw InvalidRequestException(QStringLiteral("Adresse de requête invalide."));
    }
    return url;
}

QCoro::Task<ApiResponse> HttpClient::send(QByteArray method, QString path, std::optional<nlohmann::json> body)
{
    QNetworkRequest request(urlFor(path));
    QByteArray payload;
    if (body) {
        payload = QByteArray::fromStdString(body->dump());
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json; charset=UTF-8"));
    }
    if (m_options.withIdToken) {
        const std::optional<QString> token = co_await currentIdToken();
        if (token) {
            request.setRawHeader("Authorization", "Bearer " + token->toLatin1());
            // A redirect to another origin would hand it the token.
            request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
        }
    }
    // Held for the whole exchange, whatever happens to the client meanwhile.
    const std::shared_ptr<QNetworkAccessManager> network = m_network;
    const auto connectTimeout = m_options.connectTimeout;
    const auto receiveTimeout = m_options.receiveTimeout;
    std::unique_ptr<QNetworkReply, DeleteLater> reply(method == "DELETE" && !body
            ? network->deleteResource(request)
            : network->sendCustomRequest(request, method, payload));
    Watchdog watchdog(reply.get(), connectTimeout, receiveTimeout);
    QNetworkReply* raw = reply.get();
    if (!raw->isFinished())
        co_await raw;

    const auto expired = watchdog.expired();
    if (expired && reply->error() == QNetworkReply::OperationCanceledError) {
        throw HttpClientException(*expired,
            *expired == HttpClientErrorType::connectionTimeout ? QStringLiteral("The connection timed out.")
                                                               : QStringLiteral("The response timed out."));
    }
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const QNetworkReply::NetworkError error = reply->error();
    if (status.isValid() && status.toInt() > 0)
        co_return answerOf(status.toInt(), reply->readAll());
    // Nothing else aborts this reply: a cancellation here is the network manager's transfer
    // time-out, which Qt reports as a cancelled operation.
    if (error == QNetworkReply::TimeoutError || error == QNetworkReply::OperationCanceledError)
        throw RequestTimeoutException(reply->errorString());
    if (isSocketFailure(error))
        throw SocketException(reply->errorString(), error);
    if (error == QNetworkReply::SslHandshakeFailedError)
        throw HttpClientException(HttpClientErrorType::badCertificate, reply->errorString());
    throw HttpClientException(HttpClientErrorType::unknown, reply->errorString());
}

QCoro::Task<ApiResponse> HttpClient::post(QString path, nlohmann::json body)
{
    co_return co_await send(QByteArrayLiteral("POST"), std::move(path), std::move(body));
}

QCoro::Task<ApiResponse> HttpClient::deleteResource(QString path)
{
    co_return co_await send(QByteArrayLiteral("DELETE"), std::move(path));
}

ApiService::ApiService() : client(HttpClient::webApi()) { }

ApiService::ApiService(HttpClient client) : client(std::move(client)) { }

// Errors:
// - the network layer's own time-out: RequestTimeoutException "La requête DELETE a expiré.";
// - a socket failure: SocketException "Erreur de connexion Internet lors de la requête DELETE.";
// - a status outside 200-299, or any other error of the client (its connect and receive
//   time-outs among them): HttpClientException of type unknown, carrying the client's error as
//   cause and the response when there was one;
// - anything else: re-raised as it is.
QCoro::Task<ApiResponse> ApiService::delete_(QString path)
{
    std::exception_ptr clientError;
    std::optional<ApiResponse> response;
    try {
        ApiResponse answer = co_await client.deleteResource(std::move(path));
        if (answer.statusCode >= 200 && answer.statusCode <= 299)
            co_return answer;
        response = answer;
        clientError = std::make_exception_ptr(HttpClientException(
            HttpClientErrorType::badResponse, QStringLiteral("Status %1").arg(answer.statusCode), answer));
    } catch (const RequestTimeoutException&) {
        throw RequestTimeoutException(kDeleteTimedOut);
    } catch (const SocketException& e) {
        throw SocketException(kDeleteUnreachable, e.networkError());
    } catch (const HttpClientException& e) {
        response = e.response();
        clientError = std::current_exception();
    }
    QString message;
    try {
        std::rethrow_exception(clientError);
    } catch (const HttpClientException& e) {
        message = e.message();
    }
    throw HttpClientException(HttpClientErrorType::unknown, message, response, clientError);
}

QString ApiService::pathSegment(const QString& text)
{
    // Unreserved characters and "@" stay; everything else, "/" "?" "#" "%" included, is encoded.
    return QString::fromLatin1(QUrl::toPercentEncoding(text, QByteArrayLiteral("@")));
}
