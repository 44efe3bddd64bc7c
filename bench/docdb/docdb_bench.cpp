// Document database benchmarks on stores of the club's shape. Run by hand:
//   cmake -S . -B build-bench -G Ninja -DKORVANA_BUILD_BENCH=ON && cmake --build build-bench --target docdb_bench
//   build-bench/bin/docdb_bench                      (first run generates the stores, a few minutes)
// Figures and targets: docs/performance.md.
#include "bench_store.h"
#include "models/query_shapes.h"
#include "platform/docdb/sql_builder.h"
#include "support/bench_main.h"
#include "support/loop_gap_meter.h"

#include <QCoreApplication>
#include <QDate>
#include <QElapsedTimer>
#include <QFile>
#include <QTimer>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <map>
#include <qcoro/qcorotimer.h>
#include <set>
#include <sqlite3.h>
#include <sys/resource.h>

namespace {

using namespace bench;

const Shape kShapes[] = {
    { 500, 1000, 5000 }, // 1,000 subscriptions
    { 20000, 100000, 500000 }, // 100,000 subscriptions, 500,000 presences
};

const Shape& shapeOf(const benchmark::State& state)
{
    return kShapes[state.range(0)];
}

std::string label(const Shape& s)
{
    return std::to_string(s.abonnements) + " abonnements";
}

docdb::Query byCard(docdb::Firestore& db, int membre)
{
    return db.collection("abonnements")
        .where("membre.card_uuid", "==", cardOf(membre))
        .orderBy("endDate", true)
        .limit(1);
}

void BM_LookupByCard(benchmark::State& state)
{
    const Shape& shape = shapeOf(state);
    auto db = docdb::Firestore::open(storeFile(shape));
    run(byCard(*db, 0).get()); // creates the index on first use
    int i = 0;
    for (auto _ : state) {
        auto snap = run(byCard(*db, (i++ * 7919) % shape.membres).get());
        benchmark::DoNotOptimize(snap.size());
        if (snap.size() != 1)
            state.SkipWithError("card not found");
    }
    state.SetLabel(label(shape));
}

// What a user types in the search field, ordered as the pages order: the subscriptions page by
// creation (newest first), the members page by name. Arg 1 picks the term: a one-letter
// prefix shared by a tenth of the store, two letters, a whole name.
const char* const kTyped[] = { "d", "di", "diallo" };

void declareAndWait(docdb::Firestore& db);

void searchBench(benchmark::State& state, const char* collection, const char* order, bool descending)
{
    const Shape& shape = shapeOf(state);
    const QString term = QString::fromLatin1(kTyped[state.range(1)]);
    auto db = docdb::Firestore::open(storeFile(shape));
    const docdb::Query query
        = db->collection(collection).where("search_terme", "array-contains", term).orderBy(order, descending).limit(25);
    declareAndWait(*db); // the first queries after opening are measured elsewhere
    run(query.get());
    for (auto _ : state) {
        auto snap = run(query.get());
        benchmark::DoNotOptimize(snap.size());
    }
    state.SetLabel(label(shape) + ", \"" + term.toStdString() + "\"");
}

void BM_SearchSubscriptions(benchmark::State& state)
{
    searchBench(state, "abonnements", "createdAt", true);
}

void BM_SearchMembers(benchmark::State& state)
{
    searchBench(state, "membres", "nom", false);
}

// Subscriptions created in the k-th month (of six) of the store.
docdb::Query inMonth(docdb::Firestore& db, int k)
{
    const qint64 month = 30LL * 86400 * 1000000;
    const qint64 from = createdAtOf(0).micros() + (k % 6) * month;
    return db.collection("abonnements")
        .where("createdAt", ">=", docdb::Timestamp::fromMicros(from))
        .where("createdAt", "<", docdb::Timestamp::fromMicros(from + month));
}

void BM_CountAndSumOverAPeriod(benchmark::State& state)
{
    const Shape& shape = shapeOf(state);
    auto db = docdb::Firestore::open(storeFile(shape));
    auto query = [&](int k) {
        return inMonth(*db, k).aggregate(
            { docdb::AggregateField::count(), docdb::AggregateField::sum("montantTotal") });
    };
    run(query(0));
    int i = 0;
    for (auto _ : state) {
        auto agg = run(query(i++));
        benchmark::DoNotOptimize(agg.count());
    }
    state.SetLabel(label(shape));
}

void BM_CountOverAPeriod(benchmark::State& state)
{
    const Shape& shape = shapeOf(state);
    auto db = docdb::Firestore::open(storeFile(shape));
    auto query = [&](int k) { return inMonth(*db, k).count(); };
    run(query(0));
    int i = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(run(query(i++)));
    state.SetLabel(label(shape));
}

void BM_PageOf25Ordered(benchmark::State& state)
{
    const Shape& shape = shapeOf(state);
    auto db = docdb::Firestore::open(storeFile(shape));
    const docdb::Query ordered = db->collection("abonnements").orderBy("createdAt", true);
    run(ordered.limit(25).get());
    for (auto _ : state) {
        auto first = run(ordered.limit(25).get());
        auto second = run(ordered.startAfter(first.docs().back()).limit(25).get());
        benchmark::DoNotOptimize(second.size());
    }
    state.SetLabel(label(shape) + ", first and second page");
}

// Database library only: opens the store in this process with the OS file cache warm; the App's
// own launch is timed by bench/app/app_launch_bench.cpp.
void BM_ColdStart(benchmark::State& state)
{
    const Shape& shape = shapeOf(state);
    const QString file = storeFile(shape);
    for (auto _ : state) {
        auto db = docdb::Firestore::open(file);
        auto snap = run(byCard(*db, 42).get());
        benchmark::DoNotOptimize(snap.size());
    }
    state.SetLabel(label(shape) + ", open + first lookup (OS file cache warm)");
}

void BM_BulkRewriteInBatchesOf400(benchmark::State& state)
{
    const Shape& shape = shapeOf(state);
    auto db = docdb::Firestore::open(storeFile(shape));
    int round = 0;
    for (auto _ : state) {
        ++round;
        const docdb::Query all = db->collection("abonnements");
        docdb::QuerySnapshot chunk = run(all.limit(1000).get());
        auto batch = db->batch();
        while (!chunk.empty()) {
            for (const auto& d : chunk.docs()) {
                batch.update(db->collection("abonnements").doc(d.id()),
                    { { "entreprise", docdb::Map { { "id", "e1" }, { "nom", "Club" } } },
                        { "entreprise_id", QStringLiteral("e%1").arg(round) } });
                if (batch.size() == 400)
                    run(batch.commit());
            }
            chunk = run(all.startAfter(chunk.docs().back()).limit(1000).get());
        }
        if (batch.size() > 0)
            run(batch.commit());
    }
    state.SetLabel(label(shape) + ", read in chunks of 1000, update every one");
}

// Runs the event loop until the condition holds (or 10 s pass).
void runLoopUntil(const std::function<bool()>& condition)
{
    QElapsedTimer waited;
    waited.start();
    while (!condition() && waited.elapsed() < 10000)
        run(QCoro::sleepFor(std::chrono::milliseconds(1)));
}

// One sale while the subscriptions page follows its first 25 and the hub follows the running
// subscriptions: the write's own time (the figure), and how long until the page shows the sale.
void BM_SaleWithListeners(benchmark::State& state)
{
    const Shape& shape = shapeOf(state);
    auto db = docdb::Firestore::open(storeFile(shape));
    auto abonnements = db->collection("abonnements");
    const docdb::Timestamp now = createdAtOf(shape.abonnements);
    QString pageTop;
    int runningAnswers = 0;
    engine::Subscription page
        = abonnements.orderBy("createdAt", true).limit(25).snapshots([&](const docdb::QuerySnapshot& s) {
              pageTop = s.empty() ? QString() : s.docs().front().id();
          });
    engine::Subscription running
        = abonnements.where("endDate", ">=", now).snapshots([&](const docdb::QuerySnapshot&) { ++runningAnswers; });
    runLoopUntil([&] { return !pageTop.isEmpty() && runningAnswers > 0; });
    int i = 0;
    qint64 shownUs = 0;
    for (auto _ : state) {
        const QString id = QStringLiteral("bench-sale-%1").arg(i);
        docdb::Map sale = subscriptionOf(shape.abonnements + i, shape);
        ++i;
        QElapsedTimer clock;
        clock.start();
        run(abonnements.doc(id).set(std::move(sale)));
        state.PauseTiming();
        runLoopUntil([&] { return pageTop == id; });
        shownUs += clock.nsecsElapsed() / 1000;
        state.ResumeTiming();
    }
    for (int k = 0; k < i; ++k)
        run(abonnements.doc(QStringLiteral("bench-sale-%1").arg(k)).remove());
    state.counters["until_page_shows_it_ms"] = i ? double(shownUs) / i / 1000.0 : 0.0;
    state.counters["running_answers"] = runningAnswers;
    state.SetLabel(label(shape) + ", page of 25 + running subscriptions followed");
}

using benchsupport::LoopGapMeter;

// The event loop's longest gap while a batch of 20,000 subscriptions commits (building the
// batch is the caller's work and not counted), beside the same on an idle loop for a second:
// what the machine's load alone gives.
void BM_LoopStallDuringABatchOf20000(benchmark::State& state)
{
    const Shape& shape = shapeOf(state);
    auto db = docdb::Firestore::open(storeFile(shape));
    auto abonnements = db->collection("abonnements");
    constexpr int kWrites = 20000;
    qint64 worstUs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto batch = db->batch();
        for (int i = 0; i < kWrites; ++i)
            batch.set(abonnements.doc(QStringLiteral("bench-batch-%1").arg(i)), subscriptionOf(i, shape));
        state.ResumeTiming();
        {
            LoopGapMeter meter;
            run(batch.commit());
            worstUs = std::max(worstUs, meter.worstUs());
        }
        state.PauseTiming();
        for (int from = 0; from < kWrites; from += 500) {
            auto removal = db->batch();
            for (int i = from; i < from + 500; ++i)
                removal.remove(abonnements.doc(QStringLiteral("bench-batch-%1").arg(i)));
            run(removal.commit());
        }
        state.ResumeTiming();
    }
    LoopGapMeter idle;
    run(QCoro::sleepFor(std::chrono::seconds(1)));
    state.counters["worst_loop_gap_ms"] = double(worstUs) / 1000.0;
    state.counters["idle_worst_gap_ms"] = double(idle.worstUs()) / 1000.0;
    state.SetLabel(label(shape) + ", one batch of 20,000 sets");
}

