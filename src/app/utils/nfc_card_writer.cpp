/*
 * Writes a 48-byte member record onto one expected card, as a card operation of NfcManager. write
 * takes the manager's session token and pauses the access loop, then attemptUntilDeadline retries
 * writeOnce until the card answers or 4 s pass. writeOnce checks the UID, and writeBytes probes
 * the card to choose between Ultralight page writes and a keyed write of three Classic blocks.
 * Both write paths build their command lists and pass them to sendAll. At the end, write holds the
 * card still lying on the reader and gives the reader back to the loop only if no other operation
 * took over.
 */
#include "utils/nfc_card_writer.h"

#include <QStringList>
#include <exception>

#include <deployment_settings.h>

#include "utils/nfc_manager.h"
#include "utils/sport_nfc.h"

using namespace std::chrono_literals;
using pcsc::CardStruct;

namespace {

// 4,000,000 µs on NfcManager's clock is the 4 s allowed, counted from the first pass of
// attemptUntilDeadline.
constexpr qint64 kDeadlineUs = 4'000'000;
// The record fills Ultralight pages 4 to 15: 48 bytes at 4 bytes per page is 12 pages.
constexpr int kFirstUltralightPage = 4;
constexpr int kUltralightPageSize = 4;
constexpr int kClassicBlockSize = 16;
// Blocks 4 to 6 of sector 1; block 7 is its trailer (keys and access bits).
constexpr int kClassicBlocks[] = { 4, 5, 6 };

// A sector has four blocks and ends in its trailer, so a block whose two low bits are both set is
// a trailer: 7 & 3 = 3, while 4 & 3 = 0.
constexpr bool isSectorTrailer(int block)
{
    return (block & 3) == 3;
}
// Checked at compile time, so an edit of kClassicBlocks cannot aim a write at a trailer.
static_assert(
    !isSectorTrailer(kClassicBlocks[0]) && !isSectorTrailer(kClassicBlocks[1]) && !isSectorTrailer(kClassicBlocks[2]));

QByteArray command(const char* headerHex, const QByteArray& data = {})
{
    return QByteArray::fromHex(headerHex) + data;
}

// The command is the bytes ffd6, a zero byte, the one-byte address, the one-byte length and then
// the data. Address and length must each fit in a byte, and pages 4 to 15, blocks 4 to 6 and
// lengths of 4 or 16 all do.
QByteArray updateBinary(int address, const QByteArray& data)
{
    QByteArray apdu = QByteArray::fromHex("ffd6");
    apdu.append(char(0x00));
    apdu.append(char(address));
    apdu.append(char(data.size()));
    return apdu + data;
}

QString withoutWhiteSpace(const QString& text)
{
    QString out;
    for (QChar c : text)
        if (!c.isSpace())
            out.append(c);
    return out;
}

// Empty lines are left out before the join, so a missing telephone gives "name\ndate" with no
// blank line between.
QByteArray encodeLines(const QStringList& lines)
{
    QStringList kept;
    for (const QString& line : lines)
        if (!line.isEmpty())
            kept << line;
    return kept.join(QLatin1Char('\n')).toUtf8();
}

// Drops the last character (a whole surrogate pair) and then any white space left at the end.
void dropLastCharacter(QString& text)
{
    const qsizetype cut
        = text.size() >= 2 && text.back().isLowSurrogate() && text.at(text.size() - 2).isHighSurrogate() ? 2 : 1;
    text.chop(cut);
    while (!text.isEmpty() && text.back().isSpace())
        text.chop(1);
}

} // namespace

