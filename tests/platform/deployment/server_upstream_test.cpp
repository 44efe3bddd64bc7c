#include <QCoreApplication>
#include <QDir>
#include <gtest/gtest.h>
#include <memory>

#include "server_upstream_fixture.h"

#include "platform/auth/auth.h"
#include "platform/auth/remote_backend.h"
#include "platform/deployment/server_reachability.h"
#include "platform/deployment/server_upstream.h"
#include "platform/docdb/docdb.h"
#include "platform/net/channel_client.h"
#include "server/club_server.h"
#include "server/server_directory.h"
#include "support/documents.h"
#include "support/value_print.h"
#include "support/wait_for.h"

namespace {

using namespace upstreamtest;
using testsupport::waitUntil;

docdb::Map abonnement(const QString& membre)
{
    const QDateTime start(QDate(2026, 3, 2), QTime(9, 0));
    return testsupport::abonnementDocument(
        testsupport::membreCopie(QStringLiteral("m-") + membre, membre, QStringLiteral("Camara")), start,
        start.addMonths(1));
}

// What the door writes at a card's check-in: a desk with nobody signed in may write it.
docdb::Map checkIn(const QString& membre)
{
    const QDateTime at(QDate(2026, 3, 2), QTime(9, 0));
    return testsupport::presenceDocument(
        testsupport::membreCopie(QStringLiteral("m-") + membre, membre, QStringLiteral("Camara")), at.date(), at);
}

// The ids a listener last heard, in order.
struct Heard {
    std::vector<QString> ids;
    int calls = 0;
};

engine::Subscription listen(const Desk& desk, const QString& collection, Heard& heard)
{
    return desk.db->collection(collection).snapshots([&heard](const docdb::QuerySnapshot& snap) {
        heard.ids.clear();
        for (const auto& d : snap.docs())
            heard.ids.push_back(d.id());
        ++heard.calls;
    });
}

// A sale at desk A shows in desk B's listener without anything done at B; its deletion goes
// the same way. The server applied each batch once.
TEST_F(ServerUpstreamTest, AWriteAtOneDeskReachesTheOtherDesksListener)
{
    const admin::Club club = seedClub();
    Desk a = reachableDesk(QStringLiteral("a"), m_tokenA);
    const SignedIn root = signIn(a, club.adminEmail);
    Desk b = reachableDesk(QStringLiteral("b"), m_tokenB);
    Heard heard;
    engine::Subscription sub = listen(b, QStringLiteral("abonnements"), heard);
    waitUntil([&] { return heard.calls > 0; });
    const qint64 before = m_server->db()->currentSequence();

    testsupport::waitFor(a.db->doc(QStringLiteral("abonnements/s1")).set(abonnement(QStringLiteral("Awa"))));
    waitUntil([&] { return heard.ids == std::vector<QString> { QStringLiteral("s1") }; });
    EXPECT_EQ(testsupport::waitFor(b.db->doc(QStringLiteral("abonnements/s1")).get(docdb::Source::cache)).data(),
        abonnement(QStringLiteral("Awa")));

    testsupport::waitFor(a.db->doc(QStringLiteral("abonnements/s1")).remove());
    waitUntil([&] { return heard.ids.empty(); });
    EXPECT_FALSE(testsupport::waitFor(b.db->doc(QStringLiteral("abonnements/s1")).get(docdb::Source::cache)).exists());
    EXPECT_EQ(m_server->db()->currentSequence(), before + 2);
    EXPECT_EQ(outbox(a), 0);
}

// The connection drops after the server applied a batch and before its answer: the desk sends
// it again on the next connection, and the server answers "already applied".
TEST_F(ServerUpstreamTest, ACommitWhoseAnswerIsLostIsAppliedOnce)
{
    Desk a = reachableDesk(QStringLiteral("a"), m_tokenA);
    Desk b = reachableDesk(QStringLiteral("b"), m_tokenB);
    const qint64 before = m_server->db()->currentSequence();
    std::vector<bool> reachable;
    QObject heardHere; // gone before `reachable`: the desk may outlive the test's scope
    QObject::connect(a.upstream.get(), &deployment::ServerUpstream::reachableChanged, &heardHere,
        [&](bool now) { reachable.push_back(now); });
    int commits = 0;
    engine::Subscription cut = m_server->db()->onCommitted([&](qint64) {
        if (++commits == 1) {
            a.upstream->channel().stop(); // the answer is not sent yet
            a.upstream->channel().start();
        }
    });

    testsupport::waitFor(a.db->doc(QStringLiteral("presences/s1")).set(checkIn(QStringLiteral("Awa"))));
    waitUntil([&] { return outbox(a) == 0; });
    EXPECT_EQ(commits, 1);
    EXPECT_EQ(reachable, (std::vector<bool> { false, true })); // sent again on the next connection
    EXPECT_EQ(m_server->db()->currentSequence(), before + 1);
    waitUntil([&] {
        return testsupport::waitFor(b.db->doc(QStringLiteral("presences/s1")).get(docdb::Source::cache)).exists();
    });

    // The next batch goes as usual.
    testsupport::waitFor(a.db->doc(QStringLiteral("presences/s2")).set(checkIn(QStringLiteral("Binta"))));
    EXPECT_EQ(m_server->db()->currentSequence(), before + 2);
}

// The server stopped: B works on its copy and keeps its batches; after the restart they reach
// A once, and B has A's.
TEST_F(ServerUpstreamTest, BatchesWrittenWhileTheServerIsDownReachTheOtherDeskOnceAfterItsRestart)
{
    Desk a = reachableDesk(QStringLiteral("a"), m_tokenA);
    Desk b = reachableDesk(QStringLiteral("b"), m_tokenB);
    Heard heardAtA;
    engine::Subscription sub = listen(a, QStringLiteral("presences"), heardAtA);
    const qint64 before = m_server->db()->currentSequence();

    stopServer();
    waitUntil([&] { return !a.upstream->isReachable() && !b.upstream->isReachable(); });
    testsupport::waitFor(b.db->doc(QStringLiteral("presences/p1")).set(checkIn(QStringLiteral("Awa"))));
    testsupport::waitFor(b.db->doc(QStringLiteral("presences/p2")).set(checkIn(QStringLiteral("Binta"))));
    EXPECT_EQ(outbox(b), 2);
    EXPECT_TRUE(testsupport::waitFor(b.db->doc(QStringLiteral("presences/p1")).get(docdb::Source::cache)).exists());

    startServer();
    waitUntil([&] { return heardAtA.ids.size() == 2; });
    EXPECT_EQ(heardAtA.ids, (std::vector<QString> { QStringLiteral("p1"), QStringLiteral("p2") }));
    waitUntil([&] { return outbox(b) == 0; });
    EXPECT_EQ(m_server->db()->currentSequence(), before + 2);
}

// A desk the server does not know keeps its batches and is offline for the App; the others
// are online, and follow the server's stops and restarts.
TEST_F(ServerUpstreamTest, TheDesksConnectivityFollowsTheServerAndAnUnknownDeskLosesNothing)
{
    Desk a = openDesk(QStringLiteral("a"), m_tokenA);
    deployment::ServerReachability monitor(a.upstream);
    EXPECT_EQ(testsupport::waitFor(monitor.checkConnectivity()), QList { connectivity::Result::other });
    std::vector<QList<connectivity::Result>> changes;
    engine::Subscription sub
        = monitor.onConnectivityChanged([&](const QList<connectivity::Result>& list) { changes.push_back(list); });
    stopServer();
    waitUntil([&] { return changes.size() == 1; });
    EXPECT_EQ(changes.back(), QList { connectivity::Result::none });
    startServer();
    waitUntil([&] { return changes.size() == 2; });
    EXPECT_EQ(changes.back(), QList { connectivity::Result::other });

    Desk stranger = openDesk(QStringLiteral("c"), QStringLiteral("not-a-desk-token-of-this-server-0123456789"));
    deployment::ServerReachability strangerMonitor(stranger.upstream);
    EXPECT_EQ(testsupport::waitFor(strangerMonitor.checkConnectivity()), QList { connectivity::Result::none });
    EXPECT_TRUE(stranger.upstream->lastError().contains(QStringLiteral("n'est pas reconnu")))
        << stranger.upstream->lastError().toStdString();
    const qint64 before = m_server->db()->currentSequence();
    testsupport::waitFor(stranger.db->doc(QStringLiteral("presences/p1")).set(checkIn(QStringLiteral("Awa"))));
    EXPECT_EQ(outbox(stranger), 1);
    EXPECT_EQ(m_server->db()->currentSequence(), before);

    // A server that is not there at the start: the first check ends offline, it does not wait.
    stopServer();
    Desk late = openDesk(QStringLiteral("d"), m_tokenB);
    deployment::ServerReachability lateMonitor(late.upstream);
    EXPECT_EQ(testsupport::waitFor(lateMonitor.checkConnectivity()), QList { connectivity::Result::none });
}

// People sign in at a desk on the server's accounts, over the desk's channel, with the answers
// of the server's sign-in store.
TEST_F(ServerUpstreamTest, ADeskSignsItsPeopleInOnTheServersAccounts)
{
    const QString email = QStringLiteral("224620000001@korvana.local");
    const auth::User created
        = testsupport::waitFor(m_server->accounts().createAccount(email, QStringLiteral("Secret-42")));
    Desk a = reachableDesk(QStringLiteral("a"), m_tokenA);
    QDir().mkpath(m_dir.filePath(QStringLiteral("desk-a")));
    auth::AuthService signIn(
        auth::RemoteBackend::create(a.upstream->channel(), m_dir.filePath(QStringLiteral("desk-a"))));

    try {
        testsupport::waitFor(signIn.instance().signInWithEmailAndPassword(email, QStringLiteral("Pas-le-bon-99")));
        ADD_FAILURE() << "a wrong password signed in";
    } catch (const auth::AuthException& e) {
        EXPECT_EQ(e.code(), auth::codes::kInvalidCredential);
    }
    const auth::User user
        = testsupport::waitFor(signIn.instance().signInWithEmailAndPassword(email, QStringLiteral("Secret-42")));
    EXPECT_EQ(user.uid, created.uid);
}

} // namespace
