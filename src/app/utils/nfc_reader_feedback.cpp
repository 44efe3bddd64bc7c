/*
 * Maps each feedback kind to a fixed reader command and a play time, building every pattern once,
 * on first call, as function-local statics.
 */
#include "utils/nfc_reader_feedback.h"

using namespace std::chrono_literals;

QByteArray NfcReaderFeedback::_apdu(quint8 p2, quint8 repetitions, quint8 t1)
{
    // Bytes go in the header's order: fixed prefix, p2, the 04, t1, a fixed 01, the repetition
    // count, then 01; sizeof counts exactly these nine, as the array is not a string literal.
    const char bytes[] = { '\xFF', '\x00', '\x40', static_cast<char>(p2), '\x04', static_cast<char>(t1), '\x01',
        static_cast<char>(repetitions), '\x01' };
    return QByteArray(bytes, sizeof bytes);
}

const NfcFeedbackPattern& NfcReaderFeedback::pattern(NfcFeedbackKind kind)
{
    static const NfcFeedbackPattern granted { _apdu(0xAA, 0x02, 0x01), 450ms };
    // Expired and unknown cards look and sound the same; only the notice tells them apart.
    static const NfcFeedbackPattern denied { _apdu(0x5D, 0x01, 0x0F), 1700ms };
    static const NfcFeedbackPattern scanAck { _apdu(0xA8, 0x01, 0x01), 120ms };
    static const NfcFeedbackPattern alreadyHandled { _apdu(0x00, 0x01, 0x01), 180ms };
    switch (kind) {
    case NfcFeedbackKind::accessGranted:
        return granted;
    case NfcFeedbackKind::accessExpired:
    case NfcFeedbackKind::accessUnknown:
        return denied;
    case NfcFeedbackKind::scanAck:
        return scanAck;
    case NfcFeedbackKind::alreadyHandled:
        return alreadyHandled;
    }
    // Reached only for a value outside the listed enumerators, such as one cast from an integer;
    // it falls back to the denied pattern.
    return denied;
}