// The shapes of the queries below, declared as the App declares its own at start-up.
std::vector<docdb::QueryShape> declaredShapes(docdb::Firestore& db)
{
    auto abonnements = db.collection("abonnements");
    const docdb::Value any;
    docdb::QueryShape membres {
        db.collection("membres").where("search_terme", "array-contains", any).orderBy("nom").spec(), {}
    };
    membres.orderedItems = true; // as the App declares its searches by name
    return {
        { byCard(db, 0).spec(), {} },
        { abonnements.where("search_terme", "array-contains", any).orderBy("createdAt", true).spec(), {} },
        { abonnements.spec(), { docdb::AggregateField::sum("montantTotal") } },
        { abonnements.where("endDateOnly", ">=", any).spec(), { docdb::AggregateField::sum("montantTotal") } },
        { abonnements.where("search_terme", "array-contains", any).spec(),
            { docdb::AggregateField::sum("montantTotal") } },
        { abonnements.where("search_terme", "array-contains", any).where("endDateOnly", ">=", any).spec(),
            { docdb::AggregateField::sum("montantTotal") } },
        membres,
    };
}

void declareAndWait(docdb::Firestore& db)
{
    db.declare(declaredShapes(db));
    for (const auto& s : declaredShapes(db))
        while (!db.ready(s))
            run(QCoro::sleepFor(std::chrono::milliseconds(10)));
}

