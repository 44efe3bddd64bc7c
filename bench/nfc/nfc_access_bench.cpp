// The access check's own cost at the door: from the card's answer to the UID command to the
// arrival of the light-and-buzzer command, with the real service, PC/SC layer, pcscd, vpcd and
// virtual card, and 100,000 subscriptions in the store. Beside it, the bare UID round trip on
// the same bench, which is the floor of any card exchange.
//
// Both intervals are taken from the virtual card's own time stamps (system clock), so the
// bench's laying and lifting of cards are not counted.
#include "support/documents.h"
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

constexpr int kMembres = 20000;
constexpr int kAbonnements = 100000;
const QByteArray kUidCommand = QByteArray::fromHex("ffca000000");
const QByteArray kGranted = QByteArray::fromHex("ff0040aa0401010201");

QByteArray uidOf(int membre)
{
    const quint32 v = 0x04000000u | quint32(membre);
    const char bytes[] = { char(v >> 24), char(v >> 16), char(v >> 8), char(v) };
    return QByteArray(bytes, 4);
}

template<class T> T run(QCoro::Task<T>&& task)
{
    return QCoro::waitFor(std::move(task));
}
void run(QCoro::Task<>&& task)
{
    QCoro::waitFor(std::move(task));
}

docdb::Map abonnementOf(int a, qint64 nowUs)
{
    const int m = a % kMembres;
    const int rank = a / kMembres; // 0..4; the last one of a member is still running
    const qint64 dayUs = 86400LL * 1000000;
    const qint64 endUs = nowUs + (rank - 4) * 30 * dayUs + 20 * dayUs;
    const qint64 startUs = endUs - 30 * dayUs;
    const QString card = QString::fromLatin1(uidOf(m).toHex());
    const docdb::Map membre { { "id", QStringLiteral("m%1").arg(m) }, { "prenom", QStringLiteral("Prenom%1").arg(m) },
        { "nom", QStringLiteral("NOM%1").arg(m) }, { "telephone", QStringLiteral("62%1").arg(m, 7, 10, QChar('0')) },
        { "card_uuid", card } };
    return testsupport::abonnementDocument(
        membre, QDateTime::fromMSecsSinceEpoch(startUs / 1000), QDateTime::fromMSecsSinceEpoch(endUs / 1000));
}

// Generated once under $KORVANA_BENCH_DIR (default /tmp/korvana-bench) and reused.
QString storeFile()
{
    QString dir = qEnvironmentVariable("KORVANA_BENCH_DIR");
    if (dir.isEmpty())
        dir = QStringLiteral("/tmp/korvana-bench");
    QDir().mkpath(dir);
    const QString path = QStringLiteral("%1/nfc_%2.sqlite").arg(dir).arg(kAbonnements);
    if (QFileInfo::exists(path + QStringLiteral(".done")))
        return path;
    std::fprintf(stderr, "generating %s ...\n", qPrintable(path));
    QFile::remove(path);
    auto db = docdb::Firestore::open(path);
    const qint64 nowUs = QDateTime::currentMSecsSinceEpoch() * 1000;
    auto batch = db->batch();
    for (int a = 0; a < kAbonnements; ++a) {
        batch.set(db->collection("abonnements").doc(QStringLiteral("a%1").arg(a)), abonnementOf(a, nowUs));
        if (batch.size() == 500)
            run(batch.commit());
    }
    if (batch.size() > 0)
        run(batch.commit());
    // The card look-up's index is created on first use: make it now, not in the first iteration.
    run(db->collection("abonnements")
            .where("membre.card_uuid", docdb::Operator::Equal, QStringLiteral("0"))
            .orderBy("endDate", true)
            .limit(1)
            .get());
    QFile done(path + QStringLiteral(".done"));
    done.open(QIODevice::WriteOnly);
    return path;
}

void pumpUntil(const std::function<bool()>& condition, int limitMs = 10000)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition() && timer.elapsed() < limitMs) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        QThread::usleep(100);
    }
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
