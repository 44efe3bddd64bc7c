#pragma once

#include <QByteArray>
#include <QList>
#include <optional>

#include <qcoro/qcorotask.h>

#include "pcsc/pcsc_types.h"

namespace pcsc {

// The PC/SC access layer as the card-reader service sees it. Every operation forwards to the
// installed PcscPlatform, installing the real one first if the placeholder is still in place.
// Failures are PcscException. Reader names are the bytes PC/SC gave, never re-encoded.
class Pcsc {
public:
    static QCoro::Task<ContextHandle> establishContext();
    static QCoro::Task<> releaseContext(ContextHandle context);
    // Empty when no reader is attached.
    static QCoro::Task<QList<QByteArray>> listReaders(ContextHandle context);
    static QCoro::Task<CardStruct> cardConnect(ContextHandle context, QByteArray readerName);
    // The reply: data followed by the two status bytes.
    static QCoro::Task<QByteArray> transmit(CardStruct card, QByteArray command);
    static QCoro::Task<> cardDisconnect(CardHandle card);
    // The reader's state now, without waiting; the aborted status when the service or the
    // context has gone.
    static QCoro::Task<ReaderStatus> readerStatus(ContextHandle context, QByteArray readerName);
    // Returns at once when a card is already present; otherwise waits on a worker until one
    // is, or until the wait is cancelled or the service goes away (the aborted status).
    static QCoro::Task<ReaderStatus> waitForCardPresent(ContextHandle context, QByteArray readerName);
    // Returns when the reader's state changes after a card was seen, or when aborted. Given the
    // state in which the caller found the card, returns at once when the card events counted
    // since show that card lifted, whatever lies on the reader now. The result is the status
    // the wait ended on (no card, or the aborted status, included).
    static QCoro::Task<ReaderStatus> waitForCardRemoved(
        ContextHandle context, QByteArray readerName, std::optional<quint32> seenState = std::nullopt);

    // Throws PcscException (UnknownProtocol) "Unknown protocol: <value>" outside the table.
    static PcscProtocol intToProtocol(qint64 value);
    static quint32 protocolToInt(PcscProtocol protocol);
};

} // namespace pcsc
