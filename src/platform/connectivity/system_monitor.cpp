/*
 * Reports connectivity from QNetworkInformation when a backend that knows reachability loads;
 * otherwise it polls the interfaces through engine::Clock. The constructor picks the mode once and
 * records the starting list in m_last. deliverIfChanged compares each fresh list with m_last and
 * calls the listeners only when they differ. Backend signals call it directly. In the fall-back
 * mode, the first subscription starts a poll whose ticks reschedule themselves for as long as
 * listeners remain. m_context receives both the signal connections and the queued ticks.
 */
#include "platform/connectivity/system_monitor.h"

#include <QNetworkInformation>
#include <QObject>

namespace connectivity {

namespace {

bool loadBackend()
{
    // Reachability is the feature current() reads, so a loaded backend without it is passed over.
    auto usable = [] {
        QNetworkInformation* info = QNetworkInformation::instance();
        return info && info->supports(QNetworkInformation::Feature::Reachability);
    };
    if (usable())
        return true;
    // Without NetworkManager only the glib backend loads; it reports reachability alone.
    if (QNetworkInformation::loadDefaultBackend() && usable())
        return true;
    // Last try: any backend that advertises reachability. False here selects the interface check.
    return QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::Reachability) && usable();
}

} // namespace

SystemMonitor::SystemMonitor(SystemMonitorOptions options) :
    m_options(std::move(options)), m_context(std::make_unique<QObject>())
{
    // Decided once; later calls never switch modes.
    m_useBackend = m_options.useNetworkInformation && loadBackend();
    if (m_useBackend) {
        QNetworkInformation* info = QNetworkInformation::instance();
        QObject::connect(
            info, &QNetworkInformation::reachabilityChanged, m_context.get(), [this] { deliverIfChanged(); });
        QObject::connect(
            info, &QNetworkInformation::transportMediumChanged, m_context.get(), [this] { deliverIfChanged(); });
    }
    // Seeds m_last so that only a real change from this state is delivered.
    m_last = current();
}

SystemMonitor::~SystemMonitor() = default;

QString SystemMonitor::backendName() const
{
    if (m_useBackend)
        return QNetworkInformation::instance()->backendName();
    return QStringLiteral("interfaces");
}

QList<Result> SystemMonitor::current() const
{
    if (m_useBackend) {
        const QNetworkInformation* info = QNetworkInformation::instance();
        return fromNetworkInformation(info->reachability(), info->transportMedium());
    }
    return fromInterfaces(m_options.readInterfaces());
}

QCoro::Task<QList<Result>> SystemMonitor::checkConnectivity()
{
    co_return current();
}

engine::Subscription SystemMonitor::onConnectivityChanged(std::function<void(const QList<Result>&)> listener)
{
    const bool first = m_listeners.empty();
    engine::Subscription subscription = m_listeners.add(std::move(listener));
    // Only the first listener in the fall-back mode starts polling. m_last is refreshed first, so
    // the first tick compares against the state at subscription time.
    if (!m_useBackend && first && !m_poll) {
        m_last = current();
        schedulePoll();
    }
    return subscription;
}

void SystemMonitor::schedulePoll()
{
    // The handle is owned here, so the callback never outlives the monitor. The tick itself runs
    // after a hop through the event loop, so that the timer is never replaced inside its own call.
    m_poll = engine::Clock::instance().callAfter(m_options.pollInterval, [this] {
        QMetaObject::invokeMethod(
            m_context.get(), [this] { pollTick(); }, Qt::QueuedConnection);
    });
}

void SystemMonitor::pollTick()
{
    // Cleared first so that the rescheduling check below sees no pending timer.
    m_poll.reset();
    if (m_listeners.empty())
        return;
    deliverIfChanged();
    // Checked again after delivery, since the listeners have run in between.
    if (!m_listeners.empty() && !m_poll)
        schedulePoll();
}

void SystemMonitor::deliverIfChanged()
{
    const QList<Result> now = current();
    if (now == m_last)
        return;
    m_last = now;
    m_listeners.callAll(now);
}

} // namespace connectivity
