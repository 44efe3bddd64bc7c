// Card look-ups of the data classes on a club of 20,000 members and 100,000 subscriptions.
// Run by hand:
//   cmake -S . -B build-bench -G Ninja -DKORVANA_BUILD_BENCH=ON && cmake --build build-bench --target models_bench
//   build-bench/bin/models_bench            (the first run generates the store under $KORVANA_BENCH_DIR)
// Figures: docs/performance.md.
#include "support/bench_main.h"
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <benchmark/benchmark.h>
#include <cstdio>

#include "app_services.h"
#include "club_store.h"
#include "engine/clock.h"
#include "engine/service_names.h"
#include "engine/service_registry.h"
#include "models/abonnement.h"
#include "models/membre.h"

namespace {

using namespace benchclub;

// One database for the whole run, registered for the App.
struct Club {
    Club()
    {
        db = docdb::Firestore::open(storePath());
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
    return benchsupport::runBenchmarks(argc, argv);
}
