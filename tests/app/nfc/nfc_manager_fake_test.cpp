// The card-reader service on the scripted PC/SC platform, in virtual time: what vpcd cannot
// show (readers coming and going, the service stopping, injected failures, exact schedules).
#include <gtest/gtest.h>

#include <QDateTime>

#include "nfc_fake_fixture.h"
#include "pcsc/pcsc_constants.h"

using namespace nfctest;
using namespace std::chrono_literals;
using pcsc::PcscConstants;
using testsupport::FakePcscPlatform;

namespace {

// ---------------------------------------------------------------------------------------------
// Pure rules

TEST(NfcReaderFeedback, EachKindHasItsCommandAndWait)
{
    // Each feedback kind maps to one command and one wait. The expired and unknown outcomes share
    // the refusal command and its 1.7 s wait, which is the longest.
    struct Case {
        NfcFeedbackKind kind;
        QByteArray command;
        std::chrono::milliseconds wait;
    } cases[] = {
        { NfcFeedbackKind::accessGranted, kGranted, 450ms },
        { NfcFeedbackKind::accessExpired, kDenied, 1700ms },
        { NfcFeedbackKind::accessUnknown, kDenied, 1700ms },
        { NfcFeedbackKind::scanAck, kScanAck, 120ms },
        { NfcFeedbackKind::alreadyHandled, kAlreadyHandled, 180ms },
    };
    for (const Case& c : cases) {
        // The commands are compared as hex, so a mismatch prints readable bytes.
        EXPECT_EQ(NfcReaderFeedback::pattern(c.kind).command.toHex(), c.command.toHex());
        EXPECT_EQ(NfcReaderFeedback::pattern(c.kind).wait, c.wait);
    }
}

TEST(SportNfc, IdentifierIsTheReplyLessItsStatusWordInLowerCaseHex)
{
    // The last two bytes are dropped whatever they are: 04A21B9C9000 and 04A21B9C6300 both give
    // 04a21b9c. A reply of two bytes or fewer gives an empty identifier.
    struct Case {
        const char* replyHex;
        const char* uid;
    } cases[] = {
        { "04A21B9C9000", "04a21b9c" },
        { "04A21B9C6300", "04a21b9c" }, // the status word is not examined
        { "9000", "" },
        { "90", "" },
        { "", "" },
    };
    for (const Case& c : cases)
        EXPECT_EQ(sportnfc::toHexUid(QByteArray::fromHex(c.replyHex)), QString::fromLatin1(c.uid)) << c.replyHex;
}

TEST(NfcManagerRules, ReaderChoicePiccThenAcr122ThenFirst)
{
    // In the first case the name with PICC wins over the one listed before it. In the second, the
    // model name written in lower case wins over the other reader. In the third, neither mark is
    // present, so the first reader is taken.
    struct Case {
        QList<QByteArray> readers;
        QByteArray chosen;
    } cases[] = {
        { { "ACS ACR122 0", "ACS ACR122U PICC Interface 1" }, "ACS ACR122U PICC Interface 1" },
        { { "Other 0", "acs acr122u 1" }, "acs acr122u 1" },
        { { "Virtual PCD 00 00", "Virtual PCD 00 01" }, "Virtual PCD 00 00" },
        { { "Lecteur \xe9\xe8 PiCc" }, "Lecteur \xe9\xe8 PiCc" }, // bytes above 127 are kept as they are
    };
    for (const Case& c : cases)
        EXPECT_EQ(NfcManager::_pickReader(c.readers), c.chosen);
}

TEST(NfcManagerRules, UsbTextDesignatesTheReader)
{
    // Either the vendor-id text or the model text alone is enough, but only in upper case.
    // Lower-case forms, other devices and empty text are all rejected.
    struct Case {
        const char* text;
        bool reader;
    } cases[] = {
        { "USB\\VID_072F&PID_2200\\ACS ACR122U", true },
        { "VID_072F", true },
        { "ACR122U", true },
        { "vid_072f acr122u", false }, // case-sensitive
        { "USB\\VID_046D&PID_C52B Logitech", false },
        { "", false },
    };
    for (const Case& c : cases)
        EXPECT_EQ(NfcManager::_isReaderDevice(QString::fromLatin1(c.text)), c.reader) << c.text;
}

TEST(NfcManagerRules, ReconnectDelaysGrowByHalfUpToThirtySeconds)
{
    // Each delay is 1.5 times the previous one, rounded. For example, 10125 × 1.5 = 15187.5
    // becomes 15188, and 15188 × 1.5 = 22782. The next, 34173, is capped at 30000 and stays there.
    std::chrono::milliseconds delay = NfcManager::kInitialReconnectDelay;
    QList<qint64> seen;
    for (int i = 0; i < 8; ++i) {
        seen << delay.count();
        delay = NfcManager::_nextReconnectDelay(delay);
    }
    EXPECT_EQ(seen, (QList<qint64> { 3000, 4500, 6750, 10125, 15188, 22782, 30000, 30000 }));
}

// ---------------------------------------------------------------------------------------------
// The service on the scripted platform

TEST_F(NfcFake, WithoutAReaderReconnectionsBackOffAndAReaderAttachResetsThem)
{
    // With no reader listed, start(false) still establishes a context, finds no reader and
    // schedules a reconnection instead of failing.
    platform->setReaders({});
    const qint64 startedAt = clock.nowUs();
    startService(false);
    EXPECT_TRUE(manager().contextHandle().has_value());
    EXPECT_FALSE(manager().readerName().has_value());
    EXPECT_TRUE(manager().reconnectPending());
    // The side's listener is started exactly once, and the count is still one at the end after
    // several attaches and detaches.
    EXPECT_EQ(side.startListeningCalls, 1);

    // Each re-initialisation establishes a context; the gap is the delay plus the 40 ms settle.
    QList<qint64> establishedAt { startedAt };
    int seen = countCalls("establishContext");
    // The loop records the virtual time of each new establishContext until nine have been seen:
    // the start plus eight re-initialisations. With the pump off, database work stays out of the
    // timing.
    runUntil(
        [&] {
            const int now = countCalls("establishContext");
            if (now != seen) {
                seen = now;
                establishedAt << clock.nowUs();
            }
            return establishedAt.size() == 9;
        },
        130s, 10ms, false);
    ASSERT_EQ(establishedAt.size(), 9);
    // The expected gaps follow the backoff sequence, each plus the 40 ms settle, within 20 ms. The
    // first gap is about 3040 ms and the last two about 30040 ms.
    const qint64 expectedMs[] = { 3000, 4500, 6750, 10125, 15188, 22782, 30000, 30000 };
    for (int i = 0; i < 8; ++i)
        EXPECT_NEAR((establishedAt[i + 1] - establishedAt[i]) / 1000.0, expectedMs[i] + 40, 20) << i;
    EXPECT_EQ(platform->openContexts().size(), 1) << "every re-initialisation releases the old context";

    // A device that is not the reader changes nothing.
    side.sendUsb("onDeviceConnected", "USB\\VID_046D&PID_C52B Logitech");
    runFor(2s, false);
    EXPECT_EQ(manager().reconnectDelay(), 30000ms);

    platform->setReaders({ "Other reader", kReader });
    // A reader attach resets the delay to 3000 ms at once but opens the reader only after 1200 ms.
    // So the service is still unusable at 1100 ms and usable by 1300 ms.
    side.sendUsb("onDeviceConnected", "USB\\VID_072F&PID_2200 ACR122U");
    runFor(1100ms, false);
    EXPECT_EQ(manager().reconnectDelay(), 3000ms);
    EXPECT_FALSE(manager().usable()) << "the attach waits 1200 ms";
    runFor(200ms, false);
    EXPECT_TRUE(manager().usable());
    // With two readers listed, the name-based choice picks the fixture's reader over "Other
    // reader".
    EXPECT_EQ(manager().readerName(), kReader);
    EXPECT_FALSE(manager().reconnectPending());

    // start again: no re-initialisation.
    const int before = countCalls("establishContext");
    startService(false);
    EXPECT_EQ(countCalls("establishContext"), before);

    // Detaching another device is ignored, while the reader's detach releases the context and
    // schedules a reconnection.
    side.sendUsb("onDeviceDisconnected", "USB\\VID_046D&PID_C52B Logitech");
    runFor(100ms, false);
    EXPECT_TRUE(manager().usable());
    side.sendUsb("onDeviceDisconnected", "USB\\VID_072F&PID_2200 ACR122U");
    runFor(100ms, false);
    EXPECT_FALSE(manager().usable());
    EXPECT_TRUE(platform->openContexts().isEmpty());
    EXPECT_TRUE(manager().reconnectPending());
    EXPECT_EQ(side.startListeningCalls, 1);
}

TEST_F(NfcFake, WithTheLoopRunningAndNoReaderTheLoopReinitialisesAboutOnceASecond)
{
    // With the loop running, the loop's own failed attempts re-establish roughly once per second,
    // 8 to 11 times in 10 s. Meanwhile the backoff delay grows to its cap.
    platform->setReaders({});
    startService();
    const int before = countCalls("establishContext");
    runFor(10s, false);
    const int during = countCalls("establishContext") - before;
    EXPECT_GE(during, 8);
    EXPECT_LE(during, 11);
    EXPECT_EQ(manager().reconnectDelay(), 30000ms) << "each failure re-arms the timer with a longer delay";
    platform->setReaders({ kReader });
    // Once a reader appears, the running loop picks it up within 2 s, with no attach event.
    ASSERT_TRUE(runUntil([&] { return manager().usable(); }, 2s, 10ms, false));
}

TEST_F(NfcFake, ReconnectionTimerDoesNothingAfterDispose)
{
    // The 40 s run goes past any backoff delay, so a timer armed before dispose would have fired
    // within it.
    platform->setReaders({});
    startService(false);
    ASSERT_TRUE(manager().reconnectPending());
    drive(asUnit(manager().dispose()));
    const int before = countCalls("establishContext");
    runFor(40s, false);
    EXPECT_EQ(countCalls("establishContext"), before);
    EXPECT_TRUE(platform->openContexts().isEmpty());
}

TEST_F(NfcFake, ANewCardOperationEndsTheOlderOnesRead)
{
    startService(false);
    // A second readCard ends the first one with no result, and only the newer read receives the
    // card.
    Driven<std::optional<NfcCardResult>> older(manager().readCard(NfcReadMode::uidOnly));
    runFor(300ms);
    Driven<std::optional<NfcCardResult>> newer(manager().readCard(NfcReadMode::uidOnly));
    ASSERT_TRUE(runUntil([&] { return older.done(); }, 2s));
    EXPECT_FALSE(older.take());
    platform->layCard();
    ASSERT_TRUE(runUntil([&] { return newer.done(); }, 2s));
    const std::optional<NfcCardResult> result = newer.take();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->uid, QStringLiteral("04a21b9c"));
    // There is only one identifier command and one scan acknowledgement, so the ended read never
    // touched the card.
    EXPECT_EQ(sent(), (QList<QByteArray> { kUidCommand, kScanAck }));
    drive(asUnit(manager().cancelActiveSession()));
}

