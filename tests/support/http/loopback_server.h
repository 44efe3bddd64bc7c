#pragma once

#include <QByteArray>
#include <QString>
#include <QTcpServer>
#include <deque>
#include <map>
#include <vector>

class QTcpSocket;

namespace testsupport {

// A plain HTTP/1.1 server on the loopback interface that records each request and answers
// with the next queued reply, else with the standing one, or stays silent.
class LoopbackServer {
public:
    struct Request {
        QByteArray line;
        std::map<QByteArray, QByteArray> headers; // names in lower case
        QByteArray body;
    };
    struct Reply {
        int status = 200;
        QByteArray reason = "OK";
        QByteArray body;
        QByteArray extraHeaders; // each ending in "\r\n"
    };

    // The standing reply.
    int status = 200;
    QByteArray reason = "OK";
    QByteArray body;
    QByteArray extraHeaders;
    bool silent = false;
    // Replies used one per request, first in first out, before the standing one.
    std::deque<Reply> queued;
    std::vector<Request> requests;

    LoopbackServer();

    // "http://127.0.0.1:<port>/api/".
    QString baseUrl() const;
    void waitForRequests(std::size_t count);

private:
    void accept(QTcpSocket* socket);
    void answer(QTcpSocket* socket);

    QTcpServer m_server;
};

} // namespace testsupport
