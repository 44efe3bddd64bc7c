// Card look-ups of the data classes on a club of 20,000 members and 100,000 subscriptions.
// Run by hand:
//   cmake -S . -B build-bench -G Ninja -DKORVANA_BUILD_BENCH=ON && cmake --build build-bench --target models_bench
//   build-bench/bin/models_bench            (the first run generates the store under $KORVANA_BENCH_DIR)
// Figures: docs/performance.md.
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <benchmark/benchmark.h>
#include <cstdio>

#include "app_services.h"
#include "engine/clock.h"
#include "engine/service_names.h"
#include "engine/service_registry.h"
#include "models/abonnement.h"
#include "models/membre.h"

namespace {

constexpr int kMembres = 20000;
constexpr int kAbonnementsParMembre = 5;
constexpr qint64 kDayUs = 86400LL * 1000 * 1000;

template<class T> T run(QCoro::Task<T>&& task)
{
    return QCoro::waitFor(std::move(task));
}
void run(QCoro::Task<>&& task)
{
    QCoro::waitFor(std::move(task));
}

QString cardOf(int m)
{
    return QStringLiteral("04%1").arg(m, 12, 16, QLatin1Char('0'));
}

qint64 dayKey(qint64 us)
{
    const QDate d = QDateTime::fromMSecsSinceEpoch(us / 1000).toLocalTime().date();
    return qint64(d.year()) * 10000 + d.month() * 100 + d.day();
}

docdb::Map membreOf(int m)
{
    return { { "prenom", QStringLiteral("Prenom%1").arg(m) }, { "nom", QStringLiteral("NOM%1").arg(m) },
        { "telephone", QStringLiteral("62%1").arg(m, 7, 10, QLatin1Char('0')) }, { "card_uuid", cardOf(m) },
        { "frais_inscription", 40000 } };
}

void generate(const QString& path)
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

// One database for the whole run, registered for the App.
struct Club {
    Club()
    {
        const QString dir = qEnvironmentVariable("KORVANA_BENCH_DIR", QStringLiteral("/tmp/korvana-bench"));
        QDir().mkpath(dir);
        const QString path
            = dir + QStringLiteral("/models-%1-%2.sqlite").arg(kMembres).arg(kMembres * kAbonnementsParMembre);
        if (!QFileInfo::exists(path))
            generate(path);
        db = docdb::Firestore::open(path);
        registry.provide<docdb::Firestore>(engine::services::kDatabase, db);
        app::setRegistry(&registry);
        // The first look-ups create the indexes.
        run(Membre::checkCardNumber(cardOf(0)));
        run(Abonnement::findLatestByCardUuid(cardOf(0)));
        run(Abonnement::checkCardNumber(cardOf(0)));
    }
    std::shared_ptr<docdb::Firestore> db;
    engine::ServiceRegistry registry;
};

Club& club()
{
    static Club instance;
    return instance;
}

void BM_MembreCheckCardNumber(benchmark::State& state)
{
    club();
    int i = 0;
    for (auto _ : state) {
        const auto m = run(Membre::checkCardNumber(cardOf((i++ * 7919) % kMembres)));
        if (!m)
            state.SkipWithError("member not found");
    }
    QCoreApplication::processEvents(); // let the refreshing reads finish
}

// Even members: the latest subscription runs, the cached answer is used. Odd members: it has
// ended, so the default read follows.
void BM_AbonnementFindLatestByCardUuid(benchmark::State& state)
{
    club();
    const int parity = int(state.range(0));
    int i = 0;
    for (auto _ : state) {
        const int m = ((i++ * 7919) % (kMembres / 2)) * 2 + parity;
        const auto a = run(Abonnement::findLatestByCardUuid(cardOf(m)));
        if (!a)
            state.SkipWithError("subscription not found");
    }
    state.SetLabel(parity ? "latest ended" : "latest running");
    QCoreApplication::processEvents();
}

void BM_AbonnementCheckCardNumber(benchmark::State& state)
{
    club();
    int i = 0;
    for (auto _ : state) {
        const auto a = run(Abonnement::checkCardNumber(cardOf(((i++ * 7919) % (kMembres / 2)) * 2)));
        if (!a)
            state.SkipWithError("subscription not found");
    }
    QCoreApplication::processEvents();
}

BENCHMARK(BM_MembreCheckCardNumber)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AbonnementFindLatestByCardUuid)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AbonnementCheckCardNumber)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
