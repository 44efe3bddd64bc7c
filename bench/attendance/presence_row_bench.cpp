// A card check-in as the front desk sees it: from the card's answer to the UID command to its
// row at the top of the attendance page, with the real service, PC/SC layer, pcscd, vpcd and
// virtual card, 100,000 subscriptions and 500 presences of the day in the store.
//
// The start is the virtual card's own time stamp; the end is taken when the page's list has
// been rebuilt with the card's member first (both on the system clock).
#include "nfc_bench_store.h"
#include "support/bench_main.h"
#include <benchmark/benchmark.h>

#include <QApplication>
#include <chrono>

#include "app_services.h"
#include "engine/service_names.h"
#include "engine/service_registry.h"
#include "models/presence.h"
#include "navigator.h"
#include "pcsc/pcsc_linux.h"
#include "pcsc/pcsc_platform.h"
#include "screens/sport/presence_page.h"
#include "support/pcsc/pcscd_bench.h"
#include "support/pcsc/virtual_card.h"
#include "utils/nfc_manager.h"

namespace {

using namespace nfcbench;
constexpr int kPresencesDuJour = 500;

qint64 systemUs()
{
    using namespace std::chrono;
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

// Today's list holds the 500 bench presences only: the cards' own arrivals of an earlier run
// are removed, so that every card writes a new one.
void prepareToday(const std::shared_ptr<docdb::Firestore>& db)
{
    const QDate today = QDate::currentDate();
    const docdb::Timestamp midnight = docdb::Timestamp::fromDateTime(QDateTime(today, QTime(0, 0), Qt::LocalTime));
    const docdb::QuerySnapshot existing
        = run(db->collection(Presence::kCollection).where("date", docdb::Operator::Equal, midnight).get());
    auto batch = db->batch();
    for (const docdb::DocumentSnapshot& doc : existing.docs())
        batch.remove(db->collection(Presence::kCollection).doc(doc.id()));
    for (int i = 0; i < kPresencesDuJour; ++i) {
        const int m = kMembres - 1 - i; // members the bench's cards never reach first
        const docdb::Map membre { { "id", QStringLiteral("m%1").arg(m) },
            { "prenom", QStringLiteral("Prenom%1").arg(m) }, { "nom", QStringLiteral("NOM%1").arg(m) } };
        batch.set(db->collection(Presence::kCollection).doc(QStringLiteral("bench-%1").arg(i)),
            testsupport::presenceDocument(membre, today, QDateTime(today, QTime(0, 0)).addSecs(i)));
        if (batch.size() >= 450) {
            run(batch.commit());
            batch = db->batch();
        }
    }
    if (batch.size() > 0)
        run(batch.commit());
}

void checkInToRowAt500Presences(benchmark::State& state)
{
    const QString path = storeFile();
    testsupport::PcscdBench pcscd;
    if (!pcscd.start()) {
        state.SkipWithError(pcscd.errorText().toStdString().c_str());
        return;
    }
    engine::ServiceRegistry registry;
    auto db = docdb::Firestore::open(path);
    registry.provide<docdb::Firestore>(engine::services::kDatabase, db);
    app::setRegistry(&registry);
    prepareToday(db);
    pcsc::PcscPlatform::setInstance(std::make_shared<pcsc::PcscLinux>());
    auto manager = std::make_unique<NfcManager>();
    run(manager->start(true));

    // The access notices, and with them the presence, need a screen: the page in the navigator.
    auto navigator = std::make_unique<Navigator>();
    navigator->resize(1600, 900);
    auto* page = new PresencePage;
    navigator->push(page);
    navigator->show();
    pumpUntil([&] { return page->rows().size() >= kPresencesDuJour; }, 60000);

    qint64 shownAtUs = 0;
    QString attendu;
    QObject::connect(page, &PresencePage::listChanged, [&] {
        if (!page->rows().isEmpty() && page->rows().first().nom == attendu)
            shownAtUs = systemUs();
    });
    int membre = 3; // a member whose latest subscription runs
    qint64 totalUs = 0;
    for (auto _ : state) {
        testsupport::VirtualCard card(uidOf(membre));
        attendu = QStringLiteral("PRENOM%1 NOM%1").arg(membre);
        shownAtUs = 0;
        // The next card whose latest subscription runs (a third of the store's have ended).
        do
            membre = (membre * 7919 + 13) % (kMembres - kPresencesDuJour);
        while (membre % 3 == 1);
        if (!card.lay(pcscd.port()) || !pcscd.waitForCardState(true)) {
            state.SkipWithError("the virtual card was not seen by pcscd");
            break;
        }
        pumpUntil([&] { return shownAtUs != 0; });
        const QList<testsupport::VirtualCard::Apdu> apdus = card.apdus();
        if (shownAtUs == 0 || apdus.isEmpty() || apdus[0].command != kUidCommand) {
            state.SkipWithError("the card's row did not appear");
            break;
        }
        const qint64 us = shownAtUs - apdus[0].repliedAtUs;
        totalUs += us;
        state.SetIterationTime(double(us) / 1e6);
        card.lift();
        pcscd.waitForCardState(false);
        pumpUntil([] { return false; }, 300);
    }
    if (state.iterations() > 0)
        state.counters["mean_us"] = double(totalUs) / double(state.iterations());
    navigator.reset();
    run(manager->dispose());
    pumpUntil([&] { return manager->idle(); });
    manager.reset();
    pcsc::PcscPlatform::setInstance(nullptr);
    app::setRegistry(nullptr);
}
BENCHMARK(checkInToRowAt500Presences)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    benchsupport::offscreenByDefault();
    QApplication app(argc, argv);
    return benchsupport::runBenchmarks(argc, argv);
}
