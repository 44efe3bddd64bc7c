// The floor under every card read: one UID command through pcscd, vpcd and the virtual card,
// with and without the connect and disconnect around it.
#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include "pcsc/pcsc_binding.h"
#include "support/pcsc/pcscd_bench.h"
#include "support/pcsc/virtual_card.h"

namespace {

const QByteArray kUidCommand = QByteArray::fromHex("ffca000000");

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

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
