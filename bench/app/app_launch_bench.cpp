// The App's launch and memory: the real korvana binary, started as a child process on a prepared
// data directory (the embedded deployment, a kept session, so it lands on the hub), with the probe
// preloaded to mark its frames and drive a desk session. Run by hand (not in CI):
//   cmake -S . -B build-bench -G Ninja -DKORVANA_BUILD_BENCH=ON -DKORVANA_BUILD_TESTS=OFF -DCMAKE_BUILD_TYPE=Release
//   cmake --build build-bench --target app_launch_bench
//   build-bench/bin/app_launch_bench            (as root for the cold figures)
// The first run prepares the data directories (a few minutes). Figures: docs/performance.md.
#include "support/bench_main.h"
#include <QCoreApplication>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <map>

#include "app_run.h"
#include "launch_store.h"

namespace {

using namespace launchbench;

const char* const kClubLabels[] = { "demo club (300 members)", "100,000 subscriptions" };

double megabytes(qint64 kb)
{
    return double(kb) / 1024.0;
}

// Every mark of a run: when (from the process's start), the peak and resident memory then.
void printTimeline(const AppRun& app, const char* title)
{
    std::fprintf(stderr, "\n%s\n%-34s %10s %9s %9s  %s\n", title, "mark", "ms", "VmHWM MB", "VmRSS MB", "detail");
    for (const Mark& mark : app.marks()) {
        std::fprintf(stderr, "%-34s %10.1f %9.1f %9.1f  %s\n", mark.name.constData(), app.msTo(mark.name).value_or(-1),
            megabytes(mark.memory.peakKb), megabytes(mark.memory.residentKb), mark.detail.constData());
    }
}

// The hub was shown with its first page in error (a document the App refuses to read).
bool listFailed(const AppRun& app)
{
    for (const Mark& mark : app.marks()) {
        if (mark.name == "hub-ready")
            return mark.detail.startsWith("error");
    }
    return false;
}

Desk deskOf(benchmark::State& state)
{
    Desk desk = prepare(Club(state.range(0)));
    if (!desk.error.isEmpty())
        state.SkipWithError(desk.error.toStdString().c_str());
    return desk;
}

// From the process's start to the hub's first frame with its data: the hub's key figures, the
// subscriptions table's first page and that page's key figures all answered and painted.
void launchToHub(benchmark::State& state, bool cold)
{
    const Desk desk = deskOf(state);
    if (!desk.error.isEmpty())
        return;
    if (!cold) {
        AppRun warming(desk.root, "launch"); // reads every file once
        warming.waitForExit();
    }
    const QByteArray steps[] = { "first-frame", "hub-constructing", "hub-frame", "hub-figures", "hub-ready" };
    std::map<QByteArray, double> sums;
    double peakMb = 0;
    int runs = 0;
    for (auto _ : state) {
        if (cold && !dropFileCache()) {
            state.SkipWithError("the OS file cache can't be dropped (root only)");
            break;
        }
        AppRun app(desk.root, "launch");
        if (!app.waitFor("hub-ready") || listFailed(app)) {
            state.SkipWithError(app.problems().toStdString().c_str());
            break;
        }
        for (const QByteArray& step : steps)
            sums[step] += app.msTo(step).value_or(0);
        state.SetIterationTime(app.msTo("hub-ready").value_or(0) / 1000.0);
        app.waitFor("done");
        for (const Mark& mark : app.marks())
            peakMb = std::max(peakMb, megabytes(mark.memory.peakKb));
        if (app.waitForExit() != 0)
            state.SkipWithError("the App did not exit cleanly");
        if (++runs == 1)
            printTimeline(app, cold ? "first cold launch" : "first warm launch");
    }
    for (const QByteArray& step : steps)
        state.counters[QByteArray(step + "_ms").replace('-', '_').toStdString()] = runs ? sums[step] / runs : 0;
    state.counters["peak_rss_MB"] = peakMb;
    state.SetLabel(std::string(kClubLabels[state.range(0)]) + (cold ? ", OS file cache dropped" : ", warm"));
}

void BM_LaunchToHub(benchmark::State& state)
{
    launchToHub(state, false);
}

void BM_LaunchToHubCold(benchmark::State& state)
{
    launchToHub(state, true);
}

// The launch, then a desk session (desk_steps.cpp), until the hub's enterprise attachment of this
// start has ended too; the process's peak resident memory is then read from /proc/<pid>/status.
void BM_DeskSessionMemory(benchmark::State& state)
{
    const Desk desk = deskOf(state);
    if (!desk.error.isEmpty())
        return;
    for (auto _ : state) {
        AppRun app(desk.root, "session");
        if (!app.waitFor("session-done")) {
            state.SkipWithError(app.problems().toStdString().c_str());
            break;
        }
        const probe::Memory outside = app.memory();
        state.SetIterationTime(app.msTo("session-done").value_or(0) / 1000.0);
        app.release();
        app.waitForExit();
        state.counters["peak_rss_MB"] = megabytes(outside.peakKb);
        state.counters["rss_MB"] = megabytes(outside.residentKb);
        printTimeline(app, "desk session");
    }
    state.SetLabel(kClubLabels[state.range(0)]);
}

BENCHMARK(BM_LaunchToHub)->Arg(0)->Arg(1)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LaunchToHubCold)->Arg(0)->Arg(1)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DeskSessionMemory)->Arg(0)->Arg(1)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    return benchsupport::runBenchmarks(argc, argv);
}
