// The subscriptions page on the benchmarks' club of 100,000 subscriptions: a filter change until
// the table shows its first page, and the key figures. Run by hand:
//   cmake -S . -B build-bench -G Ninja -DKORVANA_BUILD_BENCH=ON && cmake --build build-bench --target
//   subscriptions_bench QT_QPA_PLATFORM=offscreen build-bench/bin/subscriptions_bench
// Figures: docs/performance.md.
#include "support/bench_main.h"
#include "support/desk_services.h"
#include <QApplication>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include "app_services.h"
#include "club_store.h"
#include "engine/service_names.h"
#include "engine/service_registry.h"
#include "platform/kvstore/store.h"
#include "screens/abonnement_page.h"
#include "search_store.h"
#include "services/sport_stats_service.h"
#include "widgets/paginated_list.h"
#include "widgets/paginated_list_view.h"
#include "widgets/sport/abonnement_desktop_table.h"

namespace {

using namespace benchclub;

// The club's database and a signed-in administrator, and the page in a window of 1600 by 900.
struct Desk {
    Desk()
    {
        db = docdb::Firestore::open(storePath());
        box = benchsupport::provideDeskServices(registry, db, dir);
        window.resize(1600, 900);
        page = new AbonnementPage(&window);
        page->resize(1600, 900);
        window.show();
        waitFirstPage();
        waitFigures();
    }
    // Until the table shows its first page.
    void waitFirstPage()
    {
        PaginatedListModel* model = page->table()->view()->model();
        while (model->loading() || model->pagesAsked() == 0)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    }
    // Until the key figures of the newest request have come.
    void waitFigures()
    {
        while (page->loading())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    }

    QTemporaryDir dir;
    std::shared_ptr<docdb::Firestore> db;
    std::shared_ptr<kvstore::Store> box;
    engine::ServiceRegistry registry;
    QWidget window;
    AbonnementPage* page;
};

// Left to the process's end: its widgets must not outlive the application object.
Desk& desk()
{
    static Desk* instance = new Desk;
    // The search benchmark makes its own clubs the App's database.
    app::setRegistry(&instance->registry);
    return *instance;
}

// A filter change: a new list key and the first page of 25 read and shown, while the key figures
// of the same filters, asked for at the same time, run beside it (their end is not timed).
void BM_FilterChangeToFirstPage(benchmark::State& state)
{
    Desk& d = desk();
    const QString statut = state.range(0) ? Abonnement::kActif : Abonnement::kTout;
    for (auto _ : state) {
        d.page->applyStatusFilter(statut);
        d.waitFirstPage();
        if (d.page->table()->view()->model()->shownCount() != 25)
            state.SkipWithError("first page not full");
        state.PauseTiming();
        d.waitFigures();
        state.ResumeTiming();
    }
    state.SetLabel(statut.toStdString());
}

void BM_KeyFigures(benchmark::State& state)
{
    desk();
    const QString statut = state.range(0) ? Abonnement::kActif : QString();
    for (auto _ : state) {
        const QList<SportStatCarte> cartes = run(SportStatsService::load(std::nullopt, {}, {}, statut));
        if (cartes.size() != 3)
            state.SkipWithError("missing figures");
    }
    state.SetLabel(statut.isEmpty() ? "unfiltered" : statut.toStdString());
}

// The subscriptions page's search: the newest 25 subscriptions whose terms hold the typed text.
void BM_SearchSubscriptions(benchmark::State& state)
{
    benchsearch::club(int(state.range(0)));
    const QString typed = QString::fromUtf8(benchsearch::kTyped[state.range(1)]);
    benchsearch::timeSearch(
        state, Abonnement::paginate(std::nullopt, Abonnement::kTout, Abonnement::kTout, typed).limit(25), typed);
}

// The sale's writes for a new member, in one batch as the sale commits them: the member and its
// subscription, each with its search terms, on a club whose query shapes are declared.
void BM_SaleWrites(benchmark::State& state)
{
    benchsearch::club(int(state.range(0)));
    static int next = 1000000;
    qint64 terms = 0;
    for (auto _ : state) {
        const int m = next++;
        docdb::Map membre = benchsearch::membreOf(m);
        docdb::WriteBatch batch = modelsupport::db()->batch();
        const docdb::DocumentReference ref = Membre::find(QStringLiteral("vente%1").arg(m));
        const docdb::Map champs = Membre::champsCreation(membre);
        terms = qint64(champs.value("search_terme").toArray().size());
        batch.set(ref, champs);
        membre.insert("id", ref.id());
        const qint64 nowUs = engine::Clock::instance().nowUs();
        run(Abonnement::create(
            { { "membre", membre }, { "moyenPaiement", "Cash" }, { "createdAt", docdb::Timestamp::fromMicros(nowUs) },
                { "endDate", docdb::Timestamp::fromMicros(nowUs + 30 * benchclub::kDayUs) },
                { "endDateOnly", benchclub::dayKey(nowUs + 30 * benchclub::kDayUs) } },
            std::move(batch)));
    }
    state.counters["member_terms"] = double(terms);
}

BENCHMARK(BM_SaleWrites)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchSubscriptions)->ArgsProduct({ { 1000, 100000 }, { 0, 1, 2, 3, 4 } })->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FilterChangeToFirstPage)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KeyFigures)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    benchsupport::offscreenByDefault();
    QApplication app(argc, argv);
    return benchsupport::runBenchmarks(argc, argv);
}