TEST_F(NfcFake, AccessOutcomesSignalAnnounceAndRecord)
{
    const QDateTime now = clock.now();
    // One card has an active subscription and one a subscription that ended yesterday; the third
    // card in the cases has no record at all.
    side.put("abonnements", "ok", abonnementDoc("m1", now.addDays(-3), now.addDays(27), "0a0a0a01"));
    side.put("abonnements", "fini", abonnementDoc("m2", now.addDays(-31), now.addDays(-1), "0a0a0a02"));
    startService();
    ASSERT_TRUE(manager().accessLoopRunning());

    struct Case {
        const char* uidHex;
        QByteArray pattern;
        NoticeKind kind;
        QString title;
        QString message;
        int seconds;
        qsizetype presences;
    } cases[] = {
        { "0a0a0a01", kGranted, NoticeKind::success, "Abonnement valide", "Cet abonnement est valide.", 3, 1 },
        { "0a0a0a02", kDenied, NoticeKind::error, "Abonnement expiré", kExpiredText, 5, 1 },
        { "0a0a0a03", kDenied, NoticeKind::error, "Carte non reconnue",
            "Aucun abonnement actif trouvé pour cette carte.", 4, 1 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.uidHex);
        // Calls are cleared, so the waitForCardRemoved check sees only this card's handling.
        platform->clearCalls();
        side.notices.clear();
        // The transmit log is never cleared, so this card's commands are the tail past
        // `sentBefore`.
        const int sentBefore = int(sent().size());
        platform->layCard(QByteArray::fromHex(c.uidHex));
        // Handled: the loop now waits for the card to be lifted.
        ASSERT_TRUE(runUntil([&] { return countCalls("waitForCardRemoved") > 0; }, 10s));
        EXPECT_EQ(sent().mid(sentBefore), (QList<QByteArray> { kUidCommand, c.pattern }));
        ASSERT_EQ(side.notices.records().size(), 1);
        const NoticeRecord notice = side.notices.records().first();
        EXPECT_EQ(notice.kind, c.kind);
        EXPECT_EQ(notice.title, c.title);
        EXPECT_EQ(notice.message, c.message);
        EXPECT_EQ(notice.seconds, c.seconds);
        // 300 ms of pumping lets a pending presence write land before the count.
        runFor(300ms);
        // The count is cumulative, and only the valid card adds one, so it stays at 1 through all
        // three cases.
        EXPECT_EQ(side.count("presences"), c.presences);
        platform->liftCard();
        // The 500 ms after each lift lets the loop see the empty reader before the next card.
        runFor(500ms);
    }

    // The valid card again, later the same day: signalled and announced, no second presence.
    runFor(3s);
    side.notices.clear();
    const int sentBefore = int(sent().size());
    platform->layCard(QByteArray::fromHex("0a0a0a01"));
    ASSERT_TRUE(runUntil([&] { return !side.notices.records().isEmpty(); }, 10s));
    runFor(1s);
    EXPECT_EQ(sent().mid(sentBefore), (QList<QByteArray> { kUidCommand, kGranted }));
    EXPECT_EQ(side.count("presences"), 1);
}

