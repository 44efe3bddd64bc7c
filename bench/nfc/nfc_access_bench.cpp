// The access check's own cost at the door: from the card's answer to the UID command to the
// arrival of the light-and-buzzer command, with the real service, PC/SC layer, pcscd, vpcd and
// virtual card, and 100,000 subscriptions in the store. Beside it, the bare UID round trip on
// the same bench, which is the floor of any card exchange.
//
// Both intervals are taken from the virtual card's own time stamps (system clock), so the
// bench's laying and lifting of cards are not counted. Cards come mixed: a third granted, a
// third refused (the member's latest subscription has ended), a third unknown to the store; the
// service runs on the real event loop, and the ratio to the bare round trip is printed.
#include "nfc_bench_store.h"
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

// Runs the event loop, as the App does, until the condition holds or the limit passes.
void runLoopUntil(const std::function<bool()>& condition, int limitMs = 10000)
{
    if (condition())
        return;
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (condition())
            loop.quit();
    });
    poll.start(1);
    QTimer::singleShot(limitMs, &loop, &QEventLoop::quit);
    loop.exec();
}

// The mean bare UID round trip (pcscd, vpcd and the card, no App), the floor of the ratio.
double bareUidRoundTripUs(testsupport::PcscdBench& pcscd)
{
    testsupport::VirtualCard card(unknownUid(kMembres - 1));
    if (!card.lay(pcscd.port()) || !pcscd.waitForCardState(true))
        return 0;
    pcsc::PCSCBinding binding;
    const pcsc::ContextHandle context = binding.establishContext();
    const pcsc::CardStruct connected = binding.cardConnect(context, pcscd.readerName());
    constexpr int kRounds = 30;
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < kRounds; ++i)
        binding.transmit(connected, kUidCommand);
    const double us = double(timer.nsecsElapsed()) / 1000.0 / kRounds;
    binding.cardDisconnect(connected.hCard);
    binding.releaseContext(context);
    card.lift();
    pcscd.waitForCardState(false);
    return us;
}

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

    static const char* const kKinds[] = { "granted", "refused", "unknown" };
    qint64 totalUs[3] = {};
    int seen[3] = {};
    int withoutFeedback = 0;
    int membre = 1;
    int turn = 0;
    for (auto _ : state) {
        // Members with m % 3 == 1 are refused; the unknown cards borrow another member's number.
        const int kind = turn++ % 3;
        while ((membre % 3 == 1) != (kind == 1))
            membre = (membre * 7919 + 13) % kMembres;
        const QByteArray uid = kind == 2 ? unknownUid(membre) : uidOf(membre);
        membre = (membre * 7919 + 13) % kMembres; // a different card each time: no 2 s repeat
        testsupport::VirtualCard card(uid);
        if (!card.lay(pcscd.port()) || !pcscd.waitForCardState(true)) {
            state.SkipWithError("the virtual card was not seen by pcscd");
            break;
        }
        // A refused pattern plays for 1.7 s before the reader answers it.
        runLoopUntil([&] { return card.apdus().size() >= 2; }, 5000);
        const QList<testsupport::VirtualCard::Apdu> apdus = card.apdus();
        if (apdus.size() < 2 || apdus[0].command != kUidCommand) {
            ++withoutFeedback;
        } else {
            const qint64 us = apdus[1].atUs - apdus[0].repliedAtUs;
            totalUs[kind] += us;
            ++seen[kind];
            state.SetIterationTime(double(us) / 1e6);
        }
        card.lift();
        pcscd.waitForCardState(false);
        runLoopUntil([] { return false; }, 300); // the loop sees the card gone
    }
    qint64 allUs = 0;
    int all = 0;
    for (int k = 0; k < 3; ++k) {
        if (seen[k])
            state.counters[std::string("mean_us_") + kKinds[k]] = double(totalUs[k]) / seen[k];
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
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
