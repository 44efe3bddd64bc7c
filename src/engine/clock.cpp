/*
 * Provides the process clock. Clock::instance() answers an installed clock or else a static
 * SystemClock. now(), nowUtc() and sleep() are built only on the two virtual primitives nowUs()
 * and callAfter(). SystemClock schedules each call on a single-shot precise QTimer, and sleep()
 * suspends the coroutine until that timer's callback resumes it.
 */
#include "engine/clock.h"

#include <QPointer>
#include <QTimer>
#include <coroutine>

namespace engine {

namespace {

SystemClock g_systemClock;
// Not owned; null means Clock::instance() answers g_systemClock.
Clock* g_clock = nullptr;

class QtTimerHandle final : public TimerHandle {
public:
    QtTimerHandle(std::chrono::milliseconds delay, std::function<void()> fn)
    {
        m_timer.setSingleShot(true);
        m_timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_timer, &QTimer::timeout, [fn = std::move(fn)] { fn(); });
        m_timer.start(delay);
    }

private:
    QTimer m_timer;
};

// The awaiter lives in the frame of sleep(), so the timer handle stays alive until the coroutine
// resumes. Destroying a suspended sleep destroys the handle and so cancels the pending resume.
struct SleepAwaiter {
    Clock& clock;
    std::chrono::milliseconds delay;
    std::unique_ptr<TimerHandle> handle;

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> h)
    {
        handle = clock.callAfter(delay, [h] { h.resume(); });
    }
    void await_resume() noexcept {}
};

} // namespace

QDateTime Clock::now() const
{
    return nowUtc().toLocalTime();
}

QDateTime Clock::nowUtc() const
{
    const qint64 us = nowUs();
    // Integer division drops the sub-millisecond part, so 1 500 µs becomes 1 ms.
    return QDateTime::fromMSecsSinceEpoch(us / 1000, Qt::UTC);
}

QCoro::Task<> Clock::sleep(std::chrono::milliseconds delay)
{
    co_await SleepAwaiter{*this, delay, nullptr};
}

Clock& Clock::instance()
{
    return g_clock ? *g_clock : g_systemClock;
}

void Clock::setInstance(Clock* clock)
{
    g_clock = clock;
}

qint64 SystemClock::nowUs() const
{
    using namespace std::chrono;
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

std::unique_ptr<TimerHandle> SystemClock::callAfter(std::chrono::milliseconds delay, std::function<void()> fn)
{
    return std::make_unique<QtTimerHandle>(delay, std::move(fn));
}

} // namespace engine
