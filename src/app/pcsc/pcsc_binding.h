#pragma once

#include <QByteArray>
#include <QList>

#include <PCSC/winscard.h>

#include "pcsc/pcsc_types.h"

namespace pcsc {

// Synchronous operations over pcsc-lite. Holds its own copies of the T=0 and T=1 protocol
// control records; a worker thread creates a binding of its own. Buffers live for one call.
class PCSCBinding {
public:
    PCSCBinding();

    ContextHandle establishContext();
    void releaseContext(ContextHandle context);
    QList<QByteArray> listReaders(ContextHandle context);
    // The connect result: "h_card", "active_protocol", "reader".
    QVariantMap connect(ContextHandle context, const QByteArray& readerName);
    CardStruct cardConnect(ContextHandle context, const QByteArray& readerName);
    QByteArray transmit(const CardStruct& card, const QByteArray& command);
    void cardDisconnect(CardHandle card);

    // One status read. The codes that end a wait (PcscException::endsWait) give the aborted status; SCARD_E_TIMEOUT
    // (finite time-out only) gives std::nullopt; any other failure throws.
    std::optional<ReaderStatus> getStatusChange(
        ContextHandle context, const QByteArray& readerName, quint32 currentState, quint32 timeoutMs);
    // Blocks with no time-out: returns at once for currentState 0, else at the next change.
    ReaderStatus cardGetStatusChange(ContextHandle context, const QByteArray& readerName, quint32 currentState = 0);

    // Splits a PC/SC multi-string at every NUL, skipping empty pieces; bytes are kept as they are.
    static QList<QByteArray> splitMultiString(const QByteArray& multiString);

private:
    SCARD_IO_REQUEST m_t0Pci;
    SCARD_IO_REQUEST m_t1Pci;
};

} // namespace pcsc