TEST_F(NfcFake, SameCardWithinTwoSecondsIsOnlySignalledAsAlreadyHandled)
{
    seedValid("0b0b0b01");
    startService();
    platform->layCard(QByteArray::fromHex("0b0b0b01"));
    ASSERT_TRUE(runUntil([&] { return countSent(kGranted) == 1 && countCalls("waitForCardRemoved") > 0; }, 10s));
    platform->liftCard();
    // The card is laid again 300 ms after its lift, which is inside the 2 s window.
    runFor(300ms);
    side.notices.clear();
    const int sentBefore = int(sent().size());
    platform->layCard(QByteArray::fromHex("0b0b0b01"));
    // Inside the window, the already-handled pattern replaces the grant, and no notice follows.
    ASSERT_TRUE(runUntil([&] { return countSent(kAlreadyHandled) == 1; }, 3s));
    runFor(500ms);
    EXPECT_EQ(sent().mid(sentBefore), (QList<QByteArray> { kUidCommand, kAlreadyHandled }));
    EXPECT_TRUE(side.notices.records().isEmpty());

    // Lifted and laid again after the window: handled again.
    platform->liftCard();
    // Two seconds after the lift the window has closed, so the same card is granted a second time.
    runFor(2s);
    platform->layCard(QByteArray::fromHex("0b0b0b01"));
    ASSERT_TRUE(runUntil([&] { return countSent(kGranted) == 2; }, 5s));
}

