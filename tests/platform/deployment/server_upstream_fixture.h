#pragma once

#include <QCoreApplication>
#include <QTcpServer>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

#include "admin/club_setup.h"
#include "platform/auth/auth.h"
#include "platform/auth/remote_backend.h"
#include "platform/deployment/server_link.h"
#include "platform/deployment/server_upstream.h"
#include "platform/docdb/docdb.h"
#include "platform/net/certificate.h"
#include "server/club_server.h"
#include "server/server_directory.h"
#include "support/demo_club.h"
#include "support/wait_for.h"

// A desk's database with the club's server behind it over the network.
struct Desk {
    QString name;
    std::shared_ptr<docdb::Firestore> db;
    std::shared_ptr<deployment::ServerUpstream> upstream;
};

// Someone signed in at a desk on the server's accounts, as the host wires it: the desk's
// batches name the account and present its session.
struct SignedIn {
    std::shared_ptr<auth::RemoteBackend> sessions;
    std::shared_ptr<auth::AuthService> accounts;
    auth::User user;
};

// A korvana-server directory with two desks, its server in this process on loopback, and the
// desks' own databases in files of their own.
class ServerUpstreamTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        {
            QTcpServer probe;
            ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
            m_port = probe.serverPort();
        }
        server::prepareDirectory(serverDirectory());
        m_fingerprint = net::fingerprint(net::makeServerCertificate(serverDirectory()));
        server::finishDirectory(serverDirectory(), { m_port });
        m_tokenA = server::addDesk(serverDirectory(), QStringLiteral("Accueil")).token;
        m_tokenB = server::addDesk(serverDirectory(), QStringLiteral("Bureau")).token;
        startServer();
        // Retries come soon: the tests stop and start the server.
        m_timing.firstRetry = std::chrono::milliseconds(50);
        m_timing.lastRetry = std::chrono::milliseconds(200);
    }

    void TearDown() override
    {
        m_desks.clear();
        stopServer();
    }

    QString serverDirectory() const { return m_dir.filePath(QStringLiteral("server")); }

    void startServer()
    {
        m_server = std::make_unique<server::ClubServer>(serverDirectory());
        m_server->listen(QHostAddress::LocalHost);
    }

    void stopServer()
    {
        m_server.reset();
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            QCoreApplication::processEvents();
        }
    }

    // A desk with its own file, subscribed to the server; reachable once it has said hello.
    Desk openDesk(const QString& name, const QString& token)
    {
        Desk desk;
        desk.name = name;
        desk.db = docdb::Firestore::open(m_dir.filePath(name + QStringLiteral(".db")));
        desk.upstream = deployment::ServerUpstream::connect(
            { QStringLiteral("127.0.0.1"), m_port, m_fingerprint, token }, m_timing);
        desk.db->setUpstream(desk.upstream);
        m_desks.push_back(desk);
        return desk;
    }

    // Reachable, and holding the whole club: its first read of the club has ended.
    Desk reachableDesk(const QString& name, const QString& token)
    {
        Desk desk = openDesk(name, token);
        testsupport::waitUntil([&] { return desk.upstream->isReachable(); });
        testsupport::waitFor(desk.db->sync());
        return desk;
    }

    // The club of korvana-admin init on the server: its root administrator signs in with
    // testsupport::kDemoPassword.
    admin::Club seedClub() { return testsupport::initDemoClub(m_server->db(), m_server->accounts()); }

    // A sign-in account of the server and its user document in the club (userDocument's, with
    // `changes` over it).
    auth::User addUser(
        const admin::Club& club, const QString& telephone, const QString& role, const docdb::Map& changes = {})
    {
        const QString email = admin::signInAddress(telephone);
        const auth::User account = testsupport::waitFor(
            admin::claimAccount(m_server->db(), m_server->accounts(), email, testsupport::kDemoPassword));
        docdb::Map document = admin::userDocument(club, role, telephone, email, role, QStringLiteral("123456"));
        for (const auto& [key, value] : changes)
            document.insert(key, value);
        testsupport::waitFor(m_server->db()->doc(QStringLiteral("utilisateurs/") + account.uid).set(document));
        return account;
    }

    // Signs the account in at the desk; the desk's batches are its from then on.
    SignedIn signIn(const Desk& desk, const QString& email)
    {
        SignedIn in;
        in.sessions = auth::RemoteBackend::create(desk.upstream->channel(), m_dir.filePath(desk.name + "-sessions"));
        desk.upstream->presentSessions(in.sessions, desk.db);
        in.accounts = std::make_shared<auth::AuthService>(in.sessions);
        in.user = testsupport::waitFor(
            in.accounts->instance().signInWithEmailAndPassword(email, testsupport::kDemoPassword));
        desk.db->setAuthor(in.user.uid);
        return in;
    }

    static int outbox(const Desk& desk) { return testsupport::waitFor(desk.db->outboxSize()); }

    QTemporaryDir m_dir;
    quint16 m_port = 0;
    QString m_fingerprint;
    QString m_tokenA;
    QString m_tokenB;
    net::ChannelTiming m_timing;
    std::unique_ptr<server::ClubServer> m_server;
    std::vector<Desk> m_desks;
};