// Sales in batches of 400, one batch after another, until told to stop; the longest commit.
struct Sales {
    bool selling = true;
    int sold = 0;
    qint64 worstCommitUs = 0;
};

QCoro::Task<> keepSelling(std::shared_ptr<docdb::Firestore> db, Shape shape, Sales* sales)
{
    while (sales->selling) {
        auto batch = db->batch();
        for (int i = 0; i < 400; ++i, ++sales->sold)
            batch.set(db->collection("abonnements").doc(QStringLiteral("bench-open-%1").arg(sales->sold)),
                subscriptionOf(shape.abonnements + sales->sold, shape));
        QElapsedTimer clock;
        clock.start();
        co_await batch.commit();
        sales->worstCommitUs = std::max(sales->worstCommitUs, clock.nsecsElapsed() / 1000);
    }
}

struct FirstQueries {
    double cardMs;
    double searchMs;
};

// A card check, then a search "d" ordered by creation: each from its call to its answer.
FirstQueries timeFirstQueries(docdb::Firestore& db, const Shape& shape, benchmark::State& state)
{
    QElapsedTimer clock;
    clock.start();
    auto card = run(byCard(db, 4243 % shape.membres).get());
    const double cardMs = double(clock.nsecsElapsed()) / 1e6;
    clock.restart();
    auto found = run(db.collection("abonnements")
                         .where("search_terme", "array-contains", "d")
                         .orderBy("createdAt", true)
                         .limit(25)
                         .get());
    const double searchMs = double(clock.nsecsElapsed()) / 1e6;
    if (card.size() != 1 || found.size() != 25)
        state.SkipWithError("wrong answer");
    return { cardMs, searchMs };
}