TEST_F(NfcFake, IdentifierWithOnlyAStatusWordGetsTheRefusalSignalWithoutNotice)
{
    // Every command is answered with only a status word, so the identifier comes out empty.
    platform->responder = [](const QByteArray& command) {
        Q_UNUSED(command);
        return QByteArray::fromHex("9000");
    };
    startService();
    platform->layCard();
    // An empty identifier still gets the refusal pattern, but no notice and no presence.
    ASSERT_TRUE(runUntil([&] { return countSent(kDenied) == 1; }, 5s));
    runFor(2s);
    EXPECT_TRUE(side.notices.records().isEmpty());
    EXPECT_EQ(side.count("presences"), 0);

    // Left on the reader, it is refused once, not again every 1.8 s; laid again, it is.
    runFor(5s);
    EXPECT_EQ(countSent(kUidCommand), 1);
    EXPECT_EQ(countSent(kDenied), 1);
    // A lift and a new lay turn the same empty identifier into a fresh event, which is refused
    // again.
    platform->liftCard();
    runFor(300ms);
    platform->layCard();
    ASSERT_TRUE(runUntil([&] { return countSent(kDenied) == 2; }, 5s));
}

TEST_F(NfcFake, NextPersonsCardLaidWhileTheRefusalPlaysIsHandled)
{
    seedValid("0b0b0b02");
    startService();
    // This card has no subscription, so it is refused with the 1.7 s signal.
    platform->layCard(QByteArray::fromHex("0b0b0b09"));
    ASSERT_TRUE(runUntil([&] { return countSent(kDenied) == 1; }, 5s));
    // Lifted during the 1.7 s signal, the next card laid 0.1 s later and held.
    runFor(200ms);
    platform->liftCard();
    runFor(100ms);
    platform->layCard(QByteArray::fromHex("0b0b0b02"));
    ASSERT_TRUE(runUntil([&] { return countSent(kGranted) == 1; }, 5s));
    ASSERT_TRUE(runUntil([&] { return side.count("presences") == 1; }, 30s));

    // That card, held, is handled once; the loop then waits for its lift.
    runFor(3s);
    // Two identifier reads in all, one per card: the second card, held on the reader, is not read
    // again.
    EXPECT_EQ(countSent(kUidCommand), 2);
    EXPECT_EQ(countSent(kGranted), 1);
}

