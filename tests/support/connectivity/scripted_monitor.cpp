/*
 * Implements the scripted monitor. Each check is counted, then waits on the released signal while
 * checks are held, then throws if failing, or else answers a copy of the current list. emitChange
 * makes a list current and calls the listeners with it before returning.
 */
#include "support/connectivity/scripted_monitor.h"

#include <QPointer>
#include <vector>

#include <qcoro/qcorosignal.h>

namespace testsupport {

ScriptedMonitor::ScriptedMonitor(QList<connectivity::Result> current) : m_current(std::move(current)) { }

ScriptedMonitor::~ScriptedMonitor() = default;

void ScriptedMonitor::releaseChecks()
{
    m_hold = false;
    Q_EMIT released();
}

void ScriptedMonitor::emitChange(QList<connectivity::Result> results)
{
    m_current = results;
    m_listeners.callAll(results);
}

QCoro::Task<QList<connectivity::Result>> ScriptedMonitor::checkConnectivity()
{
    ++m_checks;
    if (m_hold) {
        // The guard tells, after the wait, whether the monitor was destroyed while the check was
        // suspended, so that the check throws instead of touching members.
        QPointer<ScriptedMonitor> self(this);
        ++m_pending;
        // Every held check resumes on the same signal, so one releaseChecks() frees them all;
        // m_pending counts those still waiting.
        co_await qCoro(this, &ScriptedMonitor::released);
        if (!self)
            throw connectivity::Error(QStringLiteral("platform"), QStringLiteral("monitor destroyed"));
        --m_pending;
    }
    if (m_failing)
        throw connectivity::Error(QStringLiteral("platform"), QStringLiteral("scripted failure"));
    co_return QList<connectivity::Result>(m_current); // a copy: QCoro moves from an lvalue co_return
}

engine::Subscription ScriptedMonitor::onConnectivityChanged(
    std::function<void(const QList<connectivity::Result>&)> listener)
{
    return m_listeners.add(std::move(listener));
}

} // namespace testsupport
