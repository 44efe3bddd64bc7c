#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <optional>

#include <qcoro/qcorotask.h>

#include "pcsc/pcsc_types.h"

class NfcManager;

// Writes the member record (name, telephone, end date) onto the expected card, as a card
// operation of the service's own: it pauses the access-control loop, tries for at most 4 s to
// find that card, writes it as a MIFARE Ultralight or MIFARE Classic card and signals success.
// Never shows anything; the caller only learns whether the card was written.
class NfcCardWriter {
public:
    explicit NfcCardWriter(NfcManager& manager) : m_manager(manager) { }

    QCoro::Task<bool> write(QDateTime end, QString nom, QString prenom, std::optional<QString> telephone, QString uid);

    // The 48-byte record: "prenom nom", the telephone without white space and the end date as
    // dd/MM/yyyy, one line each, empty lines left out, zero-padded. A record too long loses
    // characters from the end of the name line first.
    static QByteArray memberCardPayload(
        const QDateTime& end, const QString& nom, const QString& prenom, const std::optional<QString>& telephone);

    static constexpr int kRecordSize = 48;

    // Key A of sector 1 for MIFARE Classic cards, as the deployment sets it.
    static QByteArray mifareClassicKeyA();

private:
    enum class Attempt { written, notWritten, noAnswer };

    QCoro::Task<bool> attemptUntilDeadline(QString expectedUid, QByteArray record, qint64 token);
    QCoro::Task<Attempt> writeOnce(QString expectedUid, QByteArray record, qint64 token);
    QCoro::Task<bool> writeBytes(pcsc::CardStruct card, QByteArray record);
    QCoro::Task<bool> writeUltralight(pcsc::CardStruct card, QByteArray record);
    QCoro::Task<bool> writeMifareClassic(pcsc::CardStruct card, QByteArray record);
    QCoro::Task<bool> sendAll(pcsc::CardStruct card, QList<QByteArray> commands);

    static bool swOk(const QByteArray& reply);

    NfcManager& m_manager;
};