TEST_F(NfcFake, SaleReadPausesTheLoopAndTheLoopResumesAfterTheCardIsLifted)
{
    const QDateTime now = clock.now();
    // The same card and member have two running subscriptions, ending in 5 and 60 days. The lookup
    // must return the one that ends sooner.
    side.put("abonnements", "court", abonnementDoc("m1", now.addDays(-3), now.addDays(5), "0c0c0c01"));
    side.put("abonnements", "long", abonnementDoc("m1", now.addDays(-3), now.addDays(60), "0c0c0c01"));
    side.put("membres", "m1", membreDoc("0c0c0c01"));
    startService();
    runFor(200ms);
    // One pending card wait shows the loop is waiting on the reader before the sale read takes
    // over.
    ASSERT_EQ(platform->pendingWaits(), 1);

    Driven<std::optional<NfcCardResult>> reading(manager().readCard(NfcReadMode::subscription));
    runFor(200ms);
    // While the read waits for a card, the loop is paused.
    EXPECT_TRUE(manager().paused());
    platform->layCard(QByteArray::fromHex("0c0c0c01"));
    ASSERT_TRUE(runUntil([&] { return reading.done(); }, 10s));
    const std::optional<NfcCardResult> result = reading.take();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->uid, QStringLiteral("0c0c0c01"));
    ASSERT_TRUE(result->abonnement);
    EXPECT_EQ(result->abonnement->id, QStringLiteral("court")) << "the running subscription that ends first";
    ASSERT_TRUE(result->membre);
    EXPECT_EQ(result->membre->id, QStringLiteral("m1"));
    runFor(500ms);
    // Only the identifier and the scan acknowledgement were sent: a subscription read acknowledges
    // the card instead of signalling an access outcome.
    EXPECT_EQ(sent(), (QList<QByteArray> { kUidCommand, kScanAck }));
    EXPECT_TRUE(side.notices.records().isEmpty()) << "the loop did not handle the card";
    EXPECT_TRUE(manager().paused()) << "the operation lasts until it is cancelled";

    drive(asUnit(manager().cancelActiveSession()));
    // The cancel lifts the pause at once, but the card left lying is not handled: the loop first
    // waits for it to go.
    EXPECT_FALSE(manager().paused());
    runFor(3s);
    EXPECT_EQ(sent().size(), 2) << "the card still lies there: the loop waits for it to go";

    platform->liftCard();
    runFor(500ms);
    platform->layCard(QByteArray::fromHex("0c0c0c01"));
    ASSERT_TRUE(runUntil([&] { return countSent(kGranted) == 1; }, 5s));
}

