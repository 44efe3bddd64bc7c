// The finance report and its spreadsheet on a year of 1,000 and of 100,000 subscriptions with their
// renewals, side by side.
// Run by hand:
//   cmake -S . -B build-bench -G Ninja -DKORVANA_BUILD_BENCH=ON && cmake --build build-bench --target finance_bench
//   build-bench/bin/finance_bench           (the first run generates the store under $KORVANA_BENCH_DIR)
// Figures: docs/performance.md.
#include "support/bench_main.h"
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <sys/resource.h>

#include <qcoro/qcorotask.h>

#include "support/documents.h"

#include "app_services.h"
#include "engine/clock.h"
#include "engine/file_opener.h"
#include "engine/service_names.h"
#include "engine/service_registry.h"
#include "models/abonnement.h"
#include "models/query_shapes.h"
#include "platform/kvstore/store.h"
#include "services/sport_finance_export_service.h"
#include "services/sport_finance_service.h"

namespace {

constexpr int kSizes[] = { 1000, 100000 };
constexpr qint64 kDayUs = 86400LL * 1000 * 1000;
// The store's "now": its year of sales ends here, and the benchmark's clock stands here.
constexpr qint64 kNowUs = 1797328800000000; // 15 Dec 2026 10:00 UTC

// QCoro::waitFor wants a default-constructible answer; a report has none.
template<class T> T run(QCoro::Task<T>&& task)
{
    std::optional<T> out;
    QCoro::waitFor([](QCoro::Task<T> t, std::optional<T>& o) -> QCoro::Task<> { o.emplace(co_await std::move(t)); }(
                                                                 std::move(task), out));
    return std::move(*out);
}
void run(QCoro::Task<>&& task)
{
    QCoro::waitFor(std::move(task));
}

class FixedClock final : public engine::Clock {
public:
    qint64 nowUs() const override { return kNowUs; }
    std::unique_ptr<engine::TimerHandle> callAfter(std::chrono::milliseconds, std::function<void()>) override
    {
        return nullptr;
    }
};

docdb::Timestamp at(qint64 us)
{
    return docdb::Timestamp::fromMicros(us);
}

// Subscription i is sold on day i mod 365 of the year; two in three are renewed every 30 days
// until now, one payment record per renewal.
docdb::Map abonnement(int i)
{
    static const char* const kProgrammes[] = { "Musculation", "Yoga", "Boxe", "Cardio", "Zumba", "Natation" };
    static const char* const kPaiements[] = { "Cash", "Orange Money", "MoMo", "Carte bancaire" };
    const QString programme = QString::fromLatin1(kProgrammes[i % 6]);
    const QString paiement = QString::fromLatin1(kPaiements[i % 4]);
    const qint64 createdUs = kNowUs - 365 * kDayUs + qint64(i % 365) * kDayUs + qint64(i % 600) * 60000000;
    docdb::Array encaissements;
    qint64 endUs = createdUs + 30 * kDayUs;
    qint64 updatedUs = createdUs;
    if (i % 3 != 0) {
        while (endUs < kNowUs) {
            Encaissement e;
            e.date = at(endUs);
            e.montantTotal = 150000;
            e.montantAbonnement = 150000;
            e.moyenPaiement = paiement;
            e.dureeUnites = 1;
            e.typePeriode = QStringLiteral("Mensuel");
            e.programme = programme;
            e.dateFin = at(endUs + 30 * kDayUs);
            encaissements.push_back(e.toJson());
            updatedUs = endUs;
            endUs += 30 * kDayUs;
        }
    }
    const docdb::Map membre { { "id", QStringLiteral("m%1").arg(i) }, { "prenom", QStringLiteral("Prenom%1").arg(i) },
        { "nom", QStringLiteral("NOM%1").arg(i) }, { "telephone", QStringLiteral("62%1").arg(i, 7, 10, QChar('0')) } };
    docdb::Map doc = testsupport::abonnementDocument(
        membre, QDateTime::fromMSecsSinceEpoch(createdUs / 1000), QDateTime::fromMSecsSinceEpoch(endUs / 1000));
    doc.insert("moyenPaiement", paiement);
    doc["programme"].toMap().insert("nom", programme);
    doc.insert("updatedAt", at(updatedUs));
    doc.insert("encaissements", encaissements);
    return doc;
}

void generate(const QString& path, int abonnements)
{
    std::fprintf(stderr, "generating %s ...\n", qPrintable(path));
    auto db = docdb::Firestore::open(path);
    docdb::WriteBatch batch = db->batch();
    for (int i = 0; i < abonnements; ++i) {
        batch.set(db->collection("abonnements").doc(QStringLiteral("a%1").arg(i)), abonnement(i));
        if (batch.size() >= 2000) {
            run(batch.commit());
            batch = db->batch();
        }
    }
    if (batch.size() > 0)
        run(batch.commit());
}

struct Club {
    explicit Club(int abonnements) : size(abonnements)
    {
        engine::Clock::setInstance(&clock);
        const QString dir = qEnvironmentVariable("KORVANA_BENCH_DIR", QStringLiteral("/tmp/korvana-bench"));
        QDir().mkpath(dir);
        const QString path = dir + QStringLiteral("/finance-%1.sqlite").arg(abonnements);
        if (!QFileInfo::exists(path))
            generate(path, abonnements);
        db = docdb::Firestore::open(path);
        registry.provide<docdb::Firestore>(engine::services::kDatabase, db);
        registry.provide<kvstore::Store>(
            engine::services::kKeyValue, kvstore::Store::open(tmp.filePath(QStringLiteral("kv.json"))));
        registry.provide<engine::FileOpener>(
            engine::services::kFileOpener, std::make_shared<engine::FileOpener>([](const QString&) { return true; }));
        use();
        // As the App does at start-up, so that the first report below is a page's first.
        queryshapes::declare(*db);
        for (const auto& shape : queryshapes::all())
            while (!db->ready(shape))
                QThread::msleep(10);
    }

