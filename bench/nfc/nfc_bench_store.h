#pragma once

// The bench store of the card benchmarks: 100,000 subscriptions of 20,000 members with cards,
// five monthly ones each, the latest still running except for a third of the members (m % 3 == 1);
// generated once and reused.
#include "support/documents.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <cstdio>
#include <functional>

#include <qcoro/qcorotask.h>

#include "platform/docdb/docdb.h"

namespace nfcbench {

inline constexpr int kMembres = 20000;
inline constexpr int kAbonnements = 100000;
inline const QByteArray kUidCommand = QByteArray::fromHex("ffca000000");

inline QByteArray uidOf(int membre)
{
    const quint32 v = 0x04000000u | quint32(membre);
    const char bytes[] = { char(v >> 24), char(v >> 16), char(v >> 8), char(v) };
    return QByteArray(bytes, 4);
}

template<class T> T run(QCoro::Task<T>&& task)
{
    return QCoro::waitFor(std::move(task));
}
inline void run(QCoro::Task<>&& task)
{
    QCoro::waitFor(std::move(task));
}

// A card the store does not know.
inline QByteArray unknownUid(int k)
{
    return uidOf(k).replace(0, 1, "\x05");
}

inline docdb::Map abonnementOf(int a, qint64 nowUs)
{
    const int m = a % kMembres;
    const int rank = a / kMembres; // 0..4; the last one of a member is still running...
    const qint64 dayUs = 86400LL * 1000000;
    const qint64 refusedShiftUs = m % 3 == 1 ? 40 * dayUs : 0; // ...except for a third of them
    const qint64 endUs = nowUs + (rank - 4) * 30 * dayUs + 20 * dayUs - refusedShiftUs;
    const qint64 startUs = endUs - 30 * dayUs;
    const QString card = QString::fromLatin1(uidOf(m).toHex());
    const docdb::Map membre { { "id", QStringLiteral("m%1").arg(m) }, { "prenom", QStringLiteral("Prenom%1").arg(m) },
        { "nom", QStringLiteral("NOM%1").arg(m) }, { "telephone", QStringLiteral("62%1").arg(m, 7, 10, QChar('0')) },
        { "card_uuid", card } };
    return testsupport::abonnementDocument(
        membre, QDateTime::fromMSecsSinceEpoch(startUs / 1000), QDateTime::fromMSecsSinceEpoch(endUs / 1000));
}

// Generated once under $KORVANA_BENCH_DIR (default /tmp/korvana-bench) and reused.
inline QString storeFile()
{
    QString dir = qEnvironmentVariable("KORVANA_BENCH_DIR");
    if (dir.isEmpty())
        dir = QStringLiteral("/tmp/korvana-bench");
    QDir().mkpath(dir);
    const QString path = QStringLiteral("%1/nfc_mixed_%2.sqlite").arg(dir).arg(kAbonnements);
    if (QFileInfo::exists(path + QStringLiteral(".done")))
        return path;
    std::fprintf(stderr, "generating %s ...\n", qPrintable(path));
    QFile::remove(path);
    auto db = docdb::Firestore::open(path);
    const qint64 nowUs = QDateTime::currentMSecsSinceEpoch() * 1000;
    auto batch = db->batch();
    for (int a = 0; a < kAbonnements; ++a) {
        batch.set(db->collection("abonnements").doc(QStringLiteral("a%1").arg(a)), abonnementOf(a, nowUs));
        if (batch.size() == 500)
            run(batch.commit());
    }
    if (batch.size() > 0)
        run(batch.commit());
    // The card look-up's index is created on first use: make it now, not in the first iteration.
    run(db->collection("abonnements")
            .where("membre.card_uuid", docdb::Operator::Equal, QStringLiteral("0"))
            .orderBy("endDate", true)
            .limit(1)
            .get());
    QFile done(path + QStringLiteral(".done"));
    done.open(QIODevice::WriteOnly);
    return path;
}

inline void pumpUntil(const std::function<bool()>& condition, int limitMs = 10000)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition() && timer.elapsed() < limitMs) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        QThread::usleep(100);
    }
}

} // namespace nfcbench
