#pragma once

#include <QByteArray>
#include <QList>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "pcsc/pcsc_types.h"

namespace pcsc {

// What the facade forwards to. The process has one installed instance; it starts as the
// placeholder (DummyPcscPlatform) and the facade replaces it with the real implementation at
// its first call. Tests install a fake with setInstance before anything calls the facade.
// Every operation is called from the event loop.
class PcscPlatform {
public:
    virtual ~PcscPlatform() = default;

    virtual QCoro::Task<ContextHandle> establishContext() = 0;
    virtual QCoro::Task<> releaseContext(ContextHandle context) = 0;
    virtual QCoro::Task<QList<QByteArray>> listReaders(ContextHandle context) = 0;
    virtual QCoro::Task<CardStruct> cardConnect(ContextHandle context, QByteArray readerName) = 0;
    virtual QCoro::Task<QByteArray> transmit(CardStruct card, QByteArray command) = 0;
    virtual QCoro::Task<> cardDisconnect(CardHandle card) = 0;
    // See Pcsc::readerStatus.
    virtual QCoro::Task<ReaderStatus> readerStatus(ContextHandle context, QByteArray readerName) = 0;
    // Present, or aborted.
    virtual QCoro::Task<ReaderStatus> waitForCardPresent(ContextHandle context, QByteArray readerName) = 0;
    // See Pcsc::waitForCardRemoved.
    virtual QCoro::Task<ReaderStatus> waitForCardRemoved(
        ContextHandle context, QByteArray readerName, std::optional<quint32> seenState)
        = 0;
    // Breaks the status waits pending on the context, and those started on it before this call
    // that have not blocked yet. Never throws, never blocks behind a wait.
    virtual void cancel(ContextHandle context) noexcept = 0;

    virtual bool isPlaceholder() const { return false; }

    // The installed instance (never null). Held by shared pointer so that an operation in
    // flight keeps its platform alive when another is installed.
    static std::shared_ptr<PcscPlatform> instance();
    // Installs a platform for the process (nullptr puts the placeholder back); returns the
    // previous one.
    static std::shared_ptr<PcscPlatform> setInstance(std::shared_ptr<PcscPlatform> platform);
};

// The placeholder: every operation fails with "<operation>() has not been implemented.".
class DummyPcscPlatform final : public PcscPlatform {
public:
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
    void cancel(ContextHandle context) noexcept override { }
    bool isPlaceholder() const override { return true; }
};

} // namespace pcsc