QByteArray NfcCardWriter::memberCardPayload(
    const QDateTime& end, const QString& nom, const QString& prenom, const std::optional<QString>& telephone)
{
    QString name = (prenom + QLatin1Char(' ') + nom).trimmed();
    const QString phone = withoutWhiteSpace(telephone.value_or(QString()));
    // The date is the local calendar day of end, so an instant near midnight can fall on a
    // different day than its UTC date.
    const QDate day = end.toLocalTime().date();
    const QString date = QStringLiteral("%1/%2/%3")
                             .arg(day.day(), 2, 10, QLatin1Char('0'))
                             .arg(day.month(), 2, 10, QLatin1Char('0'))
                             .arg(day.year());
    QByteArray record = encodeLines({ name, phone, date });
    // The name loses one character per pass and the record is encoded again each time, because
    // UTF-8 makes bytes and characters differ. Example: a 10-character telephone and the
    // 10-character date take 20 bytes plus two newlines, which leaves 26 bytes, so a 30-character
    // ASCII name loses 4 characters. Once the name is empty, its line is dropped entirely.
    while (record.size() > kRecordSize && !name.isEmpty()) {
        dropLastCharacter(name);
        record = encodeLines({ name, phone, date });
    }
    // This cuts anything only when the telephone and date alone exceed 48 bytes. The zero padding
    // then makes every record exactly kRecordSize long.
    record.truncate(kRecordSize);
    return record + QByteArray(kRecordSize - record.size(), '\0');
}

QByteArray NfcCardWriter::mifareClassicKeyA()
{
    return QByteArray::fromHex(deployment::kMifareClassicKeyA);
}

bool NfcCardWriter::swOk(const QByteArray& reply)
{
    // A reply counts as accepted only when its last two bytes are 90 00; any data bytes come
    // before them.
    return reply.size() >= 2 && reply.endsWith(QByteArray::fromHex("9000"));
}

QCoro::Task<bool> NfcCardWriter::write(
    QDateTime end, QString nom, QString prenom, std::optional<QString> telephone, QString uid)
{
    NfcManager& m = m_manager;
    // The card's UID is compared with this trimmed, lower-case text. An empty one returns false
    // before the loop is ever paused.
    const QString expected = uid.trimmed().toLower();
    if (expected.isEmpty())
        co_return false;
    // start(false) sets up the context without turning on the access loop.
    if (!m.m_started)
        co_await m.start(false);
    const QByteArray record = memberCardPayload(end, nom, prenom, telephone);

    // Holding the session token makes this write the current card operation. When
    // cancelActiveSession or a newer operation replaces the token, the attempt loop gives up.
    const qint64 token = m.newToken();
    m.m_sessionToken = token;
    m.m_paused = true;
    // Ends any status wait the loop is blocked in, so the reader becomes free for this write.
    co_await m._interruptPendingWait();

    bool written = false;
    std::exception_ptr error;
    // The exception is held so that the card hold and the loop hand-back below still run before it
    // is rethrown.
    try {
        written = co_await attemptUntilDeadline(expected, record, token);
    } catch (...) {
        error = std::current_exception();
    }
    // Another card operation that took over keeps the loop paused; otherwise the loop resumes,
    // once the written card has been lifted.
    co_await m._holdCardLyingNow();
    if (m.m_sessionToken == token) {
        m.m_sessionToken.reset();
        m.m_paused = false;
    }
    if (error)
        std::rethrow_exception(error);
    co_return written;
}

QCoro::Task<bool> NfcCardWriter::attemptUntilDeadline(QString expectedUid, QByteArray record, qint64 token)
{
    NfcManager& m = m_manager;
    // The deadline is fixed once; the 150 ms and 120 ms waits below count against it.
    const qint64 deadlineUs = NfcManager::clock().nowUs() + kDeadlineUs;
    while (m.m_sessionToken == token && !m.m_disposed) {
        if (NfcManager::clock().nowUs() >= deadlineUs)
            co_return false;
        co_await m._ensureContext();
        if (!m.usable()) {
            co_await NfcManager::clock().sleep(150ms);
            continue;
        }
        // acquireLock fails only when the manager is disposed while waiting for the lock.
        if (!co_await m.acquireLock())
            co_return false;
        Attempt attempt = Attempt::noAnswer;
        {
            NfcManager::LockGuard guard(&m);
            attempt = co_await writeOnce(expectedUid, record, token);
        }
        // If the token was replaced during the attempt, the result is false even if the card was
        // written.
        if (m.m_sessionToken != token)
            co_return false;
        // written gives true and notWritten gives false at once, with no retry. Only noAnswer,
        // meaning no card or another card, tries again after 120 ms.
        if (attempt != Attempt::noAnswer)
            co_return attempt == Attempt::written;
        co_await NfcManager::clock().sleep(120ms);
    }
    co_return false;
}

