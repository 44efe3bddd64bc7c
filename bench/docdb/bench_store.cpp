/*
 * Builds the benchmark club stores: fill() writes members, subscriptions and presences into an
 * open database in batches, and storeFile() generates a store file once per shape and returns its
 * path. Members get an embedded copy and a list of search prefixes; subscriptions cycle over the
 * members; presences are grouped 700 to a day. The per-number helpers are also used by the
 * benchmarks themselves.
 */
#include "bench_store.h"

#include <QDir>
#include <QFileInfo>
#include <cstdio>

namespace bench {

namespace {

const qint64 kStartUs = 1704067200000000; // 2024-01-01 UTC
const qint64 kDayUs = 86400LL * 1000000;

const char* const kNoms[] = { "DIALLO", "BAH", "BARRY", "CAMARA", "SOUMAH", "KEITA", "CONDE", "SYLLA", "TOURE", "SOW" };

// Returns every leading prefix of text, from one character up to the whole text, so "ab" gives
// ["a", "ab"] and an empty text gives an empty array. An array-contains query can then match any
// typed beginning.
docdb::Array prefixes(const QString& text)
{
    docdb::Array out;
    for (qsizetype i = 1; i <= text.size(); ++i)
        out.emplace_back(text.left(i));
    return out;
}

QString nomOf(int membre)
{
    // The surname is picked by membre % 10, so each surname is shared by a tenth of the members.
    // It is followed by the number in base 36, padded to 5 digits: 37 gives "SYLLA 00011".
    return QStringLiteral("%1 %2").arg(QString::fromLatin1(kNoms[membre % 10])).arg(membre, 5, 36, QLatin1Char('0'));
}

} // namespace

void fill(docdb::Firestore& db, const Shape& shape)
{
    constexpr int kChunk = 2000;
    // One batch serves all three loops and is committed each time it reaches 2000 writes.
    auto commitEvery = [&](docdb::WriteBatch& batch) {
        if (batch.size() >= kChunk) {
            run(batch.commit());
        }
    };
    auto batch = db.batch();
    for (int m = 0; m < shape.membres; ++m) {
        docdb::Map doc = membreOf(m);
        // The member document leaves out the "id" that the embedded copy keeps, since its document
        // id already carries it.
        doc.remove("id");
        doc.insert("telephone_normalise", doc.value("telephone"));
        doc.insert("search_terme", prefixes(nomOf(m).toLower()));
        doc.insert("nombreAbonnements", 5);
        batch.set(db.collection("membres").doc(QStringLiteral("m%1").arg(m)), std::move(doc));
        commitEvery(batch);
    }
    for (int a = 0; a < shape.abonnements; ++a) {
        docdb::Map doc = subscriptionOf(a, shape);
        batch.set(db.collection("abonnements").doc(QStringLiteral("a%1").arg(a)), std::move(doc));
        commitEvery(batch);
    }
    for (int p = 0; p < shape.presences; ++p) {
        // Presences cycle over the members and go 700 to a day: p = 1400 falls on the third day,
        // arriving at 08:00 with no departure yet.
        const int m = p % shape.membres;
        const qint64 dayUs = kStartUs + qint64(p / 700) * kDayUs;
        docdb::Map doc { { "date", docdb::Timestamp::fromMicros(dayUs) },
            { "heureArrivee", docdb::Timestamp::fromMicros(dayUs + 8 * 3600000000LL) }, { "heureDepart", nullptr },
            { "membre", membreOf(m) }, { "manuel", false } };
        batch.set(db.collection("presences").doc(QStringLiteral("p%1").arg(p)), std::move(doc));
        commitEvery(batch);
    }
    // Commits the writes left over after the last full chunk.
    if (batch.size() > 0)
        run(batch.commit());
}

namespace {

void generate(const QString& path, const Shape& shape)
{
    std::fprintf(stderr, "generating %s ...\n", qPrintable(path));
    fill(*docdb::Firestore::open(path), shape);
}

} // namespace

docdb::Map membreOf(int m)
{
    return { { "id", QStringLiteral("m%1").arg(m) }, { "prenom", QStringLiteral("Prenom%1").arg(m) },
        { "nom", nomOf(m) }, { "telephone", QStringLiteral("62%1").arg(m, 7, 10, QLatin1Char('0')) },
        { "adresse", "Kaloum, Conakry" }, { "card_uuid", cardOf(m) }, { "frais_inscription", 40000 } };
}

QString cardOf(int membre)
{
    // The remainder is below 0xffffffffff, so it fits the 10 hex digits after "04"; member 0 gives
    // "040000000000".
    return QStringLiteral("04%1").arg(quint64(membre) * 2654435761ULL % 0xffffffffffULL, 10, 16, QLatin1Char('0'));
}

QString searchTermOf(int membre)
{
    return nomOf(membre).toLower();
}

docdb::Timestamp createdAtOf(int abonnement)
{
    // About 90 new subscriptions a day.
    return docdb::Timestamp::fromMicros(kStartUs + qint64(abonnement) * (kDayUs / 90));
}

docdb::Map subscriptionOf(int a, const Shape& shape)
{
    const docdb::Map programme { { "id", "p1" }, { "nom", "Musculation" }, { "type", "Mensuel" }, { "prix", 150000 } };
    // Subscriptions cycle over the members, so with 500 members and 1,000 subscriptions each
    // member has two.
    const int m = a % shape.membres;
    const docdb::Timestamp start = createdAtOf(a);
    const qint64 endUs = start.micros() + 30 * kDayUs;
    const QDate startDay = start.toDateTime().date();
    const QDate endDay = docdb::Timestamp::fromMicros(endUs).toDateTime().date();
    return {
        { "membre", membreOf(m) },
        { "programme", programme },
        { "startDate", start },
        { "endDate", docdb::Timestamp::fromMicros(endUs) },
        { "startDateOnly", startDay.year() * 10000 + startDay.month() * 100 + startDay.day() },
        { "endDateOnly", endDay.year() * 10000 + endDay.month() * 100 + endDay.day() },
        { "createdAt", start },
        { "updatedAt", start },
        { "montantAbonnement", 150000 },
        { "montantTotal", (a % 7 == 0) ? docdb::Value(190000.5) : docdb::Value(190000) },
        { "frais_inscription", 40000 },
        { "remise", 0 },
        { "moyenPaiement", (a % 3 == 0) ? "Cash" : "Orange Money" },
        { "typePeriode", "Mensuel" },
        { "quantite", 1 },
        { "search_terme", prefixes(nomOf(m).toLower()) },
        { "encaissements",
            docdb::Array { docdb::Map { { "montant", 190000 }, { "moyenPaiement", "Cash" }, { "date", start } } } },
    };
}

QString storeFile(const Shape& shape)
{
    QString dir = qEnvironmentVariable("KORVANA_BENCH_DIR");
    if (dir.isEmpty())
        dir = QStringLiteral("/tmp/korvana-bench");
    QDir().mkpath(dir);
    const QString path = QStringLiteral("%1/club_%2_%3_%4.sqlite")
                             .arg(dir)
                             .arg(shape.membres)
                             .arg(shape.abonnements)
                             .arg(shape.presences);
    // The ".done" marker is written only after generation returns, so a run that is interrupted
    // leaves no marker, and its partial file is deleted and generated again.
    if (!QFileInfo::exists(path + QStringLiteral(".done"))) {
        QFile::remove(path);
        generate(path, shape);
        QFile done(path + QStringLiteral(".done"));
        done.open(QIODevice::WriteOnly);
    }
    return path;
}

} // namespace bench
