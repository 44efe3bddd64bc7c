// The PC/SC layer against a real pcscd, vpcd and the virtual card.
#include <gtest/gtest.h>

#include <QThread>
#include <QTimer>

#include "pcsc/pcsc.h"
#include "pcsc/pcsc_linux.h"
#include "pcsc/pcsc_platform.h"
#include "pcsc_test_helpers.h"
#include "support/pcsc/pcscd_bench.h"
#include "support/pcsc/virtual_card.h"
#include "utils/nfc_pcsc_cancel.h"

using namespace pcsc;
using namespace pcsctest;
using testsupport::PcscdBench;
using testsupport::VirtualCard;

namespace {

// Most tests send this command; the virtual card answers it with its UID followed by 9000.
const QByteArray kUidCommand = QByteArray::fromHex("ffca000000");

class PcscBench : public ::testing::Test {
protected:
    // Each test gets a fresh daemon with default options. A test that needs other options calls
    // startBench again, which replaces it.
    void SetUp() override { startBench({}); }

    void startBench(PcscdBench::Options options)
    {
        // The card is lifted and the old bench destroyed before the new bench starts, so no card
        // or daemon carries over.
        m_card.lift();
        m_bench.reset();
        m_bench = std::make_unique<PcscdBench>(options);
        // An ASSERT inside a void helper returns only from the helper, so the test body goes on
        // after a failed start.
        ASSERT_TRUE(m_bench->start()) << m_bench->errorText().toStdString();
        // A new PcscLinux is installed each time, so backgroundWaitsStarted counts only the waits
        // on this bench.
        m_platform = std::make_shared<PcscLinux>();
        PcscPlatform::setInstance(m_platform);
        auto context = run(Pcsc::establishContext());
        ASSERT_TRUE(context.value) << *context.error;
        m_context = *context.value;
    }

    void TearDown() override
    {
        m_card.lift();
        // The context is released only if one exists and the daemon still runs. Tests that kill
        // pcscd or release the context themselves leave nothing to release.
        if (m_context && m_bench->isRunning())
            run(Pcsc::releaseContext(m_context));
        // The platform is cleared before the bench is destroyed, so the daemon goes last.
        PcscPlatform::setInstance(nullptr);
        m_platform.reset();
        m_bench.reset();
    }

    void layCard()
    {
        // Waiting until pcscd sees the card keeps the next call from racing the insertion.
        ASSERT_TRUE(m_card.lay(m_bench->port()));
        ASSERT_TRUE(m_bench->waitForCardState(true));
    }

    void liftCard()
    {
        m_card.lift();
        ASSERT_TRUE(m_bench->waitForCardState(false));
    }

    QByteArray reader() const { return m_bench->readerName(); }

