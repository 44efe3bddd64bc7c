// Several desks of one club and the club's server in one process, on loopback: the server
// (server::ClubServer, its own directory, certificate and journal) and desks each with its own
// database file and its channel (TLS WebSocket) to the server (deployment::ServerUpstream).
// Run by hand (docs/performance.md, "Several desks"):
//   cmake -S . -B /tmp/build-bench -G Ninja -DKORVANA_BUILD_BENCH=ON -DKORVANA_BUILD_TESTS=OFF
//       -DCMAKE_BUILD_TYPE=Release
//   cmake --build /tmp/build-bench --target sync_bench
//   /tmp/build-bench/bin/sync_bench        (the clubs are generated once under $KORVANA_BENCH_DIR)
//   KORVANA_BENCH_SALES_SECONDS=10 /tmp/build-bench/bin/sync_bench --benchmark_filter=TwentyDesks
#include "support/bench_main.h"
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>

#include "app_services.h"
#include "club_store.h"
#include "engine/service_names.h"
#include "engine/service_registry.h"
#include "models/abonnement.h"
#include "platform/deployment/server_link.h"
#include "platform/deployment/server_upstream.h"
#include "platform/docdb/docdb.h"
#include "platform/net/certificate.h"
#include "server/club_server.h"
#include "server/server_directory.h"

namespace {

template<class T> T wait(QCoro::Task<T>&& task)
{
    QEventLoop loop;
    std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> result;
    auto runner = [&]() -> QCoro::Task<> {
        if constexpr (std::is_void_v<T>) {
            co_await task;
            result = true;
        } else {
            result = co_await task;
        }
        loop.quit();
    };
    runner();
    if (!result)
        loop.exec();
    if constexpr (!std::is_void_v<T>)
        return std::move(*result);
}

template<class Pred> void until(Pred pred)
{
    while (!pred())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

// The machine's load while the figures were taken: they mean little without it.
double loadAverage()
{
    double load[1] = { -1 };
    return getloadavg(load, 1) == 1 ? load[0] : -1;
}

void reportLoad(benchmark::State& state)
{
    state.counters["load_1min"] = loadAverage();
}

double percentile(std::vector<double> v, std::size_t p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, v.size() * p / 100)];
}

// A TCP relay on loopback that counts the bytes each way, TLS included: what a link between the
// desk and the server would carry.
class CountingRelay {
public:
    explicit CountingRelay(quint16 serverPort) : m_serverPort(serverPort)
    {
        m_listener.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&m_listener, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* desk = m_listener.nextPendingConnection())
                relay(desk);
        });
    }
    quint16 port() const { return m_listener.serverPort(); }
    qint64 toDesk() const { return m_toDesk; }
    qint64 toServer() const { return m_toServer; }

private:
    void relay(QTcpSocket* desk)
    {
        auto* server = new QTcpSocket(desk);
        for (QTcpSocket* s : { desk, server })
            s->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        const auto forward = [](QTcpSocket* from, QTcpSocket* to, qint64& count) {
            return [from, to, &count] {
                const QByteArray bytes = from->readAll();
                count += bytes.size();
                to->write(bytes);
            };
        };
        QObject::connect(desk, &QTcpSocket::readyRead, server, forward(desk, server, m_toServer));
        QObject::connect(server, &QTcpSocket::readyRead, desk, forward(server, desk, m_toDesk));
        QObject::connect(server, &QTcpSocket::disconnected, desk, &QTcpSocket::disconnectFromHost);
        QObject::connect(desk, &QTcpSocket::disconnected, desk, &QObject::deleteLater);
        server->connectToHost(QHostAddress::LocalHost, m_serverPort);
    }

    quint16 m_serverPort;
    QTcpServer m_listener;
    qint64 m_toDesk = 0;
    qint64 m_toServer = 0;
};

// The pages a desk's upstream answered: a first sync has been read once a page says no more.
class WatchedUpstream final : public docdb::Upstream {
public:
    explicit WatchedUpstream(std::shared_ptr<docdb::Upstream> inner) : m_inner(std::move(inner)) { }
    QCoro::Task<docdb::CommitResult> commitBatch(
        QString batchId, QString authorUid, std::vector<docdb::Write> writes) override
    {
        return m_inner->commitBatch(std::move(batchId), std::move(authorUid), std::move(writes));
    }
    QCoro::Task<docdb::ChangePage> changesAfter(qint64 after, int limit, Pull why) override
    {
        auto inner = m_inner;
        auto asked = inner->changesAfter(after, limit, why);
        docdb::ChangePage page = co_await asked;
        ++pages;
        changes += qint64(page.changes.size());
        if (!page.more)
            readToTheEnd = true;
        co_return page;
    }
    void subscribe(Events events) override { m_inner->subscribe(std::move(events)); }

