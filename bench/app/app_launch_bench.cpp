// The App's launch and memory: the real korvana binary, started as a child process on a prepared
// data directory (the embedded deployment, a kept session, so it lands on the hub), with the probe
// preloaded to mark its frames and drive a desk session. Run by hand (not in CI):
//   cmake -S . -B build-bench -G Ninja -DKORVANA_BUILD_BENCH=ON -DKORVANA_BUILD_TESTS=OFF -DCMAKE_BUILD_TYPE=Release
//   cmake --build build-bench --target app_launch_bench
//   build-bench/bin/app_launch_bench            (as root for the cold figures)
//   build-bench/bin/app_launch_bench --benchmark_filter=BM_DeskSessionMemory   (the table of peaks)
// The first run prepares the data directories (a few minutes). Figures: docs/performance.md.
#include "support/bench_main.h"
#include <QCoreApplication>
#include <QFile>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <map>

#include "app_run.h"
#include "launch_store.h"

namespace {

using namespace launchbench;

const char* const kClubLabels[] = { "demo club (300 members)", "1,000 subscriptions", "100,000 subscriptions" };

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

QByteArray loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly))
        return "?";
    return file.readAll().split(' ').first(); // of the last minute
}

// One desk session's figures, for the table printed after the benchmarks.
struct SessionFigures {
    double peakMb = 0; // VmHWM read from outside once the session is done
    double hubPeakMb = 0; // VmHWM at the hub shown with its data
    double residentMb = 0;
    QByteArray heap; // SQLite's and malloc's state at the session's end (desk::heapState)
    QByteArray load; // the load average before and after the run
};
std::map<std::pair<int, bool>, SessionFigures> sessions; // by club, with the finance page

const Mark* markOf(const QList<Mark>& marks, const QByteArray& name)
{
    for (const Mark& mark : marks) {
        if (mark.name == name)
            return &mark;
    }
    return nullptr;
}

// The launch, then a desk session (desk_steps.cpp), with or without its finance page (the second
// argument), until the hub's enterprise attachment of this start has ended too; the process's
// peak resident memory is then read from /proc/<pid>/status.
void BM_DeskSessionMemory(benchmark::State& state)
{
    const Desk desk = deskOf(state);
    if (!desk.error.isEmpty())
        return;
    const bool withFinances = state.range(1) != 0;
    qputenv("KORVANA_PROBE_FINANCES", withFinances ? "1" : "0");
    for (auto _ : state) {
        const QByteArray loadBefore = loadAverage();
        AppRun app(desk.root, "session");
        if (!app.waitFor("session-done")) {
            state.SkipWithError(app.problems().toStdString().c_str());
            break;
        }
        const probe::Memory outside = app.memory();
        state.SetIterationTime(app.msTo("session-done").value_or(0) / 1000.0);
        app.release();
        app.waitForExit();
        const QList<Mark> marks = app.marks();
        SessionFigures& figures = sessions[{ int(state.range(0)), withFinances }];
        figures.peakMb = megabytes(outside.peakKb);
        figures.residentMb = megabytes(outside.residentKb);
        if (const Mark* hub = markOf(marks, "hub-ready"))
            figures.hubPeakMb = megabytes(hub->memory.peakKb);
        if (const Mark* done = markOf(marks, "session-done"))
            figures.heap = done->detail;
        figures.load = loadBefore + " -> " + loadAverage();
        state.counters["peak_rss_MB"] = figures.peakMb;
        state.counters["rss_MB"] = figures.residentMb;
        printTimeline(app, withFinances ? "desk session" : "desk session without the finance page");
    }
    state.SetLabel(std::string(kClubLabels[state.range(0)]) + (withFinances ? "" : ", no finance page"));
}

// The desk sessions run, side by side: 1,000 and 100,000 subscriptions, with and without the
// finance page, with the load average of each run.
void printSessions()
{
    if (sessions.empty())
        return;
    std::printf("\ndesk session, peak RSS (VmHWM) read from outside at its end\n");
    std::printf("%-26s %-28s %-28s\n", "", kClubLabels[int(Club::small)], kClubLabels[int(Club::large)]);
    const auto row = [](const char* name, bool finances, auto cell) {
        std::printf("%-26s", name);
        for (const Club club : { Club::small, Club::large }) {
            const auto it = sessions.find({ int(club), finances });
            std::printf(" %-28s", it == sessions.end() ? "-" : cell(it->second).constData());
        }
        std::printf("\n");
    };
    const auto mb = [](double value) { return QByteArray::number(value, 'f', 1) + " MB"; };
    for (const bool finances : { true, false }) {
        const char* title = finances ? "with the finance page" : "without it";
        row(title, finances, [&](const SessionFigures& f) { return "peak " + mb(f.peakMb); });
        row("  at the hub shown", finances, [&](const SessionFigures& f) { return "peak " + mb(f.hubPeakMb); });
        row("  resident at the end", finances, [&](const SessionFigures& f) { return mb(f.residentMb); });
        row("  load average (1 min)", finances, [](const SessionFigures& f) { return f.load; });
    }
    for (const auto& [key, figures] : sessions) {
        if (key.first != int(Club::demo))
            std::printf("heap at the end, %s%s: %s\n", kClubLabels[key.first], key.second ? "" : ", no finance page",
                figures.heap.constData());
    }
}

BENCHMARK(BM_LaunchToHub)->Arg(0)->Arg(2)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LaunchToHubCold)->Arg(0)->Arg(2)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DeskSessionMemory)
    ->Args({ 1, 1 })
    ->Args({ 2, 1 })
    ->Args({ 1, 0 })
    ->Args({ 2, 0 })
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int status = benchsupport::runBenchmarks(argc, argv);
    printSessions();
    return status;
}
