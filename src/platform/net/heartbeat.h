#pragma once

#include "engine/clock.h"
#include "platform/net/envelope.h"

#include <QMetaObject>
#include <memory>

class QAbstractSocket;
class QWebSocket;

namespace net {

// Pings the peer of an open socket and aborts the socket when nothing came from the peer for
// the silence limit: a stopped process or a pulled cable leaves the TCP connection open, and
// the kernel's keepalive alone answers for a stopped process. The socket outlives it.
class Heartbeat {
public:
    Heartbeat(QWebSocket* socket, const ChannelTiming& timing);
    ~Heartbeat();
    Heartbeat(const Heartbeat&) = delete;
    Heartbeat& operator=(const Heartbeat&) = delete;

private:
    void heard();
    void tick();

    QWebSocket* m_socket;
    ChannelTiming m_timing;
    qint64 m_lastHeardUs;
    std::unique_ptr<engine::TimerHandle> m_timer;
    QMetaObject::Connection m_pong;
    QMetaObject::Connection m_text;
    QMetaObject::Connection m_binary;
};

// TCP keepalive with short delays and a limit on unacknowledged data, so that the kernel
// drops a connection whose peer is gone within seconds; and every message sent at once.
void tuneKeepAlive(QAbstractSocket* socket);

} // namespace net
