#pragma once

#include "engine/listener_list.h"

#include <QObject>
#include <functional>
#include <map>
#include <memory>

#include "platform/connectivity/monitor.h"

namespace testsupport {

// A connectivity monitor whose answers the test writes: the list that checks return, a
// platform error, checks held until the test releases them, and changes pushed to listeners.
class ScriptedMonitor final : public QObject, public connectivity::Monitor {
    Q_OBJECT
public:
    explicit ScriptedMonitor(QList<connectivity::Result> current = { connectivity::Result::none });
    ~ScriptedMonitor() override;

    // What the next checks answer.
    void setCurrent(QList<connectivity::Result> results) { m_current = std::move(results); }
    // While set, checks throw connectivity::Error (code "platform").
    void setFailing(bool failing) { m_failing = failing; }
    // While held, checks wait until releaseChecks(); they then answer what is current at release.
    void holdChecks(bool hold) { m_hold = hold; }
    void releaseChecks();

    // Makes results current and calls every listener with them, at once.
    void emitChange(QList<connectivity::Result> results);

    int checkCount() const { return m_checks; }
    int pendingChecks() const { return m_pending; }
    std::size_t listenerCount() const { return m_listeners.size(); }

    QCoro::Task<QList<connectivity::Result>> checkConnectivity() override;
    engine::Subscription onConnectivityChanged(
        std::function<void(const QList<connectivity::Result>&)> listener) override;

Q_SIGNALS:
    void released();

private:
    QList<connectivity::Result> m_current;
    bool m_failing = false;
    bool m_hold = false;
    int m_checks = 0;
    int m_pending = 0;
    engine::ListenerList<QList<connectivity::Result>> m_listeners;
};

} // namespace testsupport
