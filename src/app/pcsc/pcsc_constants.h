#pragma once

#include <QString>
#include <QtGlobal>

namespace pcsc {

// PC/SC result codes by their standard names.
class PcscConstants {
public:
    static constexpr quint32 kSuccess = 0x00000000;
    static constexpr quint32 kCancelled = 0x80100002;
    static constexpr quint32 kInvalidHandle = 0x80100003;
    static constexpr quint32 kUnknownReader = 0x80100009;
    static constexpr quint32 kTimeout = 0x8010000A;
    static constexpr quint32 kNoSmartcard = 0x8010000C;
    static constexpr quint32 kNotReady = 0x80100010;
    static constexpr quint32 kSystemCancelled = 0x80100012;
    static constexpr quint32 kCommError = 0x80100013;
    static constexpr quint32 kNotTransacted = 0x80100016;
    static constexpr quint32 kReaderUnavailable = 0x80100017;
    static constexpr quint32 kNoService = 0x8010001D;
    static constexpr quint32 kServiceStopped = 0x8010001E;
    static constexpr quint32 kNoReadersAvailable = 0x8010002E;
    static constexpr quint32 kRemovedCard = 0x80100069;

    // The standard name of a result code, compared by its low 32 bits; a code outside the
    // table gives "Unknown error " and the code as a signed 32-bit decimal number.
    static QString errorToString(qint64 code);
};

} // namespace pcsc