    int pages = 0;
    qint64 changes = 0;
    bool readToTheEnd = false;

private:
    std::shared_ptr<docdb::Upstream> m_inner;
};

struct Desk {
    std::shared_ptr<docdb::Firestore> db;
    std::shared_ptr<deployment::ServerUpstream> upstream;
    std::shared_ptr<WatchedUpstream> watched;
};

// The club's server on a directory of its own, listening on loopback, with `desks` desk
// tokens; its database is a copy of clubFile when one is given (as server init
// --from-embedded would copy it).
struct Club {
    QTemporaryDir dir;
    QString root;
    quint16 port = 0;
    QString fingerprint;
    std::vector<QString> tokens;
    std::unique_ptr<server::ClubServer> server;

    explicit Club(int desks, const QString& clubFile = {})
    {
        root = dir.filePath(QStringLiteral("server"));
        {
            QTcpServer probe;
            probe.listen(QHostAddress::LocalHost, 0);
            port = probe.serverPort();
        }
        server::prepareDirectory(root);
        fingerprint = net::fingerprint(net::makeServerCertificate(root));
        if (!clubFile.isEmpty())
            QFile::copy(clubFile, server::databaseFile(root));
        server::finishDirectory(root, { port });
        for (int i = 0; i < desks; ++i)
            tokens.push_back(server::addDesk(root, QStringLiteral("Poste %1").arg(i + 1)).token);
        server = std::make_unique<server::ClubServer>(root);
        server->listen(QHostAddress::LocalHost);
    }

    // Desk k on a file of its own, reachable; through `via` (a relay's port) when given. The
    // desk begins its first read of the club at once, in the background, as the App's does.
    Desk join(int k, quint16 via = 0)
    {
        Desk desk;
        desk.db = docdb::Firestore::open(dir.filePath(QStringLiteral("desk%1.db").arg(k)));
        desk.upstream = deployment::ServerUpstream::connect(
            { QStringLiteral("127.0.0.1"), via ? via : port, fingerprint, tokens.at(std::size_t(k)) });
        desk.watched = std::make_shared<WatchedUpstream>(desk.upstream);
        desk.db->setUpstream(desk.watched);
        until([&] { return desk.upstream->isReachable(); });
        return desk;
    }

    // Desk k holding the whole club.
    Desk caughtUp(int k)
    {
        Desk desk = join(k);
        until([&] { return desk.watched->readToTheEnd; });
        wait(desk.db->sync());
        return desk;
    }
};

docdb::Map sale(int n)
{
    return { { "membre", docdb::Map { { "id", QStringLiteral("m%1").arg(n) }, { "nom", "Awa Camara" } } },
        { "pack", docdb::Map { { "id", "p1" }, { "nom", "Musculation" }, { "prix", qint64(150000) } } },
        { "prix", qint64(150000) }, { "mode", "Espèces" } };
}

