/*
 * Keeps a WebSocket over TLS to the club server, pinned to one certificate fingerprint, and turns
 * request calls into awaited answers. start opens a socket through attempt; onSslErrors and
 * onOpened accept only the pinned certificate; onClosed drops the socket, fails every pending
 * request and schedules the next attempt with a delay that doubles up to lastRetry. Each request
 * gets an id and a Pending entry in m_pending, which onText settles from the server's answer or
 * failure and a per-request timer settles as unavailable. settle resumes the waiting coroutine on
 * the event loop. Timers run on the engine clock through after.
 */
#include "platform/net/channel_client.h"

#include "engine/clock.h"
#include "platform/docdb/error.h"
#include "platform/net/certificate.h"
#include "platform/net/heartbeat.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QPointer>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QUrl>
#include <QWebSocket>
#include <coroutine>

namespace net {

namespace {

Q_LOGGING_CATEGORY(lcClient, "korvana.net.client")

QString unreachableText()
{
    return QStringLiteral("Le serveur du club est injoignable.");
}

QString droppedText()
{
    return QStringLiteral("La connexion au serveur du club a été coupée.");
}

QString noAnswerText()
{
    return QStringLiteral("Le serveur du club ne répond pas.");
}

std::exception_ptr unavailable(const QString& message)
{
    return std::make_exception_ptr(docdb::Error(docdb::codes::kUnavailable, message));
}

} // namespace

QString certificateMismatchText()
{
    return QStringLiteral("Le certificat du serveur ne correspond pas à celui enregistré sur ce poste.");
}

// Shared between m_pending and the request coroutine, so the coroutine can still read its result
// after the entry leaves the map.
struct ChannelClient::Pending {
    std::coroutine_handle<> waiter;
    bool done = false;
    std::optional<QJsonObject> ok;
    std::exception_ptr error;
    std::unique_ptr<engine::TimerHandle> timeout;

