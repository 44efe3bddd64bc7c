/*
 * Emulates a contactless card on the card side of vpcd's TCP protocol. lay() connects to a slot
 * port and starts a session thread running serve(). That thread reads length-prefixed frames,
 * answers the ATR request, resets authentication on other controls, and passes each APDU through
 * the fault list and respondLocked(). Card memory, key slots, faults, records and the descriptor
 * all sit behind one mutex, so a test can read and change the card while the thread serves. lift()
 * shuts the socket down to wake the thread's blocking recv, joins the thread, then closes the
 * descriptor.
 */
#include "support/pcsc/virtual_card.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <optional>
#include <sys/socket.h>
#include <unistd.h>

namespace testsupport {

namespace {

const QByteArray kOk = QByteArray::fromHex("9000");
const QByteArray kFailed = QByteArray::fromHex("6300");
const QByteArray kWrongLength = QByteArray::fromHex("6700");
const QByteArray kNotSupported = QByteArray::fromHex("6a81");
const QByteArray kClassNotSupported = QByteArray::fromHex("6e00");

// Wall-clock microseconds, the unit of Apdu::atUs and Apdu::repliedAtUs.
qint64 nowUs()
{
    using namespace std::chrono;
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

// Loops until length bytes have arrived. It returns false on an orderly close (recv returns 0) or
// on any error but EINTR, which retries.
bool readFully(int fd, char* data, size_t length)
{
    while (length > 0) {
        // vpcd writes a frame's length and payload separately without TCP_NODELAY: acknowledge
        // at once so that Nagle does not hold the payload for a delayed ACK.
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
        const ssize_t n = ::recv(fd, data, length, 0);
        if (n == 0)
            return false;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

// Prefixes the payload with its 2-byte big-endian length, so a 6-byte reply goes out as 00 06
// followed by the payload. MSG_NOSIGNAL turns a send to a closed peer into an error return instead
// of SIGPIPE, and partial sends continue where they stopped.
bool writeFully(int fd, const QByteArray& payload)
{
    QByteArray frame;
    frame.append(static_cast<char>((payload.size() >> 8) & 0xFF));
    frame.append(static_cast<char>(payload.size() & 0xFF));
    frame.append(payload);
    const char* data = frame.constData();
    size_t length = static_cast<size_t>(frame.size());
    while (length > 0) {
        const ssize_t n = ::send(fd, data, length, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

// Reads the byte as unsigned, so bytes from 0x80 up compare correctly with hex constants.
quint8 byteAt(const QByteArray& bytes, int index)
{
    return static_cast<quint8>(bytes.at(index));
}

} // namespace

VirtualCard::VirtualCard(QByteArray uid, Kind kind) : m_uid(std::move(uid)), m_kind(kind)
{
    for (int p = 0; p < kUltralightPages; ++p)
        m_pages[p] = QByteArray(4, '\0');
    // Pages 0-1 carry the serial number, as on a real tag.
    const QByteArray serial = (m_uid + QByteArray(8, '\0')).left(8);
    m_pages[0] = serial.left(4);
    m_pages[1] = serial.mid(4, 4);
    for (int b = 0; b < kClassicBlocks; ++b)
        m_blocks[b] = QByteArray(16, '\0');
    // Block 0 starts with the UID, zero-padded or cut to 16 bytes. Update binary refuses block 0,
    // so it stays as built.
    m_blocks[0] = (m_uid + QByteArray(16, '\0')).left(16);
    // Block 3 and every fourth block after it is a sector trailer, so 64 blocks make 16 sectors.
    // Key A sits in bytes 0-5 and key B in bytes 10-15, where general authenticate reads them;
    // both start as factoryKey().
    for (int sector = 0; sector < kClassicBlocks / 4; ++sector)
        m_blocks[sector * 4 + 3] = factoryKey() + QByteArray::fromHex("ff078069") + factoryKey();
}

VirtualCard::~VirtualCard()
{
    lift();
}

QByteArray VirtualCard::factoryKey()
{
    return QByteArray(6, '\xff');
}

QByteArray VirtualCard::atr() const
{
    // PC/SC part 3 ATR of a contactless storage card: standard 03, card name 0001 (MIFARE
    // Classic 1K) or 0003 (MIFARE Ultralight), then the check byte.
    QByteArray atr = QByteArray::fromHex("3b8f8001804f0ca000000306030000000000");
    // Index 14 holds the low byte of the card name. The check byte is the XOR of every byte after
    // the first.
    atr[14] = m_kind == Kind::mifareClassic1K ? '\x01' : '\x03';
    quint8 check = 0;
    for (int i = 1; i < atr.size(); ++i)
        check ^= byteAt(atr, i);
    atr.append(static_cast<char>(check));
    return atr;
}

bool VirtualCard::lay(quint16 port)
{
    // Ends any earlier session first, so one card holds at most one connection. Setting
    // TCP_NODELAY makes small frames go out at once.
    lift();
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return false;
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return false;
    }
    std::lock_guard lock(m_mutex);
    // Authentication from an earlier session does not carry over.
    resetSessionLocked();
    m_fd = fd;
    m_laid = true;
    // The thread starts while the lock is held; serve takes the lock only after a frame arrives,
    // by which time m_fd is set.
    m_session = std::thread([this, fd] { serve(fd); });
    return true;
}

void VirtualCard::lift()
{
    {
        std::lock_guard lock(m_mutex);
        // shutdown rather than close: it wakes the session thread's recv with end-of-stream while
        // the descriptor stays valid, so the thread never uses a closed or reused number.
        if (m_fd >= 0)
            ::shutdown(m_fd, SHUT_RDWR);
        m_laid = false;
    }
    joinSession();
}

void VirtualCard::joinSession()
{
    // Joins without the lock, because serve needs the lock to finish.
    if (m_session.joinable())
        m_session.join();
    std::lock_guard lock(m_mutex);
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

bool VirtualCard::isLaid() const
{
    std::lock_guard lock(m_mutex);
    return m_laid;
}

void VirtualCard::addFault(const Fault& fault)
{
    std::lock_guard lock(m_mutex);
    m_faults.append(fault);
}

void VirtualCard::clearFaults()
{
    std::lock_guard lock(m_mutex);
    m_faults.clear();
}

QList<VirtualCard::Apdu> VirtualCard::apdus() const
{
    std::lock_guard lock(m_mutex);
    return m_apdus;
}

QList<QByteArray> VirtualCard::commands() const
{
    std::lock_guard lock(m_mutex);
    QList<QByteArray> commands;
    for (const Apdu& apdu : m_apdus)
        commands.append(apdu.command);
    return commands;
}

void VirtualCard::clearApdus()
{
    std::lock_guard lock(m_mutex);
    m_apdus.clear();
}

bool VirtualCard::waitForApdus(int count, std::chrono::milliseconds within) const
{
    std::unique_lock lock(m_mutex);
    // serve notifies after each record. The predicate also covers records already present, so a
    // count already reached returns true at once; the result is false on timeout.
    return m_recorded.wait_for(lock, within, [&] { return m_apdus.size() >= count; });
}

QByteArray VirtualCard::page(int page) const
{
    std::lock_guard lock(m_mutex);
    return m_pages.at(page);
}

void VirtualCard::setPage(int page, const QByteArray& bytes)
{
    std::lock_guard lock(m_mutex);
    // Pads with zeros or cuts to 4 bytes; at() throws std::out_of_range for an index outside 0-15.
    m_pages.at(page) = (bytes + QByteArray(4, '\0')).left(4);
}

QByteArray VirtualCard::block(int block) const
{
    std::lock_guard lock(m_mutex);
    return m_blocks.at(block);
}

void VirtualCard::setBlock(int block, const QByteArray& bytes)
{
    std::lock_guard lock(m_mutex);
    m_blocks.at(block) = (bytes + QByteArray(16, '\0')).left(16);
}

void VirtualCard::setSectorKeyA(int sector, const QByteArray& key)
{
    std::lock_guard lock(m_mutex);
    // The trailer of sector s is block s * 4 + 3, so sector 2 uses block 11; only key A is
    // replaced.
    QByteArray& trailer = m_blocks.at(sector * 4 + 3);
    trailer.replace(0, 6, key.left(6));
}

QByteArray VirtualCard::respond(const QByteArray& apdu)
{
    std::lock_guard lock(m_mutex);
    return respondLocked(apdu);
}

void VirtualCard::resetSessionLocked()
{
    // Only authentication is session state; keys loaded with FF 82 stay in their slots.
    m_authenticatedSector = -1;
}

// The caller holds m_mutex. The fifth byte is Lc for commands with data and Le for read binary,
// and data starts at the sixth byte.
QByteArray VirtualCard::respondLocked(const QByteArray& apdu)
{
    if (apdu.size() < 4)
        return kWrongLength;
    if (byteAt(apdu, 0) != 0xFF)
        return kClassNotSupported;
    const quint8 ins = byteAt(apdu, 1);
    const quint8 p1 = byteAt(apdu, 2);
    const quint8 p2 = byteAt(apdu, 3);
    const int lc = apdu.size() > 4 ? byteAt(apdu, 4) : 0;
    const QByteArray data = apdu.mid(5);
    const bool classic = m_kind == Kind::mifareClassic1K;

    switch (ins) {
    case 0xCA: // get data: UID (P1 00); the ATS (P1 01) does not exist on these cards
        if (p1 != 0x00)
            return kNotSupported;
        return m_uid + kOk;
    case 0x00: // reader pseudo-APDU; P1 40 drives the LED and buzzer
        if (p1 != 0x40 || lc != 4 || data.size() != 4)
            return kNotSupported;
        return kOk;
    case 0x82: // load key into the reader's slot P2
        if (lc != 6 || data.size() != 6 || p2 > 1)
            return kFailed;
        // Only slots 0 and 1 exist.
        m_keySlots[p2] = data;
        return kOk;
    case 0x86: { // general authenticate: 01 00 block keyType slot
        if (!classic || lc != 5 || data.size() != 5 || byteAt(data, 0) != 0x01)
            return kFailed;
        const int block = byteAt(data, 2);
        const quint8 keyType = byteAt(data, 3);
        const int slot = byteAt(data, 4);
        if (block >= kClassicBlocks || slot > 1 || m_keySlots[slot].isEmpty())
            return kFailed;
        // block / 4 * 4 + 3 is the trailer of the block's sector, so block 9 uses trailer 11. Key
        // type 60 compares key A and 61 compares key B; any other type yields an empty key, which
        // never matches because empty slots were refused above.
        const QByteArray& trailer = m_blocks[block / 4 * 4 + 3];
        const QByteArray key = keyType == 0x60 ? trailer.left(6) : keyType == 0x61 ? trailer.mid(10, 6) : QByteArray();
        if (key != m_keySlots[slot]) {
            // A failed attempt also cancels any earlier authentication.
            m_authenticatedSector = -1;
            return kFailed;
        }
        m_authenticatedSector = block / 4;
        return kOk;
    }
    case 0xB0: { // read binary, Le in the fifth byte
        // The address is P1:P2, so P1 00 with P2 05 is 5.
        const int address = p2 | (p1 << 8);
        const int le = lc;
        if (classic) {
            // Classic reads exactly one 16-byte block inside the authenticated sector.
            if (address >= kClassicBlocks || address / 4 != m_authenticatedSector || le != 16)
                return kFailed;
            return m_blocks[address] + kOk;
        }
        if (address >= kUltralightPages || le == 0 || le > 16)
            return kFailed;
        QByteArray bytes;
        // Reads whole pages from the address on, wrapping past the last page to page 0, then cuts
        // to Le. Address 15 with Le 16 returns pages 15, 0, 1 and 2.
        for (int p = address; bytes.size() < le; p = (p + 1) % kUltralightPages)
            bytes += m_pages[p];
        return bytes.left(le) + kOk;
    }
    case 0xD6: { // update binary
        const int address = p2 | (p1 << 8);
        if (classic) {
            // Writes need exactly 16 bytes inside the authenticated sector. Trailers ((address &
            // 3) == 3) and block 0 are refused.
            if (lc != 16 || data.size() != 16 || address >= kClassicBlocks || address / 4 != m_authenticatedSector
                || (address & 3) == 3 || address == 0)
                return kFailed;
            m_blocks[address] = data;
            return kOk;
        }
        // Pages 0-3 are refused, so the serial pages stay as built.
        if (lc != 4 || data.size() != 4 || address < 4 || address >= kUltralightPages)
            return kFailed;
        m_pages[address] = data;
        return kOk;
    }
    default:
        return kNotSupported;
    }
}

void VirtualCard::serve(int fd)
{
    for (;;) {
        char header[2];
        if (!readFully(fd, header, 2))
            break;
        const int length = (static_cast<quint8>(header[0]) << 8) | static_cast<quint8>(header[1]);
        QByteArray message(length, '\0');
        if (length > 0 && !readFully(fd, message.data(), static_cast<size_t>(length)))
            break;
        // A 1-byte frame is a control: only 0x04 is answered, with the ATR, and any other value
        // drops authentication. An empty frame goes on as an APDU and, unless a fault matches it,
        // gets kWrongLength.
        if (length == 1) {
            const quint8 control = byteAt(message, 0);
            if (control == 0x04) {
                if (!writeFully(fd, atr()))
                    break;
            } else {
                std::lock_guard lock(m_mutex);
                resetSessionLocked();
            }
            continue;
        }

        Apdu record;
        record.atUs = nowUs();
        record.command = message;
        std::optional<Fault> fault;
        {
            std::lock_guard lock(m_mutex);
            // The first fault whose prefix matches wins. A positive times counts down and removes
            // the fault at zero, while a negative times never expires. The fault is copied out so
            // the lock is free during a delay.
            for (auto it = m_faults.begin(); it != m_faults.end(); ++it) {
                if (!message.startsWith(it->commandPrefix))
                    continue;
                fault = *it;
                if (it->times > 0 && --it->times == 0)
                    m_faults.erase(it);
                break;
            }
        }
        // Sleeps outside the lock, so the test can still read and change the card meanwhile.
        if (fault && fault->action == Fault::Action::delay)
            std::this_thread::sleep_for(std::chrono::milliseconds(fault->delayMs));
        // A drop is recorded with an empty reply and marks the card not laid. The socket is then
        // shut down without an answer, so vpcd sees the card leave.
        if (fault && fault->action == Fault::Action::drop) {
            std::lock_guard lock(m_mutex);
            record.repliedAtUs = nowUs();
            m_apdus.append(record);
            m_laid = false;
            ::shutdown(fd, SHUT_RDWR);
            m_recorded.notify_all();
            break;
        }
        QByteArray reply;
        {
            std::lock_guard lock(m_mutex);
            reply = fault && fault->action == Fault::Action::reply ? fault->reply : respondLocked(message);
        }
        {
            // Recorded before the reply leaves, so a caller that has the reply also finds the record.
            std::lock_guard lock(m_mutex);
            record.reply = reply;
            record.repliedAtUs = nowUs();
            m_apdus.append(record);
            m_recorded.notify_all();
        }
        const bool sent = writeFully(fd, reply);
        if (!sent)
            break;
    }
    // Any way out of the loop (peer close, error, lift or drop) leaves the card not laid;
    // joinSession closes the descriptor.
    std::lock_guard lock(m_mutex);
    m_laid = false;
}

} // namespace testsupport
