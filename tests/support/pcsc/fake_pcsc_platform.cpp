/*
 * Implements the PC/SC platform calls against in-memory state that the script changes: readers, a
 * laid card, whether the service runs, open contexts with their cancel counts, and live card
 * handles. Each call consumes any injected failure for its operation before its own checks. Waits
 * park their coroutine in m_waiters. Card and reader changes, service changes, cancel and release
 * call notify, which resumes every parked waiter from a queued call so each one rechecks its
 * conditions. The event counter rises on each card or reader change, which is how
 * waitForCardRemoved notices any change.
 */
#include "support/pcsc/fake_pcsc_platform.h"

#include <QMetaObject>

#include <coroutine>

#include "pcsc/pcsc_constants.h"
#include "pcsc/pcsc_exception.h"

namespace testsupport {

using pcsc::CardHandle;
using pcsc::CardStruct;
using pcsc::ContextHandle;
using pcsc::PcscConstants;
using pcsc::PcscException;
using pcsc::ReaderStatus;

namespace {

// The three status waits share kStatus as their message.
const QString kEstablish = QStringLiteral("Error while establing context");
const QString kRelease = QStringLiteral("Error while releasing context");
const QString kList = QStringLiteral("Error while listing readers #1");
const QString kConnect = QStringLiteral("Error while connecting to card");
const QString kTransmit = QStringLiteral("Error while transmitting to card");
const QString kDisconnect = QStringLiteral("Error while disconnecting card");
const QString kStatus = QStringLiteral("Error while waiting for status change (card insertion/removal)");

// Suspends until the next notify() has been delivered on the event loop.
struct NextChange {
    // Always suspends. Only notify's queued lambda resumes the handle.
    std::vector<std::coroutine_handle<>>& waiters;
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> h) { waiters.push_back(h); }
    void await_resume() const noexcept { }
};

// Counts a coroutine for as long as it sits inside a wait, so pendingWaits() drops when the wait
// returns or its frame is destroyed.
struct PendingCount {
    int& count;
    explicit PendingCount(int& c) : count(c) { ++count; }
    ~PendingCount() { --count; }
};

} // namespace

FakePcscPlatform::FakePcscPlatform()
{
    // Before any layCard, m_uid is empty, so the compared command gets only the suffix bytes.
    responder = [this](const QByteArray& command) {
        if (command == QByteArray::fromHex("ffca000000"))
            return m_uid + QByteArray::fromHex("9000");
        return QByteArray::fromHex("9000");
    };
}

void FakePcscPlatform::notify()
{
    // Resumed from the event loop, as the real platform's worker results are.
    QMetaObject::invokeMethod(
        this,
        [this] {
            // The list is emptied before resuming, so a waiter that waits again lands in a fresh
            // list and waits for a later notify.
            for (std::coroutine_handle<> h : std::exchange(m_waiters, {}))
                h.resume();
        },
        Qt::QueuedConnection);
}

void FakePcscPlatform::setReaders(QList<QByteArray> readers)
{
    m_readers = std::move(readers);
    ++m_counter;
    notify();
}

void FakePcscPlatform::layCard(QByteArray uid, QByteArray atr)
{
    // Laying a card over a laid one replaces the UID and ATR but keeps existing card handles
    // valid.
    m_cardLaid = true;
    m_uid = std::move(uid);
    m_atr = std::move(atr);
    ++m_counter;
    notify();
}

void FakePcscPlatform::liftCard()
{
    m_cardLaid = false;
    m_cards.clear(); // handles of the lifted card answer SCARD_W_REMOVED_CARD
    ++m_counter;
    notify();
}

void FakePcscPlatform::setServiceRunning(bool running)
{
    m_running = running;
    if (!running) {
        // Old handles are dropped, so after a restart they fail with the invalid-handle or
        // removed-card code. A restart does not bump the event counter.
        m_contexts.clear();
        m_cards.clear();
    }
    notify();
}

void FakePcscPlatform::failNext(const QString& operation, qint64 code, int times)
{
    // Codes queue after earlier ones: failNext("transmit", A) then failNext("transmit", B, 2)
    // fails the next three transmits with A, B, B. A `times` of zero or less adds nothing.
    for (int i = 0; i < times; ++i)
        m_failures[operation].push_back(code);
}

