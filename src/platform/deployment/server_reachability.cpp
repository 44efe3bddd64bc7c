/*
 * Reports a joined desk's connectivity from ServerUpstream's ready state, as a one-element list:
 * other when ready, none otherwise. Listeners are called on each reachableChanged signal, and
 * checkConnectivity first waits for the first connection attempt to settle.
 */
#include "server_reachability.h"

#include <qcoro/qcorosignal.h>

#include "platform/deployment/server_upstream.h"

namespace deployment {

ServerReachability::ServerReachability(std::shared_ptr<ServerUpstream> upstream) : m_upstream(std::move(upstream))
{
    // The connection's context is the upstream, not this object, so the destructor disconnects it
    // explicitly; otherwise the lambda, which captures this, could run after destruction.
    m_changed = QObject::connect(m_upstream.get(), &ServerUpstream::reachableChanged, m_upstream.get(),
        [this] { m_listeners.callAll(current()); });
}

ServerReachability::~ServerReachability()
{
    QObject::disconnect(m_changed);
}

QList<connectivity::Result> ServerReachability::current() const
{
    return { m_upstream->isReachable() ? connectivity::Result::other : connectivity::Result::none };
}

QCoro::Task<QList<connectivity::Result>> ServerReachability::checkConnectivity()
{
    // A local copy of the shared_ptr keeps the upstream alive across the waits, even if this
    // monitor is destroyed meanwhile.
    auto upstream = m_upstream;
    // A loop, because settled is emitted on every non-greeting state; the flag is checked again
    // after each signal.
    while (upstream->firstAttemptPending())
        co_await qCoro(upstream.get(), &ServerUpstream::settled);
    co_return QList<connectivity::Result> { upstream->isReachable() ? connectivity::Result::other
                                                                    : connectivity::Result::none };
}

engine::Subscription ServerReachability::onConnectivityChanged(
    std::function<void(const QList<connectivity::Result>&)> listener)
{
    return m_listeners.add(std::move(listener));
}

} // namespace deployment