    std::unique_ptr<PcscdBench> m_bench;
    std::shared_ptr<PcscLinux> m_platform;
    // Replies to the UID command are checked against this UID followed by 9000.
    VirtualCard m_card { QByteArray::fromHex("04a21b9c") };
    ContextHandle m_context = 0;
};

TEST_F(PcscBench, ListsTheVirtualReaders)
{
    const auto readers = run(Pcsc::listReaders(m_context));
    ASSERT_TRUE(readers.value) << *readers.error;
    // vpcd offers two readers by default.
    EXPECT_EQ(*readers.value, (QList<QByteArray> { "Virtual PCD 00 00", "Virtual PCD 00 01" }));
}

TEST_F(PcscBench, NoReaderGivesAnEmptyList)
{
    // Without vpcd there is no reader, and listing yields an empty list rather than an error.
    startBench({ .withVpcd = false });
    const auto readers = run(Pcsc::listReaders(m_context));
    ASSERT_TRUE(readers.value) << *readers.error;
    EXPECT_TRUE(readers.value->isEmpty());
}

TEST_F(PcscBench, ReaderNameWithBytesAbove127IsKeptAndConnects)
{
    // The name mixes a lone high byte, a UTF-8 pair and 0xFF. It must come back byte for byte with
    // " 00 00" appended, and still work as a connect target.
    const QByteArray name = "Lecteur \xe9t\xc3\xa9 \xff";
    startBench({ .friendlyName = name });
    const auto readers = run(Pcsc::listReaders(m_context));
    ASSERT_TRUE(readers.value) << *readers.error;
    ASSERT_FALSE(readers.value->isEmpty());
    EXPECT_EQ(readers.value->first(), name + " 00 00");

    layCard();
    const auto card = run(Pcsc::cardConnect(m_context, readers.value->first()));
    ASSERT_TRUE(card.value) << *card.error;
    const auto reply = run(Pcsc::transmit(*card.value, kUidCommand));
    ASSERT_TRUE(reply.value) << *reply.error;
    EXPECT_EQ(reply.value->toHex(), "04a21b9c9000");
    EXPECT_TRUE(run(Pcsc::cardDisconnect(card.value->hCard)).value);
}

TEST_F(PcscBench, ConnectsAndReadsTheUid)
{
    layCard();
    const auto card = run(Pcsc::cardConnect(m_context, reader()));
    ASSERT_TRUE(card.value) << *card.error;
    // Either protocol is accepted.
    EXPECT_TRUE(card.value->activeProtocol == PcscProtocol::t0 || card.value->activeProtocol == PcscProtocol::t1);

    const auto reply = run(Pcsc::transmit(*card.value, kUidCommand));
    ASSERT_TRUE(reply.value) << *reply.error;
    EXPECT_EQ(reply.value->toHex(), "04a21b9c9000");
    // The card records every APDU it receives, with its reply and the microsecond times it arrived
    // and was answered.
    ASSERT_EQ(m_card.commands(), QList<QByteArray> { kUidCommand });
    const auto recorded = m_card.apdus().first();
    EXPECT_EQ(recorded.reply.toHex(), "04a21b9c9000");
    EXPECT_GT(recorded.atUs, 0);
    EXPECT_LE(recorded.atUs, recorded.repliedAtUs);

    const auto disconnected = run(Pcsc::cardDisconnect(card.value->hCard));
    EXPECT_TRUE(disconnected.value) << *disconnected.error;
}

TEST_F(PcscBench, ConnectWithoutACardNamesTheCode)
{
    const auto card = run(Pcsc::cardConnect(m_context, reader()));
    ASSERT_TRUE(card.error);
    // The message names the PC/SC error code rather than giving a number.
    EXPECT_EQ(*card.error, "Error while connecting to card. Reason: SCARD_E_NO_SMARTCARD");
}

TEST_F(PcscBench, InjectedStatusWordAndDroppedConnectionReachTheCaller)
{
    layCard();
    const auto card = run(Pcsc::cardConnect(m_context, reader()));
    ASSERT_TRUE(card.value) << *card.error;

    // replyWith makes the matching command answer with a chosen status word. It is used up by one
    // exchange, so the next transmit gets the normal reply.
    m_card.addFault(VirtualCard::Fault::replyWith(kUidCommand, QByteArray::fromHex("6300")));
    EXPECT_EQ(run(Pcsc::transmit(*card.value, kUidCommand)).value->toHex(), "6300");

    m_card.addFault(VirtualCard::Fault::delayOn(kUidCommand, 300));
    EXPECT_EQ(run(Pcsc::transmit(*card.value, kUidCommand)).value->toHex(), "04a21b9c9000");
    const auto delayed = m_card.apdus().last();
    // A 300 ms delay is at least 300000 µs between the recorded arrival and reply times.
    EXPECT_GE(delayed.repliedAtUs - delayed.atUs, 300000);

    // vpcd answers a dropped exchange with an empty reply; the card is gone from then on.
    m_card.addFault(VirtualCard::Fault::dropOn(QByteArray::fromHex("ff00")));
    // The fault set for ff00 triggers on this longer command that begins with those bytes.
    const auto dropped = run(Pcsc::transmit(*card.value, QByteArray::fromHex("ff0040aa0401010201")));
    // Either outcome is accepted: an error or an empty reply.
    EXPECT_TRUE(dropped.error || dropped.value->isEmpty());
    EXPECT_FALSE(m_card.isLaid());
    ASSERT_TRUE(m_bench->waitForCardState(false));
    const auto after = run(Pcsc::transmit(*card.value, kUidCommand));
    // On an unexpected success, the reply is printed in hex to show what came back.
    ASSERT_TRUE(after.error) << after.value->toHex().toStdString();
    EXPECT_EQ(*after.error, "Error while transmitting to card. Reason: SCARD_W_REMOVED_CARD");
    run(Pcsc::cardDisconnect(card.value->hCard));
}

// A reader that answers the light command only when its pattern ends must not hold the event
// loop; the calls asked meanwhile reach the card after it, in order.
TEST_F(PcscBench, ALateCardAnswerLeavesTheEventLoopFreeAndKeepsTheOrder)
{
    const QByteArray light = QByteArray::fromHex("ff0040aa0401010201");
    layCard();
    const auto card = run(Pcsc::cardConnect(m_context, reader()));
    ASSERT_TRUE(card.value) << *card.error;
    // Only commands beginning ff00 are delayed, by 500 ms. The UID command and the disconnect
    // queue behind it.
    m_card.addFault(VirtualCard::Fault::delayOn(QByteArray::fromHex("ff00"), 500));

    auto feedback = capture(Pcsc::transmit(*card.value, light));
    auto uid = capture(Pcsc::transmit(*card.value, kUidCommand));
    auto disconnected = capture(Pcsc::cardDisconnect(card.value->hCard));
    // capture starts each call without waiting, and none has finished when control returns here.
    EXPECT_FALSE(feedback.isReady()); // the call did not run on the caller's thread
    int loopTurns = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++loopTurns; });
    // A 5 ms timer counts turns of the event loop while the delayed reply is outstanding. A
    // blocked loop would leave the count at zero.
    ticker.start(5);
    const auto feedbackReply = QCoro::waitFor(feedback);
    EXPECT_GT(loopTurns, 0);
    ASSERT_TRUE(feedbackReply.value) << *feedbackReply.error;
    EXPECT_EQ(feedbackReply.value->right(2).toHex(), "9000");
    const auto uidReply = QCoro::waitFor(uid);
    ASSERT_TRUE(uidReply.value) << *uidReply.error;
    EXPECT_EQ(uidReply.value->toHex(), "04a21b9c9000");
    EXPECT_TRUE(QCoro::waitFor(disconnected).value);
    // The card saw the light command before the UID command, the order they were issued in.
    EXPECT_EQ(m_card.commands(), (QList<QByteArray> { light, kUidCommand }));
}

