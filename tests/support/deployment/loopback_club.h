#pragma once

#include <QString>
#include <QTemporaryDir>
#include <memory>
#include <vector>

#include "admin/club_setup.h"
#include "platform/auth/auth.h"
#include "platform/docdb/value.h"
#include "platform/net/envelope.h"

namespace docdb {
class Firestore;
}
namespace deployment {
class ServerUpstream;
}
namespace auth {
class RemoteBackend;
}
namespace server {
class ClubServer;
}

namespace testsupport {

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
// desks' own databases in files of their own. Reconnections come soon (50 to 200 ms), for the
// tests that stop and start the server.
class LoopbackClub {
public:
    LoopbackClub();
    ~LoopbackClub();
    LoopbackClub(const LoopbackClub&) = delete;
    LoopbackClub& operator=(const LoopbackClub&) = delete;

    QString serverDirectory() const;
    void startServer();
    // Also lets the server's connections go, so that the desks see it gone.
    void stopServer();
    // Takes every desk off its server and lets their upstreams go: a test whose clock is
    // virtual calls it before that clock goes, since the upstreams' timers live on it.
    void closeDesks();

    // A desk with its own file, subscribed to the server; reachable once it has said hello.
    Desk openDesk(const QString& name, const QString& token);
    // Reachable, and holding the whole club: its first read of the club has ended.
    Desk reachableDesk(const QString& name, const QString& token);

    // The club of korvana-admin init on the server: its root administrator signs in with
    // testsupport::kDemoPassword.
    admin::Club seedClub();
    // A sign-in account of the server and its user document in the club (userDocument's, with
    // `changes` over it).
    auth::User addUser(
        const admin::Club& club, const QString& telephone, const QString& role, const docdb::Map& changes = {});
    // Signs the account in at the desk; the desk's batches are its from then on.
    SignedIn signIn(const Desk& desk, const QString& email);

    static int outbox(const Desk& desk);

protected:
    QTemporaryDir m_dir;
    quint16 m_port = 0;
    QString m_fingerprint;
    QString m_tokenA;
    QString m_tokenB;
    net::ChannelTiming m_timing;
    std::unique_ptr<server::ClubServer> m_server;
    std::vector<Desk> m_desks;
};

} // namespace testsupport
