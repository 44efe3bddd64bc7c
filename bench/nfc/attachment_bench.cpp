// The enterprise attachment on the card benchmarks' store of 100,000 subscriptions, none of
// them stamped with an enterprise: how long one run takes, and what it does to the access check
// at the door while it runs (the same card interval as nfc_access_bench, measured idle first,
// then with attachments running one after the other in the background).
#include "nfc_access_loop.h"
#include "support/bench_main.h"
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <cstdio>
#include <memory>

#include "app_services.h"
#include "engine/service_names.h"
#include "engine/service_registry.h"
#include "pcsc/pcsc_linux.h"
#include "pcsc/pcsc_platform.h"
#include "platform/kvstore/store.h"
#include "services/sport_migration_service.h"
#include "utils/nfc_manager.h"

namespace {

using namespace nfcbench;

const QString kUser = QStringLiteral(R"({"id":"u1","nom":"Admin","code":"1","entreprise":{"id":"e1","nom":"Club"}})");

// A fresh copy of the store, so that every run finds nothing stamped; and the signed-in user.
class AttachmentStore {
public:
    // Each instance copies the generated store into its own temporary directory, together with its
    // "-wal" file when there is one, so rows still held in the write-ahead log come along; the
    // copy happens before any timer starts.
    AttachmentStore()
    {
        const QString source = storeFile();
        const QString copy = m_dir.filePath(QStringLiteral("store.sqlite"));
        for (const QString& suffix : { QString(), QStringLiteral("-wal") }) {
            if (QFile::exists(source + suffix))
                QFile::copy(source + suffix, copy + suffix);
        }
        std::shared_ptr<kvstore::Store> box = kvstore::Store::open(m_dir.filePath(QStringLiteral("kv.json")));
        box->put(QStringLiteral("user"), kUser);
        registry.provide<kvstore::Store>(engine::services::kKeyValue, box);
        registry.provide<docdb::Firestore>(engine::services::kDatabase, docdb::Firestore::open(copy));
        // From here the App's database and key-value look-ups go to this copy; the destructor
        // clears the registry pointer so nothing keeps pointing at a registry that no longer
        // exists.
        app::setRegistry(&registry);
    }
    ~AttachmentStore() { app::setRegistry(nullptr); }

    engine::ServiceRegistry registry;

private:
    QTemporaryDir m_dir;
};

// Attachments one after the other, as long as the bench wants one running.
class BackgroundAttachments {
public:
    void start() { next(); }
    void stop() { m_wanted = false; }
    bool idle() const { return !m_running; }
    int runs() const { return m_runs; }

private:
    // Sets m_running before starting the run, and a finished run calls next() again before
    // returning, so idle() only turns true once the chain has really stopped. The chain stops when
    // a run reports errors or stop() has cleared m_wanted. The task is not awaited and holds
    // `self`, so the object must outlive the run in progress.
    void next()
    {
        m_running = true;
        [](BackgroundAttachments* self) -> QCoro::Task<> {
            const SportMigrationResult result = co_await SportMigrationService::migrateForCurrentEntreprise();
            ++self->m_runs;
            self->m_running = false;
            if (result.erreurs.isEmpty() && self->m_wanted)
                self->next();
        }(this);
    }

    bool m_wanted = true;
    bool m_running = false;
    int m_runs = 0;
};

// A fresh AttachmentStore per iteration means both timed runs start from an unstamped store. The
// manual time covers only the attachment itself, not the file copy.
void attachmentAt100kSubscriptions(benchmark::State& state)
{
    for (auto _ : state) {
        AttachmentStore store;
        QElapsedTimer timer;
        timer.start();
        const SportMigrationResult result = run(SportMigrationService::migrateForCurrentEntreprise());
        const double seconds = double(timer.nsecsElapsed()) / 1e9;
        state.SetIterationTime(seconds);
        // Breaking here ends the loop before the counters are set, so an error leaves only the
        // skip message.
        if (!result.erreurs.isEmpty()) {
            state.SkipWithError(result.erreurs.front().toStdString().c_str());
            break;
        }
        state.counters["abonnements"] = result.abonnementsMisAJour;
        state.counters["rattaches"] = result.abonnementsRattaches;
        std::printf("attachment: %d subscriptions updated (%d stamped) in %.1f s\n", result.abonnementsMisAJour,
            result.abonnementsRattaches, seconds);
    }
}
BENCHMARK(attachmentAt100kSubscriptions)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);

// The mean card interval of `cards` cards, in µs; 0 when none answered.
double meanOf(testsupport::PcscdBench& pcscd, CardTurns& turns, int cards, int* withoutFeedback)
{
    // Unanswered cards are left out of the mean and only counted: 30 cards with 28 answers
    // totalling 84,000 µs give 3,000 µs. The counter is shared by the caller's idle and busy
    // phases, so it ends as their sum.
    qint64 total = 0;
    int seen = 0;
    for (int i = 0; i < cards; ++i) {
        const CardOutcome outcome = checkOneCard(pcscd, turns.next());
        if (!outcome.us) {
            ++*withoutFeedback;
            continue;
        }
        total += *outcome.us;
        ++seen;
    }
    return seen ? double(total) / seen : 0;
}

// One store serves the whole benchmark, so the attachment runs met during the busy phase may
// already find subscriptions stamped by earlier ones.
void accessCheckDuringAttachment(benchmark::State& state)
{
    AttachmentStore store;
    testsupport::PcscdBench pcscd;
    if (!pcscd.start()) {
        state.SkipWithError(pcscd.errorText().toStdString().c_str());
        return;
    }
    pcsc::PcscPlatform::setInstance(std::make_shared<pcsc::PcscLinux>());
    auto manager = std::make_unique<NfcManager>();
    run(manager->start(true));
    constexpr int kCards = 30;
    for (auto _ : state) {
        // One CardTurns sequence feeds both phases, so the busy phase carries on with new cards
        // rather than repeating the idle ones.
        CardTurns turns;
        int withoutFeedback = 0;
        const double idleUs = meanOf(pcscd, turns, kCards, &withoutFeedback);
        BackgroundAttachments attachments;
        attachments.start();
        // The condition never holds, so this only runs the loop for 500 ms, giving the first
        // attachment time to get going.
        runLoopUntil([] { return false; }, 500); // the attachment is under way
        const double duringUs = meanOf(pcscd, turns, kCards, &withoutFeedback);
        attachments.stop();
        // Waits up to ten minutes for the run in progress to end; `attachments` must not leave
        // scope while its coroutine still holds it.
        runLoopUntil([&] { return attachments.idle(); }, 600000);
        // The reported time is the busy-phase mean converted to seconds; the idle mean appears
        // only as a counter.
        state.SetIterationTime(duringUs / 1e6);
        state.counters["mean_us_idle"] = idleUs;
        state.counters["mean_us_during_attachment"] = duringUs;
        state.counters["attachment_runs"] = attachments.runs();
        state.counters["without_feedback"] = withoutFeedback;
        std::printf("UID reply to feedback command: idle %.0f us, during the attachment %.0f us (%d cards each, "
                    "%d attachment runs, %d cards without feedback)\n",
            idleUs, duringUs, kCards, attachments.runs(), withoutFeedback);
    }
    // The platform instance is cleared only after the manager has been disposed, seen idle and
    // destroyed.
    run(manager->dispose());
    runLoopUntil([&] { return manager->idle(); });
    manager.reset();
    pcsc::PcscPlatform::setInstance(nullptr);
}
BENCHMARK(accessCheckDuringAttachment)->UseManualTime()->Iterations(1)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    return benchsupport::runBenchmarks(argc, argv);
}
