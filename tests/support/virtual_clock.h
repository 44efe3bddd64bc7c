#pragma once

#include <chrono>
#include <map>
#include <memory>

#include "engine/clock.h"

namespace testsupport {

// A clock whose time moves only when the test says so. Installed process-wide for its
// lifetime; due callbacks run in order of their due time while advancing.
class VirtualClock final : public engine::Clock {
public:
    // Starts at the given instant (UTC microseconds); installs itself.
    explicit VirtualClock(qint64 startUs = 1773480600000000); // 2026-03-14 09:30:00 UTC
    ~VirtualClock() override;

    qint64 nowUs() const override { return m_nowUs; }
    std::unique_ptr<engine::TimerHandle> callAfter(std::chrono::milliseconds delay, std::function<void()> fn) override;

    void setNow(const QDateTime& instant);
    void setNowUs(qint64 us) { m_nowUs = us; }
    // Moves time forward, running every callback that falls due (and the events they post).
    void advance(std::chrono::milliseconds by);
    // Runs pending events without moving time.
    static void processEvents();
    std::size_t pendingTimers() const { return m_timers.size(); }

private:
    class Handle;
    struct Timer {
        std::function<void()> fn;
    };
    qint64 m_nowUs;
    std::uint64_t m_nextId = 1;
    std::multimap<std::pair<qint64, std::uint64_t>, Timer> m_timers;
};

} // namespace testsupport