// The first card check and the first search after opening an existing store, while sales are
// written: a declared shape whose indexes exist never waits for the writer.
void BM_FirstQueriesAfterOpening(benchmark::State& state)
{
    const Shape& shape = shapeOf(state);
    const QString file = storeFile(shape);
    {
        auto db = docdb::Firestore::open(file); // an existing store: what an earlier run built
        declareAndWait(*db);
    }
    double cardMs = 0;
    double searchMs = 0;
    int rounds = 0;
    for (auto _ : state) {
        auto db = docdb::Firestore::open(file);
        db->declare(declaredShapes(*db));
        Sales sales;
        QCoro::Task<> selling = keepSelling(db, shape, &sales);
        const FirstQueries first = timeFirstQueries(*db, shape, state);
        cardMs += first.cardMs;
        searchMs += first.searchMs;
        ++rounds;
        sales.selling = false;
        run(std::move(selling));
        state.PauseTiming();
        for (int from = 0; from < sales.sold; from += 400) {
            auto removal = db->batch();
            for (int i = from; i < std::min(sales.sold, from + 400); ++i)
                removal.remove(db->collection("abonnements").doc(QStringLiteral("bench-open-%1").arg(i)));
            run(removal.commit());
        }
        state.ResumeTiming();
    }
    state.counters["first_card_check_ms"] = rounds ? cardMs / rounds : 0.0;
    state.counters["first_search_ms"] = rounds ? searchMs / rounds : 0.0;
    state.SetLabel(label(shape) + ", store reopened, batches of 400 sales going on");
}