TEST_F(PcscBench, PresentWaitReturnsAtOnceWhenACardIsLaid)
{
    layCard();
    // backgroundWaitsStarted staying the same shows that, with a card already present, the call
    // returned without starting a background wait.
    const quint64 before = m_platform->backgroundWaitsStarted();
    const auto status = run(Pcsc::waitForCardPresent(m_context, reader()));
    ASSERT_TRUE(status.value) << *status.error;
    EXPECT_FALSE(status.value->aborted);
    EXPECT_TRUE(status.value->cardPresent());
    EXPECT_EQ(status.value->atr, m_card.atr());
    EXPECT_EQ(m_platform->backgroundWaitsStarted(), before);
}

TEST_F(PcscBench, PresentWaitIsWokenByLayingACard)
{
    auto waiting = capture(Pcsc::waitForCardPresent(m_context, reader()));
    // spin gives the wait 300 ms to start before the card is laid.
    spin(300);
    ASSERT_FALSE(waiting.isReady());
    EXPECT_GE(m_platform->backgroundWaitsStarted(), 1u);

    // The card is laid without waitForCardState, so the pending wait is what notices it.
    ASSERT_TRUE(m_card.lay(m_bench->port()));
    const auto status = QCoro::waitFor(waiting);
    ASSERT_TRUE(status.value) << *status.error;
    EXPECT_FALSE(status.value->aborted);
    EXPECT_TRUE(status.value->cardPresent());
    EXPECT_EQ(status.value->atr, m_card.atr());
}

TEST_F(PcscBench, RemovedWaitReturnsWhenTheCardIsLifted)
{
    layCard();
    auto waiting = capture(Pcsc::waitForCardRemoved(m_context, reader()));
    spin(300);
    ASSERT_FALSE(waiting.isReady());

    m_card.lift();
    const auto removed = QCoro::waitFor(waiting);
    EXPECT_TRUE(removed.value) << *removed.error;
    // By the time the wait returns, pcscd already reports the card gone, so a zero-second wait
    // succeeds.
    EXPECT_TRUE(m_bench->waitForCardState(false, 0, std::chrono::seconds(0)));
}

