/*
 * Tests the system monitor in interface-polling mode, driven by a virtual clock and an injected
 * interface reader, and gives the NetworkInformation backend one smoke test. The fixture hands the
 * monitor a lambda that reads m_interfaces on each poll. Tests change that list and advance the
 * clock to trigger polls. Listeners are called only when the computed list changes, and polling
 * runs only while a listener is subscribed.
 */
#include "platform/connectivity/system_monitor.h"

#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>

#include "support/virtual_clock.h"

namespace {

using connectivity::Result;
using namespace std::chrono_literals;

connectivity::InterfaceState ethernet()
{
    connectivity::InterfaceState s;
    s.type = QNetworkInterface::Ethernet;
    s.up = s.running = s.hasRoutableAddress = true;
    return s;
}

class InterfaceCheckTest : public ::testing::Test {
protected:
    InterfaceCheckTest()
    {
        // With NetworkInformation off, the monitor reads interfaces through the callback, which
        // returns m_interfaces as it stands at call time. The 5 s interval is the period that the
        // timing test counts in.
        connectivity::SystemMonitorOptions options;
        options.useNetworkInformation = false;
        options.readInterfaces = [this] { return m_interfaces; };
        options.pollInterval = 5s;
        m_monitor = std::make_unique<connectivity::SystemMonitor>(options);
    }

    // Declared before m_monitor, so the clock is built before the monitor and destroyed after it.
    testsupport::VirtualClock m_clock;
    QList<connectivity::InterfaceState> m_interfaces;
    std::unique_ptr<connectivity::SystemMonitor> m_monitor;
};

TEST_F(InterfaceCheckTest, CheckReadsTheInterfaces)
{
    EXPECT_EQ(m_monitor->backendName(), QStringLiteral("interfaces"));
    EXPECT_EQ(QCoro::waitFor(m_monitor->checkConnectivity()), QList<Result> { Result::none });
    m_interfaces = { ethernet() };
    EXPECT_EQ(QCoro::waitFor(m_monitor->checkConnectivity()), QList<Result> { Result::ethernet });
}

TEST_F(InterfaceCheckTest, PeriodicCheckReportsChangesOnlyUntilCancelled)
{
    QList<QList<Result>> seen;
    engine::Subscription sub = m_monitor->onConnectivityChanged([&](const QList<Result>& r) { seen.append(r); });

    // A poll with an unchanged list calls no listener.
    m_clock.advance(5s);
    EXPECT_TRUE(seen.isEmpty()) << "no change, no call";

    m_interfaces = { ethernet() };
    // The change comes just after the 5 s poll, so 4 more seconds see nothing, and the poll at 10
    // s brings the single call. Three more polls over 15 s with no change add no call.
    m_clock.advance(4s);
    EXPECT_TRUE(seen.isEmpty());
    m_clock.advance(1s);
    ASSERT_EQ(seen.size(), 1);
    EXPECT_EQ(seen.last(), QList<Result> { Result::ethernet });

    m_clock.advance(15s);
    EXPECT_EQ(seen.size(), 1);

    m_interfaces.clear();
    m_clock.advance(5s);
    ASSERT_EQ(seen.size(), 2);
    EXPECT_EQ(seen.last(), QList<Result> { Result::none });

    // Cancelling the only subscription stops polling: no timer stays pending, and the later
    // interface change is never reported.
    sub.cancel();
    m_interfaces = { ethernet() };
    m_clock.advance(10s);
    EXPECT_EQ(seen.size(), 2);
    EXPECT_EQ(m_clock.pendingTimers(), 0u) << "no polling without listeners";
}

TEST_F(InterfaceCheckTest, ListenerMayCancelAnotherDuringDelivery)
{
    engine::Subscription second;
    int firstCalls = 0;
    int secondCalls = 0;
    engine::Subscription first = m_monitor->onConnectivityChanged([&](const QList<Result>&) {
        ++firstCalls;
        // The first listener cancels the second during the same delivery, before the second is
        // reached, so the second is never called.
        second.cancel();
    });
    second = m_monitor->onConnectivityChanged([&](const QList<Result>&) { ++secondCalls; });

    m_interfaces = { ethernet() };
    m_clock.advance(5s);
    EXPECT_EQ(firstCalls, 1);
    EXPECT_EQ(secondCalls, 0);
}

TEST_F(InterfaceCheckTest, SubscriptionOutlivingTheMonitorIsHarmless)
{
    engine::Subscription sub = m_monitor->onConnectivityChanged([](const QList<Result>&) {});
    // The monitor is destroyed first. Advancing time and then cancelling the dangling subscription
    // must neither call the lambda nor fail.
    m_monitor.reset();
    m_clock.advance(10s);
    sub.cancel();
}

TEST(SystemMonitor, NetworkInformationBackendAnswersWithAList)
{
    connectivity::SystemMonitor monitor;
    const QList<Result> results = QCoro::waitFor(monitor.checkConnectivity());
    // Only a non-empty list and a backend name are asserted, because the real answer depends on
    // the machine.
    EXPECT_FALSE(results.isEmpty());
    EXPECT_FALSE(monitor.backendName().isEmpty());
}

} // namespace