// A copy of the store as an earlier version left it: no side-table rows, and no docs index, or with
// earlierIndexes those an earlier version built on the App's first queries (their conditions and
// orders, no sums), each over the rows of every collection.
QString olderCopyOf(const QString& file, bool earlierIndexes = false)
{
    const QString copy = file + QStringLiteral(".older");
    QFile::remove(copy);
    QFile::remove(copy + QStringLiteral("-wal"));
    QFile::copy(file, copy);
    sqlite3* raw = nullptr;
    sqlite3_open(QFile::encodeName(copy).constData(), &raw);
    std::vector<std::string> names;
    sqlite3_exec(
        raw, "SELECT name FROM sqlite_master WHERE type = 'index' AND name LIKE 'docs_%'",
        [](void* out, int, char** values, char**) {
            static_cast<std::vector<std::string>*>(out)->push_back(values[0]);
            return 0;
        },
        &names, nullptr);
    for (const auto& name : names)
        sqlite3_exec(raw, ("DROP INDEX \"" + name + "\"").c_str(), nullptr, nullptr, nullptr);
    sqlite3_exec(raw,
        "DELETE FROM array_items; DELETE FROM array_fields; DELETE FROM array_fills; DELETE FROM array_order_items;"
        " DELETE FROM array_orders; VACUUM",
        nullptr, nullptr, nullptr);
    if (earlierIndexes) {
        std::set<std::string> columns;
        for (const auto& shape : queryshapes::all())
            for (const auto& index : docdb::sql::needsOf(shape.spec).indexes) {
                const std::string& st = index.statement;
                const auto open = st.find(" ON docs(");
                const auto where = st.rfind(") WHERE collection = ");
                if (open != std::string::npos && where != std::string::npos)
                    columns.insert(st.substr(open, where + 1 - open));
            }
        int n = 0;
        for (const auto& c : columns)
            sqlite3_exec(
                raw, ("CREATE INDEX docs_earlier_" + std::to_string(n++) + c).c_str(), nullptr, nullptr, nullptr);
    }
    sqlite3_close(raw);
    return copy;
}

// Sales one at a time at a desk's pace, until told to stop: how long each waited for its commit.
struct DeskSales {
    bool selling = true;
    std::vector<qint64> waitsUs;
};

QCoro::Task<> sellAtTheDesk(
    std::shared_ptr<docdb::Firestore> db, Shape shape, std::chrono::milliseconds between, DeskSales* sales)
{
    while (sales->selling) {
        const int n = int(sales->waitsUs.size());
        QElapsedTimer clock;
        clock.start();
        co_await db->collection("abonnements")
            .doc(QStringLiteral("bench-open-%1").arg(n))
            .set(subscriptionOf(shape.abonnements + n, shape));
        sales->waitsUs.push_back(clock.nsecsElapsed() / 1000);
        co_await QCoro::sleepFor(between);
    }
}

// The running subscriptions of the store's middle day and those ending within 7 days after it.
struct RunningQueries {
    docdb::Query running;
    docdb::Query ending;
};
RunningQueries runningOf(docdb::Firestore& db, const Shape& shape)
{
    const QDate today = createdAtOf(shape.abonnements / 2).toDateTime().date();
    const auto key = [](const QDate& d) { return qint64(d.year() * 10000 + d.month() * 100 + d.day()); };
    const docdb::Query running = db.collection("abonnements").where("endDateOnly", ">=", key(today));
    return { running, running.where("endDateOnly", "<=", key(today.addDays(7))) };
}

// The day's presences, as the hub counts them.
docdb::Query presencesOfTheDay(docdb::Firestore& db)
{
    return db.collection("presences").where("date", "==", docdb::Timestamp::fromMicros(1704067200000000));
}

// The hub's counters, asked together as the hub asks them: running subscriptions, those ending
// within 7 days, the members and the day's presences.
double timeHubCounters(docdb::Firestore& db, const Shape& shape)
{
    const RunningQueries q = runningOf(db, shape);
    QElapsedTimer clock;
    clock.start();
    auto actifs = q.running.count();
    auto expirent = q.ending.count();
    auto membres = db.collection("membres").count();
    auto presences = presencesOfTheDay(db).count();
    benchmark::DoNotOptimize(
        run(std::move(actifs)) + run(std::move(expirent)) + run(std::move(membres)) + run(std::move(presences)));
    return double(clock.nsecsElapsed()) / 1e6;
}

