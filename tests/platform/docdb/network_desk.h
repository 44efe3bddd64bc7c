#pragma once

#include "platform/docdb/docdb.h"

#include <QTemporaryDir>
#include <memory>

namespace server {
class ClubServer;
}
namespace deployment {
class ServerUpstream;
}

namespace docdbtest {

// A desk of a club of its own, for the cases that must answer as the engine does with the real
// channel in between: db() is the desk's database, whose upstream is a deployment::ServerUpstream
// over TLS WebSockets on loopback to a server::ClubServer of this process, on a fresh data
// directory. The port and the certificate are made once per executable and every club after
// the first listens on the same port, so that no test races another program for a free one.
class NetworkDesk {
public:
    // Reachable and holding the whole club once built.
    NetworkDesk();
    ~NetworkDesk();

    const std::shared_ptr<docdb::Firestore>& db() const { return m_db; }

private:
    QTemporaryDir m_dir;
    std::unique_ptr<server::ClubServer> m_server;
    std::shared_ptr<deployment::ServerUpstream> m_upstream;
    std::shared_ptr<docdb::Firestore> m_db;
};

} // namespace docdbtest