// The operation's read has found its card; the next member's card is laid while the sale form or
// the access-control sheet is still open, so after the read's own card.
TEST_F(NfcFake, CardLaidAfterTheOperationsReadIsHandledOnlyOnceLiftedAfterTheOperationEnds)
{
    // Both cards have valid subscriptions, so any grant of the next card would show up in the
    // counts.
    const QByteArray first = QByteArray::fromHex("0f0f0f01");
    const QByteArray next = QByteArray::fromHex("0f0f0f02");
    seedValid("0f0f0f01");
    seedValid("0f0f0f02");
    startService();
    const struct {
        const char* operation;
        NfcReadMode mode;
        bool waitForRemove;
        bool stateUnknownAtTheEnd; // the reader's state cannot be read when the operation ends
    } cases[] = {
        { "sale", NfcReadMode::subscription, false, false },
        { "access-control sheet", NfcReadMode::accessCheck, true, false },
        { "sale, state unknown at the end", NfcReadMode::subscription, false, true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.operation);
        runFor(3s); // past the 2 s window of the card handled last
        Driven<std::optional<NfcCardResult>> reading(manager().readCard(c.mode, c.waitForRemove));
        runFor(200ms);
        platform->clearCalls();
        platform->layCard(first);
        // A sale read ends as soon as the card is read. An access-check read with waitForRemove
        // first waits for the lift, so either event ends this wait.
        ASSERT_TRUE(runUntil([&] { return countCalls("waitForCardRemoved") > 0 || reading.done(); }, 10s));
        platform->liftCard();
        ASSERT_TRUE(runUntil([&] { return reading.done(); }, 10s));
        ASSERT_TRUE(reading.take());
        runFor(300ms);
        // Reads are counted after the operation's own read, and laying the next card must add none
        // while the operation lasts.
        const int reads = countSent(kUidCommand);
        platform->layCard(next);
        runFor(1s);
        EXPECT_EQ(countSent(kUidCommand), reads) << "left alone while the operation lasts";
        side.notices.clear();
        const int granted = countSent(kGranted);

        // Even when the reader's state cannot be read at cancel time, the card that was already
        // lying there must be left alone.
        if (c.stateUnknownAtTheEnd)
            platform->failNext(QStringLiteral("readerStatus"), 0x80100001); // SCARD_F_INTERNAL_ERROR
        drive(asUnit(manager().cancelActiveSession()));
        runFor(3s);
        EXPECT_EQ(countSent(kGranted), granted) << "the card lying there since before the end is left alone";
        EXPECT_TRUE(side.notices.records().isEmpty());

        // Only a lift followed by a fresh lay makes the next card eligible for the loop.
        platform->liftCard();
        runFor(300ms);
        platform->layCard(next);
        ASSERT_TRUE(runUntil([&] { return countSent(kGranted) == granted + 1; }, 5s));
        ASSERT_TRUE(runUntil([&] { return !side.notices.records().isEmpty(); }, 5s));
        EXPECT_EQ(side.notices.records().first().title, QStringLiteral("Abonnement valide"));
        platform->liftCard();
    }
}

TEST_F(NfcFake, CardLaidRightAfterAnOperationEndedOnAnEmptyReaderIsHandled)
{
    // An operation cancelled while the reader is empty must not leave the loop waiting for a lift:
    // a card laid right after is granted.
    seedValid("0f0f0f03");
    startService();
    Driven<std::optional<NfcCardResult>> reading(manager().readCard(NfcReadMode::accessCheck, true));
    runFor(500ms);
    drive(asUnit(manager().cancelActiveSession()));
    platform->layCard(QByteArray::fromHex("0f0f0f03"));
    ASSERT_TRUE(runUntil([&] { return countSent(kGranted) == 1; }, 5s));
    // The cancelled access-check read ends with no result.
    EXPECT_TRUE(reading.done());
    EXPECT_FALSE(reading.take());
}