QCoro::Task<NfcCardWriter::Attempt> NfcCardWriter::writeOnce(QString expectedUid, QByteArray record, qint64 token)
{
    NfcManager& m = m_manager;
    // Each attempt opens its own connection and closes it before returning, on every path after a
    // successful connect.
    if (m.m_sessionToken != token || !m.usable())
        co_return Attempt::noAnswer;
    const std::optional<CardStruct> card = co_await m._connectWithRetry();
    if (!card)
        co_return Attempt::noAnswer;
    // The operation ended while the connection was being opened.
    if (m.m_sessionToken != token) {
        co_await m._safeDisconnect(*card);
        co_return Attempt::noAnswer;
    }
    Attempt attempt = Attempt::notWritten;
    try {
        const QString uid = sportnfc::toHexUid(co_await m._transmitWithRetry(*card, sportnfc::uidCommand()));
        if (uid.isEmpty() || uid != expectedUid) {
            // Another card, or none readable: never written; tried again until the deadline.
            attempt = Attempt::noAnswer;
        } else {
            if (co_await writeBytes(*card, record)) {
                attempt = Attempt::written;
                // The success signal plays only after every write command was accepted. Whether
                // the signal sends does not change the result.
                co_await m._playFeedback(*card, NfcFeedbackKind::accessGranted);
            }
        }
    } catch (const std::exception&) {
        // Any exception from the UID read, the writes or the signal counts as notWritten, which
        // ends the attempts with false.
        attempt = Attempt::notWritten;
    }
    co_await m._safeDisconnect(*card);
    co_return attempt;
}

QCoro::Task<bool> NfcCardWriter::writeBytes(CardStruct card, QByteArray record)
{
    bool ultralight = false;
    try {
        // Page 4 of an Ultralight reads as 4 bytes; a Classic card refuses an unauthenticated read.
        const QByteArray probe = co_await m_manager._transmitWithRetry(card, command("ffb0000404"));
        // A 6-byte reply is 4 data bytes plus 2 status bytes. Any other reply, or an exception,
        // takes the Classic path.
        ultralight = swOk(probe) && probe.size() == kUltralightPageSize + 2;
    } catch (const std::exception&) {
        ultralight = false;
    }
    // Exceptions from the Ultralight writes are not caught here. They reach writeOnce, which
    // counts them as notWritten.
    if (ultralight)
        co_return co_await writeUltralight(card, record);
    try {
        co_return co_await writeMifareClassic(card, record);
    } catch (const std::exception&) {
        co_return false;
    }
}

QCoro::Task<bool> NfcCardWriter::writeUltralight(CardStruct card, QByteArray record)
{
    QList<QByteArray> commands;
    // Offsets 0, 4, …, 44 map to pages 4 (4 + 0/4) through 15 (4 + 44/4), each page taking its own
    // 4 bytes of the record.
    for (int offset = 0; offset < kRecordSize; offset += kUltralightPageSize)
        commands << updateBinary(
            kFirstUltralightPage + offset / kUltralightPageSize, record.mid(offset, kUltralightPageSize));
    co_return co_await sendAll(card, commands);
}

QCoro::Task<bool> NfcCardWriter::writeMifareClassic(CardStruct card, QByteArray record)
{
    // Load key A into the reader's slot 0, authenticate block 4 with it, then the three blocks.
    QList<QByteArray> commands { command("ff82000006", mifareClassicKeyA()), command("ff860000050100046000") };
    // Block kClassicBlocks[i] gets bytes i*16 to i*16+15: block 4 gets 0–15, block 5 gets 16–31
    // and block 6 gets 32–47.
    for (int i = 0; i < int(std::size(kClassicBlocks)); ++i)
        commands << updateBinary(kClassicBlocks[i], record.mid(i * kClassicBlockSize, kClassicBlockSize));
    co_return co_await sendAll(card, commands);
}

QCoro::Task<bool> NfcCardWriter::sendAll(CardStruct card, QList<QByteArray> commands)
{
    // Commands go in order, and the first reply without 90 00 stops the rest. On a Classic card, a
    // refused key load or authentication therefore sends no block at all.
    for (const QByteArray& apdu : commands)
        if (!swOk(co_await m_manager._transmitWithRetry(card, apdu)))
            co_return false;
    co_return true;
}
