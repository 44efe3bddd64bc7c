// The access check's own cost at the door: from the card's answer to the UID command to the
// arrival of the light-and-buzzer command, with the real service, PC/SC layer, pcscd, vpcd and
// virtual card, and 100,000 subscriptions in the store. Beside it, the bare UID round trip on
// the same bench, which is the floor of any card exchange.
//
// Both intervals are taken from the virtual card's own time stamps (system clock), so the
// bench's laying and lifting of cards are not counted.
#include "nfc_bench_store.h"
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QThread>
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
    auto manager = std::make_unique<NfcManager>();
    run(manager->start(true));

    int membre = 1;
    qint64 totalUs = 0;
    int granted = 0;
    for (auto _ : state) {
        testsupport::VirtualCard card(uidOf(membre));
        membre = (membre * 7919 + 13) % kMembres; // a different card each time: no 2 s repeat
        if (!card.lay(pcscd.port()) || !pcscd.waitForCardState(true)) {
            state.SkipWithError("the virtual card was not seen by pcscd");
            break;
        }
        pumpUntil([&] { return card.apdus().size() >= 2; });
        const QList<testsupport::VirtualCard::Apdu> apdus = card.apdus();
        if (apdus.size() < 2 || apdus[0].command != kUidCommand) {
            state.SkipWithError("no feedback after the UID command");
            break;
        }
        granted += apdus[1].command == kGranted ? 1 : 0;
        const qint64 us = apdus[1].atUs - apdus[0].repliedAtUs;
        totalUs += us;
        state.SetIterationTime(double(us) / 1e6);
        card.lift();
        pcscd.waitForCardState(false);
        pumpUntil([] { return false; }, 300); // the loop sees the card gone
    }
    if (state.iterations() > 0)
        state.counters["mean_us"] = double(totalUs) / double(state.iterations());
    state.counters["granted"] = granted; // every card's latest subscription is running
    run(manager->dispose());
    pumpUntil([&] { return manager->idle(); });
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
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
