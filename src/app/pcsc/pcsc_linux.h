#pragma once

#include <memory>

#include "pcsc/pcsc_binding.h"
#include "pcsc/pcsc_platform.h"

namespace engine {
class SerialWorker;
}

namespace pcsc {

// The platform over pcsc-lite, linked at build time.
//
// pcsc-lite holds a context's lock for the whole of a status wait, so a wait on the caller's
// context would stall every call made on it from the event loop. Each background wait therefore
// runs on a thread of its own with a context of its own; cancel(context) cancels the worker
// contexts of the waits started on that caller context. A per-context cancel counter, checked
// before each wait slice, keeps a cancel that lands before a worker has blocked from being lost;
// the finite slices bound how late such a cancel can be noticed.
//
// Connect, transmit and disconnect block until the reader answers, which a reader playing a
// light pattern may do only when the pattern ends; they run, in the order asked, on a call
// thread of their own so that the event loop never waits for the card.
class PcscLinux final : public PcscPlatform {
public:
    PcscLinux();
    ~PcscLinux() override;

    // Installs a PcscLinux as the process's platform.
    static void registerWith();

    QCoro::Task<ContextHandle> establishContext() override;
    QCoro::Task<> releaseContext(ContextHandle context) override;
    QCoro::Task<QList<QByteArray>> listReaders(ContextHandle context) override;
    QCoro::Task<CardStruct> cardConnect(ContextHandle context, QByteArray readerName) override;
    QCoro::Task<QByteArray> transmit(CardStruct card, QByteArray command) override;
    QCoro::Task<> cardDisconnect(CardHandle card) override;
    QCoro::Task<ReaderStatus> readerStatus(ContextHandle context, QByteArray readerName) override;
    QCoro::Task<ReaderStatus> waitForCardPresent(ContextHandle context, QByteArray readerName) override;
    QCoro::Task<ReaderStatus> waitForCardRemoved(
        ContextHandle context, QByteArray readerName, std::optional<quint32> seenState) override;
    void cancel(ContextHandle context) noexcept override;

    // Background waits started by this platform so far.
    quint64 backgroundWaitsStarted() const;

    struct Shared;
    struct WaitGroup;

private:
    QCoro::Task<ReaderStatus> backgroundWait(
        std::shared_ptr<WaitGroup> group, quint64 startGeneration, QByteArray readerName, quint32 currentState);

    std::shared_ptr<Shared> m_shared;
    PCSCBinding m_binding;
    std::shared_ptr<PCSCBinding> m_callBinding; // used on the call thread only
    std::unique_ptr<engine::SerialWorker> m_calls; // last: ends the calls in flight before the rest goes
};

} // namespace pcsc