    // Holds no ownership: the request's frame keeps the entry (GCC mishandles owning
    // temporaries in co_await expressions).
    struct Awaiter {
        Pending* pending;
        // A request settled before its co_await carries on without suspending.
        bool await_ready() const noexcept { return pending->done; }
        void await_suspend(std::coroutine_handle<> h) { pending->waiter = h; }
        void await_resume() const noexcept { }
    };
};

// The pin is normalised once; a pin that isn't 32 bytes of hex becomes empty, and onSslErrors then
// accepts no certificate.
ChannelClient::ChannelClient(
    QString host, quint16 port, QString pinnedFingerprint, ChannelTiming timing, QObject* parent) :
    QObject(parent),
    m_host(std::move(host)),
    m_port(port),
    m_pinned(normalizeFingerprint(pinnedFingerprint)),
    m_timing(timing),
    m_nextRetry(timing.firstRetry)
{
}

ChannelClient::~ChannelClient()
{
    // With m_running false nothing here schedules a retry, and the socket's later signals no
    // longer reach this object once disconnected.
    m_running = false;
    m_heartbeat.reset();
    m_attemptTimer.reset();
    if (m_socket)
        disconnect(m_socket, nullptr, this, nullptr);
    failAll(droppedText());
}

// Runs fn on the event loop once delay has passed on the engine clock, never inside the
// clock's own callback (fn may replace the handle that scheduled it).
static std::unique_ptr<engine::TimerHandle> after(
    ChannelClient* client, std::chrono::milliseconds delay, std::function<void()> fn)
{
    // The QPointer drops the call if the client is gone when the clock fires; the queued invoke
    // runs fn later on the event loop, after the clock's callback has returned.
    QPointer<ChannelClient> self(client);
    return engine::Clock::instance().callAfter(delay, [self, fn = std::move(fn)] {
        if (self)
            QMetaObject::invokeMethod(self, fn, Qt::QueuedConnection);
    });
}

void ChannelClient::start()
{
    // A second start does nothing; a fresh start resets the backoff delay.
    if (m_running)
        return;
    m_running = true;
    m_nextRetry = m_timing.firstRetry;
    if (!m_socket)
        attempt();
}

void ChannelClient::stop()
{
    m_running = false;
    // Clearing the timer cancels any pending retry or connect timeout.
    m_attemptTimer.reset();
    if (QWebSocket* socket = m_socket) {
        m_failure = droppedText();
        socket->abort();
        // onClosed ignores a second call for the same socket, because m_socket is already null by
        // then.
        onClosed(socket); // in case abort() said nothing
    }
}

void ChannelClient::attempt()
{
    if (!m_running || m_socket)
        return;
    m_failure.clear();
    // Reset per attempt so a match from an earlier socket never carries over.
    m_certificateMatched = false;
    auto* socket = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
    m_socket = socket;

    // No certificate authority at all: every certificate, even one a public authority signed,
    // goes through onSslErrors and its fingerprint.
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setCaCertificates({});
    tls.setProtocol(QSsl::TlsV1_3OrLater);
    tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
    socket->setSslConfiguration(tls);
    // Incoming messages and frames are both capped at kMaxMessageBytes.
    socket->setMaxAllowedIncomingMessageSize(quint64(kMaxMessageBytes));
    socket->setMaxAllowedIncomingFrameSize(quint64(kMaxMessageBytes));

    connect(socket, &QWebSocket::connected, this, &ChannelClient::onOpened);
    connect(socket, &QWebSocket::disconnected, this, [this, socket] { onClosed(socket); });
    connect(socket, &QWebSocket::sslErrors, this, &ChannelClient::onSslErrors);
    connect(socket, &QWebSocket::textMessageReceived, this, &ChannelClient::onText);
    // The protocol is text only, so any binary message closes the connection.
    connect(socket, &QWebSocket::binaryMessageReceived, this, [this] { dropSocket("binary message"); });

    // The timer acts only if this same socket is still current and unconnected, so a timer left
    // over from an earlier socket does nothing.
    QPointer<QWebSocket> guard(socket);
    m_attemptTimer = after(this, m_timing.connectTimeout, [this, guard] {
        if (guard && guard == m_socket && !m_connected) {
            m_failure = noAnswerText();
            guard->abort();
            onClosed(guard); // a socket that never left the unconnected state says nothing
        }
    });

    QUrl url;
    url.setScheme(QStringLiteral("wss"));
    url.setHost(m_host);
    url.setPort(m_port);
    url.setPath(QStringLiteral("/"));
    socket->open(url);
}

void ChannelClient::onSslErrors(const QList<QSslError>& errors)
{
    // Each error names the certificate it is about; the only one accepted is the pinned one.
    bool seen = false;
    // Starts true only with a pin. If errors name two certificates and either differs from the
    // pin, it turns false; errors that name no certificate are skipped, and when none names one,
    // seen stays false and the connection is refused.
    bool pinned = !m_pinned.isEmpty();
    for (const QSslError& error : errors) {
        if (error.certificate().isNull())
            continue;
        seen = true;
        if (fingerprint(error.certificate()) != m_pinned)
            pinned = false;
    }
    if (seen && pinned && m_socket) {
        m_certificateMatched = true;
        // Ignores the reported errors for this handshake only.
        m_socket->ignoreSslErrors();
        return;
    }
    // Only records the reason; the failed handshake closes the socket and onClosed reports this
    // text.
    m_failure = certificateMismatchText();
}

void ChannelClient::onOpened()
{
    QWebSocket* socket = m_socket;
    if (!socket)
        return;
    m_attemptTimer.reset();
    const QSslCertificate peer = socket->sslConfiguration().peerCertificate();
    // Checked again here, because a handshake can finish without sslErrors; an unmatched or
    // different peer certificate is refused even then.
    if (!m_certificateMatched || (!peer.isNull() && fingerprint(peer) != m_pinned)) {
        m_failure = certificateMismatchText();
        socket->abort();
        return;
    }
    m_connected = true;
    m_lastError.clear();
    // The backoff resets only once a connection has been accepted.
    m_nextRetry = m_timing.firstRetry;
    // Keep-alive is set on the QSslSocket that the QWebSocket holds as a child.
    tuneKeepAlive(socket->findChild<QSslSocket*>());
    m_heartbeat = std::make_unique<Heartbeat>(socket, m_timing);
    Q_EMIT connected();
}

void ChannelClient::onClosed(QWebSocket* socket)
{
    // Signals from a socket already replaced or dropped are ignored.
    if (socket != m_socket)
        return;
    m_heartbeat.reset();
    m_attemptTimer.reset();
    m_socket = nullptr;
    // deleteLater, because this may run inside one of the socket's own signals.
    socket->deleteLater();
    const bool wasConnected = std::exchange(m_connected, false);
    // An explicit reason wins; otherwise a connection that was up reports a drop, and one that
    // never came up reports the server unreachable.
    m_lastError = !m_failure.isEmpty() ? m_failure : wasConnected ? droppedText() : unreachableText();
    const bool refused = m_failure == certificateMismatchText();
    // Pending requests fail before any signal, so listeners see no request still waiting.
    failAll(m_lastError);
    // Retries go on after a certificate refusal too, as long as the client is running.
    if (m_running)
        scheduleRetry();
    if (refused)
        Q_EMIT certificateRefused(m_lastError);
    if (wasConnected)
        Q_EMIT disconnected();
    else
        Q_EMIT attemptFailed();
}

void ChannelClient::scheduleRetry()
{
    const auto delay = m_nextRetry;
    // With a first retry of 1 s and a last of 30 s, the delays run 1, 2, 4, 8, 16, 30, 30 s.
    m_nextRetry = std::min(m_nextRetry * 2, m_timing.lastRetry);
    m_attemptTimer = after(this, delay, [this] { attempt(); });
}

void ChannelClient::dropSocket(const char* why)
{
    if (!m_socket)
        return;
    qCWarning(lcClient) << "closing the connection to the server:" << why;
    m_failure = droppedText();
    // abort leads to onClosed, which reports the dropped text.
    m_socket->abort();
}

void ChannelClient::onText(const QString& text)
{
    const auto message = parseServerMessage(text.toUtf8());
    if (!message) {
        // One malformed message closes the whole connection and fails every pending request.
        dropSocket("malformed message");
        return;
    }
    switch (message->kind) {
    case ServerMessage::Kind::push:
        Q_EMIT pushed(message->name, message->body);
        break;
    case ServerMessage::Kind::answer:
        settle(message->id, message->body, nullptr);
        break;
    case ServerMessage::Kind::failure:
        // Too many requests is no refusal of what was asked: the caller tries again later, as
        // when the server can't be reached (the outbox drops a batch the server refuses).
        settle(message->id, std::nullopt,
            std::make_exception_ptr(docdb::Error(
                message->code == kResourceExhausted ? docdb::codes::kUnavailable : message->code, message->message)));
        break;
    }
}

QCoro::Task<QJsonObject> ChannelClient::request(QString op, QJsonObject args)
{
    if (!m_connected || !m_socket)
        throw docdb::Error(docdb::codes::kUnavailable, m_lastError.isEmpty() ? unreachableText() : m_lastError);
    const qint64 id = m_nextId++;
    const QByteArray text = encodeRequest({ id, op, args });
    // The size is checked before any entry is made, so a refused request leaves nothing pending.
    if (text.size() > kMaxMessageBytes)
        throw docdb::Error(docdb::codes::kInvalidArgument, QStringLiteral("La demande dépasse la taille permise."));
    // The entry is stored before sending, so an answer always finds it.
    auto pending = std::make_shared<Pending>();
    m_pending.emplace(id, pending);
    pending->timeout
        = after(this, m_timing.requestTimeout, [this, id] { settle(id, std::nullopt, unavailable(noAnswerText())); });
    m_socket->sendTextMessage(QString::fromUtf8(text));

    // The client may be gone once this resumes: only the pending entry is used after it.
    co_await Pending::Awaiter { pending.get() };
    if (pending->error)
        std::rethrow_exception(pending->error);
    // Reached only without an error, where settle was given the answer's body.
    co_return std::move(*pending->ok);
}

void ChannelClient::settle(qint64 id, std::optional<QJsonObject> ok, std::exception_ptr error)
{
    const auto it = m_pending.find(id);
    if (it == m_pending.end())
        return; // answered after its time ran out
    const std::shared_ptr<Pending> pending = it->second;
    // Erased before anything else, so a second settle for this id, from the timer or a late
    // answer, returns early.
    m_pending.erase(it);
    pending->done = true;
    pending->ok = std::move(ok);
    pending->error = std::move(error);
    pending->timeout.reset();
    // The resume is queued on the application object rather than on this client, so it still runs
    // when settle is called from the destructor.
    if (const auto waiter = pending->waiter)
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [waiter] { waiter.resume(); }, Qt::QueuedConnection);
}

void ChannelClient::failAll(const QString& message)
{
    // Ids are copied first, because settle erases entries from m_pending.
    std::vector<qint64> ids;
    for (const auto& [id, pending] : m_pending)
        ids.push_back(id);
    for (qint64 id : ids)
        settle(id, std::nullopt, unavailable(message));
}

} // namespace net
