#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QStringList>
#include <coroutine>
#include <deque>
#include <map>
#include <vector>

#include "pcsc/pcsc_platform.h"

namespace testsupport {

// A scripted PC/SC platform for what vpcd cannot show: readers that come and go, a service
// that stops, failures of any call with any code. Runs entirely on the event loop with no
// thread and no time of its own, so it works under the virtual clock. Install it with
// pcsc::PcscPlatform::setInstance.
//
// Waits complete when the script changes the card, the readers or the service, or when the
// context is cancelled or released.
class FakePcscPlatform : public QObject, public pcsc::PcscPlatform {
public:
    FakePcscPlatform();

    // The script.
    void setReaders(QList<QByteArray> readers);
    void layCard(QByteArray uid = QByteArray::fromHex("04a21b9c"),
        QByteArray atr = QByteArray::fromHex("3b8f8001804f0ca000000306030001000000006a"));
    void liftCard();
    // A stopped service fails every call with SCARD_E_NO_SERVICE and aborts pending waits; its
    // contexts stay invalid after it comes back.
    void setServiceRunning(bool running);
    // The next `times` calls of the operation ("establishContext", "listReaders", "cardConnect",
    // "transmit", "cardDisconnect", "releaseContext", "readerStatus", "waitForCardPresent",
    // "waitForCardRemoved") fail with the code, before anything else.
    void failNext(const QString& operation, qint64 code, int times = 1);
    // Answers a transmitted command (default: the UID for FF CA 00 00 00, 90 00 otherwise).
    std::function<QByteArray(const QByteArray&)> responder;

    // What happened: "establishContext -> 1", "listReaders(1)", "cardConnect(1, <reader>)",
    // "transmit(<hex>)", "cardDisconnect", "releaseContext(1)", "readerStatus(1)",
    // "waitForCardPresent(1)", "waitForCardRemoved(1)", "cancel(1)".
    QStringList calls() const { return m_calls; }
    void clearCalls() { m_calls.clear(); }
    QList<QByteArray> transmitted() const { return m_transmitted; }
    int pendingWaits() const { return m_pendingWaits; }
    bool cardLaid() const { return m_cardLaid; }
    QList<pcsc::ContextHandle> openContexts() const;

    QCoro::Task<pcsc::ContextHandle> establishContext() override;
    QCoro::Task<> releaseContext(pcsc::ContextHandle context) override;
    QCoro::Task<QList<QByteArray>> listReaders(pcsc::ContextHandle context) override;
    QCoro::Task<pcsc::CardStruct> cardConnect(pcsc::ContextHandle context, QByteArray readerName) override;
    QCoro::Task<QByteArray> transmit(pcsc::CardStruct card, QByteArray command) override;
    QCoro::Task<> cardDisconnect(pcsc::CardHandle card) override;
    QCoro::Task<pcsc::ReaderStatus> readerStatus(pcsc::ContextHandle context, QByteArray readerName) override;
    QCoro::Task<pcsc::ReaderStatus> waitForCardPresent(pcsc::ContextHandle context, QByteArray readerName) override;
    QCoro::Task<pcsc::ReaderStatus> waitForCardRemoved(
        pcsc::ContextHandle context, QByteArray readerName, std::optional<quint32> seenState) override;
    void cancel(pcsc::ContextHandle context) noexcept override;

private:
    void notify();
    pcsc::ReaderStatus status() const;
    void injected(const QString& operation, const QString& message);
    // Records a status operation; true when an injected failure ends it or the service or the
    // context is gone (the aborted status), rethrows any other injected failure.
    bool statusAborted(const QString& operation, pcsc::ContextHandle context);
    void checkContext(pcsc::ContextHandle context, const QString& message) const;
    bool readerKnown(const QByteArray& reader) const;
    quint64 cancels(pcsc::ContextHandle context) const;

    QList<QByteArray> m_readers;
    bool m_running = true;
    bool m_cardLaid = false;
    QByteArray m_uid;
    QByteArray m_atr;
    quint32 m_counter = 0; // reader event counter, as in the upper half of dwEventState
    std::map<QString, std::deque<qint64>> m_failures;
    std::map<pcsc::ContextHandle, quint64> m_contexts; // open context -> cancels so far
    pcsc::ContextHandle m_nextContext = 1;
    pcsc::CardHandle m_nextCard = 100;
    QList<pcsc::CardHandle> m_cards;
    QStringList m_calls;
    QList<QByteArray> m_transmitted;
    int m_pendingWaits = 0;
    std::vector<std::coroutine_handle<>> m_waiters;
};

} // namespace testsupport
