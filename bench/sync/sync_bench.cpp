// A sale written at desk A until desk B's listener has it: the server on loopback in this
// process, each desk with its own database file and its channel (TLS WebSocket) to the server.
#include "support/bench_main.h"
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTcpServer>
#include <QTemporaryDir>
#include <algorithm>
#include <memory>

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

struct Club {
    QTemporaryDir dir;
    std::unique_ptr<server::ClubServer> server;
    std::shared_ptr<docdb::Firestore> a;
    std::shared_ptr<docdb::Firestore> b;
    std::shared_ptr<deployment::ServerUpstream> upA;
    std::shared_ptr<deployment::ServerUpstream> upB;

    Club()
    {
        const QString root = dir.filePath(QStringLiteral("server"));
        quint16 port = 0;
        {
            QTcpServer probe;
            probe.listen(QHostAddress::LocalHost, 0);
            port = probe.serverPort();
        }
        server::prepareDirectory(root);
        const QString fingerprint = net::fingerprint(net::makeServerCertificate(root));
        server::finishDirectory(root, { port });
        const QString tokenA = server::addDesk(root, QStringLiteral("A")).token;
        const QString tokenB = server::addDesk(root, QStringLiteral("B")).token;
        server = std::make_unique<server::ClubServer>(root);
        server->listen(QHostAddress::LocalHost);
        const auto desk
            = [&](const QString& name, const QString& token, std::shared_ptr<deployment::ServerUpstream>& up) {
                  auto db = docdb::Firestore::open(dir.filePath(name + QStringLiteral(".db")));
                  up = deployment::ServerUpstream::connect({ QStringLiteral("127.0.0.1"), port, fingerprint, token });
                  db->setUpstream(up);
                  return db;
              };
        a = desk(QStringLiteral("a"), tokenA, upA);
        b = desk(QStringLiteral("b"), tokenB, upB);
        until([&] { return upA->isReachable() && upB->isReachable(); });
        wait(a->sync());
        wait(b->sync());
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
    Club club;
    QString last;
    int heard = 0;
    engine::Subscription sub
        = club.b->collection(QStringLiteral("abonnements")).snapshots([&](const docdb::QuerySnapshot& snap) {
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
        wait(club.a->doc(QStringLiteral("abonnements/") + id).set(sale(n)));
        answered.push_back(double(timer.nsecsElapsed()) / 1e6);
        until([&] { return last == id; });
        ms.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    const auto percentile = [](std::vector<double> v, std::size_t p) {
        std::sort(v.begin(), v.end());
        return v[std::min(v.size() - 1, v.size() * p / 100)];
    };
    state.counters["median_ms"] = percentile(ms, 50);
    state.counters["p95_ms"] = percentile(ms, 95);
    state.counters["max_ms"] = percentile(ms, 100);
    state.counters["commit_answered_median_ms"] = percentile(answered, 50);
}
BENCHMARK(BM_SaleAtOneDeskToAnotherDesksListener)->Iterations(300)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    return benchsupport::runBenchmarks(argc, argv);
}
