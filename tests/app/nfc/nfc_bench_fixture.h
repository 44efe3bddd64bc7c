#pragma once

// The card-reader service of a test end to end: the real App code and PC/SC layer against a
// private pcscd, vpcd and virtual cards, with an embedded database seeded by the test.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QElapsedTimer>

#include "pcsc/pcsc.h"
#include "pcsc/pcsc_linux.h"
#include "pcsc/pcsc_platform.h"
#include "support/nfc_fixture.h"
#include "support/pcsc/pcscd_bench.h"
#include "support/pcsc/virtual_card.h"

namespace nfctest {

using namespace std::chrono_literals;

class NfcBench : public ::testing::Test {
protected:
    void SetUp() override { startBench({}); }

    void startBench(testsupport::PcscdBench::Options options)
    {
        m_bench = std::make_unique<testsupport::PcscdBench>(options);
        ASSERT_TRUE(m_bench->start()) << m_bench->errorText().toStdString();
        pcsc::PcscPlatform::setInstance(std::make_shared<pcsc::PcscLinux>());
    }

    void TearDown() override
    {
        for (testsupport::VirtualCard* card : { &cardValid, &cardExpired, &cardUnknown })
            card->lift();
        if (side.manager) {
            Driven<Unit> disposing(asUnit(side.manager->dispose()));
            EXPECT_TRUE(runUntil([&] { return disposing.done() && side.manager->idle(); }, 20s));
            if (side.manager->idle())
                side.manager.reset();
            else
                (void)side.manager.release(); // still waiting: leave it rather than free it under a task
        }
        pcsc::PcscPlatform::setInstance(nullptr);
        m_bench.reset();
    }

    NfcManager& manager() { return *side.manager; }

    static bool runUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit)
    {
        QElapsedTimer timer;
        timer.start();
        while (!condition()) {
            if (timer.elapsed() >= limit.count())
                return false;
            pumpOnce(5);
        }
        return true;
    }
    static void runFor(std::chrono::milliseconds duration)
    {
        runUntil([] { return false; }, duration);
    }
    template<class T> T drive(QCoro::Task<T> task, std::chrono::milliseconds limit = 20s)
    {
        Driven<T> driven(std::move(task));
        EXPECT_TRUE(runUntil([&] { return driven.done(); }, limit)) << "the task did not end";
        return driven.take();
    }

    void startService()
    {
        drive(asUnit(manager().start(true)));
        ASSERT_TRUE(manager().usable());
        ASSERT_EQ(manager().readerName(), m_bench->readerName());
    }

    void lay(testsupport::VirtualCard& card)
    {
        ASSERT_TRUE(card.lay(m_bench->port()));
        ASSERT_TRUE(m_bench->waitForCardState(true));
    }
    // The bench's wait blocks the event loop: let the service see the card gone before the
    // test lays the next one, as it would at a real door.
    void lift(testsupport::VirtualCard& card)
    {
        card.lift();
        ASSERT_TRUE(m_bench->waitForCardState(false));
        runFor(200ms);
    }

    void seed()
    {
        const QDateTime now = QDateTime::currentDateTime();
        side.put("abonnements", "valide", abonnementDoc("m1", now.addDays(-3), now.addDays(27), "04a21b9c"));
        side.put("abonnements", "ancien", abonnementDoc("m1", now.addDays(-60), now.addDays(-30), "04a21b9c"));
        side.put("abonnements", "expire", abonnementDoc("m2", now.addDays(-31), now.addDays(-1), "04b2b2b2", "Ibra"));
        side.put("membres", "m1", membreDoc("04a21b9c"));
    }

    std::unique_ptr<testsupport::PcscdBench> m_bench;
    AppSide side;
    testsupport::VirtualCard cardValid { QByteArray::fromHex("04a21b9c") };
    testsupport::VirtualCard cardExpired { QByteArray::fromHex("04b2b2b2") };
    testsupport::VirtualCard cardUnknown { QByteArray::fromHex("04c3c3c3") };
};

} // namespace nfctest
