/*
 * Exercises the scripted monitor that stands in for a connectivity source. The tests hold and
 * release checks, force a failure that surfaces as a connectivity::Error with code platform, and
 * deliver changes to a listener only while its subscription lives.
 */
#include "support/connectivity/scripted_monitor.h"

#include <gtest/gtest.h>
#include <optional>

namespace {

using connectivity::Result;

// Stores the check's answer in out, so the test can see whether the coroutine has resumed yet. out
// stays empty while the check is held.
QCoro::Task<> checkInto(testsupport::ScriptedMonitor& monitor, std::optional<QList<Result>>& out)
{
    out = co_await monitor.checkConnectivity();
}

TEST(ScriptedMonitor, HeldCheckAnswersWhatIsCurrentAtRelease)
{
    testsupport::ScriptedMonitor monitor({ Result::none });
    monitor.holdChecks(true);
    std::optional<QList<Result>> answer;
    auto task = checkInto(monitor, answer);
    EXPECT_EQ(monitor.pendingChecks(), 1);
    EXPECT_FALSE(answer);

    // The value is set after the check started but before release, and it is the one answered. A
    // held check therefore reads the current value at release.
    monitor.setCurrent({ Result::wifi });
    monitor.releaseChecks();
    QCoro::waitFor(task);
    EXPECT_EQ(answer, QList<Result> { Result::wifi });
}

// QCoro 0.8's waitFor never returns when the task throws, so the error is caught inside.
QCoro::Task<QString> errorCodeOfCheck(testsupport::ScriptedMonitor& monitor)
{
    try {
        co_await monitor.checkConnectivity();
    } catch (const connectivity::Error& e) {
        co_return e.code();
    }
    co_return QString();
}

TEST(ScriptedMonitor, FailingCheckThrowsAPlatformError)
{
    testsupport::ScriptedMonitor monitor;
    monitor.setFailing(true);
    EXPECT_EQ(QCoro::waitFor(errorCodeOfCheck(monitor)), QStringLiteral("platform"));
}

TEST(ScriptedMonitor, ChangesReachListenersUntilCancelled)
{
    testsupport::ScriptedMonitor monitor;
    QList<QList<Result>> seen;
    {
        // Leaving the block destroys sub, which removes the listener, so the later emitChange
        // reaches no one.
        engine::Subscription sub = monitor.onConnectivityChanged([&](const QList<Result>& r) { seen.append(r); });
        EXPECT_EQ(monitor.listenerCount(), 1u);
        monitor.emitChange({ Result::wifi, Result::none });
    }
    EXPECT_EQ(monitor.listenerCount(), 0u);
    monitor.emitChange({ Result::none });
    EXPECT_EQ(seen, (QList<QList<Result>> { { Result::wifi, Result::none } }));
}

} // namespace
