// Document database benchmarks on stores of the club's shape. Run by hand:
//   cmake -S . -B build-bench -G Ninja -DKORVANA_BUILD_BENCH=ON && cmake --build build-bench --target docdb_bench
//   build-bench/bin/docdb_bench                      (first run generates the stores, a few minutes)
// Figures and targets: docs/performance.md.
#include "bench_store.h"

#include <QCoreApplication>
#include <benchmark/benchmark.h>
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

void BM_LookupBySearchTerm(benchmark::State& state)
{
    const Shape& shape = shapeOf(state);
    auto db = docdb::Firestore::open(storeFile(shape));
    auto query = [&](int m) {
        return db->collection("abonnements").where("search_terme", "array-contains", searchTermOf(m)).limit(25);
    };
    run(query(0).get());
    int i = 0;
    for (auto _ : state) {
        auto snap = run(query((i++ * 7919) % shape.membres).get());
        benchmark::DoNotOptimize(snap.size());
    }
    state.SetLabel(label(shape));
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
        return inMonth(*db, k).aggregate({ docdb::AggregateField::count(), docdb::AggregateField::sum("montantTotal") });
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
    auto query = [&](int k) {
        return inMonth(*db, k).count();
    };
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
BENCHMARK(BM_LookupBySearchTerm)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CountAndSumOverAPeriod)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CountOverAPeriod)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PageOf25Ordered)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ColdStart)->Arg(1)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BulkRewriteInBatchesOf400)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);
// Last, so that earlier benchmarks' store generation is not what it measures (run it alone
// with --benchmark_filter=PeakMemory for the clean figure).
BENCHMARK(BM_PeakMemory)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
