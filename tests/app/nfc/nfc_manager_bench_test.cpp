// The card-reader service end to end: the real App code and PC/SC layer against a private
// pcscd, vpcd and the virtual card, with an embedded database seeded by the test.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QElapsedTimer>

#include "nfc_bench_fixture.h"

using namespace nfctest;
using namespace std::chrono_literals;
using testsupport::PcscdBench;
using testsupport::VirtualCard;

namespace {

// Three cards are laid and lifted in turn. For each one, the loop must send the identifier command
// and then that card's pattern, and must post exactly one notice with the expected title and
// duration.
TEST_F(NfcBench, AccessControlSignalsAnnouncesAndRecordsEachOutcome)
{
    seed();
    startService();
    struct Case {
        VirtualCard* card;
        QByteArray pattern;
        QString title;
        int seconds;
        qsizetype presences;
    } cases[] = {
        { &cardValid, kGranted, "Abonnement valide", 3, 1 },
        { &cardExpired, kDenied, "Abonnement expiré", 5, 1 },
        { &cardUnknown, kDenied, "Carte non reconnue", 4, 1 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title.toStdString());
        // Notices are cleared for each case, so `records().first()` is always the current card's
        // notice.
        side.notices.clear();
        lay(*c.card);
        // Two commands on the card (identifier, then signal) and at least one notice show that the
        // card has been handled.
        ASSERT_TRUE(runUntil([&] { return c.card->commands().size() >= 2 && !side.notices.records().isEmpty(); }, 10s));
        // Lifted once the signal has played, as at the door.
        runFor(2s);
        EXPECT_EQ(c.card->commands(), (QList<QByteArray> { kUidCommand, c.pattern }));
        ASSERT_EQ(side.notices.records().size(), 1);
        EXPECT_EQ(side.notices.records().first().title, c.title);
        EXPECT_EQ(side.notices.records().first().seconds, c.seconds);
        // The presence count is cumulative and stays at 1 in every case, so only the first, valid
        // card records a presence.
        EXPECT_EQ(side.count("presences"), c.presences);
        lift(*c.card);
    }
    // After the loop, the records hold only the last case's notice, which is the unknown card's.
    EXPECT_EQ(
        side.notices.records().first().message, QStringLiteral("Aucun abonnement actif trouvé pour cette carte."));

    // A second pass of the valid card the same day, after the 2 s window: no second presence.
    runFor(2s);
    // The card's log is cleared, so the comparison below sees only this second pass.
    cardValid.clearApdus();
    side.notices.clear();
    lay(cardValid);
    ASSERT_TRUE(runUntil([&] { return !side.notices.records().isEmpty(); }, 10s));
    runFor(500ms);
    EXPECT_EQ(cardValid.commands(), (QList<QByteArray> { kUidCommand, kGranted }));
    // The count is still one: a second valid pass on the same day is signalled and announced but
    // not recorded again.
    EXPECT_EQ(side.count("presences"), 1);
}

// The valid card, laid again right after its lift, gets only the already-handled pattern, with no
// notice and no new presence.
TEST_F(NfcBench, SameCardWithinTwoSecondsGetsOnlyTheAlreadyHandledSignal)
{
    seed();
    startService();
    lay(cardValid);
    ASSERT_TRUE(runUntil([&] { return cardValid.commands().size() >= 2; }, 10s));
    lift(cardValid);
    cardValid.clearApdus();
    side.notices.clear();
    // The count is taken here, so the check does not depend on how many presences the first pass
    // wrote.
    const qsizetype presences = side.count("presences");
    lay(cardValid);
    ASSERT_TRUE(runUntil([&] { return cardValid.commands().size() >= 2; }, 5s));
    runFor(300ms);
    EXPECT_EQ(cardValid.commands(), (QList<QByteArray> { kUidCommand, kAlreadyHandled }));
    EXPECT_TRUE(side.notices.records().isEmpty());
    EXPECT_EQ(side.count("presences"), presences);
}

TEST_F(NfcBench, NextPersonsCardLaidRightAfterARefusedOneIsHandled)
{
    seed();
    startService();
    lay(cardUnknown);
    ASSERT_TRUE(runUntil([&] { return cardUnknown.commands().contains(kDenied); }, 10s));
    // Lifted while the refusal still plays; the next card follows at once, in the same slot.
    cardUnknown.lift();
    ASSERT_TRUE(m_bench->waitForCardState(false));
    pumpOnce(100);
    lay(cardValid);
    ASSERT_TRUE(runUntil([&] { return cardValid.commands().contains(kGranted); }, 10s)) << "held, never read";
    EXPECT_EQ(cardValid.commands(), (QList<QByteArray> { kUidCommand, kGranted }));
    ASSERT_TRUE(runUntil([&] { return !side.notices.records().isEmpty(); }, 5s));
    EXPECT_EQ(side.notices.records().last().title, QStringLiteral("Abonnement valide"));
}

TEST_F(NfcBench, SaleReadReturnsTheRunningSubscriptionAndTheLoopResumesAfterTheLift)
{
    seed();
    startService();
    runFor(300ms);
    // The read starts before the card is laid, so the sale read gets the card rather than the
    // loop, and it answers with the scan acknowledgement instead of an access signal.
    Driven<std::optional<NfcCardResult>> reading(manager().readCard(NfcReadMode::subscription));
    lay(cardValid);
    ASSERT_TRUE(runUntil([&] { return reading.done(); }, 10s));
    const std::optional<NfcCardResult> result = reading.take();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->uid, QStringLiteral("04a21b9c"));
    ASSERT_TRUE(result->abonnement);
    EXPECT_EQ(result->abonnement->id, QStringLiteral("valide"));
    ASSERT_TRUE(result->membre);
    EXPECT_EQ(result->membre->id, QStringLiteral("m1"));
    ASSERT_TRUE(runUntil([&] { return cardValid.commands().size() >= 2; }, 5s));
    EXPECT_EQ(cardValid.commands(), (QList<QByteArray> { kUidCommand, kScanAck }));

