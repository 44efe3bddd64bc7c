/*
 * Tests VirtualClock, a test clock that replaces engine::Clock::instance() for as long as it
 * lives. Time moves only through advance(), which fires the callbacks that have come due.
 * Destroying the clock restores the system clock.
 */
#include <gtest/gtest.h>

#include <qcoro/qcorotask.h>

#include "support/virtual_clock.h"

namespace {

using namespace std::chrono_literals;

TEST(VirtualClock, RunsDueCallbacksInOrderAndOnlyWhenDue)
{
    testsupport::VirtualClock clock;
    QStringList fired;
    auto late = clock.callAfter(3000ms, [&] { fired << "late"; });
    auto early = clock.callAfter(1000ms, [&] { fired << "early"; });
    auto cancelled = clock.callAfter(2000ms, [&] { fired << "cancelled"; });
    // Resetting the handle returned by callAfter cancels that callback, so it never fires and is
    // not counted as pending.
    cancelled.reset();

    clock.advance(999ms);
    EXPECT_TRUE(fired.isEmpty());
    // 999 + 2001 = 3000 ms, which reaches both remaining deadlines. They fire by due time, not by
    // the order they were scheduled.
    clock.advance(2001ms);
    EXPECT_EQ(fired, (QStringList{"early", "late"}));
    EXPECT_EQ(clock.pendingTimers(), 0u);
}

TEST(VirtualClock, SleepResumesAfterVirtualTimeAndNotBefore)
{
    testsupport::VirtualClock clock;
    const qint64 start = clock.nowUs();
    bool done = false;
    auto sleeper = [&]() -> QCoro::Task<> {
        co_await engine::Clock::instance().sleep(4500ms);
        done = true;
    };
    auto task = sleeper();
    clock.advance(4499ms);
    EXPECT_FALSE(done);
    clock.advance(1ms);
    EXPECT_TRUE(done);
    // nowUs counts microseconds, so 4500 ms is 4,500,000.
    EXPECT_EQ(clock.nowUs() - start, 4'500'000);
}

TEST(Clock, SystemClockIsRestoredWhenTheVirtualOneGoes)
{
    {
        testsupport::VirtualClock clock(0);
        EXPECT_EQ(engine::Clock::instance().nowUs(), 0);
    }
    // Passing 0 started virtual time at zero. Once that clock leaves scope, nowUs returns real
    // time again, far above this threshold.
    EXPECT_GT(engine::Clock::instance().nowUs(), 1'700'000'000'000'000);
}

} // namespace
