#pragma once

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>

#include "admin/club_setup.h"
#include "platform/auth/auth.h"
#include "platform/docdb/docdb.h"
#include "platform/net/net_fixture.h"
#include "server/club_server.h"
#include "server/server_directory.h"
#include "support/virtual_clock.h"
#include "support/wait_for.h"

namespace servertest {

inline const QString kAdminPassword = QStringLiteral("Secret-Pass-42");

inline quint16 freePort()
{
    QTcpServer probe;
    EXPECT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
    return probe.serverPort();
}

// A club server's directory made in the test as korvana-admin server init makes it (its
// certificate, its club with a root administrator, its settings written last), and the server
// on it, on loopback. The channel's delays run on a virtual clock.
class ClubServerFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_directory = QDir(m_dir.path()).filePath(QStringLiteral("server"));
        server::prepareDirectory(m_directory);
        m_certificate = net::makeServerCertificate(m_directory);
        {
            const std::shared_ptr<docdb::Firestore> db
                = docdb::Firestore::open(server::databaseFile(m_directory), { .serverStore = true });
            auth::AuthService accounts(m_directory);
            m_club = testsupport::waitFor(admin::initClub(db, accounts,
                { QStringLiteral("620000001"), QStringLiteral("Aminata Sylla"), QStringLiteral("Club Kaloum"), {} },
                kAdminPassword));
        }
        m_port = freePort();
        server::finishDirectory(m_directory, { m_port });
    }

    void TearDown() override { stopServer(); }

    // server.json with these limits beside its port.
    void setLimits(const QJsonObject& limits)
    {
        QFile file(QDir(m_directory).filePath(server::kConfigFile));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(
            QJsonDocument(QJsonObject { { QStringLiteral("port"), int(m_port) }, { QStringLiteral("limits"), limits } })
                .toJson());
    }

    server::ClubServer& startServer()
    {
        m_server = std::make_unique<server::ClubServer>(m_directory);
        m_server->listen(QHostAddress::LocalHost);
        return *m_server;
    }

    // The server and what it deleted later hold timers of the clock: gone before it is.
    void stopServer()
    {
        m_server.reset();
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            QCoreApplication::processEvents();
        }
    }

    QString addDesk(const QString& name = QStringLiteral("Accueil"))
    {
        return server::addDesk(m_directory, name).token;
    }

    QString fingerprint() const { return net::fingerprint(m_certificate); }

    // A desk's channel, connected; it has said hello when a token is given. Pings are far
    // apart, so that the clock can be moved without a desk being seen dead.
    std::unique_ptr<net::ChannelClient> desk(const QString& token = {}, const QString& pinned = {})
    {
        net::ChannelTiming timing;
        timing.pingInterval = std::chrono::hours(24);
        timing.silenceLimit = std::chrono::hours(48);
        auto c = std::make_unique<net::ChannelClient>(
            QStringLiteral("127.0.0.1"), m_port, pinned.isEmpty() ? fingerprint() : pinned, timing);
        c->start();
        EXPECT_TRUE(nettest::settle([&] { return c->isConnected(); })) << c->lastError().toStdString();
        if (!token.isEmpty())
            testsupport::waitFor(c->request(QStringLiteral("hello"), { { QStringLiteral("token"), token } }));
        return c;
    }

    QString signInAddress() const { return m_club.adminEmail; }

    testsupport::VirtualClock m_clock;
    QTemporaryDir m_dir;
    QString m_directory;
    quint16 m_port = 0;
    QSslCertificate m_certificate;
    admin::Club m_club;
    std::unique_ptr<server::ClubServer> m_server;
};

} // namespace servertest