    // After the cancel the card still lies on the reader, and for 2.5 s the loop must neither
    // grant it nor post a notice.
    drive(asUnit(manager().cancelActiveSession()));
    runFor(2500ms);
    EXPECT_FALSE(cardValid.commands().contains(kGranted)) << "the loop waits for the card to be lifted";
    EXPECT_TRUE(side.notices.records().isEmpty());

    // Only a lift followed by a fresh lay lets the loop handle the card again.
    lift(cardValid);
    lay(cardValid);
    ASSERT_TRUE(runUntil([&] { return !side.notices.records().isEmpty(); }, 10s));
    EXPECT_EQ(side.notices.records().first().title, QStringLiteral("Abonnement valide"));
}

TEST_F(NfcBench, AccessControlWorksAgainAfterPcscdIsKilledAndRestarted)
{
    seed();
    startService();
    runFor(500ms);
    // The daemon stays down for 1.5 s of the service's time, which forces it to re-establish. The
    // 20 s limit leaves room for that recovery.
    m_bench->kill();
    runFor(1500ms);
    ASSERT_TRUE(m_bench->start()) << m_bench->errorText().toStdString();
    lay(cardExpired);
    ASSERT_TRUE(runUntil([&] { return !side.notices.records().isEmpty(); }, 20s));
    EXPECT_EQ(side.notices.records().first().title, QStringLiteral("Abonnement expiré"));
    // The outage must not end the access loop.
    EXPECT_TRUE(manager().accessLoopRunning());
}

TEST_F(NfcBench, ReaderNameWithBytesAbove127IsUsed)
{
    // The default bench is torn down and started again with a reader whose name has bytes above
    // 127. A fresh manager is then built against it.
    TearDown();
    startBench({ .withVpcd = true, .friendlyName = "Lecteur \xe9t\xe9" });
    side.manager = std::make_unique<NfcManager>();
    startService();
    // A plain identifier read shows that the reader under this name was opened and used.
    Driven<std::optional<NfcCardResult>> reading(manager().readCard(NfcReadMode::uidOnly));
    lay(cardUnknown);
    ASSERT_TRUE(runUntil([&] { return reading.done(); }, 10s));
    const std::optional<NfcCardResult> result = reading.take();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->uid, QStringLiteral("04c3c3c3"));
    drive(asUnit(manager().cancelActiveSession()));
}

} // namespace
