#pragma once

#include "platform/docdb/error.h"
#include "platform/net/certificate.h"
#include "platform/net/channel_client.h"
#include "platform/net/channel_server.h"
#include "support/value_print.h"
#include "support/virtual_clock.h"
#include "support/wait_for.h"

#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QWebSocket>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

#include <qcoro/qcorosignal.h>

namespace nettest {

// Spins the event loop until the predicate holds (or a generous safety limit passes).
template<class Pred> bool settle(Pred pred)
{
    return QTest::qWaitFor(pred, 20000);
}

// A WebSocket peer that trusts any certificate, to send what a desk never sends.
inline void openRawPeer(QWebSocket& peer, quint16 port)
{
    QObject::connect(&peer, &QWebSocket::sslErrors, &peer, [&peer] { peer.ignoreSslErrors(); });
    peer.open(QUrl(QStringLiteral("wss://127.0.0.1:%1/").arg(port)));
}

// Something a peer sends that no desk sends, with what it is for the test's trace.
struct RawMessage {
    const char* name;
    std::function<void(QWebSocket&)> send;
};

inline std::function<void(QWebSocket&)> textMessage(QByteArray text)
{
    return [text](QWebSocket& peer) { peer.sendTextMessage(QString::fromUtf8(text)); };
}

// Requests that the server holds until the test opens the gate.
class Gate : public QObject {
    Q_OBJECT
public:
    void open() { Q_EMIT opened(); }
Q_SIGNALS:
    void opened();
};

// A server on loopback with its own certificate; "echo" answers its arguments, "refuse" fails
// as a rule would, "held" answers its arguments once the gate opens, "big" answers more than a
// message may hold. Channel delays (pings,
// retries, time-outs) run on a virtual clock: they pass only when a test moves it.
class ServerFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_certificate = net::makeServerCertificate(m_dir.path());
        startServer(0);
    }

    void TearDown() override { releaseServer(); }

    void startServer(quint16 port)
    {
        m_server = std::make_unique<net::ChannelServer>(m_dir.path(), m_timing);
        m_server->setLimits(m_limits);
        m_server->setHandler([this](net::Connection&, QString op, QJsonObject args) -> QCoro::Task<QJsonObject> {
            if (op == QLatin1String("echo"))
                co_return args;
            if (op == QLatin1String("held")) {
                QPointer<Gate> gate(&m_gate);
                co_await qCoro(gate.data(), &Gate::opened);
                co_return args;
            }
            if (op == QLatin1String("big"))
                co_return QJsonObject { { QStringLiteral("blob"),
                    QString(qsizetype(net::kMaxMessageBytes), QLatin1Char('x')) } };
            if (op == QLatin1String("refuse"))
                throw docdb::Error(docdb::codes::kPermissionDenied, QStringLiteral("Action non autorisée."));
            throw docdb::Error(docdb::codes::kInvalidArgument, QStringLiteral("Opération inconnue : %1").arg(op));
        });
        m_server->listen(QHostAddress::LocalHost, port);
    }

    std::unique_ptr<net::ChannelClient> client(const QString& pinned, quint16 port = 0)
    {
        auto c = std::make_unique<net::ChannelClient>(
            QStringLiteral("127.0.0.1"), port ? port : m_server->port(), pinned, m_timing);
        c->start();
        return c;
    }

    // A client of the right certificate, connected.
    std::unique_ptr<net::ChannelClient> connectedClient(quint16 port = 0)
    {
        auto c = client(net::fingerprint(m_certificate), port);
        EXPECT_TRUE(settle([&] { return c->isConnected(); })) << c->lastError().toStdString();
        return c;
    }

    // The server and what it deleted later hold timers of the clock: gone before it is.
    void releaseServer()
    {
        m_server.reset();
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            QCoreApplication::processEvents();
        }
    }

    QJsonObject echo(net::ChannelClient& c, const QString& text)
    {
        return testsupport::waitFor(c.request(QStringLiteral("echo"), { { QStringLiteral("text"), text } }));
    }

    testsupport::VirtualClock m_clock;
    QTemporaryDir m_dir;
    net::ChannelTiming m_timing;
    net::ChannelLimits m_limits;
    QSslCertificate m_certificate;
    Gate m_gate;
    std::unique_ptr<net::ChannelServer> m_server;
};

// The failure a task ends with, as a docdb::Error.
template<class T> docdb::Error failureOf(QCoro::Task<T>&& task)
{
    try {
        testsupport::waitFor(std::move(task));
    } catch (const docdb::Error& e) {
        return e;
    }
    ADD_FAILURE() << "the task did not fail";
    return docdb::Error(QString(), QString());
}

} // namespace nettest
