/*
 * Calls the PC/SC library directly and turns each failing return code into a PcscException that
 * holds a fixed message and the code. Reader names go in as NUL-terminated copies, the reader list
 * comes back as a NUL-separated string split into names, and waits use SCardGetStatusChange on a
 * single reader state, cardGetStatusChange waiting without a time limit. connect returns a map
 * that cardConnect turns into a CardStruct, releasing the card when that fails.
 */
#include "pcsc/pcsc_binding.h"

#include <cstring>
#include <memory>
#include <vector>

#include "pcsc/pcsc.h"
#include "pcsc/pcsc_constants.h"
#include "pcsc/pcsc_exception.h"

namespace pcsc {

namespace {

// The size of the reply buffer transmit hands to the library, and so the largest reply it can
// return.
constexpr DWORD kReceiveBufferSize = 65548;
// Passed as the timeout of a wait without a limit; getStatusChange gives none on a timeout only
// when the limit is not this value.
constexpr quint32 kInfinite = 0xFFFFFFFF;

const QString kStatusMessage = QStringLiteral("Error while waiting for status change (card insertion/removal)");

// The NUL-terminated copy of a name handed to the library, as given.
std::vector<char> cName(const QByteArray& name)
{
    // Zero-filled with one extra byte, so the copy always ends in NUL; a name holding a NUL of its
    // own is cut there by the library.
    std::vector<char> copy(name.size() + 1, '\0');
    std::memcpy(copy.data(), name.constData(), name.size());
    return copy;
}

} // namespace

// The protocol control blocks are copied from the library's globals at construction, and transmit
// passes pointers to these copies.
PCSCBinding::PCSCBinding() : m_t0Pci(g_rgSCardT0Pci), m_t1Pci(g_rgSCardT1Pci) { }

ContextHandle PCSCBinding::establishContext()
{
    SCARDCONTEXT context = 0;
    const LONG rv = SCardEstablishContext(SCARD_SCOPE_USER, nullptr, nullptr, &context);
    if (rv != SCARD_S_SUCCESS)
        throw PcscException(QStringLiteral("Error while establing context"), rv);
    return context;
}

void PCSCBinding::releaseContext(ContextHandle context)
{
    const LONG rv = SCardReleaseContext(static_cast<SCARDCONTEXT>(context));
    if (rv != SCARD_S_SUCCESS)
        throw PcscException(QStringLiteral("Error while releasing context"), rv);
}

QList<QByteArray> PCSCBinding::listReaders(ContextHandle context)
{
    DWORD length = 0;
    // The first call, without a buffer, only reports the length; the second fills a buffer of that
    // length.
    LONG rv = SCardListReaders(static_cast<SCARDCONTEXT>(context), nullptr, nullptr, &length);
    // No reader attached is reported as an empty list, not as an error.
    if (static_cast<quint32>(rv) == PcscConstants::kNoReadersAvailable)
        return {};
    if (rv != SCARD_S_SUCCESS)
        throw PcscException(QStringLiteral("Error while listing readers #1"), rv);
    QByteArray buffer(static_cast<qsizetype>(length), '\0');
    rv = SCardListReaders(static_cast<SCARDCONTEXT>(context), nullptr, buffer.data(), &length);
    if (rv != SCARD_S_SUCCESS)
        throw PcscException(QStringLiteral("Error while listing readers #2"), rv);
    // Keeps only the length the second call reported, never more than the buffer holds.
    buffer.truncate(static_cast<qsizetype>(std::min<DWORD>(length, buffer.size())));
    return splitMultiString(buffer);
}

QVariantMap PCSCBinding::connect(ContextHandle context, const QByteArray& readerName)
{
    SCARDHANDLE card = 0;
    DWORD protocol = 0;
    const auto name = cName(readerName);
    // Shared access, allowing T0 or T1; the protocol chosen for the card comes back in protocol.
    const LONG rv = SCardConnect(static_cast<SCARDCONTEXT>(context), name.data(), SCARD_SHARE_SHARED,
        SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1, &card, &protocol);
    if (rv != SCARD_S_SUCCESS)
        throw PcscException(QStringLiteral("Error while connecting to card"), rv);
    return {
        { QStringLiteral("h_card"), QVariant::fromValue<qint64>(card) },
        { QStringLiteral("active_protocol"), QVariant::fromValue<qint64>(protocol) },
        { QStringLiteral("reader"), readerName },
    };
}

CardStruct PCSCBinding::cardConnect(ContextHandle context, const QByteArray& readerName)
{
    const QVariantMap result = connect(context, readerName);
    try {
        return CardStruct::fromMap(result);
    } catch (...) {
        // The caller never sees the handle of a card it could not describe.
        SCardDisconnect(
            static_cast<SCARDHANDLE>(result.value(QStringLiteral("h_card")).toLongLong()), SCARD_LEAVE_CARD);
        // Rethrows the original error once the card handle is released.
        throw;
    }
}

QByteArray PCSCBinding::transmit(const CardStruct& card, const QByteArray& command)
{
    // The T0 block is used only when the active protocol's integer is 1; every other protocol, raw
    // included, is sent with the T1 block.
    const SCARD_IO_REQUEST* sendPci = Pcsc::protocolToInt(card.activeProtocol) == 1 ? &m_t0Pci : &m_t1Pci;
    const QByteArray send = command; // own copy for the call
    auto receive = std::make_unique<BYTE[]>(kReceiveBufferSize);
    DWORD receiveLength = kReceiveBufferSize;
    // receiveLength goes in as the buffer size and comes back as the length of the reply.
    const LONG rv
        = SCardTransmit(static_cast<SCARDHANDLE>(card.hCard), sendPci, reinterpret_cast<const BYTE*>(send.constData()),
            static_cast<DWORD>(send.size()), nullptr, receive.get(), &receiveLength);
    if (rv != SCARD_S_SUCCESS)
        throw PcscException(QStringLiteral("Error while transmitting to card"), rv);
    // The min keeps the copy within the buffer even if the reported length exceeds it.
    return QByteArray(reinterpret_cast<const char*>(receive.get()),
        static_cast<qsizetype>(std::min(receiveLength, kReceiveBufferSize)));
}

void PCSCBinding::cardDisconnect(CardHandle card)
{
    const LONG rv = SCardDisconnect(static_cast<SCARDHANDLE>(card), SCARD_LEAVE_CARD);
    if (rv != SCARD_S_SUCCESS)
        throw PcscException(QStringLiteral("Error while disconnecting card"), rv);
}

std::optional<ReaderStatus> PCSCBinding::getStatusChange(
    ContextHandle context, const QByteArray& readerName, quint32 currentState, quint32 timeoutMs)
{
    auto name = cName(readerName);
    // Zeroed, so every field not set below starts at 0; the state is allocated per call and freed
    // on return.
    auto state = std::make_unique<SCARD_READERSTATE>();
    std::memset(state.get(), 0, sizeof(SCARD_READERSTATE));
    state->szReader = name.data();
    state->pvUserData = nullptr;
    // The state the caller already knows; the call returns once the reader's state differs from
    // it, or when the timeout passes.
    state->dwCurrentState = currentState;
    const LONG rv = SCardGetStatusChange(static_cast<SCARDCONTEXT>(context), timeoutMs, state.get(), 1);
    // A timeout under a finite limit gives none; under kInfinite the code goes on to the checks
    // below.
    if (static_cast<quint32>(rv) == PcscConstants::kTimeout && timeoutMs != kInfinite)
        return std::nullopt;
    // Codes that endsWait accepts end the wait with the aborted status instead of throwing.
    if (PcscException::endsWait(rv))
        return ReaderStatus::abortedStatus();
    if (rv != SCARD_S_SUCCESS)
        throw PcscException(kStatusMessage, rv);
    ReaderStatus status;
    status.eventState = static_cast<quint32>(state->dwEventState);
    // cbAtr is capped at the array's size before the copy.
    const auto atrLength = std::min<DWORD>(state->cbAtr, sizeof(state->rgbAtr));
    status.atr = QByteArray(reinterpret_cast<const char*>(state->rgbAtr), static_cast<qsizetype>(atrLength));
    return status;
}

ReaderStatus PCSCBinding::cardGetStatusChange(ContextHandle context, const QByteArray& readerName, quint32 currentState)
{
    // Dereferenced without a check: with kInfinite the none branch cannot be taken, since it needs
    // a finite timeout.
    return *getStatusChange(context, readerName, currentState, kInfinite);
}

QList<QByteArray> PCSCBinding::splitMultiString(const QByteArray& multiString)
{
    QList<QByteArray> names;
    // Empty pieces, from the separators and the final double NUL, are dropped; e.g. "A\0B\0\0"
    // gives A and B.
    for (const QByteArray& piece : multiString.split('\0')) {
        if (!piece.isEmpty())
            names.append(piece);
    }
    return names;
}

} // namespace pcsc
