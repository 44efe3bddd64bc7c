/*
 * Runs a club server in this process on loopback, with desks whose own database files follow it
 * through a ServerUpstream. The constructor prepares the server directory, port, certificate and
 * two desk tokens, then starts the server. Desks opened later are kept in m_desks so that
 * closeDesks and the destructor can detach them before the server goes. Seeding and addUser write
 * straight to the server's database, while signIn wires a desk's remote sessions and makes its
 * batches carry the user's uid.
 */
#include "support/deployment/loopback_club.h"

#include <QCoreApplication>
#include <QTcpServer>
#include <gtest/gtest.h>

#include "platform/auth/remote_backend.h"
#include "platform/deployment/server_link.h"
#include "platform/deployment/server_upstream.h"
#include "platform/docdb/docdb.h"
#include "platform/net/certificate.h"
#include "server/club_server.h"
#include "server/server_directory.h"
#include "support/demo_club.h"
#include "support/wait_for.h"

namespace testsupport {

LoopbackClub::LoopbackClub()
{
    EXPECT_TRUE(m_dir.isValid());
    {
        // A listener on port 0 gets a free port from the system; it closes at the end of the block
        // so that the server can bind that port.
        QTcpServer probe;
        EXPECT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
        m_port = probe.serverPort();
    }
    server::prepareDirectory(serverDirectory());
    // The fingerprint is handed to every desk's connection along with the port and its token.
    m_fingerprint = net::fingerprint(net::makeServerCertificate(serverDirectory()));
    server::finishDirectory(serverDirectory(), { m_port });
    m_tokenA = server::addDesk(serverDirectory(), QStringLiteral("Accueil")).token;
    m_tokenB = server::addDesk(serverDirectory(), QStringLiteral("Bureau")).token;
    startServer();
    // Short retry delays let desks reconnect soon after stopServer and startServer; openDesk
    // passes m_timing to each connection.
    m_timing.firstRetry = std::chrono::milliseconds(50);
    m_timing.lastRetry = std::chrono::milliseconds(200);
}

LoopbackClub::~LoopbackClub()
{
    // Desks are detached first, then the server is destroyed.
    closeDesks();
    stopServer();
}

void LoopbackClub::closeDesks()
{
    for (const Desk& desk : m_desks)
        desk.db->setUpstream(nullptr);
    m_desks.clear();
}

QString LoopbackClub::serverDirectory() const
{
    return m_dir.filePath(QStringLiteral("server"));
}

void LoopbackClub::startServer()
{
    m_server = std::make_unique<server::ClubServer>(serverDirectory());
    m_server->listen(QHostAddress::LocalHost);
}

void LoopbackClub::stopServer()
{
    m_server.reset();
    // Deferred deletions posted while the server goes down are run here, over several passes, so
    // that its connections actually close and the desks see it gone.
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }
}

Desk LoopbackClub::openDesk(const QString& name, const QString& token)
{
    Desk desk;
    desk.name = name;
    desk.db = docdb::Firestore::open(m_dir.filePath(name + QStringLiteral(".db")));
    desk.upstream
        = deployment::ServerUpstream::connect({ QStringLiteral("127.0.0.1"), m_port, m_fingerprint, token }, m_timing);
    // The desk is also recorded so that closeDesks can later detach its upstream.
    desk.db->setUpstream(desk.upstream);
    m_desks.push_back(desk);
    return desk;
}

Desk LoopbackClub::reachableDesk(const QString& name, const QString& token)
{
    Desk desk = openDesk(name, token);
    // The desk waits for the hello first and then for a full sync, so it holds the whole club on
    // return.
    testsupport::waitUntil([&] { return desk.upstream->isReachable(); });
    testsupport::waitFor(desk.db->sync());
    return desk;
}

int LoopbackClub::outbox(const Desk& desk)
{
    return testsupport::waitFor(desk.db->outboxSize());
}

admin::Club LoopbackClub::seedClub()
{
    return initDemoClub(m_server->db(), m_server->accounts());
}

auth::User LoopbackClub::addUser(
    const admin::Club& club, const QString& telephone, const QString& role, const docdb::Map& changes)
{
    const QString email = admin::signInAddress(telephone);
    const auth::User account
        = testsupport::waitFor(admin::claimAccount(m_server->db(), m_server->accounts(), email, kDemoPassword));
    docdb::Map document = admin::userDocument(club, role, telephone, email, role, QStringLiteral("123456"));
    // Keys in changes replace userDocument's keys of the same name or add new ones; with no
    // changes the document is userDocument's own.
    for (const auto& [key, value] : changes)
        document.insert(key, value);
    testsupport::waitFor(m_server->db()->doc(QStringLiteral("utilisateurs/") + account.uid).set(document));
    return account;
}

SignedIn LoopbackClub::signIn(const Desk& desk, const QString& email)
{
    SignedIn in;
    // Each desk keeps its sessions in a file named after the desk.
    in.sessions = auth::RemoteBackend::create(desk.upstream->channel(), m_dir.filePath(desk.name + "-sessions"));
    desk.upstream->presentSessions(in.sessions, desk.db);
    in.accounts = std::make_shared<auth::AuthService>(in.sessions);
    in.user = testsupport::waitFor(in.accounts->instance().signInWithEmailAndPassword(email, kDemoPassword));
    // From here on the desk's batches name this uid as their author.
    desk.db->setAuthor(in.user.uid);
    return in;
}

} // namespace testsupport