TEST_F(PcscBench, RemovedWaitGivenTheStateTheCardWasFoundInSeesItWasSwapped)
{
    layCard();
    const auto found = run(Pcsc::waitForCardPresent(m_context, reader()));
    ASSERT_TRUE(found.value) << *found.error;
    // eventState holds a counter of card events. Passing it back lets the removed wait tell the
    // same card from one laid since.
    const quint32 seen = found.value->eventState;

    // Still the same card: the wait blocks until the next change.
    auto waiting = capture(Pcsc::waitForCardRemoved(m_context, reader(), seen));
    spin(300);
    ASSERT_FALSE(waiting.isReady());
    // Cancel ends the wait, and the removed wait still yields a value.
    pcscCancel(m_context);
    ASSERT_TRUE(QCoro::waitFor(waiting).value);

    // Lifted and another laid in its place before the wait starts: it returns at once.
    liftCard();
    VirtualCard next { QByteArray::fromHex("04c3c3c3") };
    ASSERT_TRUE(next.lay(m_bench->port()));
    ASSERT_TRUE(m_bench->waitForCardState(true));
    const quint64 before = m_platform->backgroundWaitsStarted();
    // Given the older state, the counter differs, so the wait returns at once without a background
    // wait even though a card is present.
    const auto swapped = run(Pcsc::waitForCardRemoved(m_context, reader(), seen));
    ASSERT_TRUE(swapped.value) << *swapped.error;
    EXPECT_TRUE(swapped.value->cardPresent());
    EXPECT_NE(cardEventCounter(swapped.value->eventState), cardEventCounter(seen));
    EXPECT_EQ(m_platform->backgroundWaitsStarted(), before);
    // next is lifted here because TearDown lifts only m_card.
    next.lift();
}

TEST_F(PcscBench, ReaderStatusIsTheStateNowAndCountsEveryCardLaidOrLifted)
{
    const quint64 before = m_platform->backgroundWaitsStarted();
    const auto empty = run(Pcsc::readerStatus(m_context, reader()));
    ASSERT_TRUE(empty.value) << *empty.error;
    EXPECT_FALSE(empty.value->aborted);
    EXPECT_FALSE(empty.value->eventState & kStatePresent);

    layCard();
    const auto laid = run(Pcsc::readerStatus(m_context, reader()));
    ASSERT_TRUE(laid.value) << *laid.error;
    EXPECT_TRUE(laid.value->cardPresent());
    EXPECT_EQ(laid.value->atr, m_card.atr());
    // The counter changes between the empty and the laid reading.
    EXPECT_NE(cardEventCounter(laid.value->eventState), cardEventCounter(empty.value->eventState));

    // The same card lifted and laid again: present as before, with the counter moved on.
    liftCard();
    layCard();
    const auto again = run(Pcsc::readerStatus(m_context, reader()));
    ASSERT_TRUE(again.value) << *again.error;
    EXPECT_TRUE(again.value->cardPresent());
    EXPECT_NE(cardEventCounter(again.value->eventState), cardEventCounter(laid.value->eventState));
    EXPECT_EQ(m_platform->backgroundWaitsStarted(), before) << "never waits";

    // An unknown reader fails with the status-change wording, the same message a wait gives.
    EXPECT_EQ(run(Pcsc::readerStatus(m_context, "No such reader")).error,
        std::optional<std::string>(
            "Error while waiting for status change (card insertion/removal). Reason: SCARD_E_UNKNOWN_READER"));
}

TEST_F(PcscBench, RemovedWaitWithoutACardReturnsAtOnce)
{
    const quint64 before = m_platform->backgroundWaitsStarted();
    // With no card present the removed condition already holds, so no background wait starts.
    EXPECT_TRUE(run(Pcsc::waitForCardRemoved(m_context, reader())).value);
    EXPECT_EQ(m_platform->backgroundWaitsStarted(), before);
}

TEST_F(PcscBench, CancelBreaksAPendingPresentWait)
{
    auto waiting = capture(Pcsc::waitForCardPresent(m_context, reader()));
    spin(300);
    ASSERT_FALSE(waiting.isReady());

    pcscCancel(m_context);
    const auto status = QCoro::waitFor(waiting);
    ASSERT_TRUE(status.value) << *status.error;
    EXPECT_TRUE(status.value->aborted);
    EXPECT_TRUE(status.value->cancelled);
    // An aborted wait carries no state: eventState is 0 and the ATR is empty.
    EXPECT_EQ(status.value->eventState, 0u);
    EXPECT_TRUE(status.value->atr.isEmpty());
}

TEST_F(PcscBench, CancelBreaksAPendingRemovedWait)
{
    layCard();
    auto waiting = capture(Pcsc::waitForCardRemoved(m_context, reader()));
    spin(300);
    ASSERT_FALSE(waiting.isReady());

    pcscCancel(m_context);
    const auto removed = QCoro::waitFor(waiting);
    EXPECT_TRUE(removed.value) << *removed.error;
    // The card was never lifted, yet the cancelled removed wait still returns a value.
    EXPECT_TRUE(m_card.isLaid());
}

