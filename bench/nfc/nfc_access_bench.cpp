// The access check's own cost at the door: from the card's answer to the UID command to the
// arrival of the light-and-buzzer command, with the real service, PC/SC layer, pcscd, vpcd and
// virtual card, and 100,000 subscriptions in the store. Beside it, the bare UID round trip on
// the same bench, which is the floor of any card exchange.
//
// Both intervals are taken from the virtual card's own time stamps (system clock), so the
// bench's laying and lifting of cards are not counted. Cards come mixed: a third granted, a
// third refused (the member's latest subscription has ended), a third unknown to the store; the
// service runs on the real event loop, and the ratio to the bare round trip is printed.
#include "nfc_access_loop.h"
#include "support/bench_main.h"
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QTimer>
#include <cstdio>

#include "app_services.h"
#include "engine/service_names.h"
#include "engine/service_registry.h"
#include "pcsc/pcsc_binding.h"
#include "pcsc/pcsc_linux.h"
#include "pcsc/pcsc_platform.h"
#include "platform/docdb/docdb.h"
#include "support/pcsc/pcscd_bench.h"
#include "support/pcsc/virtual_card.h"
#include "utils/nfc_manager.h"

namespace {

using namespace nfcbench;

void accessCheckAt100kSubscriptions(benchmark::State& state)
{
    const QString path = storeFile();
    testsupport::PcscdBench pcscd;
    if (!pcscd.start()) {
        state.SkipWithError(pcscd.errorText().toStdString().c_str());
        return;
    }
    engine::ServiceRegistry registry;
    registry.provide<docdb::Firestore>(engine::services::kDatabase, docdb::Firestore::open(path));
    app::setRegistry(&registry);
    pcsc::PcscPlatform::setInstance(std::make_shared<pcsc::PcscLinux>());
    const double floorUs = bareUidRoundTripUs(pcscd);
    auto manager = std::make_unique<NfcManager>();
    run(manager->start(true));

    qint64 totalUs[3] = {};
    int seen[3] = {};
    int withoutFeedback = 0;
    CardTurns turns;
    const auto serviceState = [&] {
        return QStringLiteral("loop running %1, busy %2, paused %3, usable %4")
            .arg(manager->accessLoopRunning())
            .arg(manager->busy())
            .arg(manager->paused())
            .arg(manager->usable());
    };
    CardOutcome previous;
    int previousKind = -1;
    for (auto _ : state) {
        const int kind = turns.kind();
        const CardOutcome outcome = checkOneCard(pcscd, turns.next(), serviceState);
        if (!outcome.laid) {
            state.SkipWithError("the virtual card was not seen by pcscd");
            break;
        }
        if (outcome.us) {
            totalUs[kind] += *outcome.us;
            ++seen[kind];
            state.SetIterationTime(double(*outcome.us) / 1e6);
        } else {
            ++withoutFeedback;
            // The card's log beside the one before it, from the previous card's UID reply.
            const qint64 origin = previous.apdus.isEmpty() ? outcome.laidAtUs : previous.apdus[0].repliedAtUs;
            std::printf("no feedback for a %s card (%s); before it a %s card: %s; this one: %s\n",
                CardTurns::kKinds[kind], qPrintable(outcome.stateAtTimeout),
                previousKind < 0 ? "-" : CardTurns::kKinds[previousKind], qPrintable(describe(previous, origin)),
                qPrintable(describe(outcome, origin)));
        }
        previous = outcome;
        previousKind = kind;
    }
    qint64 allUs = 0;
    int all = 0;
    for (int k = 0; k < 3; ++k) {
        if (seen[k])
            state.counters[std::string("mean_us_") + CardTurns::kKinds[k]] = double(totalUs[k]) / seen[k];
        allUs += totalUs[k];
        all += seen[k];
    }
    state.counters["without_feedback"] = withoutFeedback;
    state.counters["bare_uid_us"] = floorUs;
    if (all > 0 && floorUs > 0) {
        state.counters["ratio_to_bare_uid"] = double(allUs) / all / floorUs;
        std::printf("UID reply to feedback command: mean %.0f us over %d cards, %.1f x the bare UID round trip "
                    "(%.0f us)\n",
            double(allUs) / all, all, double(allUs) / all / floorUs, floorUs);
    }
    run(manager->dispose());
    runLoopUntil([&] { return manager->idle(); });
    manager.reset();
    pcsc::PcscPlatform::setInstance(nullptr);
    app::setRegistry(nullptr);
}
BENCHMARK(accessCheckAt100kSubscriptions)->UseManualTime()->Iterations(30)->Unit(benchmark::kMicrosecond);

// The floor: one UID command and its answer through pcscd, vpcd and the card.
void bareUidRoundTrip(benchmark::State& state)
{
    testsupport::PcscdBench pcscd;
    testsupport::VirtualCard card;
    pcsc::PCSCBinding binding;
    if (!pcscd.start() || !card.lay(pcscd.port()) || !pcscd.waitForCardState(true)) {
        state.SkipWithError("bench not ready");
        return;
    }
    const pcsc::ContextHandle context = binding.establishContext();
    const pcsc::CardStruct connected = binding.cardConnect(context, pcscd.readerName());
    for (auto _ : state)
        benchmark::DoNotOptimize(binding.transmit(connected, kUidCommand));
    binding.cardDisconnect(connected.hCard);
    binding.releaseContext(context);
}
BENCHMARK(bareUidRoundTrip)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    return benchsupport::runBenchmarks(argc, argv);
}