void BM_SaleAtOneDeskToAnotherDesksListener(benchmark::State& state)
{
    Club club(2);
    Desk a = club.caughtUp(0);
    Desk b = club.caughtUp(1);
    QString last;
    int heard = 0;
    engine::Subscription sub
        = b.db->collection(QStringLiteral("abonnements")).snapshots([&](const docdb::QuerySnapshot& snap) {
              ++heard;
              for (const auto& d : snap.docs())
                  last = std::max(last, d.id());
          });
    until([&] { return heard > 0; });
    std::vector<double> ms;
    std::vector<double> answered; // A's commit, until the server's answer
    int n = 0;
    for (auto _ : state) {
        const QString id = QStringLiteral("s%1").arg(++n, 6, 10, QLatin1Char('0'));
        QElapsedTimer timer;
        timer.start();
        wait(a.db->doc(QStringLiteral("abonnements/") + id).set(sale(n)));
        answered.push_back(double(timer.nsecsElapsed()) / 1e6);
        until([&] { return last == id; });
        ms.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    state.counters["median_ms"] = percentile(ms, 50);
    state.counters["p95_ms"] = percentile(ms, 95);
    state.counters["max_ms"] = percentile(ms, 100);
    state.counters["commit_answered_median_ms"] = percentile(answered, 50);
    reportLoad(state);
}
BENCHMARK(BM_SaleAtOneDeskToAnotherDesksListener)->Iterations(300)->Unit(benchmark::kMillisecond);

// The bench club of benchclub at a number of subscriptions (five per member).
QString clubOf(int abonnements)
{
    return benchclub::storePath(abonnements / benchclub::kAbonnementsParMembre);
}

// The App's card check at the door (Abonnement::findLatestByCardUuid) at desk B, a joined desk
// holding the club in its cache, beside the same check on the single machine's own database.
// Even members: the latest subscription runs and the cache answers. Odd members: it has ended,
// so the default read follows (on desk B: it catches up with the server first).
struct CardClub {
    std::unique_ptr<Club> club;
    Desk deskA; // joined first, so that desk B is the second desk of the club
    Desk deskB;
    std::shared_ptr<docdb::Firestore> single;
    engine::ServiceRegistry atDesk;
    engine::ServiceRegistry atSingle;

    explicit CardClub(int abonnements)
    {
        const QString file = clubOf(abonnements);
        club = std::make_unique<Club>(2, file);
        deskA = club->caughtUp(0);
        deskB = club->caughtUp(1);
        atDesk.provide<docdb::Firestore>(engine::services::kDatabase, deskB.db);
        QFile::copy(file, club->dir.filePath(QStringLiteral("single.db")));
        single = docdb::Firestore::open(club->dir.filePath(QStringLiteral("single.db")));
        atSingle.provide<docdb::Firestore>(engine::services::kDatabase, single);
        // The first look-ups create the indexes.
        for (auto* registry : { &atDesk, &atSingle }) {
            app::setRegistry(registry);
            for (int m : { 0, 1 })
                benchclub::run(Abonnement::findLatestByCardUuid(benchclub::cardOf(m)));
        }
    }
};

// Kept from one run of the benchmark to the next; closed before the application ends.
std::map<int, std::unique_ptr<CardClub>>& cardClubs()
{
    static std::map<int, std::unique_ptr<CardClub>> clubs;
    return clubs;
}

CardClub& cardClub(int abonnements)
{
    auto& club = cardClubs()[abonnements];
    if (!club)
        club = std::make_unique<CardClub>(abonnements);
    return *club;
}

void BM_CardCheck(benchmark::State& state)
{
    const int abonnements = int(state.range(0));
    const int parity = int(state.range(1));
    const bool atDesk = state.range(2) == 1;
    CardClub& club = cardClub(abonnements);
    app::setRegistry(atDesk ? &club.atDesk : &club.atSingle);
    const int membres = abonnements / benchclub::kAbonnementsParMembre;
    std::vector<double> us;
    int i = 0;
    for (auto _ : state) {
        const int m = ((i++ * 7919) % (membres / 2)) * 2 + parity;
        QElapsedTimer timer;
        timer.start();
        const auto a = benchclub::run(Abonnement::findLatestByCardUuid(benchclub::cardOf(m)));
        us.push_back(double(timer.nsecsElapsed()) / 1e3);
        if (!a)
            state.SkipWithError("subscription not found");
    }
    QCoreApplication::processEvents(); // let the refreshing reads finish
    state.SetLabel(QStringLiteral("%1, %2 subscriptions, latest %3")
                       .arg(atDesk ? QStringLiteral("desk B's cache") : QStringLiteral("single machine"))
                       .arg(abonnements)
                       .arg(parity ? QStringLiteral("ended") : QStringLiteral("running"))
                       .toStdString());
    state.counters["median_us"] = percentile(us, 50);
    state.counters["p95_us"] = percentile(us, 95);
    reportLoad(state);
}
BENCHMARK(BM_CardCheck)
    ->ArgsProduct({ { 1000, 100000 }, { 0, 1 }, { 1, 0 } })
    ->ArgNames({ "subscriptions", "ended", "desk" })
    ->Unit(benchmark::kMicrosecond);

// A new desk's first read of the club, from its hello to the whole club in its file: through a
// relay that counts the bytes when range(1) is 1 (the relay's own hop is in that time).
void BM_FirstSync(benchmark::State& state)
{
    const int abonnements = int(state.range(0));
    const bool counted = state.range(1) == 1;
    const QString file = clubOf(abonnements);
    Club club(int(state.max_iterations) + 1, file);
    std::unique_ptr<CountingRelay> relay;
    if (counted)
        relay = std::make_unique<CountingRelay>(club.port);
    int k = 0;
    qint64 changes = 0;
    int pages = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        Desk desk = club.join(k++, relay ? relay->port() : 0);
        until([&] { return desk.watched->readToTheEnd; });
        wait(desk.db->sync());
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
        changes = desk.watched->changes;
        pages = desk.watched->pages;
        state.PauseTiming();
        desk = {};
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
    state.counters["changes"] = double(changes);
    state.counters["pages"] = pages;
    if (relay) {
        const double perIteration = double(relay->toDesk() + relay->toServer()) / double(state.iterations());
        state.counters["bytes"] = perIteration;
        state.counters["at_100Mbit_s"] = perIteration * 8 / 100e6;
    }
    state.SetLabel(counted ? "through the counting relay" : "direct");
    reportLoad(state);
}
BENCHMARK(BM_FirstSync)
    ->ArgsProduct({ { 100000 }, { 0, 1 } })
    ->ArgNames({ "subscriptions", "counted" })
    ->Iterations(2)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

// 20 desks selling at once for $KORVANA_BENCH_SALES_SECONDS (60 unless given): each desk
// commits a sale (the subscription and its member, one batch) as soon as its last one was
// answered. Then every desk catches up, and every sale must be on the server and in every
// desk's cache.
void BM_TwentyDesksSelling(benchmark::State& state)
{
    constexpr int kDesks = 20;
    const int seconds = std::max(1,
        qEnvironmentVariableIntValue("KORVANA_BENCH_SALES_SECONDS") > 0
            ? qEnvironmentVariableIntValue("KORVANA_BENCH_SALES_SECONDS")
            : 60);
    for (auto _ : state) {
        Club club(kDesks);
        std::vector<Desk> desks;
        for (int k = 0; k < kDesks; ++k)
            desks.push_back(club.caughtUp(k));
        std::vector<double> ms;
        std::set<QString> sold;
        int failures = 0;
        int running = kDesks;
        QElapsedTimer clock;
        clock.start();
        const qint64 endNs = qint64(seconds) * 1000000000;
        const qint64 nowUs = engine::Clock::instance().nowUs();
        for (int k = 0; k < kDesks; ++k) {
            [](std::shared_ptr<docdb::Firestore> db, int k, QElapsedTimer& clock, qint64 endNs, qint64 nowUs,
                std::vector<double>& ms, std::set<QString>& sold, int& failures, int& running) -> QCoro::Task<> {
                for (int n = 0; clock.nsecsElapsed() < endNs; ++n) {
                    const QString membre = QStringLiteral("d%1-m%2").arg(k).arg(n);
                    const QString abonnement = QStringLiteral("d%1-a%2").arg(k).arg(n);
                    docdb::Map copie = benchclub::membreOf(k * 1000000 + n);
                    copie.insert("id", membre);
                    auto batch = db->batch();
                    batch.set(
                        db->collection(QStringLiteral("membres")).doc(membre), benchclub::membreOf(k * 1000000 + n));
                    batch.set(db->collection(QStringLiteral("abonnements")).doc(abonnement),
                        benchclub::abonnementOf(copie, nowUs, nowUs + 30 * benchclub::kDayUs));
                    const qint64 start = clock.nsecsElapsed();
                    try {
                        auto committed = batch.commit();
                        co_await committed;
                        ms.push_back(double(clock.nsecsElapsed() - start) / 1e6);
                        sold.insert(abonnement);
                    } catch (const docdb::Error& e) {
                        ++failures;
                        std::fprintf(stderr, "desk %d: %s\n", k, qPrintable(e.message()));
                    }
                }
                --running;
            }(desks[std::size_t(k)].db, k, clock, endNs, nowUs, ms, sold, failures, running);
        }
        until([&] { return running == 0; });
        const double elapsed = double(clock.nsecsElapsed()) / 1e9;

        // Nothing lost: every answered sale on the server and in every desk's cache.
        const auto idsIn = [](const std::shared_ptr<docdb::Firestore>& db, docdb::Source source) {
            std::set<QString> ids;
            const docdb::QuerySnapshot snap = wait(db->collection(QStringLiteral("abonnements")).get(source));
            for (const auto& d : snap.docs())
                ids.insert(d.id());
            return ids;
        };
        int lost = 0;
        const std::set<QString> onServer = idsIn(club.server->db(), docdb::Source::defaultSource);
        lost += int(onServer != sold);
        for (const Desk& desk : desks) {
            wait(desk.db->sync());
            lost += int(idsIn(desk.db, docdb::Source::cache) != sold);
            lost += int(wait(desk.db->outboxSize()) != 0);
        }
        state.counters["sales"] = double(sold.size());
        state.counters["commits_per_s"] = double(sold.size()) / elapsed;
        state.counters["median_ms"] = percentile(ms, 50);
        state.counters["p95_ms"] = percentile(ms, 95);
        state.counters["max_ms"] = percentile(ms, 100);
        state.counters["failed"] = failures;
        state.counters["stores_that_differ"] = lost; // the server, each desk's cache, each outbox
        if (failures > 0 || lost > 0)
            state.SkipWithError("a sale failed or is missing somewhere");
        reportLoad(state);
    }
}
BENCHMARK(BM_TwentyDesksSelling)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    std::fprintf(stderr, "load average at start: %.2f\n", loadAverage());
    const int status = benchsupport::runBenchmarks(argc, argv);
    app::setRegistry(nullptr);
    cardClubs().clear();
    QCoreApplication::processEvents();
    return status;
}
