#pragma once

#include "platform/net/envelope.h"

#include <QHostAddress>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>

#include <qcoro/qcorotask.h>

class QSslServer;
class QSslSocket;
class QWebSocket;
class QWebSocketServer;

namespace net {

class ChannelServer;
class Heartbeat;

// One desk's connection to the server. Owned by its ChannelServer; deleted (later) once
// closed() has been emitted.
class Connection : public QObject {
    Q_OBJECT
public:
    ~Connection() override;

    // {"push": name, ...fields}
    void push(const QString& name, const QJsonObject& fields = {});
    void close();
    QHostAddress peerAddress() const;
    bool isOpen() const { return m_socket != nullptr; }

Q_SIGNALS:
    void closed();

private:
    friend class ChannelServer;
    Connection(QWebSocket* socket, ChannelServer* server, const ChannelTiming& timing);
    void onText(const QString& text);
    void refuse(const char* why);
    void send(const QByteArray& text);
    void onDisconnected();
    // Takes a token of the connection's bucket; false when it is empty.
    bool admit();
    QCoro::Task<> serve(Request request);

    QPointer<ChannelServer> m_server;
    QWebSocket* m_socket;
    std::unique_ptr<Heartbeat> m_heartbeat;
    ChannelLimits m_limits;
    double m_tokens;
    qint64 m_refilledUs;
    int m_refusedInRow = 0;
};

// The club server's end of the channel: TLS WebSocket connections (wss://), one Connection
// each, requests answered by the handler. A connection that sends a message that is too large,
// too deeply nested or not a request is closed; the others go on. The limits (connections per
// address, requests per second) are the server's, set before listen().
class ChannelServer : public QObject {
    Q_OBJECT
public:
    // Answers one request: its "ok" object, or a docdb::Error (its code and message go to the
    // desk; anything else is answered "internal"). The connection may close while the task
    // runs: hold a QPointer to it across co_await.
    using Handler = std::function<QCoro::Task<QJsonObject>(Connection& connection, QString op, QJsonObject args)>;

    // Uses the certificate and key that makeServerCertificate wrote to certificateDir.
    // Throws net::Error.
    explicit ChannelServer(const QString& certificateDir, ChannelTiming timing = {}, QObject* parent = nullptr);
    ~ChannelServer() override;

    void setHandler(Handler handler) { m_handler = std::move(handler); }
    // For the connections opened from then on.
    void setLimits(const ChannelLimits& limits) { m_limits = limits; }
    // Port 0 picks a free one. Throws net::Error.
    void listen(const QHostAddress& address, quint16 port);
    quint16 port() const;
    // Stops listening and closes every connection.
    void close();

    QList<Connection*> connections() const;
    void pushAll(const QString& name, const QJsonObject& fields = {});

Q_SIGNALS:
    void newConnection(net::Connection* connection);

private:
    friend class Connection;
    void onEncrypted();
    void onUpgraded();
    // Counts the socket against its address; closes it when the address has its fill.
    void onAccepted(QSslSocket* socket);

    ChannelTiming m_timing;
    ChannelLimits m_limits;
    // Every socket accepted and not yet gone, in its handshake or upgraded.
    QList<QPointer<QSslSocket>> m_accepted;
    Handler m_handler;
    QSslServer* m_tls;
    QWebSocketServer* m_webSockets;
    QList<Connection*> m_connections;
};

} // namespace net
