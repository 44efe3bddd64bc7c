#pragma once

#include <QByteArray>
#include <QVariantMap>
#include <QtGlobal>

namespace pcsc {

// SCARDCONTEXT and SCARDHANDLE are `long` in pcsc-lite on Linux; both fit in 64 bits.
using ContextHandle = qint64;
using CardHandle = qint64;

inline constexpr quint32 kStatePresent = 0x20; // SCARD_STATE_PRESENT

// pcsc-lite counts card insertions and removals in the upper half of dwEventState.
inline constexpr quint32 cardEventCounter(quint32 eventState)
{
    return eventState >> 16;
}

// Active protocol of a connected card, with the PC/SC value each stands for.
enum class PcscProtocol {
    undefined, // 0
    t0, // 1, SCARD_PROTOCOL_T0
    t1, // 2, SCARD_PROTOCOL_T1
    raw, // 4
    t15, // 8
    any, // 3, T0 or T1
};

// One connected card.
struct CardStruct {
    CardHandle hCard = 0;
    PcscProtocol activeProtocol = PcscProtocol::undefined;

    // From a connect result: "h_card" and "active_protocol" (integers) and "reader" (text,
    // not stored). A missing or mistyped value throws PcscException (kind MissingValue).
    static CardStruct fromMap(const QVariantMap& map);
};

// The result of a status read or wait.
struct ReaderStatus {
    bool aborted = false;
    quint32 eventState = 0; // dwEventState
    QByteArray atr; // 0 to 33 bytes
    // Only for an aborted status: true when pcscCancel on the caller's context ended it,
    // false when the service went away or the context became invalid. A caller that did not
    // cancel should re-establish its context rather than wait again on it.
    bool cancelled = false;

    bool cardPresent() const { return (eventState & kStatePresent) != 0 && !atr.isEmpty(); }
    static ReaderStatus abortedStatus(bool byCancel = false)
    {
        ReaderStatus status;
        status.aborted = true;
        status.cancelled = byCancel;
        return status;
    }
};

} // namespace pcsc
