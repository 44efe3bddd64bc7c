/*
 * Checks that the peer of a WebSocket is alive: a Heartbeat records when anything last came from
 * the peer, and on each tick of the engine clock it either pings again or aborts the socket.
 * tuneKeepAlive sets the kernel's TCP options toward the same end.
 */
#include "platform/net/heartbeat.h"

#include <QAbstractSocket>
#include <QWebSocket>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace net {

Heartbeat::Heartbeat(QWebSocket* socket, const ChannelTiming& timing) :
    m_socket(socket), m_timing(timing), m_lastHeardUs(engine::Clock::instance().nowUs())
{
    // Connected without a context object, so the destructor must break these links; the socket
    // outlives the heartbeat and would otherwise call into a destroyed one.
    m_pong = QObject::connect(socket, &QWebSocket::pong, [this] { heard(); });
    m_text = QObject::connect(socket, &QWebSocket::textFrameReceived, [this] { heard(); });
    m_binary = QObject::connect(socket, &QWebSocket::binaryFrameReceived, [this] { heard(); });
    m_timer = engine::Clock::instance().callAfter(m_timing.pingInterval, [this] { tick(); });
}

Heartbeat::~Heartbeat()
{
    QObject::disconnect(m_pong);
    QObject::disconnect(m_text);
    QObject::disconnect(m_binary);
}

void Heartbeat::heard()
{
    m_lastHeardUs = engine::Clock::instance().nowUs();
}

void Heartbeat::tick()
{
    // With the defaults (ping every 2000 ms, limit 6000 ms), a peer last heard at 0 is pinged at 2
    // s and 4 s and aborted at the 6 s tick, where 6000000 µs reaches 6000 × 1000.
    const qint64 silentUs = engine::Clock::instance().nowUs() - m_lastHeardUs;
    if (silentUs >= qint64(m_timing.silenceLimit.count()) * 1000) {
        // Later: aborting emits disconnected(), whose handler may destroy this heartbeat.
        QWebSocket* socket = m_socket;
        QMetaObject::invokeMethod(
            socket, [socket] { socket->abort(); }, Qt::QueuedConnection);
        // No further tick is scheduled after the abort.
        return;
    }
    m_socket->ping();
    m_timer = engine::Clock::instance().callAfter(m_timing.pingInterval, [this] { tick(); });
}

void tuneKeepAlive(QAbstractSocket* socket)
{
    if (!socket)
        return;
    socket->setSocketOption(QAbstractSocket::KeepAliveOption, 1);
    // Requests, answers and pushes are small messages that wait for each other: Nagle's
    // algorithm would hold one back until the peer's delayed acknowledgement (40 ms).
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    const int fd = int(socket->socketDescriptor());
    // A socket without a descriptor keeps only the Qt options.
    if (fd < 0)
        return;
    // On Linux these are seconds: probes start after 2 s idle, one a second, and three unanswered
    // probes drop the connection, about 5 s in all; data left unacknowledged for 6000 ms also
    // drops it.
    const int idle = 2, interval = 1, count = 3;
    const unsigned int userTimeoutMs = 6000;
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
    ::setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &userTimeoutMs, sizeof userTimeoutMs);
}

} // namespace net