// The subscriptions page's key figures with no filter, as the page asks them.
double timeStatCardsTout(docdb::Firestore& db, const Shape& shape)
{
    const RunningQueries q = runningOf(db, shape);
    QElapsedTimer clock;
    clock.start();
    auto total = db.collection("abonnements").aggregate({ docdb::AggregateField::sum("montantTotal") });
    auto running = q.running.count();
    auto ending = q.ending.count();
    benchmark::DoNotOptimize(run(std::move(total)).count() + run(std::move(running)) + run(std::move(ending)));
    return double(clock.nsecsElapsed()) / 1e6;
}

// The older store's figures by kind of copy and sale interval (ms), then store size, for the
// summary printed at the end.
std::map<std::pair<int, int>, std::map<int, std::map<std::string, double>>> g_olderStore;
const char* const kOlderCopies[] = { "no index", "the earlier version's indexes" };

QString loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("?");
    return QString::fromLatin1(file.readAll()).section(u' ', 0, 2);
}

// The older store's figures at 1,000 and 100,000 subscriptions side by side, one block per pace.
void printOlderStoreSummary(const QString& loadBefore)
{
    if (g_olderStore.empty())
        return;
    std::printf("\nolder store opened with sales going on; load average %s before, %s after\n", qPrintable(loadBefore),
        qPrintable(loadAverage()));
    const char* const rows[][2] = { { "first_hub_counters_ms", "first hub counters (ms)" },
        { "stat_cards_tout_ms", "statistics cards \"Tout\", first (ms)" },
        { "first_card_check_ms", "first card check (ms)" }, { "first_search_ms", "first search \"d\" (ms)" },
        { "hub_indexes_built_s", "the hub counters' indexes built (s)" },
        { "hub_counters_then_ms", "hub counters then (ms)" },
        { "built_after_s", "every shape built (s; -1: not after 5 min)" },
        { "shapes_unbuilt_after_5_min", "shapes not built after 5 min" }, { "sales_during_build", "sales meanwhile" },
        { "longest_sale_ms", "longest sale (ms)" }, { "median_sale_ms", "median sale (ms)" },
        { "sales_over_100ms", "sales over 100 ms" } };
    for (const auto& [key, bySize] : g_olderStore) {
        const std::string title
            = std::string(kOlderCopies[key.first]) + ", a sale every " + std::to_string(key.second) + " ms";
        std::printf("%-46s %22s %22s\n", title.c_str(), "1,000 subscriptions", "100,000 subscriptions");
        for (const auto& row : rows) {
            std::printf("  %-44s", row[1]);
            for (const int size : { 1000, 100000 }) {
                const auto it = bySize.find(size);
                if (it == bySize.end() || !it->second.count(row[0]))
                    std::printf(" %22s", "-");
                else
                    std::printf(" %22.1f", it->second.at(row[0]));
            }
            std::printf("\n");
        }
    }
}

