#pragma once

#include <QDateTime>
#include <QtGlobal>
#include <chrono>
#include <functional>
#include <memory>

#include <qcoro/qcorotask.h>

namespace engine {

// A scheduled call; destroying the handle cancels it if it has not run yet.
class TimerHandle {
public:
    virtual ~TimerHandle() = default;
};

// Source of time and delays for the whole process. Production uses the system clock;
// tests install a virtual clock so that delays and time-outs run in virtual time.
class Clock {
public:
    virtual ~Clock() = default;

    // Microseconds since the epoch, UTC.
    virtual qint64 nowUs() const = 0;
    // Runs fn on the event loop once delay has passed.
    virtual std::unique_ptr<TimerHandle> callAfter(std::chrono::milliseconds delay, std::function<void()> fn) = 0;

    QDateTime now() const; // local time
    QDateTime nowUtc() const;
    QCoro::Task<> sleep(std::chrono::milliseconds delay);

    static Clock& instance();
    // Installs a clock for the process; nullptr restores the system clock. Not owned.
    static void setInstance(Clock* clock);
};

class SystemClock final : public Clock {
public:
    qint64 nowUs() const override;
    std::unique_ptr<TimerHandle> callAfter(std::chrono::milliseconds delay, std::function<void()> fn) override;
};

} // namespace engine