TEST_F(NfcFake, CancelWhileReadCardWaitsEndsItWithNone)
{
    startService();
    Driven<std::optional<NfcCardResult>> reading(manager().readCard(NfcReadMode::uidOnly));
    runFor(500ms);
    EXPECT_FALSE(reading.done());
    drive(asUnit(manager().cancelActiveSession()));
    ASSERT_TRUE(runUntil([&] { return reading.done(); }, 2s));
    EXPECT_FALSE(reading.take());
    // The cancel ends only the read, and the access loop keeps running.
    EXPECT_TRUE(manager().accessLoopRunning());
}

TEST_F(NfcFake, AccessSheetReadChecksRecordsAndWaitsForRemoval)
{
    seedValid("0d0d0d01");
    startService();
    Driven<std::optional<NfcCardResult>> reading(manager().readCard(NfcReadMode::accessCheck, true));
    platform->layCard(QByteArray::fromHex("0d0d0d01"));
    // An access-check read grants the card and records a presence, as the loop would.
    ASSERT_TRUE(runUntil([&] { return countSent(kGranted) == 1; }, 5s));
    runFor(1s);
    EXPECT_FALSE(reading.done()) << "returns only once the card is lifted";
    EXPECT_EQ(side.count("presences"), 1);
    platform->liftCard();
    ASSERT_TRUE(runUntil([&] { return reading.done(); }, 2s));
    const std::optional<NfcCardResult> result = reading.take();
    ASSERT_TRUE(result);
    ASSERT_TRUE(result->abonnement);
    // No member record was seeded, so the result carries the subscription but no member.
    EXPECT_FALSE(result->membre);
    drive(asUnit(manager().cancelActiveSession()));
}

TEST_F(NfcFake, FailedSaleLookupReadsTheCardAgainOnlyAfterItWasLifted)
{
    const QDateTime now = clock.now();
    docdb::Map broken = abonnementDoc("m1", now.addDays(-1), now.addDays(10), "0e0e0e01");
    broken.insert("montantTotal", 1500.0); // unreadable: the look-up fails
    side.put("abonnements", "casse", broken);
    startService();
    Driven<std::optional<NfcCardResult>> reading(manager().readCard(NfcReadMode::subscription));
    platform->layCard(QByteArray::fromHex("0e0e0e01"));
    runFor(5s);
    EXPECT_EQ(countSent(kScanAck), 1) << "no beep storm while the card lies there";
    // A failed lookup does not end the read: it waits for the card to be lifted and laid again.
    EXPECT_FALSE(reading.done());
    platform->liftCard();
    runFor(300ms);
    platform->layCard(QByteArray::fromHex("0e0e0e01"));
    // The second lay reads the card again, which sends a second acknowledgement.
    ASSERT_TRUE(runUntil([&] { return countSent(kScanAck) == 2; }, 5s));
    drive(asUnit(manager().cancelActiveSession()));
    ASSERT_TRUE(runUntil([&] { return reading.done(); }, 5s));
    // A read cancelled after a failed lookup yields no result.
    EXPECT_FALSE(reading.take());
}

TEST_F(NfcFake, RetryTables)
{
    // Each case injects `times` failures of one operation with one code and then counts identifier
    // commands and connections during a single readCard. For example, three connect failures take
    // four connections, and four take five. Two not-transacted transmit failures need three
    // identifier commands on one connection, while three need four identifier commands over two
    // connections. One removed-card failure causes a reconnection and a second identifier command.
    struct Case {
        const char* operation;
        qint64 code;
        int times;
        int uidCommandsUntilRead; // UID commands sent until the read gives its result
        int connects;
    } cases[] = {
        { "cardConnect", PcscConstants::kNoSmartcard, 3, 1, 4 }, // 4 attempts
        { "cardConnect", PcscConstants::kNoSmartcard, 4, 1, 5 }, // the read gives up, the next succeeds
        { "cardConnect", PcscConstants::kUnknownReader, 1, 1, 2 },
        { "transmit", PcscConstants::kNotTransacted, 2, 3, 1 }, // retried twice
        { "transmit", PcscConstants::kNotTransacted, 3, 4, 2 }, // then the read fails; the next succeeds
        { "transmit", PcscConstants::kRemovedCard, 1, 2, 2 }, // never retried
    };
    // With the loop off, each readCard alone drives the card, which stays laid for all the cases.
    startService(false);
    platform->layCard();
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.operation << " " << c.times);
        platform->clearCalls();
        const int uidBefore = countSent(kUidCommand);
        platform->failNext(c.operation, c.code, c.times);
        // Despite the injected failures, each readCard call still returns the identifier.
        const std::optional<NfcCardResult> result = drive(manager().readCard(NfcReadMode::uidOnly));
        ASSERT_TRUE(result);
        EXPECT_EQ(result->uid, QStringLiteral("04a21b9c"));
        EXPECT_EQ(countSent(kUidCommand) - uidBefore, c.uidCommandsUntilRead);
        EXPECT_EQ(countCalls("cardConnect"), c.connects);
        drive(asUnit(manager().cancelActiveSession()));
    }
}