// A store that has none of the declared indexes or side-table rows yet, opened with the App's
// declared shapes while a desk sells: the first queries answer while the shapes are built in
// the writer's idle time, and each sale waits for one build step at most.
void BM_FirstQueriesOnAnOlderStore(benchmark::State& state)
{
    const Shape& shape = shapeOf(state);
    const QString file = storeFile(shape);
    for (auto _ : state) {
        state.PauseTiming();
        const QString copy = olderCopyOf(file, state.range(2) == 1);
        state.ResumeTiming();
        auto db = docdb::Firestore::open(copy);
        QElapsedTimer sinceOpen;
        sinceOpen.start();
        const std::vector<docdb::QueryShape> shapes = queryshapes::all();
        db->declare(shapes);
        DeskSales sales;
        QCoro::Task<> selling = sellAtTheDesk(db, shape, std::chrono::milliseconds(state.range(1)), &sales);
        state.counters["first_hub_counters_ms"] = timeHubCounters(*db, shape);
        state.counters["stat_cards_tout_ms"] = timeStatCardsTout(*db, shape);
        const FirstQueries first = timeFirstQueries(*db, shape, state);
        state.counters["first_card_check_ms"] = first.cardMs;
        state.counters["first_search_ms"] = first.searchMs;
        // The counters' own indexes, which their first answer had built next, then the counters
        // read from them.
        const RunningQueries running = runningOf(*db, shape);
        const std::vector<docdb::AggregateField> count { docdb::AggregateField::count() };
        const docdb::QueryShape hub[] = { { running.running.spec(), count }, { running.ending.spec(), count },
            { presencesOfTheDay(*db).spec(), count } };
        for (const auto& s : hub)
            while (!db->ready(s) && sinceOpen.elapsed() < 300000)
                run(QCoro::sleepFor(std::chrono::milliseconds(10)));
        state.counters["hub_indexes_built_s"] = double(sinceOpen.nsecsElapsed()) / 1e9;
        state.counters["hub_counters_then_ms"] = timeHubCounters(*db, shape);
        // A build only ends in a pause of the sales as long as it is: given up after 5 minutes.
        int unbuilt = 0;
        for (const auto& s : shapes) {
            while (!db->ready(s) && sinceOpen.elapsed() < 300000)
                run(QCoro::sleepFor(std::chrono::milliseconds(10)));
            unbuilt += db->ready(s) ? 0 : 1;
        }
        state.counters["built_after_s"] = unbuilt ? -1.0 : double(sinceOpen.nsecsElapsed()) / 1e9;
        state.counters["shapes_unbuilt_after_5_min"] = unbuilt;
        sales.selling = false;
        run(std::move(selling));
        std::vector<qint64> waits = sales.waitsUs;
        std::sort(waits.begin(), waits.end());
        state.counters["sales_during_build"] = double(waits.size());
        state.counters["longest_sale_ms"] = waits.empty() ? 0.0 : double(waits.back()) / 1000.0;
        state.counters["median_sale_ms"] = waits.empty() ? 0.0 : double(waits[waits.size() / 2]) / 1000.0;
        state.counters["sales_over_100ms"]
            = double(std::count_if(waits.begin(), waits.end(), [](qint64 us) { return us > 100000; }));
        auto& figures = g_olderStore[{ int(state.range(2)), int(state.range(1)) }][shape.abonnements];
        for (const auto& [name, counter] : state.counters)
            figures[name] = counter.value;
        state.PauseTiming();
        db.reset();
        for (const char* suffix : { "", "-wal", "-shm", ".lock" })
            QFile::remove(copy + QString::fromLatin1(suffix));
        state.ResumeTiming();
    }
    state.SetLabel(label(shape) + ", " + kOlderCopies[state.range(2)] + ", the App's shapes, a sale every "
        + std::to_string(state.range(1)) + " ms");
}

// The subscriptions page's key figures with no filter ("Tout"): the sum of every amount, the
// running subscriptions and those ending within 7 days, asked together as the page asks them.
void BM_StatCardsTout(benchmark::State& state)
{
    const Shape& shape = shapeOf(state);
    auto db = docdb::Firestore::open(storeFile(shape));
    declareAndWait(*db);
    auto abonnements = db->collection("abonnements");
    const RunningQueries q = runningOf(*db, shape);
    const docdb::Query& actifs = q.running;
    const docdb::Query& finissant = q.ending;
    for (auto _ : state) {
        auto total = abonnements.aggregate({ docdb::AggregateField::sum("montantTotal") });
        auto running = actifs.count();
        auto ending = finissant.count();
        auto sum = run(std::move(total));
        benchmark::DoNotOptimize(sum.count());
        benchmark::DoNotOptimize(run(std::move(running)) + run(std::move(ending)));
    }
    state.SetLabel(label(shape) + ", sum of montantTotal + two counts");
}