// The cancel lands while the worker is still starting, before its wait has reached pcscd.
TEST_F(PcscBench, CancelRightAfterTheWaitStartsIsNotLost)
{
    // Repeated 20 times because the cancel and the worker's start can interleave differently each
    // round. Every round must still abort.
    for (int round = 0; round < 20; ++round) {
        auto waiting = capture(Pcsc::waitForCardPresent(m_context, reader()));
        pcscCancel(m_context);
        const auto status = QCoro::waitFor(waiting);
        ASSERT_TRUE(status.value) << *status.error;
        EXPECT_TRUE(status.value->aborted) << "round " << round;
    }
}

TEST_F(PcscBench, CancelOnAnotherContextLeavesTheWaitPending)
{
    const auto other = run(Pcsc::establishContext());
    ASSERT_TRUE(other.value);
    auto waiting = capture(Pcsc::waitForCardPresent(m_context, reader()));
    spin(100);
    // Cancelling another context must not end this context's wait.
    pcscCancel(*other.value);
    spin(300);
    EXPECT_FALSE(waiting.isReady());

    ASSERT_TRUE(m_card.lay(m_bench->port()));
    const auto status = QCoro::waitFor(waiting);
    ASSERT_TRUE(status.value) << *status.error;
    EXPECT_TRUE(status.value->cardPresent());
    run(Pcsc::releaseContext(*other.value));
}

// The event loop keeps talking to the card while a wait on the same context is pending.
TEST_F(PcscBench, CallsOnTheContextDoNotQueueBehindAPendingWait)
{
    layCard();
    auto waiting = capture(Pcsc::waitForCardRemoved(m_context, reader()));
    spin(100);
    ASSERT_FALSE(waiting.isReady());

    // These calls finish while the wait is still pending, so they are not held behind it.
    const auto card = run(Pcsc::cardConnect(m_context, reader()));
    ASSERT_TRUE(card.value) << *card.error;
    EXPECT_EQ(run(Pcsc::transmit(*card.value, kUidCommand)).value->toHex(), "04a21b9c9000");
    EXPECT_TRUE(run(Pcsc::listReaders(m_context)).value);
    run(Pcsc::cardDisconnect(card.value->hCard));
    EXPECT_FALSE(waiting.isReady());

    // None of the calls above satisfied the wait; the cancel is what ends it.
    pcscCancel(m_context);
    EXPECT_TRUE(QCoro::waitFor(waiting).value);
}

TEST_F(PcscBench, ReleasingTheContextEndsItsPendingWait)
{
    auto waiting = capture(Pcsc::waitForCardPresent(m_context, reader()));
    spin(100);
    ASSERT_FALSE(waiting.isReady());

    EXPECT_TRUE(run(Pcsc::releaseContext(m_context)).value);
    // Zeroed so TearDown does not release the context a second time.
    m_context = 0;
    const auto status = QCoro::waitFor(waiting);
    ASSERT_TRUE(status.value) << *status.error;
    EXPECT_TRUE(status.value->aborted);
}

TEST_F(PcscBench, KilledPcscdEndsTheWaitAsAbortedAndARestartedOneServesANewContext)
{
    auto waiting = capture(Pcsc::waitForCardPresent(m_context, reader()));
    spin(200);
    ASSERT_FALSE(waiting.isReady());

    // Killing the daemon leaves the wait aborted but not cancelled, as a stopped service does with
    // the scripted platform.
    m_bench->kill();
    const auto status = QCoro::waitFor(waiting);
    ASSERT_TRUE(status.value) << *status.error;
    EXPECT_TRUE(status.value->aborted);
    EXPECT_FALSE(status.value->cancelled);

    ASSERT_TRUE(m_bench->start()) << m_bench->errorText().toStdString();
    // The old context died with the old daemon: its waits abort instead of failing.
    const auto stale = run(Pcsc::waitForCardPresent(m_context, reader()));
    ASSERT_TRUE(stale.value) << *stale.error;
    EXPECT_TRUE(stale.value->aborted);
    EXPECT_FALSE(stale.value->cancelled);
    // The removed wait on the stale context also returns a value rather than an error.
    EXPECT_TRUE(run(Pcsc::waitForCardRemoved(m_context, reader())).value);

    // Using the restarted daemon takes a new context.
    const auto fresh = run(Pcsc::establishContext());
    ASSERT_TRUE(fresh.value) << *fresh.error;
    m_context = *fresh.value;
    layCard();
    const auto present = run(Pcsc::waitForCardPresent(m_context, reader()));
    ASSERT_TRUE(present.value) << *present.error;
    EXPECT_TRUE(present.value->cardPresent());
}

} // namespace
