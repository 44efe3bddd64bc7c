#pragma once

#include "engine/listener_list.h"

#include <QString>
#include <chrono>
#include <functional>
#include <map>
#include <memory>

#include "engine/clock.h"
#include "platform/connectivity/mapping.h"
#include "platform/connectivity/monitor.h"

class QObject;

namespace connectivity {

struct SystemMonitorOptions {
    // False skips QNetworkInformation and uses the interface check (tests of the fall-back).
    bool useNetworkInformation = true;
    std::function<QList<InterfaceState>()> readInterfaces = connectivity::readInterfaces;
    // How often the fall-back check looks at the interfaces while somebody listens.
    std::chrono::milliseconds pollInterval { 5000 };
};

// The machine's reachability from QNetworkInformation: the default backend (NetworkManager),
// else any backend that knows reachability (glib); with no backend at all, a periodic check of
// the network interfaces through engine::Clock.
class SystemMonitor final : public Monitor {
public:
    explicit SystemMonitor(SystemMonitorOptions options = {});
    ~SystemMonitor() override;

    QCoro::Task<QList<Result>> checkConnectivity() override;
    engine::Subscription onConnectivityChanged(std::function<void(const QList<Result>&)> listener) override;

    // "networkmanager", "glib", ... or "interfaces" for the fall-back check.
    QString backendName() const;

private:
    QList<Result> current() const;
    void deliverIfChanged();
    void schedulePoll();
    void pollTick();

    SystemMonitorOptions m_options;
    bool m_useBackend = false;
    engine::ListenerList<QList<Result>> m_listeners;
    QList<Result> m_last;
    std::unique_ptr<engine::TimerHandle> m_poll;
    std::unique_ptr<QObject> m_context;
};

} // namespace connectivity
