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
    std::vector<quint64> ids;
    for (const auto& entry : m_listeners->byId)
        ids.push_back(entry.first);
    for (quint64 id : ids) {
        const auto it = m_listeners->byId.find(id);
        if (it == m_listeners->byId.end())
            continue;
        auto listener = it->second;
        listener(results);
    }
}

QCoro::Task<QList<connectivity::Result>> ScriptedMonitor::checkConnectivity()
{
    ++m_checks;
    if (m_hold) {
        QPointer<ScriptedMonitor> self(this);
        ++m_pending;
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
    const quint64 id = m_listeners->nextId++;
    m_listeners->byId.emplace(id, std::move(listener));
    std::weak_ptr<Listeners> weak = m_listeners;
    return engine::Subscription([weak, id] {
        if (auto listeners = weak.lock())
            listeners->byId.erase(id);
    });
}

} // namespace testsupport
