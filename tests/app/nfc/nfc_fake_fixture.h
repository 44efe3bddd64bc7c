/*
 * A test fixture that runs the card-reader service against a scripted PC/SC platform on a virtual
 * clock. The constructor installs a fake platform with one reader as the global PC/SC instance,
 * and the destructor shuts the service down before uninstalling it, so each test gets a fresh
 * platform. Tests start the service and drive its coroutines with `drive`, `runUntil` or `runFor`,
 * which step the clock in small increments. Tests then inspect the platform's recorded calls and
 * transmitted commands, or the database side seeded through `seedValid`.
 */
#pragma once

// The card-reader service of a test on the scripted PC/SC platform, in virtual time.
#include <gtest/gtest.h>

#include <QDateTime>

#include "pcsc/pcsc_platform.h"
#include "support/nfc_fixture.h"
#include "support/pcsc/fake_pcsc_platform.h"
#include "support/virtual_clock.h"

namespace nfctest {

using namespace std::chrono_literals;

inline const QByteArray kReader = "ACS ACR122U PICC Interface 00 00";

class NfcFake : public ::testing::Test {
protected:
    NfcFake()
    {
        // The fixture starts with a single reader; a test that needs none calls `setReaders` again
        // before starting the service.
        platform->setReaders({ kReader });
        pcsc::PcscPlatform::setInstance(platform);
    }
    ~NfcFake() override
    {
        // The service is disposed while the fake is still installed, so its teardown calls still
        // reach the fake.
        shutdown();
        pcsc::PcscPlatform::setInstance(nullptr);
    }

    NfcManager& manager() { return *side.manager; }

    void shutdown()
    {
        // Returns at once when a test has already shut the manager down, so the destructor's call
        // has no effect then.
        if (!side.manager)
            return;
        Driven<Unit> disposing(asUnit(manager().dispose()));
        // The condition waits for the dispose task to end and also for every remaining task of the
        // manager to go idle, within 30 s of virtual time.
        runUntil([&] { return disposing.done() && manager().idle(); }, 30s);
        EXPECT_TRUE(manager().idle()) << "a task of the service outlived dispose";
        // Every context the service established must have been released by the end of dispose.
        EXPECT_TRUE(platform->openContexts().isEmpty());
        side.manager.reset();
    }

    // Moves virtual time by `step` at a time, letting the database's worker answer in between,
    // until the condition holds or `limit` has passed.
    bool runUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit,
        std::chrono::milliseconds step = 10ms, bool realPump = true)
    {
        // The deadline is in microseconds: a 30 s limit puts it 30 000 000 µs past the current
        // virtual time.
        const qint64 end = clock.nowUs() + limit.count() * 1000;
        while (!condition()) {
            if (clock.nowUs() >= end)
                return false;
            // With `realPump` false, only the virtual clock moves, and the database worker gets no
            // turn between steps.
            if (realPump)
                pumpOnce();
            clock.advance(step);
        }
        return true;
    }
    void runFor(std::chrono::milliseconds duration, bool realPump = true)
    {
        // The condition never holds, so the loop always runs the whole duration, and its false
        // result is dropped.
        runUntil([] { return false; }, duration, 10ms, realPump);
    }

    template<class T> T drive(QCoro::Task<T> task, std::chrono::milliseconds limit = 30s)
    {
        // The task is wrapped so that its completion can be polled between clock steps.
        Driven<T> driven(std::move(task));
        EXPECT_TRUE(runUntil([&] { return driven.done(); }, limit)) << "the task did not end";
        return driven.take();
    }
    void startService(bool continuous = true) { drive(asUnit(manager().start(continuous))); }

    // A call matches by prefix, so "establishContext" counts every establishment whatever its
    // arguments.
    int countCalls(const QString& prefix) const
    {
        int n = 0;
        for (const QString& call : platform->calls())
            n += call.startsWith(prefix) ? 1 : 0;
        return n;
    }
    // The count covers exact matches among all commands transmitted since the fixture was built,
    // across all cards.
    int countSent(const QByteArray& command) const { return int(platform->transmitted().count(command)); }
    QList<QByteArray> sent() const { return platform->transmitted(); }

    void seedValid(const QString& card)
    {
        const QDateTime now = clock.now();
        // The subscription is stored as "valide-<card>" for member "m-<card>" and runs from three
        // days ago to 27 days ahead, so it is active at the current virtual time.
        side.put("abonnements", "valide-" + card, abonnementDoc("m-" + card, now.addDays(-3), now.addDays(27), card));
    }

    testsupport::VirtualClock clock;
    std::shared_ptr<testsupport::FakePcscPlatform> platform = std::make_shared<testsupport::FakePcscPlatform>();
    AppSide side;
};

} // namespace nfctest
