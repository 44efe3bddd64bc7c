#pragma once

// The benchmarks' club: 20,000 members with five consecutive monthly subscriptions each (for odd
// members the last one has ended), generated once under $KORVANA_BENCH_DIR and shared by the
// benchmark areas.
#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <cstdio>

#include <qcoro/qcorotask.h>

#include "engine/clock.h"
#include "platform/docdb/docdb.h"

namespace benchclub {

constexpr int kMembres = 20000;
constexpr int kAbonnementsParMembre = 5;
constexpr qint64 kDayUs = 86400LL * 1000 * 1000;

template<class T> T run(QCoro::Task<T>&& task)
{
    return QCoro::waitFor(std::move(task));
}
inline void run(QCoro::Task<>&& task)
{
    QCoro::waitFor(std::move(task));
}

inline QString cardOf(int m)
{
    return QStringLiteral("04%1").arg(m, 12, 16, QLatin1Char('0'));
}

inline qint64 dayKey(qint64 us)
{
    const QDate d = QDateTime::fromMSecsSinceEpoch(us / 1000).toLocalTime().date();
    return qint64(d.year()) * 10000 + d.month() * 100 + d.day();
}

inline docdb::Map membreOf(int m)
{
    return { { "prenom", QStringLiteral("Prenom%1").arg(m) }, { "nom", QStringLiteral("NOM%1").arg(m) },
        { "telephone", QStringLiteral("62%1").arg(m, 7, 10, QLatin1Char('0')) }, { "card_uuid", cardOf(m) },
        { "frais_inscription", 40000 } };
}

inline void generate(const QString& path)
{
    std::fprintf(stderr, "generating %s ...\n", qPrintable(path));
    auto db = docdb::Firestore::open(path);
    const qint64 nowUs = engine::Clock::instance().nowUs();
    const docdb::Map programme { { "id", "p1" }, { "nom", "Musculation" }, { "type", "Mensuel" }, { "prix", 150000 } };
    docdb::WriteBatch batch = db->batch();
    auto flush = [&](bool force) {
        if (batch.size() >= 2000 || (force && batch.size() > 0))
            run(batch.commit());
    };
    for (int m = 0; m < kMembres; ++m) {
        docdb::Map doc = membreOf(m);
        doc.insert("nombreAbonnements", kAbonnementsParMembre);
        batch.set(db->collection("membres").doc(QStringLiteral("m%1").arg(m)), doc);
        docdb::Map copie = membreOf(m);
        copie.insert("id", QStringLiteral("m%1").arg(m));
        // Consecutive monthly subscriptions; for odd members the last one has already ended.
        const qint64 lastEnd = nowUs + (m % 2 ? -5 : 20) * kDayUs;
        for (int k = 0; k < kAbonnementsParMembre; ++k) {
            const qint64 endUs = lastEnd - qint64(kAbonnementsParMembre - 1 - k) * 30 * kDayUs;
            const qint64 startUs = endUs - 30 * kDayUs;
            batch.set(db->collection("abonnements").doc(QStringLiteral("a%1_%2").arg(m).arg(k)),
                { { "moyenPaiement", "Cash" }, { "membre", copie },
                    { "startDate", docdb::Timestamp::fromMicros(startUs) }, { "startDateOnly", dayKey(startUs) },
                    { "endDate", docdb::Timestamp::fromMicros(endUs) }, { "endDateOnly", dayKey(endUs) },
                    { "createdAt", docdb::Timestamp::fromMicros(startUs) },
                    { "updatedAt", docdb::Timestamp::fromMicros(startUs) }, { "programme", programme },
                    { "prixMensuel", 150000 }, { "reduction", 0 }, { "montantAbonnement", 150000 },
                    { "montantTotal", 150000 }, { "fraisInscription", 0 }, { "dureeUnites", 1 },
                    { "typePeriode", "Mensuel" } });
            flush(false);
        }
    }
    flush(true);
}

// The store's file, generated on first use.
inline QString storePath()
{
    const QString dir = qEnvironmentVariable("KORVANA_BENCH_DIR", QStringLiteral("/tmp/korvana-bench"));
    QDir().mkpath(dir);
    const QString path
        = dir + QStringLiteral("/models-%1-%2.sqlite").arg(kMembres).arg(kMembres * kAbonnementsParMembre);
    if (!QFileInfo::exists(path))
        generate(path);
    return path;
}

} // namespace benchclub
