// The members table's first page on the benchmarks' club of 20,000 members and 100,000
// subscriptions: until its 25 members are read and each row in view shows its subscription count,
// once with no stored counts (a count query per row drawn) and then with the counts those queries
// wrote back.
// Run by hand:
//   cmake -S . -B build-bench -G Ninja -DKORVANA_BUILD_BENCH=ON && cmake --build build-bench --target members_bench
//   QT_QPA_PLATFORM=offscreen build-bench/bin/members_bench
// Counts are kept per member for the process's run, so the first figure is one list per run:
// run the program several times. Figures: docs/performance.md.
#include "support/bench_main.h"
#include <QApplication>
#include <QListView>
#include <QUuid>
#include <benchmark/benchmark.h>

#include "app_services.h"
#include "club_store.h"
#include "engine/service_names.h"
#include "engine/service_registry.h"
#include "models/membre.h"
#include "search_store.h"
#include "widgets/paginated_list.h"
#include "widgets/paginated_list_view.h"
#include "widgets/sport/membre_desktop_table.h"
#include "widgets/sport/nombre_abonnements_cell.h"

namespace {

using namespace benchclub;

// The club's database, and the table alone in a window of 1600 by 900.
struct Desk {
    Desk()
    {
        db = docdb::Firestore::open(storePath());
        registry.provide<docdb::Firestore>(engine::services::kDatabase, db);
        app::setRegistry(&registry);
        // The count query's index is made by its first use, not by the page.
        run(db->collection("abonnements").where("membre.id", docdb::Operator::Equal, "m0").count());
        table = new MembreDesktopTable({}, &window);
        table->resize(1600, 900);
        window.resize(1600, 900);
        window.show();
    }

    // Takes the stored counts off the members of the first page, so that each row asks for its own.
    void forgetCounts()
    {
        const docdb::QuerySnapshot first = run(Membre::paginate(QString()).limit(MembreDesktopTable::kPageSize).get());
        docdb::WriteBatch batch = db->batch();
        for (const docdb::DocumentSnapshot& doc : first.docs())
            batch.update(Membre::find(doc.id()), { { "nombreAbonnements", docdb::FieldValue::deleteField() } });
        run(batch.commit());
    }

    // A new list, until 25 rows are shown and every row's count is known.
    void showFirstPage(benchmark::State& state)
    {
        table->setList(QUuid::createUuid().toString(), Membre::paginate(QString()));
        PaginatedListModel* model = table->view()->model();
        while (!complete(model))
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 2);
        if (model->shownCount() != MembreDesktopTable::kPageSize)
            state.SkipWithError("first page not full");
    }
    // The rows are drawn, and each row in view (the ones whose cells are built) has its count.
    bool complete(PaginatedListModel* model) const
    {
        if (model->loading() || model->pagesAsked() == 0 || model->shownCount() == 0)
            return false;
        const QListView* rows = table->view()->listView();
        int inView = 0;
        for (int row = 0; row < model->rowCount(); ++row) {
            if (model->kind(row) != PaginatedListModel::RowKind::document
                || !rows->visualRect(model->index(row)).intersects(rows->viewport()->rect()))
                continue;
            const NombreAbonnementsCell* cell = table->countCell(model->document(row).id());
            if (!cell || !cell->count())
                return false;
            ++inView;
        }
        rowsInView = inView;
        return inView > 0;
    }

    std::shared_ptr<docdb::Firestore> db;
    engine::ServiceRegistry registry;
    QWidget window;
    MembreDesktopTable* table;
    mutable int rowsInView = 0;
};

// Left to the process's end: its widgets must not outlive the application object.
Desk& desk()
{
    static Desk* instance = [] {
        auto* d = new Desk;
        d->forgetCounts();
        return d;
    }();
    // The search benchmarks make their own clubs the App's database.
    app::setRegistry(&instance->registry);
    return *instance;
}

void BM_FirstPageCountingEachRow(benchmark::State& state)
{
    Desk& d = desk();
    for (auto _ : state)
        d.showFirstPage(state);
    state.counters["rows_in_view"] = d.rowsInView;
}

void BM_FirstPageWithStoredCounts(benchmark::State& state)
{
    Desk& d = desk();
    for (auto _ : state)
        d.showFirstPage(state);
    state.counters["rows_in_view"] = d.rowsInView;
}

// The members page's search: the first 25 members whose terms hold the typed text, by last name.
void BM_SearchMembers(benchmark::State& state)
{
    benchsearch::club(int(state.range(0)));
    const QString typed = QString::fromUtf8(benchsearch::kTyped[state.range(1)]);
    benchsearch::timeSearch(state, Membre::paginate(typed).limit(25), typed);
}

BENCHMARK(BM_SearchMembers)->ArgsProduct({ { 1000, 100000 }, { 0, 1, 2, 3, 4 } })->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FirstPageCountingEachRow)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FirstPageWithStoredCounts)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    benchsupport::offscreenByDefault();
    QApplication app(argc, argv);
    return benchsupport::runBenchmarks(argc, argv);
}
