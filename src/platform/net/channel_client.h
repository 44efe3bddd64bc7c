#pragma once

#include "platform/net/envelope.h"

#include <QJsonObject>
#include <QObject>
#include <QSslError>
#include <QString>
#include <map>
#include <memory>

#include <qcoro/qcorotask.h>

class QWebSocket;

namespace engine {
class TimerHandle;
}

namespace net {

class Heartbeat;

// A desk's end of the channel to the club's server, wss://HOST:PORT. The server is accepted
// only when the SHA-256 fingerprint of its certificate is the pinned one (the certificate is
// self-signed: chain and host name play no part). Once started it stays connected, trying
// again after a growing wait whenever the connection fails or drops.
class ChannelClient : public QObject {
    Q_OBJECT
public:
    // The fingerprint in any form normalizeFingerprint accepts.
    ChannelClient(
        QString host, quint16 port, QString pinnedFingerprint, ChannelTiming timing = {}, QObject* parent = nullptr);
    ~ChannelClient() override;

    void start();
    // Closes the connection and stops trying; the awaiting requests fail "unavailable".
    void stop();
    bool isConnected() const { return m_connected; }
    // Why the last attempt failed or the connection dropped, in French; empty while connected.
    QString lastError() const { return m_lastError; }

    // The server's "ok" object. Throws docdb::Error: the server's code and message when it
    // refuses; "unavailable" when the channel is not connected, drops, the answer does not
    // come in time, or the server answers that this desk sends too many requests (with its
    // message); "invalid-argument" when the request is larger than a message may be.
    QCoro::Task<QJsonObject> request(QString op, QJsonObject args = {});

Q_SIGNALS:
    void connected();
    void disconnected();
    // An attempt ended before it connected (lastError() says why); another follows.
    void attemptFailed();
    // A message the server sent on its own: {"push": name, ...}.
    void pushed(const QString& name, const QJsonObject& message);
    // The server presented a certificate other than the pinned one; message is in French.
    void certificateRefused(const QString& message);

private:
    struct Pending;

    void attempt();
    void onOpened();
    void onClosed(QWebSocket* socket);
    void onSslErrors(const QList<QSslError>& errors);
    void onText(const QString& text);
    void dropSocket(const char* why);
    void scheduleRetry();
    void failAll(const QString& message);
    void settle(qint64 id, std::optional<QJsonObject> ok, std::exception_ptr error);

    QString m_host;
    quint16 m_port;
    QString m_pinned;
    ChannelTiming m_timing;
    bool m_running = false;
    bool m_connected = false;
    bool m_certificateMatched = false;
    QString m_lastError;
    QString m_failure; // why the current attempt or connection ended, once known
    QWebSocket* m_socket = nullptr;
    std::unique_ptr<Heartbeat> m_heartbeat;
    std::unique_ptr<engine::TimerHandle> m_attemptTimer; // the connect deadline, or the next retry
    std::chrono::milliseconds m_nextRetry;
    qint64 m_nextId = 1;
    std::map<qint64, std::shared_ptr<Pending>> m_pending;
};

// The French text of a certificate that is not the pinned one.
QString certificateMismatchText();

} // namespace net
