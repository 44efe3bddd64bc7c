/*
 * Accepts TLS connections, turns each into a WebSocket and wraps it in a Connection that reads
 * requests, answers them and sends pushes. A socket goes from QSslServer to QWebSocketServer:
 * onAccepted counts it against its address when its handshake starts, and onEncrypted hands it on
 * once it is encrypted. When the upgrade succeeds, newConnection makes onUpgraded build the
 * Connection. Each Connection checks a text message's shape and its request budget, runs the
 * server's handler as a coroutine and sends back the answer or failure. Connections hold a
 * QPointer to the server and take themselves out of its list when their socket disconnects.
 */
#include "platform/net/channel_server.h"

#include "engine/clock.h"
#include "platform/docdb/error.h"
#include "platform/net/certificate.h"
#include "platform/net/error.h"
#include "platform/net/heartbeat.h"

#include <QLoggingCategory>
#include <QSslServer>
#include <QSslSocket>
#include <QWebSocket>
#include <QWebSocketServer>
#include <algorithm>

namespace net {

namespace {

Q_LOGGING_CATEGORY(lcServer, "korvana.net.server")

// Closes a socket that is encrypted but not a WebSocket yet when its time runs out; the
// WebSocket server gives no such limit to the sockets handed to it. A child of the socket.
class HandshakeDeadline final : public QObject {
public:
    // The socket is the parent, so this object and its timer go when the socket does. When the
    // delay runs out, upgraded() decides: true leaves the socket alone, false aborts it.
    HandshakeDeadline(QSslSocket* socket, std::chrono::milliseconds delay, std::function<bool()> upgraded) :
        QObject(socket)
    {
        m_timer = engine::Clock::instance().callAfter(delay, [socket, upgraded = std::move(upgraded)] {
            if (!upgraded())
                socket->abort();
        });
    }

private:
    std::unique_ptr<engine::TimerHandle> m_timer;
};

QString tooManyRequestsText()
{
    return QStringLiteral("Trop de demandes envoyées au serveur du club : réessayez dans un instant.");
}

} // namespace

// The connection copies its limits from the server at this moment, so setLimits changes only later
// connections; the bucket starts full, with requestBurst tokens.
Connection::Connection(QWebSocket* socket, ChannelServer* server, const ChannelTiming& timing) :
    QObject(server),
    m_server(server),
    m_socket(socket),
    m_limits(server->m_limits),
    m_tokens(server->m_limits.requestBurst),
    m_refilledUs(engine::Clock::instance().nowUs())
{
    // Reparented so the WebSocket is destroyed with its Connection at the latest.
    socket->setParent(this);
    // With both limits at kMaxMessageBytes the socket itself refuses a larger message before
    // onText sees it.
    socket->setMaxAllowedIncomingMessageSize(quint64(kMaxMessageBytes));
    socket->setMaxAllowedIncomingFrameSize(quint64(kMaxMessageBytes));
    connect(socket, &QWebSocket::textMessageReceived, this, &Connection::onText);
    // Only text messages can be requests; any binary message closes the connection.
    connect(socket, &QWebSocket::binaryMessageReceived, this, [this] { refuse("binary message"); });
    connect(socket, &QWebSocket::disconnected, this, &Connection::onDisconnected);
    m_heartbeat = std::make_unique<Heartbeat>(socket, timing);
}

Connection::~Connection() = default;

void Connection::push(const QString& name, const QJsonObject& fields)
{
    const QByteArray text = encodePush(name, fields);
    // A push too large for the desk to accept is logged and not sent, and the connection stays
    // open.
    if (text.size() > kMaxMessageBytes) {
        qCWarning(lcServer) << "push" << name << "dropped: larger than a message may be";
        return;
    }
    send(text);
}

void Connection::close()
{
    if (m_socket)
        m_socket->close();
}

QHostAddress Connection::peerAddress() const
{
    return m_socket ? m_socket->peerAddress() : QHostAddress();
}

void Connection::send(const QByteArray& text)
{
    if (m_socket)
        m_socket->sendTextMessage(QString::fromUtf8(text));
}

void Connection::refuse(const char* why)
{
    if (!m_socket)
        return;
    qCWarning(lcServer) << "closing the connection from" << m_socket->peerAddress().toString() << ":" << why;
    m_socket->close(QWebSocketProtocol::CloseCodeProtocolError, QString::fromLatin1(why));
}

void Connection::onText(const QString& text)
{
    // Anything that is not a well-formed request within maxNesting closes the connection before
    // any token is spent.
    auto request = parseRequest(text.toUtf8(), m_limits.maxNesting);
    if (!request) {
        refuse("malformed message");
        return;
    }
    if (!admit()) {
        // A request over the budget is answered resource-exhausted and raises the count of
        // refusals in a row; with the default floodRefusals of 100, the hundredth refusal in a row
        // closes the connection instead of answering.
        if (++m_refusedInRow >= m_limits.floodRefusals) {
            refuse("too many requests");
            return;
        }
        send(encodeFailure(request->id, kResourceExhausted, tooManyRequestsText()));
        return;
    }
    // An admitted request starts the count of refusals over.
    m_refusedInRow = 0;
    serve(std::move(*request));
}

bool Connection::admit()
{
    const qint64 now = engine::Clock::instance().nowUs();
    // A clock set back refills nothing.
    const qint64 elapsed = std::max<qint64>(0, now - m_refilledUs);
    m_refilledUs = now;
    // Refills by the time since the last call: at the default 500 a second, 10 ms (10000 µs) adds
    // 10000 × 500 / 1e6 = 5 tokens, never above requestBurst.
    m_tokens = std::min<double>(m_limits.requestBurst, m_tokens + double(elapsed) * m_limits.requestsPerSecond / 1e6);
    // Fractions of a token add up across calls; a request needs a whole one.
    if (m_tokens < 1)
        return false;
    m_tokens -= 1;
    return true;
}

QCoro::Task<> Connection::serve(Request request)
{
    // The connection may be deleted while the handler is awaited; the QPointer tells whether
    // anyone is left to answer.
    QPointer<Connection> self(this);
    // Copied before the await, so a handler set while this request runs does not affect it; a
    // server already gone leaves an empty handler.
    const ChannelServer::Handler handler = m_server ? m_server->m_handler : ChannelServer::Handler();
    QByteArray reply;
    try {
        // Without a handler every op is refused invalid-argument.
        if (!handler)
            throw docdb::Error(
                docdb::codes::kInvalidArgument, QStringLiteral("Opération inconnue : %1").arg(request.op));
        // An exception thrown by the handler call itself, and not only by the awaited task, lands
        // in the same catches.
        QCoro::Task<QJsonObject> answer = handler(*this, request.op, request.args);
        const QJsonObject ok = co_await answer;
        reply = encodeAnswer(request.id, ok);
        // An answer the desk would refuse for its size is replaced by an internal failure that
        // still carries the request's id.
        if (reply.size() > kMaxMessageBytes)
            reply = encodeFailure(request.id, docdb::codes::kInternal,
                QStringLiteral("La réponse du serveur dépasse la taille permise."));
    } catch (const docdb::Error& e) {
        // A docdb::Error reaches the desk with its own code and message; any other exception is
        // logged here, and the desk sees only a generic internal message.
        reply = encodeFailure(request.id, e.code(), e.message());
    } catch (const std::exception& e) {
        qCWarning(lcServer) << "request" << request.op << "failed:" << e.what();
        reply = encodeFailure(request.id, docdb::codes::kInternal, QStringLiteral("Erreur interne du serveur."));
    }
    if (self)
        self->send(reply);
}

void Connection::onDisconnected()
{
    // Makes a second disconnected signal do nothing.
    if (!m_socket)
        return;
    // The heartbeat holds the raw socket pointer, so it goes before the socket.
    m_heartbeat.reset();
    m_socket->deleteLater();
    m_socket = nullptr;
    if (m_server)
        m_server->m_connections.removeOne(this);
    Q_EMIT closed();
    // Deletion waits for the event loop, because this runs inside the socket's own signal.
    deleteLater();
}

ChannelServer::ChannelServer(const QString& certificateDir, ChannelTiming timing, QObject* parent) :
    QObject(parent), m_timing(timing)
{
    // Loading the identity comes first, so a failure throws before any server object exists; only
    // TLS 1.3 or later is offered, and peers are not asked for a certificate.
    const ServerIdentity identity = loadServerIdentity(certificateDir);
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setLocalCertificate(identity.certificate);
    tls.setPrivateKey(identity.key);
    tls.setProtocol(QSsl::TlsV1_3OrLater);
    tls.setPeerVerifyMode(QSslSocket::VerifyNone);

    m_tls = new QSslServer(this);
    m_tls->setSslConfiguration(tls);
    // The TLS handshake gets connectTimeout; HandshakeDeadline then gives the WebSocket upgrade
    // the same time again.
    m_tls->setHandshakeTimeout(int(m_timing.connectTimeout.count()));
    connect(m_tls, &QSslServer::startedEncryptionHandshake, this, &ChannelServer::onAccepted);
    connect(m_tls, &QSslServer::pendingConnectionAvailable, this, &ChannelServer::onEncrypted);

    // SecureMode because the sockets handed to it are already encrypted QSslSockets; this server
    // is never told to listen itself.
    m_webSockets = new QWebSocketServer(QStringLiteral("korvana-server"), QWebSocketServer::SecureMode, this);
    connect(m_webSockets, &QWebSocketServer::newConnection, this, &ChannelServer::onUpgraded);
}

ChannelServer::~ChannelServer()
{
    // Cleared here so connections destroyed after this body do not reach back into a server being
    // torn down.
    for (Connection* c : std::as_const(m_connections))
        c->m_server = nullptr;
}

void ChannelServer::listen(const QHostAddress& address, quint16 port)
{
    // A failed listen throws io with Qt's reason, and nothing listens.
    if (!m_tls->listen(address, port))
        throw Error(QStringLiteral("io"),
            QStringLiteral("Le serveur ne peut pas écouter sur le port %1 : %2").arg(port).arg(m_tls->errorString()));
}

quint16 ChannelServer::port() const
{
    return m_tls->serverPort();
}

void ChannelServer::close()
{
    m_tls->close();
    // Iterates a copy because a closing connection removes itself from m_connections.
    for (Connection* c : QList<Connection*>(m_connections))
        c->close();
}

QList<Connection*> ChannelServer::connections() const
{
    return m_connections;
}

void ChannelServer::pushAll(const QString& name, const QJsonObject& fields)
{
    // A copy, so a connection dropped during a push does not disturb the loop.
    for (Connection* c : QList<Connection*>(m_connections))
        c->push(name, fields);
}

void ChannelServer::onAccepted(QSslSocket* socket)
{
    const QHostAddress address = socket->peerAddress();
    int open = 0;
    // Prunes sockets that are gone or unconnected while counting the live ones from the same
    // address; these include sockets already upgraded to Connections.
    m_accepted.removeIf([&](const QPointer<QSslSocket>& s) {
        if (!s || s->state() == QAbstractSocket::UnconnectedState)
            return true;
        if (s->peerAddress().isEqual(address))
            ++open;
        return false;
    });
    // With the default limit of 8 and eight live sockets already from this address, open is 8 and
    // this ninth one is dropped.
    if (open < m_limits.connectionsPerAddress) {
        m_accepted.append(socket);
        return;
    }
    qCWarning(lcServer) << "closing a connection from" << address.toString() << ": too many connections from there";
    // Not inside the TLS server's own call: it starts the handshake once this returns.
    QPointer<QSslSocket> extra(socket);
    QMetaObject::invokeMethod(
        this,
        [extra] {
            // The socket may already be gone by the time the queued call runs.
            if (extra) {
                extra->abort();
                extra->deleteLater();
            }
        },
        Qt::QueuedConnection);
}

void ChannelServer::onEncrypted()
{
    // Drains every socket that has finished its handshake, since one signal may stand for several.
    while (m_tls->hasPendingConnections()) {
        auto* socket = qobject_cast<QSslSocket*>(m_tls->nextPendingConnection());
        if (!socket)
            continue;
        // Applied only to sockets that got through the TLS handshake.
        tuneKeepAlive(socket);
        // Address and port are read now, while the socket is connected, to recognise its
        // Connection at the deadline.
        const QHostAddress address = socket->peerAddress();
        const quint16 peerPort = socket->peerPort();
        QPointer<ChannelServer> self(this);
        // At the deadline, a Connection with this peer address and port means the upgrade
        // happened; a server already gone counts as upgraded, so nothing is aborted.
        new HandshakeDeadline(socket, m_timing.connectTimeout, [self, address, peerPort] {
            if (!self)
                return true;
            for (Connection* c : std::as_const(self->m_connections))
                if (c->m_socket && c->m_socket->peerPort() == peerPort && c->m_socket->peerAddress() == address)
                    return true;
            return false;
        });
        // From here the WebSocket server runs the upgrade, and a success comes back as
        // newConnection.
        m_webSockets->handleConnection(socket);
    }
}

void ChannelServer::onUpgraded()
{
    // Each upgraded socket is listed before newConnection is emitted, so handlers already find it
    // in connections().
    while (QWebSocket* socket = m_webSockets->nextPendingConnection()) {
        auto* connection = new Connection(socket, this, m_timing);
        m_connections.append(connection);
        Q_EMIT newConnection(connection);
    }
}

} // namespace net
