/*
 * Holds the process-wide platform in a static slot guarded by a mutex, starting as
 * DummyPcscPlatform. Also implements the placeholder's operations, each of which fails with a
 * NotImplemented PcscException.
 */
#include "pcsc/pcsc_platform.h"

#include <mutex>

#include "pcsc/pcsc_exception.h"

namespace pcsc {

namespace {

std::mutex g_mutex;

std::shared_ptr<PcscPlatform>& slot()
{
    // Function-local static, created at first use, so the slot holds the placeholder even before
    // any setInstance.
    static std::shared_ptr<PcscPlatform> platform = std::make_shared<DummyPcscPlatform>();
    return platform;
}

[[noreturn]] void notImplemented(const char* operation)
{
    throw PcscException(PcscException::Kind::NotImplemented,
        QString::fromLatin1(operation) + QStringLiteral("() has not been implemented."));
}

} // namespace

std::shared_ptr<PcscPlatform> PcscPlatform::instance()
{
    std::lock_guard lock(g_mutex);
    // Returns a copy of the shared pointer, so the caller keeps its platform alive across a later
    // swap.
    return slot();
}

std::shared_ptr<PcscPlatform> PcscPlatform::setInstance(std::shared_ptr<PcscPlatform> platform)
{
    if (!platform)
        platform = std::make_shared<DummyPcscPlatform>();
    std::lock_guard lock(g_mutex);
    // The previous platform is handed back rather than destroyed under the lock; it is destroyed
    // wherever the caller drops it.
    auto previous = std::move(slot());
    slot() = std::move(platform);
    return previous;
}

QCoro::Task<ContextHandle> DummyPcscPlatform::establishContext()
{
    // The co_return is never reached; it only makes this a coroutine, so the throw surfaces
    // through the returned task.
    notImplemented("establishContext");
    co_return 0;
}

QCoro::Task<> DummyPcscPlatform::releaseContext(ContextHandle)
{
    notImplemented("releaseContext");
    co_return;
}

QCoro::Task<QList<QByteArray>> DummyPcscPlatform::listReaders(ContextHandle)
{
    notImplemented("listReaders");
    co_return {};
}

QCoro::Task<CardStruct> DummyPcscPlatform::cardConnect(ContextHandle, QByteArray)
{
    notImplemented("cardConnect");
    co_return {};
}

QCoro::Task<QByteArray> DummyPcscPlatform::transmit(CardStruct, QByteArray)
{
    notImplemented("transmit");
    co_return {};
}

QCoro::Task<> DummyPcscPlatform::cardDisconnect(CardHandle)
{
    notImplemented("cardDisconnect");
    co_return;
}

QCoro::Task<ReaderStatus> DummyPcscPlatform::readerStatus(ContextHandle, QByteArray)
{
    notImplemented("readerStatus");
    co_return {};
}

QCoro::Task<ReaderStatus> DummyPcscPlatform::waitForCardPresent(ContextHandle, QByteArray)
{
    notImplemented("waitForCardPresent");
    co_return {};
}

QCoro::Task<ReaderStatus> DummyPcscPlatform::waitForCardRemoved(ContextHandle, QByteArray, std::optional<quint32>)
{
    notImplemented("waitForCardRemoved");
    co_return {};
}

} // namespace pcsc