QList<ContextHandle> FakePcscPlatform::openContexts() const
{
    QList<ContextHandle> contexts;
    for (const auto& [context, cancels] : m_contexts)
        contexts.append(context);
    return contexts;
}

void FakePcscPlatform::injected(const QString& operation, const QString& message)
{
    // Each queued code is used by exactly one call. With none left the call goes on normally.
    auto it = m_failures.find(operation);
    if (it == m_failures.end() || it->second.empty())
        return;
    const qint64 code = it->second.front();
    it->second.pop_front();
    throw PcscException(message, code);
}

void FakePcscPlatform::checkContext(ContextHandle context, const QString& message) const
{
    // The service check comes first, so a stopped service reports no-service even for an unknown
    // context.
    if (!m_running)
        throw PcscException(message, PcscConstants::kNoService);
    if (!m_contexts.contains(context))
        throw PcscException(message, PcscConstants::kInvalidHandle);
}

bool FakePcscPlatform::readerKnown(const QByteArray& reader) const
{
    return m_readers.contains(reader);
}

quint64 FakePcscPlatform::cancels(ContextHandle context) const
{
    const auto it = m_contexts.find(context);
    return it == m_contexts.end() ? 0 : it->second;
}

QCoro::Task<ContextHandle> FakePcscPlatform::establishContext()
{
    // Recorded only on success, so a failed establish leaves no entry in calls().
    injected(QStringLiteral("establishContext"), kEstablish);
    if (!m_running)
        throw PcscException(kEstablish, PcscConstants::kNoService);
    // Handles start at 1 and are never reused.
    const ContextHandle context = m_nextContext++;
    m_contexts[context] = 0;
    m_calls << QStringLiteral("establishContext -> %1").arg(context);
    co_return context;
}

QCoro::Task<> FakePcscPlatform::releaseContext(ContextHandle context)
{
    // Recorded before any failure. The notify ends waits on this context as aborted.
    m_calls << QStringLiteral("releaseContext(%1)").arg(context);
    injected(QStringLiteral("releaseContext"), kRelease);
    checkContext(context, kRelease);
    m_contexts.erase(context);
    notify();
    co_return;
}

QCoro::Task<QList<QByteArray>> FakePcscPlatform::listReaders(ContextHandle context)
{
    m_calls << QStringLiteral("listReaders(%1)").arg(context);
    injected(QStringLiteral("listReaders"), kList);
    checkContext(context, kList);
    co_return QList<QByteArray>(m_readers); // QCoro moves from what co_return names
}

QCoro::Task<CardStruct> FakePcscPlatform::cardConnect(ContextHandle context, QByteArray readerName)
{
    m_calls << QStringLiteral("cardConnect(%1, %2)").arg(context).arg(QString::fromLatin1(readerName));
    injected(QStringLiteral("cardConnect"), kConnect);
    checkContext(context, kConnect);
    // Failures are checked in this order: injected, context, reader, then card.
    if (!readerKnown(readerName))
        throw PcscException(kConnect, PcscConstants::kUnknownReader);
    if (!m_cardLaid)
        throw PcscException(kConnect, PcscConstants::kNoSmartcard);
    CardStruct card;
    // Card handles start at 100, and the protocol is always T1.
    card.hCard = m_nextCard++;
    card.activeProtocol = pcsc::PcscProtocol::t1;
    m_cards.append(card.hCard);
    co_return card;
}

QCoro::Task<QByteArray> FakePcscPlatform::transmit(CardStruct card, QByteArray command)
{
    m_calls << QStringLiteral("transmit(%1)").arg(QString::fromLatin1(command.toHex()));
    m_transmitted.append(command);
    // The command is listed in transmitted() even when the call then fails.
    injected(QStringLiteral("transmit"), kTransmit);
    if (!m_running)
        throw PcscException(kTransmit, PcscConstants::kNoService);
    // A handle is gone after liftCard, cardDisconnect or a stopped service.
    if (!m_cards.contains(card.hCard))
        throw PcscException(kTransmit, PcscConstants::kRemovedCard);
    co_return responder(command);
}

