#pragma once

// What the access benchmarks share: the event loop run as the App runs it, the bare UID round
// trip (the floor of any card exchange) and one card laid, checked and lifted, timed from the
// virtual card's answer to the UID command to the arrival of the light-and-buzzer command.
#include "nfc_bench_store.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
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
};

// Lays the card, waits for the service's answer, lifts it and lets the loop see it gone.
inline CardOutcome checkOneCard(testsupport::PcscdBench& pcscd, const QByteArray& uid)
{
    testsupport::VirtualCard card(uid);
    if (!card.lay(pcscd.port()) || !pcscd.waitForCardState(true))
        return { false, std::nullopt };
    // A refused pattern plays for 1.7 s before the reader answers it.
    runLoopUntil([&] { return card.apdus().size() >= 2; }, 5000);
    const QList<testsupport::VirtualCard::Apdu> apdus = card.apdus();
    CardOutcome outcome;
    if (apdus.size() >= 2 && apdus[0].command == kUidCommand)
        outcome.us = apdus[1].atUs - apdus[0].repliedAtUs;
    card.lift();
    pcscd.waitForCardState(false);
    runLoopUntil([] { return false; }, 300); // the loop sees the card gone
    return outcome;
}

} // namespace nfcbench
