#include "network_desk.h"

#include "support/wait_for.h"

#include "platform/deployment/server_link.h"
#include "platform/deployment/server_upstream.h"
#include "platform/net/certificate.h"
#include "server/club_server.h"
#include "server/server_directory.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTcpServer>
#include <gtest/gtest.h>

namespace docdbtest {

namespace {

// What every club of the executable shares: its port and its certificate (made once).
struct Shared {
    QTemporaryDir dir;
    quint16 port = 0;
    QString fingerprint;

    Shared()
    {
        QTcpServer probe;
        if (!probe.listen(QHostAddress::LocalHost, 0))
            throw std::runtime_error("no free port on loopback");
        port = probe.serverPort();
        fingerprint = net::fingerprint(net::makeServerCertificate(dir.path()));
    }
    QString file(const QString& name) const { return QDir(dir.path()).filePath(name); }
};

const Shared& shared()
{
    static const Shared instance;
    return instance;
}

} // namespace

NetworkDesk::NetworkDesk()
{
    const Shared& common = shared();
    const QString root = m_dir.filePath(QStringLiteral("server"));
    server::prepareDirectory(root);
    for (const QString& name : { net::kCertificateFile, net::kKeyFile })
        QFile::copy(common.file(name), QDir(root).filePath(name));
    server::finishDirectory(root, { common.port });
    const QString token = server::addDesk(root, QStringLiteral("Accueil")).token;
    m_server = std::make_unique<server::ClubServer>(root);
    // These cases try the document database, on collections of their own: the club's rules,
    // which know the App's collections only, are tried by the rules' tests.
    m_server->setBatchRule([](const rules::Batch&) { return std::optional<docdb::Error>(); });
    m_server->listen(QHostAddress::LocalHost);

    m_db = docdb::Firestore::open(m_dir.filePath(QStringLiteral("desk.db")));
    m_upstream
        = deployment::ServerUpstream::connect({ QStringLiteral("127.0.0.1"), common.port, common.fingerprint, token });
    m_db->setUpstream(m_upstream);
    testsupport::waitUntil([&] { return !m_upstream->firstAttemptPending(); });
    if (!m_upstream->isReachable())
        throw std::runtime_error("the club's server can't be reached: " + m_upstream->lastError().toStdString());
    testsupport::waitFor(m_db->sync());
}

NetworkDesk::~NetworkDesk()
{
    // The desk first, then its server: a send or a pull still under way holds the desk until the
    // server's end of the channel closes and fails it "unavailable".
    std::weak_ptr<docdb::Firestore> desk = m_db;
    m_db.reset();
    m_upstream.reset();
    m_server.reset();
    while (!desk.expired())
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }
}

} // namespace docdbtest
