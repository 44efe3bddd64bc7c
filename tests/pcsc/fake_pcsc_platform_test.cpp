// The scripted platform behaves as the real one does in the cases it stands in for.
#include <gtest/gtest.h>

#include "pcsc/pcsc.h"
#include "pcsc/pcsc_platform.h"
#include "pcsc_test_helpers.h"
#include "support/pcsc/fake_pcsc_platform.h"
#include "utils/nfc_pcsc_cancel.h"

using namespace pcsc;
using namespace pcsctest;
using testsupport::FakePcscPlatform;

namespace {

// The only reader name the scripted platform reports; every call in this file addresses it.
const QByteArray kReader = "ACS ACR122U PICC Interface 00 00";

class FakePlatform : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The platform is installed before the context is established so the Pcsc calls reach it.
        // TearDown clears it again.
        PcscPlatform::setInstance(m_fake);
        m_fake->setReaders({ kReader });
        // run drives the call to completion. The dereference assumes the context is always
        // granted.
        m_context = *run(Pcsc::establishContext()).value;
    }
    void TearDown() override { PcscPlatform::setInstance(nullptr); }

    std::shared_ptr<FakePcscPlatform> m_fake = std::make_shared<FakePcscPlatform>();
    ContextHandle m_context = 0;
};

TEST_F(FakePlatform, WaitsFollowTheCard)
{
    auto present = capture(Pcsc::waitForCardPresent(m_context, kReader));
    // One turn of the event loop lets the wait register, so pendingWaits reads 1 before any card
    // is laid.
    QCoreApplication::processEvents();
    ASSERT_FALSE(present.isReady());
    EXPECT_EQ(m_fake->pendingWaits(), 1);
    // Laying a card wakes the pending present wait.
    m_fake->layCard(QByteArray::fromHex("04a21b9c"));
    const auto status = QCoro::waitFor(present);
    ASSERT_TRUE(status.value);
    EXPECT_TRUE(status.value->cardPresent());

    auto removed = capture(Pcsc::waitForCardRemoved(m_context, kReader));
    QCoreApplication::processEvents();
    ASSERT_FALSE(removed.isReady());
    m_fake->liftCard();
    EXPECT_TRUE(QCoro::waitFor(removed).value);
    EXPECT_EQ(m_fake->pendingWaits(), 0);

    // The state now, without waiting: the card laid again counts as a new event.
    const auto lifted = run(Pcsc::readerStatus(m_context, kReader));
    ASSERT_TRUE(lifted.value) << *lifted.error;
    EXPECT_FALSE(lifted.value->eventState & kStatePresent);
    m_fake->layCard(QByteArray::fromHex("04a21b9c"));
    const auto laid = run(Pcsc::readerStatus(m_context, kReader));
    ASSERT_TRUE(laid.value) << *laid.error;
    EXPECT_TRUE(laid.value->cardPresent());
    // The counter in eventState moves on with each card event, so the same UID laid again after a
    // lift gives a different counter than the first laying.
    EXPECT_NE(cardEventCounter(laid.value->eventState), cardEventCounter(status.value->eventState));
    // readerStatus answers at once and leaves no wait pending.
    EXPECT_EQ(m_fake->pendingWaits(), 0);
}

TEST_F(FakePlatform, CancelAndAStoppedServiceAbortTheWaitDifferently)
{
    auto cancelled = capture(Pcsc::waitForCardPresent(m_context, kReader));
    // pcscCancel leaves the wait both aborted and cancelled, while a stopped service leaves it
    // aborted only. That lets callers tell the two apart.
    pcscCancel(m_context);
    const auto byCancel = QCoro::waitFor(cancelled);
    EXPECT_TRUE(byCancel.value->aborted);
    EXPECT_TRUE(byCancel.value->cancelled);

    auto stopped = capture(Pcsc::waitForCardPresent(m_context, kReader));
    m_fake->setServiceRunning(false);
    const auto byService = QCoro::waitFor(stopped);
    EXPECT_TRUE(byService.value->aborted);
    EXPECT_FALSE(byService.value->cancelled);

    // Restarting the service does not revive the old context: listing readers fails with an
    // invalid handle.
    m_fake->setServiceRunning(true);
    EXPECT_EQ(run(Pcsc::listReaders(m_context)).error,
        std::optional<std::string>("Error while listing readers #1. Reason: SCARD_E_INVALID_HANDLE"));
}

TEST_F(FakePlatform, ScriptedFailuresAndACardTakenAway)
{
    // No card has been laid yet, so connecting fails.
    EXPECT_EQ(run(Pcsc::cardConnect(m_context, kReader)).error,
        std::optional<std::string>("Error while connecting to card. Reason: SCARD_E_NO_SMARTCARD"));
    m_fake->layCard(QByteArray::fromHex("04a21b9c"));
    // failNext scripts one failure for the named call. The next cardConnect reports the given code
    // by its name, and the connect after it succeeds.
    m_fake->failNext(QStringLiteral("cardConnect"), 0x80100017);
    EXPECT_EQ(run(Pcsc::cardConnect(m_context, kReader)).error,
        std::optional<std::string>("Error while connecting to card. Reason: SCARD_E_READER_UNAVAILABLE"));

    const CardStruct card = *run(Pcsc::cardConnect(m_context, kReader)).value;
    // The UID command is answered with the laid UID followed by 9000.
    EXPECT_EQ(run(Pcsc::transmit(card, QByteArray::fromHex("ffca000000"))).value->toHex(), "04a21b9c9000");
    m_fake->liftCard();
    // The card handle outlives the card, so transmitting after a lift reports the removed-card
    // warning.
    EXPECT_EQ(run(Pcsc::transmit(card, QByteArray::fromHex("ffca000000"))).error,
        std::optional<std::string>("Error while transmitting to card. Reason: SCARD_W_REMOVED_CARD"));

    // With the reader list emptied, a wait on the old name fails instead of aborting.
    m_fake->setReaders({});
    EXPECT_EQ(run(Pcsc::waitForCardPresent(m_context, kReader)).error,
        std::optional<std::string>(
            "Error while waiting for status change (card insertion/removal). Reason: SCARD_E_UNKNOWN_READER"));
}

} // namespace