    // The App's services read this club's store.
    void use() { app::setRegistry(&registry); }

    static Periode annee() { return { today().addDays(-364), today() }; }
    static QDate today() { return QDateTime::fromMSecsSinceEpoch(kNowUs / 1000).date(); }

    int size;
    FixedClock clock;
    QTemporaryDir tmp;
    std::shared_ptr<docdb::Firestore> db;
    engine::ServiceRegistry registry;
};

// Arg 0 of a benchmark: 0 for 1,000 subscriptions, 1 for 100,000.
Club& club(const benchmark::State& state)
{
    static std::map<int, std::unique_ptr<Club>> clubs;
    const int size = kSizes[state.range(0)];
    auto& c = clubs[size];
    if (!c)
        c = std::make_unique<Club>(size);
    c->use();
    return *c;
}

long long statusKb(const char* key)
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith(key))
            return line.mid(int(qstrlen(key))).trimmed().split(' ').front().toLongLong();
    return 0;
}

// Median milliseconds per operation, by what was measured and by store size: printed side by side
// once every benchmark has run.
std::map<std::string, std::map<int, double>>& figures()
{
    static std::map<std::string, std::map<int, double>> f;
    return f;
}

template<class Op> void timed(benchmark::State& state, const std::string& what, int size, Op op)
{
    std::vector<double> ms;
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        op();
        ms.push_back(double(t.nsecsElapsed()) / 1e6);
    }
    std::sort(ms.begin(), ms.end());
    if (!ms.empty())
        figures()[what][size] = ms[ms.size() / 2];
}

std::string loadAverage()
{
    QFile f(QStringLiteral("/proc/loadavg"));
    if (!f.open(QIODevice::ReadOnly))
        return "?";
    return f.readAll().split(' ').front().toStdString();
}

long long residentKb()
{
    return statusKb("VmRSS:");
}

// The memory a step adds at its highest: the peak is reset to the current size first.
class PicAjoute {
public:
    PicAjoute() : m_avantKb(residentKb())
    {
        QFile clear(QStringLiteral("/proc/self/clear_refs"));
        if (clear.open(QIODevice::WriteOnly))
            clear.write("5"); // resets VmHWM to VmRSS
    }
    double picMB() const { return double(statusKb("VmHWM:") - m_avantKb) / 1024.0; }
    double resteMB() const { return double(residentKb() - m_avantKb) / 1024.0; }

private:
    long long m_avantKb;
};

void reportPeak(benchmark::State& state)
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    state.counters["peak_rss_MB"] = double(usage.ru_maxrss) / 1024.0;
}

// Arg 1: 0 the year; 1 the last month; 2 the same month a year back, whose renewal query reads
// every subscription updated since then; 3 the last 30 days; 4 the last quarter (90 days).
void BM_Load(benchmark::State& state)
{
    const Club& c = club(state);
    const QDate today = Club::today();
    const Periode periodes[] = { Club::annee(), { QDate(today.year(), today.month(), 1), today },
        { QDate(today.year() - 1, today.month(), 1),
            QDate(today.year() - 1, today.month(), 1).addMonths(1).addDays(-1) },
        { today.addDays(-29), today }, { today.addDays(-89), today } };
    const char* const labels[] = { "year", "last month", "month a year back", "30 days", "quarter" };
    const Periode periode = periodes[state.range(1)];
    qint64 lignes = 0;
    // The first report of the period: the memory it adds (the page's first report when it is
    // the first benchmark of its store in the run).
    const long long before = residentKb();
    lignes = run(SportFinanceService::load(periode, QString(), QString())).nombreLignes();
    state.counters["first_added_MB"] = double(residentKb() - before) / 1024.0;
    timed(state, std::string("load, ") + labels[state.range(1)], c.size,
        [&] { lignes = run(SportFinanceService::load(periode, QString(), QString())).nombreLignes(); });
    state.counters["lines"] = double(lignes);
    state.SetLabel(std::to_string(c.size) + " abonnements, " + labels[state.range(1)]);
    reportPeak(state);
}

