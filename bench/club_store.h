#pragma once

// The benchmarks' club: 20,000 members with five consecutive monthly subscriptions each (for odd
// members the last one has ended), generated once under $KORVANA_BENCH_DIR and shared by the
// benchmark areas; smaller clubs of the same shape for the benchmarks that compare sizes.
#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <cstdio>
#include <memory>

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

// The programme the bench clubs' subscriptions are sold under.
inline const docdb::Map kProgramme { { "id", "p1" }, { "nom", "Musculation" }, { "type", "Mensuel" },
    { "prix", 150000 } };

// A subscription of the bench clubs: monthly, paid cash, with its member copy.
inline docdb::Map abonnementOf(const docdb::Map& copie, qint64 startUs, qint64 endUs)
{
    return { { "moyenPaiement", "Cash" }, { "membre", copie }, { "startDate", docdb::Timestamp::fromMicros(startUs) },
        { "startDateOnly", dayKey(startUs) }, { "endDate", docdb::Timestamp::fromMicros(endUs) },
        { "endDateOnly", dayKey(endUs) }, { "createdAt", docdb::Timestamp::fromMicros(startUs) },
        { "updatedAt", docdb::Timestamp::fromMicros(startUs) }, { "programme", kProgramme }, { "prixMensuel", 150000 },
        { "reduction", 0 }, { "montantAbonnement", 150000 }, { "montantTotal", 150000 }, { "fraisInscription", 0 },
        { "dureeUnites", 1 }, { "typePeriode", "Mensuel" } };
}

// Writes a generated store in batches of 2,000 documents; finish() commits the rest.
class BulkWriter {
public:
    explicit BulkWriter(std::shared_ptr<docdb::Firestore> db) : m_db(std::move(db)), m_batch(m_db->batch()) { }
    void set(const QString& collection, const QString& id, docdb::Map data)
    {
        m_batch.set(m_db->collection(collection).doc(id), std::move(data));
        if (m_batch.size() >= 2000)
            run(m_batch.commit());
    }
    void finish()
    {
        if (m_batch.size() > 0)
            run(m_batch.commit());
    }

private:
    std::shared_ptr<docdb::Firestore> m_db;
    docdb::WriteBatch m_batch;
};

inline docdb::Map membreOf(int m)
{
    return { { "prenom", QStringLiteral("Prenom%1").arg(m) }, { "nom", QStringLiteral("NOM%1").arg(m) },
        { "telephone", QStringLiteral("62%1").arg(m, 7, 10, QLatin1Char('0')) }, { "card_uuid", cardOf(m) },
        { "frais_inscription", 40000 } };
}

inline void generate(const QString& path, int membres = kMembres)
{
    std::fprintf(stderr, "generating %s ...\n", qPrintable(path));
    auto db = docdb::Firestore::open(path);
    const qint64 nowUs = engine::Clock::instance().nowUs();
    BulkWriter writer(db);
    for (int m = 0; m < membres; ++m) {
        const QString id = QStringLiteral("m%1").arg(m);
        docdb::Map doc = membreOf(m);
        doc.insert("nombreAbonnements", kAbonnementsParMembre);
        writer.set("membres", id, doc);
        docdb::Map copie = membreOf(m);
        copie.insert("id", id);
        // Consecutive monthly subscriptions; for odd members the last one has already ended.
        const qint64 lastEnd = nowUs + (m % 2 ? -5 : 20) * kDayUs;
        for (int k = 0; k < kAbonnementsParMembre; ++k) {
            const qint64 endUs = lastEnd - qint64(kAbonnementsParMembre - 1 - k) * 30 * kDayUs;
            const qint64 startUs = endUs - 30 * kDayUs;
            writer.set("abonnements", QStringLiteral("a%1_%2").arg(m).arg(k), abonnementOf(copie, startUs, endUs));
        }
    }
    writer.finish();
}

// The store's file, generated on first use.
inline QString storePath(int membres = kMembres)
{
    const QString dir = qEnvironmentVariable("KORVANA_BENCH_DIR", QStringLiteral("/tmp/korvana-bench"));
    QDir().mkpath(dir);
    const QString path = dir + QStringLiteral("/models-%1-%2.sqlite").arg(membres).arg(membres * kAbonnementsParMembre);
    if (!QFileInfo::exists(path))
        generate(path, membres);
    return path;
}

} // namespace benchclub
