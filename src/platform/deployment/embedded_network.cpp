/*
 * Routes the requests of a Qt network manager to an in-process handler when their URL falls under
 * one of a set of base addresses, and sends every other request to the network as usual.
 * createRequest cuts the base off the URL and packs method, relative path, Authorization header
 * and body into an ApiRequest. It then returns an EmbeddedReply at once, and answerLater runs the
 * handler coroutine. A queued call then either completes the reply with the answer's status and
 * JSON body or fails it with a network error. The reply is reached only through a QPointer, so a
 * reply deleted before its answer is simply skipped.
 */
#include "platform/deployment/embedded_network.h"

#include <QMetaObject>
#include <QNetworkReply>
#include <QPointer>
#include <cstring>
#include <optional>

#include <deployment_settings.h>

#include "platform/deployment/account_api.h"
#include "platform/docdb/error.h"

namespace deployment {

namespace {

// Gives the error a real HTTP reply would carry. The five listed statuses have their own error,
// other statuses from 500 get InternalServerError, other statuses from 400 get
// ProtocolInvalidOperationError, and anything lower gets NoError. For example, 422 gives
// ProtocolInvalidOperationError and 502 gives InternalServerError.
QNetworkReply::NetworkError errorForStatus(int status)
{
    switch (status) {
    case 401:
        return QNetworkReply::AuthenticationRequiredError;
    case 403:
        return QNetworkReply::ContentAccessDenied;
    case 404:
        return QNetworkReply::ContentNotFoundError;
    case 409:
        return QNetworkReply::ContentConflictError;
    case 503:
        return QNetworkReply::ServiceUnavailableError;
    default:
        if (status >= 500)
            return QNetworkReply::InternalServerError;
        if (status >= 400)
            return QNetworkReply::ProtocolInvalidOperationError;
        return QNetworkReply::NoError;
    }
}

// The phrase set as the reason attribute and as the error string; any status not listed takes the
// default branch.
QString reasonPhrase(int status)
{
    switch (status) {
    case 200:
        return QStringLiteral("OK");
    case 400:
        return QStringLiteral("Bad Request");
    case 401:
        return QStringLiteral("Unauthorized");
    case 403:
        return QStringLiteral("Forbidden");
    case 404:
        return QStringLiteral("Not Found");
    case 409:
        return QStringLiteral("Conflict");
    case 503:
        return QStringLiteral("Service Unavailable");
    default:
        return QStringLiteral("Internal Server Error");
    }
}

// A reply whose answer is produced in this process. It finishes on the event loop, never
// inside the call that created it, as a network reply does.
class EmbeddedReply : public QNetworkReply {
public:
    // Sets operation, request and URL as the network stack would, and opens the device read-only
    // so that reads work once content arrives; the reply stays unfinished until complete or fail.
    EmbeddedReply(QNetworkAccessManager::Operation op, const QNetworkRequest& request, QObject* parent) :
        QNetworkReply(parent)
    {
        setOperation(op);
        setRequest(request);
        setUrl(request.url());
        open(QIODevice::ReadOnly);
    }

    void complete(const ApiAnswer& answer)
    {
        // After fail has finished the reply, for example through abort, a late answer must not
        // emit a second finished.
        if (isFinished())
            return; // aborted meanwhile
        // The whole JSON body is buffered before any signal, so readers see it complete on the
        // first readyRead.
        m_content = QByteArray::fromStdString(answer.body.dump());
        setAttribute(QNetworkRequest::HttpStatusCodeAttribute, answer.status);
        setAttribute(QNetworkRequest::HttpReasonPhraseAttribute, reasonPhrase(answer.status).toLatin1());
        setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json; charset=UTF-8"));
        setHeader(QNetworkRequest::ContentLengthHeader, m_content.size());
        const QNetworkReply::NetworkError error = errorForStatus(answer.status);
        if (error != QNetworkReply::NoError)
            setError(error, reasonPhrase(answer.status));
        // Signals follow a real HTTP reply's order: metadata, data, error, then finished. A slot
        // connected only to finished can still read the whole body, because readData serves it
        // from m_content.
        Q_EMIT metaDataChanged();
        Q_EMIT readyRead();
        if (error != QNetworkReply::NoError)
            Q_EMIT errorOccurred(error);
        // setFinished comes before finished so that isFinished is already true inside the slots,
        // and readData then reports -1 once the body is drained.
        setFinished(true);
        Q_EMIT finished();
    }

