#pragma once

#include <QByteArray>
#include <QList>
#include <QtGlobal>
#include <array>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace testsupport {

// A contactless card as the ACR122U shows it through PC/SC, on the card side of vpcd's socket
// protocol: vpcd listens, the card connects (laid) or closes (lifted). Every message is a
// 2-byte big-endian length and its payload; a 1-byte payload is a control (0 power off, 1 power
// on, 2 reset, 4 ATR request, only the last one answered), anything longer an APDU.
//
// It answers the reader's class-FF pseudo-APDUs: UID (FF CA 00 00 00), LED and buzzer
// (FF 00 40 ...), read and update binary (FF B0 / FF D6) on MIFARE Ultralight pages or MIFARE
// Classic 1K blocks, key load (FF 82) and authentication (FF 86). Faults can be injected, and
// every APDU is recorded with a time stamp. Thread-safe; the socket is served by a thread of
// its own so that a test blocked in a PC/SC call is still answered.
class VirtualCard {
public:
    enum class Kind { mifareClassic1K, mifareUltralight };

    struct Apdu {
        qint64 atUs = 0; // system clock, microseconds since the epoch, when the APDU arrived
        QByteArray command;
        QByteArray reply; // empty when the connection was dropped instead
        qint64 repliedAtUs = 0;
    };

    struct Fault {
        enum class Action {
            reply, // answer with `reply` instead of the card's answer
            drop, // close the connection without answering (the card is then lifted)
            delay, // wait delayMs, then answer normally
        };
        QByteArray commandPrefix; // empty: every APDU
        Action action = Action::reply;
        QByteArray reply;
        int delayMs = 0;
        int times = 1; // -1: every time

        static Fault replyWith(QByteArray prefix, QByteArray reply, int times = 1)
        {
            return { std::move(prefix), Action::reply, std::move(reply), 0, times };
        }
        static Fault dropOn(QByteArray prefix, int times = 1)
        {
            return { std::move(prefix), Action::drop, {}, 0, times };
        }
        static Fault delayOn(QByteArray prefix, int delayMs, int times = 1)
        {
            return { std::move(prefix), Action::delay, {}, delayMs, times };
        }
    };

    explicit VirtualCard(QByteArray uid = QByteArray::fromHex("04a21b9c"), Kind kind = Kind::mifareClassic1K);
    ~VirtualCard();
    VirtualCard(const VirtualCard&) = delete;
    VirtualCard& operator=(const VirtualCard&) = delete;

    // Connects to vpcd's slot port; false when nothing listens there. pcscd notices within
    // about 0.4 s.
    bool lay(quint16 port);
    // Closes the connection; pcscd notices within about 0.4 s.
    void lift();
    bool isLaid() const;

    void addFault(const Fault& fault);
    void clearFaults();

    QList<Apdu> apdus() const;
    QList<QByteArray> commands() const;
    void clearApdus();
    // For the test thread: waits until at least count APDUs have been answered (or dropped).
    bool waitForApdus(int count, std::chrono::milliseconds within) const;

    Kind kind() const { return m_kind; }
    QByteArray uid() const { return m_uid; }
    QByteArray atr() const;
    static QByteArray factoryKey(); // FF FF FF FF FF FF

    QByteArray page(int page) const; // Ultralight, 4 bytes
    void setPage(int page, const QByteArray& bytes);
    QByteArray block(int block) const; // Classic, 16 bytes
    void setBlock(int block, const QByteArray& bytes);
    void setSectorKeyA(int sector, const QByteArray& key);

    // The card's answer to one APDU, without transport or faults.
    QByteArray respond(const QByteArray& apdu);

    static constexpr int kUltralightPages = 16;
    static constexpr int kClassicBlocks = 64;

private:
    void serve(int fd);
    QByteArray respondLocked(const QByteArray& apdu);
    void resetSessionLocked();
    void joinSession();

    const QByteArray m_uid;
    const Kind m_kind;
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_recorded;
    std::array<QByteArray, kUltralightPages> m_pages;
    std::array<QByteArray, kClassicBlocks> m_blocks;
    std::array<QByteArray, 2> m_keySlots;
    int m_authenticatedSector = -1;
    QList<Fault> m_faults;
    QList<Apdu> m_apdus;
    int m_fd = -1;
    bool m_laid = false;
    std::thread m_session;
};

} // namespace testsupport