QCoro::Task<> FakePcscPlatform::cardDisconnect(CardHandle card)
{
    m_calls << QStringLiteral("cardDisconnect");
    injected(QStringLiteral("cardDisconnect"), kDisconnect);
    if (!m_running)
        throw PcscException(kDisconnect, PcscConstants::kNoService);
    // Neither the context nor the handle is checked, so an unknown handle is ignored.
    m_cards.removeAll(card);
    co_return;
}

bool FakePcscPlatform::statusAborted(const QString& operation, ContextHandle context)
{
    m_calls << QStringLiteral("%1(%2)").arg(operation).arg(context);
    try {
        injected(operation, kStatus);
    } catch (const PcscException& e) {
        // Injected codes that endsWait accepts become the aborted status instead of an exception.
        if (PcscException::endsWait(*e.code()))
            return true;
        throw;
    }
    return !m_running || !m_contexts.contains(context);
}

QCoro::Task<ReaderStatus> FakePcscPlatform::readerStatus(ContextHandle context, QByteArray readerName)
{
    if (statusAborted(QStringLiteral("readerStatus"), context))
        co_return ReaderStatus::abortedStatus();
    if (!readerKnown(readerName))
        throw PcscException(kStatus, PcscConstants::kUnknownReader);
    // Answers at once, without waiting.
    co_return status();
}

QCoro::Task<ReaderStatus> FakePcscPlatform::waitForCardPresent(ContextHandle context, QByteArray readerName)
{
    if (statusAborted(QStringLiteral("waitForCardPresent"), context))
        co_return ReaderStatus::abortedStatus();
    // A cancel after this point ends the wait.
    const quint64 start = cancels(context);
    PendingCount pending(m_pendingWaits);
    for (;;) {
        // On each wake the argument is true only when the service runs and the cancel count has
        // moved. A released context reads as 0 cancels.
        if (!m_running || !m_contexts.contains(context) || cancels(context) != start)
            co_return ReaderStatus::abortedStatus(m_running && cancels(context) != start);
        if (!readerKnown(readerName))
            throw PcscException(kStatus, PcscConstants::kUnknownReader);
        // Returns at once if a card already lies there.
        if (m_cardLaid)
            co_return status();
        co_await NextChange { m_waiters };
    }
}

ReaderStatus FakePcscPlatform::status() const
{
    ReaderStatus status;
    // For example, counter 3 with a card laid gives (3 << 16) | 0x22 = 0x30022.
    status.eventState = (m_counter << 16) | (m_cardLaid ? 0x22 : 0x12); // present or empty, changed
    if (m_cardLaid)
        status.atr = m_atr;
    return status;
}

QCoro::Task<ReaderStatus> FakePcscPlatform::waitForCardRemoved(
    ContextHandle context, QByteArray readerName, std::optional<quint32> seenState)
{
    if (statusAborted(QStringLiteral("waitForCardRemoved"), context))
        co_return ReaderStatus::abortedStatus();
    if (!readerKnown(readerName))
        throw PcscException(kStatus, PcscConstants::kUnknownReader);
    // Returns at once when no card lies there, or when the caller's seen counter differs from the
    // current one. For example, a seen counter of 2 against a current 3.
    if (!m_cardLaid || (seenState && pcsc::cardEventCounter(*seenState) != pcsc::cardEventCounter(status().eventState)))
        co_return status();
    const quint64 start = cancels(context);
    // Snapshot of the counter: any card or reader change ends the wait, a setReaders included.
    const quint32 counter = m_counter;
    PendingCount pending(m_pendingWaits);
    // Returns at the reader's next change, whatever it is.
    while (m_running && m_contexts.contains(context) && cancels(context) == start && m_counter == counter)
        co_await NextChange { m_waiters };
    // After the loop this tells an abort apart from a real change.
    if (!m_running || !m_contexts.contains(context) || cancels(context) != start)
        co_return ReaderStatus::abortedStatus(m_running && cancels(context) != start);
    co_return status();
}

void FakePcscPlatform::cancel(ContextHandle context) noexcept
{
    m_calls << QStringLiteral("cancel(%1)").arg(context);
    const auto it = m_contexts.find(context);
    // An unknown context is ignored and wakes no one.
    if (it == m_contexts.end())
        return;
    // Each wait compares this count against the value it started with.
    ++it->second;
    notify();
}

} // namespace testsupport