    // No answer at all, as when the server can't be reached: no status, no body.
    void fail(QNetworkReply::NetworkError error, const QString& message)
    {
        if (isFinished())
            return;
        // No status attribute and no content are set, so a caller sees an error with an empty
        // body.
        setError(error, message);
        Q_EMIT errorOccurred(error);
        setFinished(true);
        Q_EMIT finished();
    }

    // Cancels through fail; complete then finds the reply finished, so an answer that arrives
    // later is dropped.
    void abort() override { fail(QNetworkReply::OperationCanceledError, QStringLiteral("Operation canceled")); }

    // Bytes of the body not yet handed out plus whatever QIODevice has buffered itself; for
    // example, a 10-byte body read up to offset 4 leaves 6.
    qint64 bytesAvailable() const override { return m_content.size() - m_offset + QIODevice::bytesAvailable(); }
    bool isSequential() const override { return true; }

protected:
    qint64 readData(char* data, qint64 maxSize) override
    {
        // Copies at most what remains; it returns 0 while the reply is still pending and -1 only
        // once it is finished and drained.
        const qint64 n = qMin(maxSize, qint64(m_content.size()) - m_offset);
        if (n <= 0)
            return isFinished() ? -1 : 0;
        std::memcpy(data, m_content.constData() + m_offset, size_t(n));
        m_offset += n;
        return n;
    }

private:
    // The serialized answer body, filled once by complete.
    QByteArray m_content;
    // How many bytes of m_content readData has already returned.
    qint64 m_offset = 0;
};

// Custom operations take the request's CustomVerbAttribute in upper case, so a custom verb "patch"
// becomes "PATCH".
QByteArray verbOf(QNetworkAccessManager::Operation op, const QNetworkRequest& request)
{
    switch (op) {
    case QNetworkAccessManager::GetOperation:
        return QByteArrayLiteral("GET");
    case QNetworkAccessManager::HeadOperation:
        return QByteArrayLiteral("HEAD");
    case QNetworkAccessManager::PutOperation:
        return QByteArrayLiteral("PUT");
    case QNetworkAccessManager::PostOperation:
        return QByteArrayLiteral("POST");
    case QNetworkAccessManager::DeleteOperation:
        return QByteArrayLiteral("DELETE");
    default:
        return request.attribute(QNetworkRequest::CustomVerbAttribute).toByteArray().toUpper();
    }
}

// Started by createRequest and never awaited. The handler is copied in by value, so its captures
// live as long as the coroutine does.
QCoro::Task<> answerLater(ApiHandler handler, ApiRequest request, QPointer<EmbeddedReply> reply)
{
    // An empty answer means failure. A docdb kUnavailable error becomes ConnectionRefusedError,
    // any other docdb::Error becomes UnknownServerError with its message, and any other exception
    // becomes UnknownServerError with an empty reason.
    std::optional<ApiAnswer> answer;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    QString reason;
    try {
        auto task = handler(std::move(request));
        answer = co_await task;
    } catch (const docdb::Error& e) {
        error = e.code() == docdb::codes::kUnavailable ? QNetworkReply::ConnectionRefusedError
                                                       : QNetworkReply::UnknownServerError;
        reason = e.message();
    } catch (...) {
        error = QNetworkReply::UnknownServerError;
    }
    // The reply may have been deleted while the handler ran; then there is nothing to deliver.
    if (!reply)
        co_return;
    // Queued, so a request answered without any wait still finishes after its caller connected.
    QMetaObject::invokeMethod(
        reply.data(),
        [reply, answer, error, reason] {
            // Checked again because the reply can go away between posting this call and the event
            // loop running it.
            if (!reply)
                return;
            if (answer)
                reply->complete(*answer);
            else
                reply->fail(error, reason);
        },
        Qt::QueuedConnection);
}

} // namespace

// Wraps AccountApi as an ApiHandler; the lambda owns the shared_ptr, so the api lives as long as
// any copy of the handler.
EmbeddedNetworkAccessManager::EmbeddedNetworkAccessManager(
    std::shared_ptr<AccountApi> api, const QStringList& baseUrls, QObject* parent) :
    EmbeddedNetworkAccessManager(
        [api = std::move(api)](ApiRequest request) { return api->handle(std::move(request)); }, baseUrls, parent)
{
}

EmbeddedNetworkAccessManager::EmbeddedNetworkAccessManager(
    ApiHandler handler, const QStringList& baseUrls, QObject* parent) :
    QNetworkAccessManager(parent), m_handler(std::move(handler))
{
    for (const QString& base : baseUrls) {
        QUrl url(base);
        if (!url.path().endsWith(QLatin1Char('/')))
            url.setPath(url.path() + u'/');
        m_bases.push_back(url);
    }
}

std::shared_ptr<EmbeddedNetworkAccessManager> EmbeddedNetworkAccessManager::forRegistry(
    engine::ServiceRegistry& registry)
{
    auto api = std::make_shared<AccountApi>(registry, QString::fromUtf8(kEmailDomain));
    return std::make_shared<EmbeddedNetworkAccessManager>(std::move(api), deploymentBaseUrls());
}

QStringList EmbeddedNetworkAccessManager::deploymentBaseUrls()
{
    return { QString::fromUtf8(kWebApiBaseUrl), QString::fromUtf8(kFunctionsApiBaseUrl) };
}

QString EmbeddedNetworkAccessManager::relativePath(const QUrl& url) const
{
    for (const QUrl& base : m_bases) {
        if (url.scheme().compare(base.scheme(), Qt::CaseInsensitive) != 0
            || url.host().compare(base.host(), Qt::CaseInsensitive) != 0 || url.port() != base.port())
            continue;
        // Encoded forms are compared, so percent-escapes must match exactly as written.
        const QString path = url.path(QUrl::FullyEncoded);
        const QString basePath = base.path(QUrl::FullyEncoded);
        if (!path.startsWith(basePath))
            continue;
        // A caller that did not collapse "//" after the base still reaches the same resource.
        QString rest = path.mid(basePath.size());
        while (rest.startsWith(QLatin1Char('/')))
            rest.remove(0, 1);
        return rest;
    }
    // A null string, unlike the empty string of a URL equal to a base, means that no base matched.
    return {};
}

QNetworkReply* EmbeddedNetworkAccessManager::createRequest(
    Operation op, const QNetworkRequest& request, QIODevice* outgoingData)
{
    const QString path = relativePath(request.url());
    // isNull, not isEmpty, so a request to the base itself still goes to the handler.
    if (path.isNull())
        return QNetworkAccessManager::createRequest(op, request, outgoingData);

    ApiRequest apiRequest;
    apiRequest.method = verbOf(op, request);
    apiRequest.path = path;
    apiRequest.authorization = request.rawHeader("Authorization");
    // The whole outgoing body is read now, before the reply is created.
    if (outgoingData)
        apiRequest.body = outgoingData->readAll();
    // The reply is parented to the manager, which owns it until the caller takes it over or
    // deletes it.
    auto* reply = new EmbeddedReply(op, request, this);
    answerLater(m_handler, std::move(apiRequest), QPointer<EmbeddedReply>(reply));
    return reply;
}

} // namespace deployment
