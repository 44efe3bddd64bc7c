#pragma once

#include <QMetaObject>
#include <memory>

#include "engine/listener_list.h"
#include "platform/connectivity/monitor.h"

namespace deployment {

class ServerUpstream;

// The connectivity a joined desk reports to the App: the club's server, not the machine's
// network. Connected to the server and known by it is [other]; anything else is [none], so
// that the online flag, and the database's network switch behind it, follow the server.
class ServerReachability final : public connectivity::Monitor {
public:
    explicit ServerReachability(std::shared_ptr<ServerUpstream> upstream);
    ~ServerReachability() override;

    // Waits for the first connection attempt to end, so that the desk does not start offline
    // only because the server had not answered yet.
    QCoro::Task<QList<connectivity::Result>> checkConnectivity() override;
    engine::Subscription onConnectivityChanged(
        std::function<void(const QList<connectivity::Result>&)> listener) override;

private:
    QList<connectivity::Result> current() const;

    std::shared_ptr<ServerUpstream> m_upstream;
    engine::ListenerList<QList<connectivity::Result>> m_listeners;
    QMetaObject::Connection m_changed;
};

} // namespace deployment
