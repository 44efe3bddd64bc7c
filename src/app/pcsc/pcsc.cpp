/*
 * Forwards each card-reader operation to the installed PcscPlatform and converts protocols between
 * the enum and integers. Every call fetches the platform anew, installing the Linux implementation
 * when only the placeholder is present, so a platform installed later takes effect on the next
 * call.
 */
#include "pcsc/pcsc.h"

#include "pcsc/pcsc_exception.h"
#include "pcsc/pcsc_linux.h"
#include "pcsc/pcsc_platform.h"

namespace pcsc {

namespace {

std::shared_ptr<PcscPlatform> platform()
{
    // The installed platform is used as it is unless it is the placeholder.
    auto current = PcscPlatform::instance();
    if (!current->isPlaceholder())
        return current;
    // registerWith installs the Linux platform, so the instance is read again; what it returns is
    // used without a second check.
    PcscLinux::registerWith();
    return PcscPlatform::instance();
}

} // namespace

QCoro::Task<ContextHandle> Pcsc::establishContext()
{
    // The shared_ptr lives in the coroutine frame, so the platform stays alive across the await
    // even if another one is installed meanwhile.
    auto p = platform();
    co_return co_await p->establishContext();
}

QCoro::Task<> Pcsc::releaseContext(ContextHandle context)
{
    auto p = platform();
    co_await p->releaseContext(context);
}

QCoro::Task<QList<QByteArray>> Pcsc::listReaders(ContextHandle context)
{
    auto p = platform();
    co_return co_await p->listReaders(context);
}

QCoro::Task<CardStruct> Pcsc::cardConnect(ContextHandle context, QByteArray readerName)
{
    auto p = platform();
    co_return co_await p->cardConnect(context, std::move(readerName));
}

QCoro::Task<QByteArray> Pcsc::transmit(CardStruct card, QByteArray command)
{
    auto p = platform();
    co_return co_await p->transmit(card, std::move(command));
}

QCoro::Task<> Pcsc::cardDisconnect(CardHandle card)
{
    auto p = platform();
    co_await p->cardDisconnect(card);
}

QCoro::Task<ReaderStatus> Pcsc::readerStatus(ContextHandle context, QByteArray readerName)
{
    auto p = platform();
    co_return co_await p->readerStatus(context, std::move(readerName));
}

QCoro::Task<ReaderStatus> Pcsc::waitForCardPresent(ContextHandle context, QByteArray readerName)
{
    auto p = platform();
    co_return co_await p->waitForCardPresent(context, std::move(readerName));
}

QCoro::Task<ReaderStatus> Pcsc::waitForCardRemoved(
    ContextHandle context, QByteArray readerName, std::optional<quint32> seenState)
{
    auto p = platform();
    co_return co_await p->waitForCardRemoved(context, std::move(readerName), seenState);
}

PcscProtocol Pcsc::intToProtocol(qint64 value)
{
    // Only the six listed values are accepted; any other, e.g. 5, throws UnknownProtocol.
    switch (value) {
    case 0:
        return PcscProtocol::undefined;
    case 1:
        return PcscProtocol::t0;
    case 2:
        return PcscProtocol::t1;
    case 4:
        return PcscProtocol::raw;
    case 8:
        return PcscProtocol::t15;
    case 3:
        return PcscProtocol::any;
    default:
        throw PcscException(
            PcscException::Kind::UnknownProtocol, QStringLiteral("Unknown protocol: ") + QString::number(value));
    }
}

quint32 Pcsc::protocolToInt(PcscProtocol protocol)
{
    // Each enumerator maps to the value intToProtocol reads it from, so converting back and forth
    // gives the same value.
    switch (protocol) {
    case PcscProtocol::undefined:
        return 0;
    case PcscProtocol::t0:
        return 1;
    case PcscProtocol::t1:
        return 2;
    case PcscProtocol::raw:
        return 4;
    case PcscProtocol::t15:
        return 8;
    case PcscProtocol::any:
        return 3;
    }
    // Reached only for a value outside the enumerators, e.g. one cast from an integer; it yields
    // 0, which reads back as undefined.
    return 0;
}

} // namespace pcsc