TEST_F(NfcFake, ServiceRestartDuringTheLoopIsRepairedWithoutSpinning)
{
    seedValid("0f0f0f01");
    startService();
    runFor(200ms);
    ASSERT_EQ(platform->pendingWaits(), 1);
    // The handle is kept to show that recovery opens a new context.
    const pcsc::ContextHandle first = *manager().contextHandle();

    platform->setServiceRunning(false);
    platform->clearCalls();
    runFor(5s);
    // 5 s in 10 ms steps is 500 steps, and fewer than 60 calls in that time means the stopped
    // service is retried slowly.
    EXPECT_LT(platform->calls().size(), 60) << "a stopped service is retried, not hammered";
    platform->setServiceRunning(true);
    runFor(5s);
    ASSERT_TRUE(manager().usable());
    EXPECT_NE(*manager().contextHandle(), first);
    EXPECT_EQ(platform->pendingWaits(), 1);

    // The service came back under a wait's feet: its contexts are invalid now.
    platform->setServiceRunning(false);
    platform->setServiceRunning(true);
    platform->clearCalls();
    runFor(3s);
    EXPECT_LT(platform->calls().size(), 30) << "an aborted wait re-establishes instead of spinning";

    platform->layCard(QByteArray::fromHex("0f0f0f01"));
    ASSERT_TRUE(runUntil([&] { return countSent(kGranted) == 1; }, 10s));
}

TEST_F(NfcFake, ReaderUnpluggedDuringAWaitIsFoundAgain)
{
    startService();
    runFor(200ms);
    ASSERT_EQ(platform->pendingWaits(), 1);
    // The reader is unplugged under a pending wait: the service becomes unusable, but the loop
    // keeps running.
    platform->setReaders({});
    runFor(5s);
    EXPECT_FALSE(manager().usable());
    EXPECT_TRUE(manager().accessLoopRunning());
    platform->setReaders({ kReader });
    ASSERT_TRUE(runUntil([&] { return manager().usable() && platform->pendingWaits() == 1; }, 3s));
    platform->layCard();
    // The default card has no subscription, so its refusal shows that the loop is handling cards
    // again.
    ASSERT_TRUE(runUntil([&] { return countSent(kDenied) == 1; }, 5s));
}

TEST_F(NfcFake, DisposeBreaksThePendingWaitBeforeReleasingItsContext)
{
    startService();
    runFor(200ms);
    ASSERT_EQ(platform->pendingWaits(), 1);
    const QString context = QString::number(*manager().contextHandle());
    platform->clearCalls();
    // shutdown runs dispose and its checks, and the call log is then searched for this context's
    // cancel and release.
    shutdown();
    const QStringList calls = platform->calls();
    const qsizetype cancel = calls.indexOf("cancel(" + context + ")");
    const qsizetype release = calls.indexOf("releaseContext(" + context + ")");
    ASSERT_GE(cancel, 0);
    ASSERT_GE(release, 0);
    // The pending wait must be cancelled before its context is released, and no wait may remain
    // afterwards.
    EXPECT_LT(cancel, release);
    EXPECT_EQ(platform->pendingWaits(), 0);
}

} // namespace
