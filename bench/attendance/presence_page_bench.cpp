// The attendance page on a busy day: 500 presences today and on each of the 29 days before, in a
// store of 1,000 subscriptions and in one of 100,000, the page in a navigator of 1600 by 900
// (offscreen). Timed until the rows are drawn: the page opened, and a change of day (the day
// before, then back to today); with the event loop's longest pass meanwhile and the resident memory
// that the first opening adds. Run by hand:
//   cmake --build build-bench --target presence_page_bench && build-bench/bin/presence_page_bench
// Figures: docs/performance.md.
#include "support/bench_main.h"
#include "support/desk_services.h"
#include "support/loop_gap_meter.h"
#include <benchmark/benchmark.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QToolButton>
#include <algorithm>
#include <cstdio>
#include <malloc.h>
#include <map>
#include <memory>

#include <qcoro/qcorotask.h>

#include "app_services.h"
#include "engine/service_names.h"
#include "engine/service_registry.h"
#include "models/presence.h"
#include "models/query_shapes.h"
#include "navigator.h"
#include "platform/docdb/docdb.h"
#include "platform/kvstore/store.h"
#include "screens/sport/presence_page.h"
#include "support/documents.h"

namespace {

constexpr int kParJour = 500;
constexpr int kJours = 30;

template<class T> T run(QCoro::Task<T>&& task)
{
    return QCoro::waitFor(std::move(task));
}
void run(QCoro::Task<>&& task)
{
    QCoro::waitFor(std::move(task));
}

QString loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("?");
    return QString::fromLatin1(file.readAll()).section(u' ', 0, 2);
}

qint64 residentKb()
{
    QFile file(QStringLiteral("/proc/self/status"));
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : file.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    return 0;
}

// Enough members for a day of 500 presences, five subscriptions each in the large store.
int membresOf(int abonnements)
{
    return std::max(kParJour, abonnements / 5);
}

docdb::Map membreOf(int m)
{
    return { { "id", QStringLiteral("m%1").arg(m) }, { "prenom", QStringLiteral("Prenom%1").arg(m) },
        { "nom", QStringLiteral("NOM%1").arg(m) }, { "telephone", QStringLiteral("62%1").arg(m, 7, 10, QChar('0')) } };
}

// The members and their subscriptions, generated once under $KORVANA_BENCH_DIR.
QString storeFile(int abonnements)
{
    const QString dir = qEnvironmentVariable("KORVANA_BENCH_DIR", QStringLiteral("/tmp/korvana-bench"));
    QDir().mkpath(dir);
    const QString path = QStringLiteral("%1/attendance-%2.sqlite").arg(dir).arg(abonnements);
    if (QFileInfo::exists(path + QStringLiteral(".done")))
        return path;
    std::fprintf(stderr, "generating %s ...\n", qPrintable(path));
    QFile::remove(path);
    auto db = docdb::Firestore::open(path);
    const int membres = membresOf(abonnements);
    const QDateTime now = QDateTime::currentDateTime();
    auto batch = db->batch();
    for (int a = 0; a < abonnements; ++a) {
        const int m = a % membres;
        const QDateTime end = now.addDays(20 - 30 * (a / membres));
        docdb::Map membre = membreOf(m);
        if (a < membres) {
            docdb::Map doc = membre;
            doc.remove("id");
            batch.set(db->collection("membres").doc(QStringLiteral("m%1").arg(m)), doc);
        }
        batch.set(db->collection("abonnements").doc(QStringLiteral("a%1").arg(a)),
            testsupport::abonnementDocument(membre, end.addDays(-30), end));
        if (batch.size() >= 400) {
            run(batch.commit());
            batch = db->batch();
        }
    }
    if (batch.size() > 0)
        run(batch.commit());
    QFile done(path + QStringLiteral(".done"));
    done.open(QIODevice::WriteOnly);
    return path;
}

// Today and the days before, 500 presences each, half of them gone; written again at each run so
// that "today" is the day the bench runs.
void writeDays(const std::shared_ptr<docdb::Firestore>& db)
{
    const QDate today = QDate::currentDate();
    auto batch = db->batch();
    for (int d = 0; d < kJours; ++d) {
        const QDate day = today.addDays(-d);
        for (int i = 0; i < kParJour; ++i) {
            const QDateTime arrivee = QDateTime(day, QTime(0, 0)).addSecs(10 * i);
            const std::optional<QDateTime> depart
                = i % 2 ? std::optional<QDateTime>(arrivee.addSecs(3600)) : std::nullopt;
            batch.set(db->collection("presences").doc(QStringLiteral("j%1-%2").arg(d).arg(i)),
                testsupport::presenceDocument(membreOf(i), day, arrivee, depart, i % 7 == 0));
            if (batch.size() >= 400) {
                run(batch.commit());
                batch = db->batch();
            }
        }
    }
    if (batch.size() > 0)
        run(batch.commit());
}

