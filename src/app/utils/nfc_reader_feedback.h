#pragma once

#include <QByteArray>
#include <chrono>

// What happened with a card, as the reader's light and buzzer tell it.
enum class NfcFeedbackKind {
    accessGranted, // the card's latest subscription is running; also a card written
    accessExpired, // the card's latest subscription has ended
    accessUnknown, // no subscription for the card, or no identifier read
    scanAck, // read for a sale or for its identifier only
    alreadyHandled, // the same card again within 2 s
};

// An ACR122U LED and buzzer command and how long it plays.
struct NfcFeedbackPattern {
    QByteArray command; // 9 bytes
    std::chrono::milliseconds wait { 0 };
};

class NfcReaderFeedback {
public:
    static const NfcFeedbackPattern& pattern(NfcFeedbackKind kind);

    // FF 00 40 P2 04 T1 T2 repetitions buzzer-link, with T2 = 01 and the buzzer on during T1.
    static QByteArray _apdu(quint8 p2, quint8 repetitions, quint8 t1);
};
