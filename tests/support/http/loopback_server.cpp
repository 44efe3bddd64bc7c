/*
 * Serves each accepted connection by buffering its bytes until the headers and the announced body
 * have arrived. It then parses one Request, records it and writes a single reply before closing.
 * Replies come from `queued` first, else from the standing fields, and `silent` records without
 * answering. Everything runs on the event loop, which `waitForRequests` spins.
 */
#include "support/http/loopback_server.h"

#include <QCoreApplication>
#include <QTcpSocket>
#include <gtest/gtest.h>
#include <memory>

namespace testsupport {

LoopbackServer::LoopbackServer()
{
    // Port 0 lets the system choose a free port. EXPECT marks the test failed without stopping it.
    EXPECT_TRUE(m_server.listen(QHostAddress::LocalHost, 0));
    QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] {
        // One signal can stand for several connections, so all pending ones are drained.
        while (QTcpSocket* socket = m_server.nextPendingConnection())
            accept(socket);
    });
}

QString LoopbackServer::baseUrl() const
{
    return QStringLiteral("http://127.0.0.1:%1/api/").arg(m_server.serverPort());
}

void LoopbackServer::waitForRequests(std::size_t count)
{
    // This has no timeout: it returns only once `count` requests have been recorded.
    while (requests.size() < count)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

void LoopbackServer::accept(QTcpSocket* socket)
{
    // Shared by the lambda so the partial request survives between readyRead signals of this
    // connection.
    auto buffer = std::make_shared<QByteArray>();
    QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
        buffer->append(socket->readAll());
        const qsizetype end = buffer->indexOf("\r\n\r\n");
        if (end < 0)
            return;
        Request request;
        const QList<QByteArray> lines = buffer->left(end).split('\n');
        // Lines are split on '\n' and trimmed, which drops each '\r'. A header line without a name
        // before its colon is skipped.
        request.line = lines.value(0).trimmed();
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const qsizetype colon = lines[i].indexOf(':');
            if (colon > 0)
                request.headers[lines[i].left(colon).trimmed().toLower()] = lines[i].mid(colon + 1).trimmed();
        }
        const auto length = request.headers.find("content-length");
        // A missing Content-Length means an empty body.
        const qsizetype expected = length == request.headers.end() ? 0 : length->second.toLongLong();
        if (buffer->size() - (end + 4) < expected)
            return; // the body is still coming
        request.body = buffer->mid(end + 4, expected);
        // Only one request is read per connection, because the answer closes it.
        buffer->clear();
        requests.push_back(request);
        if (!silent)
            answer(socket);
    });
    QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
}

void LoopbackServer::answer(QTcpSocket* socket)
{
    Reply reply { status, reason, body, extraHeaders };
    if (!queued.empty()) {
        reply = queued.front();
        queued.pop_front();
    }
    QByteArray text = "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' + reply.reason + "\r\n";
    // A 204 reply carries no Content-Type or Content-Length.
    if (reply.status != 204)
        text += "Content-Type: application/json\r\nContent-Length: " + QByteArray::number(reply.body.size()) + "\r\n";
    text += reply.extraHeaders + "Connection: close\r\n\r\n" + reply.body;
    socket->write(text);
    // The socket deletes itself on `disconnected`, as connected in accept.
    socket->disconnectFromHost();
}

} // namespace testsupport
