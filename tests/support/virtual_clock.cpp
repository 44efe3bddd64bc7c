/*
 * Runs timer callbacks only when the test moves time forward. callAfter files each callback in a
 * map ordered by due time and then by a sequence number, and returns a handle whose destruction
 * cancels the entry. advance walks that map in order, raising the clock to each due time before
 * running the callback.
 */
#include "support/virtual_clock.h"

#include <QCoreApplication>
#include <QEventLoop>

namespace testsupport {

class VirtualClock::Handle final : public engine::TimerHandle {
public:
    Handle(VirtualClock* clock, std::pair<qint64, std::uint64_t> key) : m_clock(clock), m_key(key) {}
    // The key is unique because of its sequence number, so this erases only this timer, and finds
    // nothing if advance already took it.
    ~Handle() override { m_clock->m_timers.erase(m_key); }

private:
    VirtualClock* m_clock;
    std::pair<qint64, std::uint64_t> m_key;
};

VirtualClock::VirtualClock(qint64 startUs) : m_nowUs(startUs)
{
    engine::Clock::setInstance(this);
}

VirtualClock::~VirtualClock()
{
    engine::Clock::setInstance(nullptr);
}

std::unique_ptr<engine::TimerHandle> VirtualClock::callAfter(std::chrono::milliseconds delay, std::function<void()> fn)
{
    // Due time in microseconds, with a negative delay clamped to now: at 1,000,000 µs, a 250 ms
    // delay gives 1,250,000. The id orders timers that fall due at the same instant by when they
    // were set.
    const std::pair<qint64, std::uint64_t> key{m_nowUs + std::max<qint64>(0, delay.count()) * 1000, m_nextId++};
    m_timers.emplace(key, Timer{std::move(fn)});
    return std::make_unique<Handle>(this, key);
}

void VirtualClock::setNow(const QDateTime& instant)
{
    m_nowUs = instant.toMSecsSinceEpoch() * 1000;
}

void VirtualClock::processEvents()
{
    // Several passes, so events posted while events are handled also run.
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void VirtualClock::advance(std::chrono::milliseconds by)
{
    const qint64 target = m_nowUs + by.count() * 1000;
    processEvents();
    // The loop reads begin() each round, so a timer that a callback sets and that falls due by
    // target also runs in this advance.
    while (!m_timers.empty() && m_timers.begin()->first.first <= target) {
        auto it = m_timers.begin();
        // The max keeps time from going back when a timer's due time lies before now.
        m_nowUs = std::max(m_nowUs, it->first.first);
        // Erase before running: the handle's own erase is then a no-op.
        auto fn = std::move(it->second.fn);
        m_timers.erase(it);
        if (fn)
            fn();
        processEvents();
    }
    // Time ends at target even when no timer was due.
    m_nowUs = target;
    processEvents();
}

} // namespace testsupport
