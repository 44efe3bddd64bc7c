#pragma once

// What the access benchmarks share: the event loop run as the App runs it, the bare UID round
// trip (the floor of any card exchange) and one card laid, checked and lifted, timed from the
// virtual card's answer to the UID command to the arrival of the light-and-buzzer command.
#include "nfc_bench_store.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QList>
#include <QString>
#include <QTimer>
#include <chrono>
#include <functional>
#include <optional>

#include "pcsc/pcsc_binding.h"
#include "support/pcsc/pcscd_bench.h"
#include "support/pcsc/virtual_card.h"

namespace nfcbench {

// Runs the event loop until the condition holds or the limit passes.
inline void runLoopUntil(const std::function<bool()>& condition, int limitMs = 10000)
{
    if (condition())
        return;
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (condition())
            loop.quit();
    });
    poll.start(1);
    QTimer::singleShot(limitMs, &loop, &QEventLoop::quit);
    loop.exec();
}

// The mean bare UID round trip (pcscd, vpcd and the card, no App).
inline double bareUidRoundTripUs(testsupport::PcscdBench& pcscd)
{
    testsupport::VirtualCard card(unknownUid(kMembres - 1));
    if (!card.lay(pcscd.port()) || !pcscd.waitForCardState(true))
        return 0;
    pcsc::PCSCBinding binding;
    const pcsc::ContextHandle context = binding.establishContext();
    const pcsc::CardStruct connected = binding.cardConnect(context, pcscd.readerName());
    constexpr int kRounds = 30;
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < kRounds; ++i)
        binding.transmit(connected, kUidCommand);
    const double us = double(timer.nsecsElapsed()) / 1000.0 / kRounds;
    binding.cardDisconnect(connected.hCard);
    binding.releaseContext(context);
    card.lift();
    pcscd.waitForCardState(false);
    return us;
}

// Cards in turn: a third granted, a third refused (members with m % 3 == 1, whose latest
// subscription has ended), a third unknown to the store; a different card each time, so the
// 2 s repeat rule never applies.
class CardTurns {
public:
    static constexpr const char* kKinds[] = { "granted", "refused", "unknown" };

    int kind() const { return m_turn % 3; }
    QByteArray next()
    {
        const int k = m_turn++ % 3;
        while ((m_membre % 3 == 1) != (k == 1))
            m_membre = (m_membre * 7919 + 13) % kMembres;
        const QByteArray uid = k == 2 ? unknownUid(m_membre) : uidOf(m_membre);
        m_membre = (m_membre * 7919 + 13) % kMembres;
        return uid;
    }

private:
    int m_membre = 1;
    int m_turn = 0;
};

struct CardOutcome {
    bool laid = true;
    std::optional<qint64> us; // none: no feedback command came
    // What the card saw, on the card's clock (system clock, µs since the epoch): when the bench
    // laid it, when pcscd showed it, its APDUs, and when it was lifted.
    qint64 laidAtUs = 0;
    qint64 seenAtUs = 0;
    qint64 liftedAtUs = 0;
    QList<testsupport::VirtualCard::Apdu> apdus;
    QString stateAtTimeout;
};

inline qint64 systemNowUs()
{
    using namespace std::chrono;
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

// One card's log for a report, times in ms after `originUs`.
inline QString describe(const CardOutcome& outcome, qint64 originUs)
{
    const auto ms = [&](qint64 us) { return QString::number(double(us - originUs) / 1000.0, 'f', 1); };
    QString text = QStringLiteral("laid %1, seen by pcscd %2, lifted %3; APDUs:")
                       .arg(ms(outcome.laidAtUs), ms(outcome.seenAtUs), ms(outcome.liftedAtUs));
    if (outcome.apdus.isEmpty())
        text += QStringLiteral(" none");
    for (const testsupport::VirtualCard::Apdu& apdu : outcome.apdus)
        text += QStringLiteral(" %1 at %2 (answered %3)")
                    .arg(QString::fromLatin1(apdu.command.toHex()), ms(apdu.atUs), ms(apdu.repliedAtUs));
    return text;
}

// Lays the card, waits for the service's answer, lifts it and lets the loop see it gone. When
// no answer came, `stateAtTimeout` (if given) tells what the service was doing before the lift.
inline CardOutcome checkOneCard(
    testsupport::PcscdBench& pcscd, const QByteArray& uid, const std::function<QString()>& stateAtTimeout = {})
{
    testsupport::VirtualCard card(uid);
    CardOutcome outcome;
    outcome.laidAtUs = systemNowUs();
    if (!card.lay(pcscd.port()) || !pcscd.waitForCardState(true)) {
        outcome.laid = false;
        return outcome;
    }
    outcome.seenAtUs = systemNowUs();
    // A card laid while the previous one's refusal still plays (1.7 s) is read once it ends.
    runLoopUntil([&] { return card.apdus().size() >= 2; }, 5000);
    outcome.apdus = card.apdus();
    const QList<testsupport::VirtualCard::Apdu>& apdus = outcome.apdus;
    if (apdus.size() >= 2 && apdus[0].command == kUidCommand)
        outcome.us = apdus[1].atUs - apdus[0].repliedAtUs;
    else if (stateAtTimeout)
        outcome.stateAtTimeout = stateAtTimeout();
    outcome.liftedAtUs = systemNowUs();
    card.lift();
    pcscd.waitForCardState(false);
    runLoopUntil([] { return false; }, 300); // the loop sees the card gone
    return outcome;
}

} // namespace nfcbench