// The subscriptions page's key figures of a typed search, asked together as the page asks them:
// the sum of `montantTotal` over the search, its running subscriptions and those ending within
// 7 days. Also the resident memory that the first of them adds.
void BM_SearchKeyFigures(benchmark::State& state)
{
    const Shape& shape = shapeOf(state);
    const QString term = QString::fromLatin1(kTyped[state.range(1)]);
    auto db = docdb::Firestore::open(storeFile(shape));
    declareAndWait(*db);
    const QDate today = createdAtOf(shape.abonnements / 2).toDateTime().date();
    const auto key = [](const QDate& d) { return qint64(d.year() * 10000 + d.month() * 100 + d.day()); };
    const docdb::Query search = db->collection("abonnements").where("search_terme", "array-contains", term);
    const docdb::Query actifs = search.where("endDateOnly", ">=", key(today));
    const docdb::Query finissant = actifs.where("endDateOnly", "<=", key(today.addDays(7)));
    const auto residentKb = [] {
        QFile f("/proc/self/status");
        f.open(QIODevice::ReadOnly);
        for (const QByteArray& line : f.readAll().split('\n'))
            if (line.startsWith("VmRSS:"))
                return line.mid(6).trimmed().split(' ').front().toLongLong();
        return 0LL;
    };
    const auto figures = [&] {
        auto total = search.aggregate({ docdb::AggregateField::sum("montantTotal") });
        auto running = actifs.count();
        auto ending = finissant.count();
        auto sum = run(std::move(total));
        benchmark::DoNotOptimize(sum.count());
        return run(std::move(running)) + run(std::move(ending));
    };
    const long long before = residentKb();
    QElapsedTimer first;
    first.start();
    figures();
    state.counters["first_ms"] = double(first.nsecsElapsed()) / 1e6;
    state.counters["first_added_MB"] = double(residentKb() - before) / 1024.0;
    for (auto _ : state)
        benchmark::DoNotOptimize(figures());
    state.SetLabel(label(shape) + ", \"" + term.toStdString() + "\", sum + two counts");
}

// Database library only: the peak of a process that holds nothing but the database; the App's
// own peak over a desk session is measured by bench/app/app_launch_bench.cpp.
void BM_PeakMemory(benchmark::State& state)
{
    const Shape& shape = shapeOf(state);
    auto db = docdb::Firestore::open(storeFile(shape));
    const docdb::Query ordered = db->collection("abonnements").orderBy("createdAt", true);
    for (auto _ : state) {
        for (int i = 0; i < 200; ++i) {
            run(byCard(*db, (i * 7919) % shape.membres).get());
            run(db->collection("abonnements")
                    .where("search_terme", "array-contains", searchTermOf(i * 31 % shape.membres))
                    .orderBy("createdAt", true)
                    .limit(25)
                    .get());
        }
        docdb::QuerySnapshot page = run(ordered.limit(25).get());
        for (int p = 0; p < 40; ++p)
            page = run(ordered.startAfter(page.docs().back()).limit(25).get());
        run(db->collection("presences").where("date", "==", docdb::Timestamp::fromMicros(1704067200000000)).get());
    }
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    state.counters["peak_rss_MB"] = double(usage.ru_maxrss) / 1024.0;
    state.SetLabel(label(shape) + ", lookups, searches and 40 pages");
}

BENCHMARK(BM_LookupByCard)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SearchSubscriptions)->ArgsProduct({ { 0, 1 }, { 0, 1, 2 } })->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SearchMembers)->ArgsProduct({ { 0, 1 }, { 0, 1, 2 } })->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SaleWithListeners)->Arg(0)->Arg(1)->Iterations(30)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CountAndSumOverAPeriod)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CountOverAPeriod)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PageOf25Ordered)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LoopStallDuringABatchOf20000)->Arg(0)->Arg(1)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ColdStart)->Arg(1)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FirstQueriesAfterOpening)->Arg(0)->Arg(1)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FirstQueriesOnAnOlderStore)
    ->ArgsProduct({ { 0, 1 }, { 1000, 5000 }, { 0, 1 } })
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StatCardsTout)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchKeyFigures)->ArgsProduct({ { 0, 1 }, { 0, 1, 2 } })->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BulkRewriteInBatchesOf400)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);
// Last, so that earlier benchmarks' store generation is not what it measures (run it alone
// with --benchmark_filter=PeakMemory for the clean figure).
BENCHMARK(BM_PeakMemory)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QString loadBefore = loadAverage();
    const int status = benchsupport::runBenchmarks(argc, argv);
    printOlderStoreSummary(loadBefore);
    return status;
}