// The report without its lines (SportFinanceService::_totaux): its figures and breakdowns from the
// grouped aggregates. Arg 1: 0 the last 30 days, 1 the quarter, 2 the year.
void BM_Totaux(benchmark::State& state)
{
    const Club& c = club(state);
    const QDate today = Club::today();
    const Periode periodes[] = { { today.addDays(-29), today }, { today.addDays(-89), today }, Club::annee() };
    const char* const labels[] = { "30 days", "quarter", "year" };
    const Periode periode = periodes[state.range(1)];
    const long long before = residentKb();
    qint64 ventes = run(SportFinanceService::_totaux(periode, QString(), QString())).nombreVentes;
    state.counters["first_added_MB"] = double(residentKb() - before) / 1024.0;
    timed(state, std::string("totals without lines, ") + labels[state.range(1)], c.size,
        [&] { ventes = run(SportFinanceService::_totaux(periode, QString(), QString())).nombreVentes; });
    state.counters["sales"] = double(ventes);
    state.SetLabel(std::to_string(c.size) + " abonnements, " + labels[state.range(1)]);
    reportPeak(state);
}


// The finance page's first report after start-up: its default period (the month so far), the
// memory it adds at its highest and what stays, and the lines it holds of those it counts.
// Registered first, so that it is the first report of each store in the run.
void BM_PageFirstReport(benchmark::State& state)
{
    const Club& c = club(state);
    const Periode mois = SportFinanceService::preset(SportFinancePreset::mois);
    std::optional<SportFinanceReport> report;
    {
        const PicAjoute pic;
        report.emplace(run(SportFinanceService::load(mois, QStringLiteral("Tout"), QStringLiteral("Tout"))));
        state.counters["first_peak_added_MB"] = pic.picMB();
        state.counters["first_kept_MB"] = pic.resteMB();
    }
    for (auto _ : state)
        report.emplace(run(SportFinanceService::load(mois, QStringLiteral("Tout"), QStringLiteral("Tout"))));
    state.counters["lines"] = double(report->nombreLignes());
    state.counters["lines_held"] = double(report->lignes().size());
    state.SetLabel(std::to_string(c.size) + " abonnements, the month so far");
    reportPeak(state);
}

// The year's spreadsheet: every line read again, a page at a time, from the report that holds
// only its first ones.
void BM_ExcelYear(benchmark::State& state)
{
    const Club& c = club(state);
    const SportFinanceReport report = run(SportFinanceService::load(Club::annee(), QString(), QString()));
    QString chemin;
    double picMB = 0;
    for (auto _ : state) {
        const PicAjoute pic;
        chemin = run(SportFinanceExportService::exporterExcel(report)).chemin;
        picMB = std::max(picMB, pic.picMB());
    }
    state.counters["peak_added_MB"] = picMB;
    state.counters["lines"] = double(report.nombreLignes());
    state.SetLabel(std::to_string(c.size) + " abonnements, the year");
    state.counters["file_MB"] = double(QFileInfo(chemin).size()) / (1024.0 * 1024.0);
    QFile::remove(chemin);
    reportPeak(state);
}

BENCHMARK(BM_PageFirstReport)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
// Each period given, at 1,000 then at 100,000.
void atBothSizes(benchmark::internal::Benchmark* b, std::initializer_list<int> periods)
{
    for (int periode : periods)
        b->Args({ 0, periode })->Args({ 1, periode });
    b->Unit(benchmark::kMillisecond);
}
BENCHMARK(BM_Load)->Apply([](benchmark::internal::Benchmark* b) { atBothSizes(b, { 3, 4, 0, 1, 2 }); });
BENCHMARK(BM_Totaux)->Apply([](benchmark::internal::Benchmark* b) { atBothSizes(b, { 0, 1, 2 }); });
BENCHMARK(BM_ExcelYear)->Arg(0)->Arg(1)->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    benchsupport::offscreenByDefault();
    QApplication app(argc, argv);
    const std::string before = loadAverage();
    const int rc = benchsupport::runBenchmarks(argc, argv);
    std::printf("\nload average %s -> %s; median ms per operation\n| path | 1,000 | 100,000 |\n|---|---|---|\n",
        before.c_str(), loadAverage().c_str());
    for (const auto& [what, bySize] : figures()) {
        const auto cell = [&](int size) {
            const auto it = bySize.find(size);
            return it == bySize.end() ? std::string("-") : std::to_string(qint64(it->second + 0.5)) + " ms";
        };
        std::printf("| %s | %s | %s |\n", what.c_str(), cell(1000).c_str(), cell(100000).c_str());
    }
    return rc;
}
