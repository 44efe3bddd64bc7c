// The floor under every card read: one UID command through pcscd, vpcd and the virtual card,
// with and without the connect and disconnect around it; and the event loop while a reader
// takes its time over the light command.
#include "support/bench_main.h"
#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include "pcsc/pcsc.h"
#include "pcsc/pcsc_binding.h"
#include "pcsc/pcsc_linux.h"
#include "support/loop_gap_meter.h"
#include "support/pcsc/pcscd_bench.h"
#include "support/pcsc/virtual_card.h"

namespace {

const QByteArray kUidCommand = QByteArray::fromHex("ffca000000");
const QByteArray kRefusedLight = QByteArray::fromHex("ff0040aa0401010201");

struct Bench {
    testsupport::PcscdBench pcscd;
    testsupport::VirtualCard card;
    pcsc::PCSCBinding binding;
    pcsc::ContextHandle context = 0;

    bool ready(benchmark::State& state)
    {
        if (!pcscd.start()) {
            state.SkipWithError(pcscd.errorText().toStdString().c_str());
            return false;
        }
        if (!card.lay(pcscd.port()) || !pcscd.waitForCardState(true)) {
            state.SkipWithError("the virtual card was not seen by pcscd");
            return false;
        }
        context = binding.establishContext();
        return true;
    }
    ~Bench()
    {
        if (context)
            binding.releaseContext(context);
    }
};

void uidTransmit(benchmark::State& state)
{
    Bench bench;
    if (!bench.ready(state))
        return;
    const pcsc::CardStruct card = bench.binding.cardConnect(bench.context, bench.pcscd.readerName());
    for (auto _ : state)
        benchmark::DoNotOptimize(bench.binding.transmit(card, kUidCommand));
    bench.binding.cardDisconnect(card.hCard);
}
BENCHMARK(uidTransmit)->Unit(benchmark::kMicrosecond);

void connectUidDisconnect(benchmark::State& state)
{
    Bench bench;
    if (!bench.ready(state))
        return;
    for (auto _ : state) {
        const pcsc::CardStruct card = bench.binding.cardConnect(bench.context, bench.pcscd.readerName());
        benchmark::DoNotOptimize(bench.binding.transmit(card, kUidCommand));
        bench.binding.cardDisconnect(card.hCard);
    }
}
BENCHMARK(connectUidDisconnect)->Unit(benchmark::kMicrosecond);

// One refused card as the access check drives it: UID, then the light-and-buzzer command and,
// queued behind it, the next card's UID command, then the disconnect.
QCoro::Task<> refusedCard(pcsc::ContextHandle context, QByteArray reader)
{
    const pcsc::CardStruct card = co_await pcsc::Pcsc::cardConnect(context, reader);
    co_await pcsc::Pcsc::transmit(card, kUidCommand);
    auto light = pcsc::Pcsc::transmit(card, kRefusedLight);
    auto next = pcsc::Pcsc::transmit(card, kUidCommand);
    co_await std::move(light);
    co_await std::move(next);
    co_await pcsc::Pcsc::cardDisconnect(card.hCard);
}

// A reader that answers the light command only when its 1.7 s pattern ends: the event loop's
// longest gap meanwhile (1 ms timer), and the cards whose APDUs did not arrive in order.
void lateLightAnswer(benchmark::State& state)
{
    Bench bench;
    if (!bench.ready(state))
        return;
    pcsc::PcscPlatform::setInstance(std::make_shared<pcsc::PcscLinux>());
    const pcsc::ContextHandle context = QCoro::waitFor(pcsc::Pcsc::establishContext());
    const QList<QByteArray> expected { kUidCommand, kRefusedLight, kUidCommand };
    qint64 worstUs = 0;
    int outOfOrder = 0;
    for (auto _ : state) {
        bench.card.clearApdus();
        bench.card.addFault(testsupport::VirtualCard::Fault::delayOn(kRefusedLight.left(2), 1700));
        benchsupport::LoopGapMeter meter;
        QCoro::waitFor(refusedCard(context, bench.pcscd.readerName()));
        worstUs = std::max(worstUs, meter.worstUs());
        outOfOrder += bench.card.commands() == expected ? 0 : 1;
    }
    QCoro::waitFor(pcsc::Pcsc::releaseContext(context));
    state.counters["worst_loop_gap_ms"] = double(worstUs) / 1000.0;
    state.counters["cards_out_of_order"] = outOfOrder;
}
BENCHMARK(lateLightAnswer)->Iterations(5)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    return benchsupport::runBenchmarks(argc, argv);
}