// Sees the list drawn: a paint inside the page's list once it shows the awaited rows.
class DrawnWatch : public QObject {
public:
    DrawnWatch(PresencePage* page, const QDate& day) : m_page(page), m_day(day)
    {
        m_area = page->findChild<QStackedWidget*>();
        connect(page, &PresencePage::listChanged, this, [this] {
            m_ready = m_page->jour() == m_day && !m_page->showsProgress() && m_page->rows().size() == kParJour;
        });
        qApp->installEventFilter(this);
    }
    ~DrawnWatch() override { qApp->removeEventFilter(this); }
    bool drawn() const { return m_drawn; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (m_ready && event->type() == QEvent::Paint && watched->isWidgetType()) {
            auto* widget = static_cast<QWidget*>(watched);
            m_drawn = m_drawn || widget == m_area || m_area->isAncestorOf(widget);
        }
        return false;
    }

private:
    QPointer<PresencePage> m_page;
    QDate m_day;
    QWidget* m_area = nullptr;
    bool m_ready = false;
    bool m_drawn = false;
};

// One pass of the event loop as exec() makes it, deferred deletions included.
void pass()
{
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Pumps the event loop until the watch has seen the list drawn; answers the time it took.
double untilDrawn(const DrawnWatch& watch, const QElapsedTimer& since)
{
    while (!watch.drawn() && since.elapsed() < 60000)
        pass();
    return double(since.nsecsElapsed()) / 1e9;
}

// The resident memory, after what the allocator holds free has gone back to the system: what a
// step adds is then what it keeps.
qint64 trimmedResidentKb()
{
    malloc_trim(0);
    return residentKb();
}

// The event loop's longest pass while it has nothing to do, for a second: the machine's share.
double idleGapMs()
{
    benchsupport::LoopGapMeter gaps;
    QElapsedTimer since;
    since.start();
    while (since.elapsed() < 1000)
        pass();
    return double(gaps.worstUs()) / 1000;
}

// A store of that size with its days of presences, a signed-in administrator and the navigator.
struct Desk {
    explicit Desk(int abonnements)
    {
        db = docdb::Firestore::open(storeFile(abonnements));
        // The App's declared shapes, built before anything is measured.
        queryshapes::declare(*db);
        for (const docdb::QueryShape& shape : queryshapes::all())
            while (!db->ready(shape))
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
        static std::map<int, bool> written;
        if (!written[abonnements]) {
            writeDays(db);
            written[abonnements] = true;
        }
        // As on a desk that has been running: the day's query answered once, its index and pages
        // in the database's caches, so that what the page adds is the page's.
        for (const int d : { 0, 1 })
            run(db->collection(Presence::kCollection)
                    .where(QStringLiteral("date"), docdb::Operator::Equal,
                        docdb::Timestamp::fromDateTime(QDateTime(QDate::currentDate().addDays(-d), QTime(0, 0))))
                    .get());
        box = benchsupport::provideDeskServices(registry, db, dir);
        navigator = std::make_unique<Navigator>();
        navigator->resize(1600, 900);
        navigator->show();
        // The page drawn once on a day without presences: Qt's first fonts, styles and the page's
        // own widgets are not counted with the rows.
        auto* warm = new PresencePage;
        warm->changerJour(QDateTime(QDate(2020, 1, 1), QTime(0, 0)));
        navigator->push(warm);
        QElapsedTimer since;
        since.start();
        while ((warm->showsProgress() || warm->message().value_or(QString()).isEmpty()) && since.elapsed() < 60000)
            pass();
        close();
    }
    ~Desk()
    {
        navigator.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        app::setRegistry(nullptr);
    }
    // Opens the page and waits until today's rows are drawn.
    struct Opening {
        double s = 0;
        // The page built, laid out and painted before its list comes: one pass of the loop.
        double firstFrameMs = 0;
        // The longest pass after that one, until the rows are drawn.
        double listGapMs = 0;
    };
    Opening open(PresencePage*& page)
    {
        Opening opening;
        QElapsedTimer since;
        since.start();
        page = new PresencePage;
        DrawnWatch watch(page, QDate::currentDate());
        navigator->push(page);
        pass();
        opening.firstFrameMs = double(since.nsecsElapsed()) / 1e6;
        benchsupport::LoopGapMeter gaps;
        opening.s = untilDrawn(watch, since);
        opening.listGapMs = double(gaps.worstUs()) / 1000;
        return opening;
    }
    void close()
    {
        navigator->pop();
        for (int i = 0; i < 5; ++i) {
            QCoreApplication::processEvents();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
    }

    QTemporaryDir dir;
    std::shared_ptr<docdb::Firestore> db;
    std::shared_ptr<kvstore::Store> box;
    engine::ServiceRegistry registry;
    std::unique_ptr<Navigator> navigator;
};

// What each benchmark measured per store, for the summary printed at the end.
struct Figures {
    double ms = 0;
    double worstGapMs = 0;
    double addedMb = 0;
    double idleGapMs = 0;
};
std::map<std::string, std::map<int, Figures>> g_figures;
const char* const kOpened = "page opened, 500 rows drawn";
const char* const kFirstFrame = "  of which its first frame, before the list";
const char* const kDayChanged = "day changed (the day before, then today), each";

void BM_AttendanceOpened(benchmark::State& state)
{
    const int abonnements = int(state.range(0));
    Desk desk(abonnements);
    double totalS = 0;
    double firstFrameMs = 0;
    double worstFirstFrameMs = 0;
    double worstGapMs = 0;
    double addedMb = -1;
    const double idle = idleGapMs();
    for (auto _ : state) {
        const qint64 before = trimmedResidentKb();
        PresencePage* page = nullptr;
        const Desk::Opening opening = desk.open(page);
        worstGapMs = std::max(worstGapMs, opening.listGapMs);
        worstFirstFrameMs = std::max(worstFirstFrameMs, opening.firstFrameMs);
        if (addedMb < 0)
            addedMb = double(trimmedResidentKb() - before) / 1024;
        if (page->rows().size() != kParJour)
            state.SkipWithError("the day's rows were not shown");
        state.SetIterationTime(opening.s);
        totalS += opening.s;
        firstFrameMs += opening.firstFrameMs;
        desk.close();
    }
    const double n = double(state.iterations());
    state.counters["first_frame_ms"] = firstFrameMs / n;
    state.counters["list_worst_gap_ms"] = worstGapMs;
    state.counters["idle_gap_ms"] = idle;
    state.counters["first_open_added_MB"] = addedMb;
    g_figures[kOpened][abonnements] = { 1000 * totalS / n, worstGapMs, addedMb, idle };
    g_figures[kFirstFrame][abonnements] = { firstFrameMs / n, worstFirstFrameMs, 0, idle };
}

void BM_AttendanceDayChanged(benchmark::State& state)
{
    const int abonnements = int(state.range(0));
    Desk desk(abonnements);
    PresencePage* page = nullptr;
    desk.open(page);
    const double idle = idleGapMs();
    const qint64 before = trimmedResidentKb();
    double totalS = 0;
    double worstGapMs = 0;
    for (auto _ : state) {
        double s = 0;
        for (const bool back : { true, false }) {
            QElapsedTimer since;
            since.start();
            benchsupport::LoopGapMeter gaps;
            DrawnWatch watch(page, back ? page->jour().addDays(-1) : QDate::currentDate());
            (back ? static_cast<QAbstractButton*>(page->previousButton()) : page->todayButton())->click();
            s += untilDrawn(watch, since);
            worstGapMs = std::max(worstGapMs, double(gaps.worstUs()) / 1000);
        }
        state.SetIterationTime(s / 2);
        totalS += s / 2;
    }
    const double addedMb = double(trimmedResidentKb() - before) / 1024;
    state.counters["worst_gap_ms"] = worstGapMs;
    state.counters["idle_gap_ms"] = idle;
    state.counters["added_MB"] = addedMb;
    g_figures[kDayChanged][abonnements] = { 1000 * totalS / double(state.iterations()), worstGapMs, addedMb, idle };
    desk.close();
}

BENCHMARK(BM_AttendanceOpened)->Arg(1000)->Arg(100000)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AttendanceDayChanged)
    ->Arg(1000)
    ->Arg(100000)
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

void printSummary(const QString& loadBefore)
{
    std::printf("\nattendance page, 500 presences a day; load average %s before, %s after\n", qPrintable(loadBefore),
        qPrintable(loadAverage()));
    std::printf("%-48s %38s %38s\n", "", "1,000 subscriptions", "100,000 subscriptions");
    for (const char* name : { kOpened, kFirstFrame, kDayChanged }) {
        const std::map<int, Figures>& bySize = g_figures[name];
        std::printf("%-48s", name);
        for (const int size : { 1000, 100000 }) {
            const auto it = bySize.find(size);
            if (it == bySize.end()) {
                std::printf(" %38s", "-");
                continue;
            }
            const QString cell = QStringLiteral("%1 ms, gap %2 (idle %3) ms, +%4 MB")
                                     .arg(it->second.ms, 0, 'f', 1)
                                     .arg(it->second.worstGapMs, 0, 'f', 1)
                                     .arg(it->second.idleGapMs, 0, 'f', 1)
                                     .arg(it->second.addedMb, 0, 'f', 1);
            std::printf(" %38s", qPrintable(cell));
        }
        std::printf("\n");
    }
}

} // namespace

int main(int argc, char** argv)
{
    benchsupport::offscreenByDefault();
    QApplication app(argc, argv);
    const QString loadBefore = loadAverage();
    const int status = benchsupport::runBenchmarks(argc, argv);
    printSummary(loadBefore);
    return status;
}
