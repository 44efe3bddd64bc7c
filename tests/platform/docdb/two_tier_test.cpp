#include "docdb_fixture.h"

#include "support/docdb/two_tier.h"
#include "support/virtual_clock.h"

using namespace docdb;
using docdbtest::idsOf;
using testsupport::await;
using testsupport::TwoTierDatabase;
using Op = TwoTierDatabase::Operation;

namespace {

QString nom(const DocumentSnapshot& s)
{
    return s.get("nom").toText();
}

} // namespace

TEST(DocdbTwoTier, SourcesFollowTheCloudClientRules)
{
    TwoTierDatabase tiers;
    auto& cache = *tiers.cache();
    await(tiers.server()->doc("membres/m1").set({ { "nom", "serveur" }, { "card_uuid", "04aa" } }));

    // Nothing cached yet: a cache read finds nothing, a default read asks the server and fills the cache.
    EXPECT_FALSE(await(cache.doc("membres/m1").get(Source::cache)).exists());
    const DocumentSnapshot first = await(cache.doc("membres/m1").get());
    EXPECT_EQ(nom(first), QStringLiteral("serveur"));
    EXPECT_FALSE(first.fromCache());
    EXPECT_EQ(nom(await(cache.doc("membres/m1").get(Source::cache))), QStringLiteral("serveur"));

    // The server changes; the cache keeps the old copy until the next server answer.
    await(tiers.server()->doc("membres/m1").update({ { "nom", "nouveau" } }));
    const Query byCard = cache.collection("membres").where("card_uuid", "==", "04aa").limit(1);
    EXPECT_EQ(nom(await(byCard.get(Source::cache)).docs().at(0)), QStringLiteral("serveur"));
    EXPECT_EQ(nom(await(byCard.get(Source::server)).docs().at(0)), QStringLiteral("nouveau"));
    EXPECT_EQ(nom(await(byCard.get(Source::cache)).docs().at(0)), QStringLiteral("nouveau"));

    // Cut off: server reads and aggregates fail "unavailable", default reads answer from the cache.
    tiers.setServerReachable(false);
    await(tiers.server()->doc("membres/m1").update({ { "nom", "hors ligne" } }));
    for (auto task : { 0, 1 }) {
        try {
            if (task == 0)
                await(byCard.get(Source::server));
            else
                await(byCard.count());
            ADD_FAILURE();
        } catch (const Error& e) {
            EXPECT_EQ(e.code(), QStringLiteral("unavailable"));
        }
    }
    const QuerySnapshot offline = await(byCard.get());
    EXPECT_TRUE(offline.fromCache());
    EXPECT_EQ(nom(offline.docs().at(0)), QStringLiteral("nouveau"));

    // The network switch has the same effect while the server is reachable.
    tiers.setServerReachable(true);
    await(cache.disableNetwork());
    const int before = tiers.calls(Op::runQuery);
    EXPECT_EQ(nom(await(byCard.get()).docs().at(0)), QStringLiteral("nouveau"));
    EXPECT_EQ(tiers.calls(Op::runQuery), before);
    EXPECT_THROW(await(byCard.get(Source::server)), Error);
    await(cache.enableNetwork());
    EXPECT_EQ(nom(await(byCard.get()).docs().at(0)), QStringLiteral("hors ligne"));
}

TEST(DocdbTwoTier, WritesReachTheServerWhenItCanBeReached)
{
    TwoTierDatabase tiers;
    auto& cache = *tiers.cache();
    await(cache.doc("presences/p1").set({ { "n", 1 } }));
    EXPECT_TRUE(await(tiers.server()->doc("presences/p1").get()).exists());

    tiers.setServerReachable(false);
    await(cache.doc("presences/p2").set({ { "n", 2 } }));
    EXPECT_TRUE(await(cache.doc("presences/p2").get(Source::cache)).exists());
    EXPECT_FALSE(await(tiers.server()->doc("presences/p2").get()).exists());
    tiers.setServerReachable(true);
    await(cache.enableNetwork());
    EXPECT_TRUE(await(tiers.server()->doc("presences/p2").get()).exists());
    EXPECT_EQ(await(cache.collection("presences").count()), 2); // aggregates come from the server
}

TEST(DocdbTwoTier, InjectedFailuresHitOneOperation)
{
    TwoTierDatabase tiers;
    auto& cache = *tiers.cache();
    await(tiers.server()->doc("abonnements/a1").set({ { "montantTotal", 5 } }));
    tiers.failNext(Op::aggregate, Error(codes::kInternal, QStringLiteral("boom")));
    try {
        await(cache.collection("abonnements").count());
        FAIL();
    } catch (const Error& e) {
        EXPECT_EQ(e.code(), QStringLiteral("internal"));
    }
    EXPECT_EQ(await(cache.collection("abonnements").count()), 1);

    // A default read falls back to the cache only when the server is unreachable; the count's
    // catch-up brought the club into the cache.
    tiers.failNext(Op::runQuery, Error(codes::kUnavailable, QStringLiteral("coupé")));
    const QuerySnapshot fallback = await(cache.collection("abonnements").get());
    EXPECT_TRUE(fallback.fromCache());
    EXPECT_EQ(fallback.size(), 1);
    tiers.failNext(Op::runQuery, Error(codes::kPermissionDenied, QStringLiteral("refusé")));
    EXPECT_THROW(await(cache.collection("abonnements").get()), Error);
    EXPECT_EQ(await(cache.collection("abonnements").get()).size(), 1);
    EXPECT_EQ(tiers.calls(Op::runQuery), 3);
}

namespace {

int outbox(const std::shared_ptr<Firestore>& desk)
{
    return await(desk->outboxSize());
}

} // namespace

TEST(DocdbTwoTier, ChangesAtOneDeskReachTheOtherDesksListeners)
{
    TwoTierDatabase tiers;
    const auto deskA = tiers.cache();
    const auto deskB = tiers.addDesk();
    std::vector<QStringList> seen;
    const auto subscription
        = deskB->collection("abonnements").snapshots([&](const QuerySnapshot& s) { seen.push_back(idsOf(s)); });
    testsupport::waitUntil([&] { return !seen.empty(); });
    const int pulls = tiers.calls(Op::pull);

    // A sale at A: B hears the number the server pushes and pulls it, without a read of its own.
    await(deskA->doc("abonnements/a1").set({ { "montantTotal", 50 } }));
    testsupport::waitUntil([&] { return seen.back() == QStringList { "a1" }; });
    EXPECT_GT(tiers.calls(Op::pull), pulls);
    EXPECT_EQ(await(deskB->doc("abonnements/a1").get(Source::cache)).get("montantTotal"), Value(50));

    // A deletion at A removes the document at B.
    await(deskA->doc("abonnements/a1").remove());
    testsupport::waitUntil([&] { return seen.back().isEmpty(); });
    EXPECT_FALSE(await(deskB->doc("abonnements/a1").get(Source::cache)).exists());
    EXPECT_EQ(outbox(deskA), 0);
}

TEST(DocdbTwoTier, ABatchWhoseAnswerIsLostIsAppliedOnce)
{
    TwoTierDatabase tiers;
    const auto desk = tiers.cache();
    tiers.loseNextAnswer();
    // Taken for an unreachable server: the commit ends, the batch stays in the outbox.
    await(desk->doc("ventes/v1").set({ { "lignes", FieldValue::arrayUnion({ "carte" }) } }));
    EXPECT_EQ(outbox(desk), 1);
    EXPECT_EQ(tiers.batchesApplied(), 1);

    // Sent again, it answers "already applied" and leaves the outbox.
    await(desk->sync());
    EXPECT_EQ(outbox(desk), 0);
    EXPECT_EQ(tiers.calls(Op::commit), 2);
    EXPECT_EQ(tiers.batchesApplied(), 1);
    EXPECT_EQ(await(tiers.server()->doc("ventes/v1").get()).get("lignes"), Value(Array { "carte" }));
}

TEST(DocdbTwoTier, ARefusedBatchLeavesTheOutboxWithoutBlockingTheNext)
{
    TwoTierDatabase tiers;
    const auto desk = tiers.cache();
    desk->setAuthor("uid-caisse");
    std::vector<BatchRefusal> refusals;
    desk->onRefusal([&](const BatchRefusal& r) { refusals.push_back(r); });
    await(tiers.server()->doc("membres/m1").set({ { "nom", "serveur" } }));
    await(desk->sync());

    // Three batches wait while the network is off; the server refuses the first.
    await(desk->disableNetwork());
    WriteBatch first = desk->batch();
    first.update(desk->doc("membres/m1"), { { "nom", "refusé" } });
    first.set(desk->doc("membres/m2"), { { "nom", "nouveau" } });
    await(first.commit());
    await(desk->doc("presences/p1").set({ { "membre", "m1" } }));
    await(desk->doc("membres/m1").update({ { "prenom", "Awa" } }));
    EXPECT_EQ(outbox(desk), 3);
    EXPECT_EQ(await(desk->doc("membres/m1").get(Source::cache)).get("nom"), Value("refusé"));

    tiers.failNext(Op::commit, Error(codes::kPermissionDenied, QStringLiteral("Écriture refusée par le serveur")));
    await(desk->enableNetwork());
    EXPECT_EQ(outbox(desk), 0);
    ASSERT_EQ(refusals.size(), 1u);
    EXPECT_EQ(refusals[0].authorUid, QStringLiteral("uid-caisse"));
    EXPECT_EQ(refusals[0].error.code(), QStringLiteral("permission-denied"));
    EXPECT_EQ(tiers.calls(Op::commit), 3);
    // The refused batch's documents are the server's again, with the later batch over them.
    const DocumentSnapshot m1 = await(desk->doc("membres/m1").get(Source::cache));
    EXPECT_EQ(m1.get("nom"), Value("serveur"));
    EXPECT_EQ(m1.get("prenom"), Value("Awa"));
    EXPECT_FALSE(await(desk->doc("membres/m2").get(Source::cache)).exists());
    EXPECT_TRUE(await(tiers.server()->doc("presences/p1").get()).exists());
    EXPECT_FALSE(await(tiers.server()->doc("membres/m2").get()).exists());
    EXPECT_EQ(await(tiers.server()->doc("membres/m1").get()).get("prenom"), Value("Awa"));

    // Online, the commit that waits for the answer hears the refusal as its error, and the desk
    // reads the document again from the server, where it changed meanwhile.
    await(tiers.server()->doc("membres/m1").update({ { "nom", "changé ailleurs" } }));
    tiers.failNext(Op::commit, Error(codes::kPermissionDenied, QStringLiteral("Écriture refusée par le serveur")));
    EXPECT_THROW(await(desk->doc("membres/m1").update({ { "nom", "encore" } })), Error);
    testsupport::waitUntil(
        [&] { return await(desk->doc("membres/m1").get(Source::cache)).get("nom") == Value("changé ailleurs"); });
    EXPECT_EQ(refusals.size(), 1u);
    EXPECT_EQ(outbox(desk), 0);
}

// The outbox is sent from the moment the server is installed: a refusal heard before anybody
// listens waits for the next handler, which hears it once, on the event loop.
TEST(DocdbTwoTier, ARefusalHeardBeforeAHandlerIsInstalledIsToldToTheNextOne)
{
    TwoTierDatabase tiers;
    const auto desk = tiers.cache();
    desk->setAuthor("uid-caisse");
    await(desk->disableNetwork());
    await(desk->doc("membres/m1").set({ { "nom", "refusé" } }));
    tiers.failNext(Op::commit, Error(codes::kPermissionDenied, QStringLiteral("Écriture refusée par le serveur")));
    await(desk->enableNetwork());
    EXPECT_EQ(outbox(desk), 0);

    std::vector<BatchRefusal> first;
    desk->onRefusal([&](const BatchRefusal& r) { first.push_back(r); });
    EXPECT_TRUE(first.empty()) << "never inside onRefusal itself";
    QCoreApplication::processEvents();
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].authorUid, QStringLiteral("uid-caisse"));
    EXPECT_EQ(first[0].error.message(), QStringLiteral("Écriture refusée par le serveur"));

    std::vector<BatchRefusal> second;
    desk->onRefusal([&](const BatchRefusal& r) { second.push_back(r); });
    QCoreApplication::processEvents();
    EXPECT_TRUE(second.empty()) << "told once";
    desk->onRefusal(nullptr);
}

TEST(DocdbTwoTier, WhileTheServerIsDownTheOutboxOutlivesARestartAndIsSentOnce)
{
    TwoTierDatabase tiers;
    tiers.setServerReachable(false);
    await(tiers.cache()->doc("presences/p1").set({ { "n", 1 } }));
    await(tiers.cache()->doc("presences/p2").set({ { "n", 2 } }));
    EXPECT_EQ(outbox(tiers.cache()), 2);

    tiers.restartCache();
    EXPECT_EQ(outbox(tiers.cache()), 2);
    EXPECT_EQ(await(tiers.cache()->collection("presences").get(Source::cache)).size(), 2);
    EXPECT_FALSE(await(tiers.server()->doc("presences/p1").get()).exists());

    tiers.setServerReachable(true); // pushed: the desk sends its outbox
    testsupport::waitUntil([&] { return outbox(tiers.cache()) == 0; });
    EXPECT_EQ(tiers.batchesApplied(), 2);
    EXPECT_EQ(await(tiers.server()->collection("presences").get()).size(), 2);
}

namespace {

using std::chrono::milliseconds;
constexpr milliseconds kStep { 100 };

// Runs the desk's own tries of its outbox in virtual time, a step at a time (each try let to end
// before time moves on), until `sent` reaches `batches` or nothing is planned any more.
void runTries(testsupport::VirtualClock& clock, const int& sent, int batches)
{
    while (sent < batches) {
        ASSERT_EQ(clock.pendingTimers(), 1u) << "one try planned, never two";
        clock.advance(kStep);
        testsupport::waitUntil([&] { return sent >= batches || clock.pendingTimers() > 0; });
    }
}

// The waits between the desk's tries from the server's commit call `first` on, in milliseconds
// rounded down to the step (the batches of one try are sent at the same instant).
std::vector<int> waitsBetweenTries(const TwoTierDatabase& tiers, std::size_t first)
{
    const std::vector<qint64> times = tiers.callTimesUs(Op::commit);
    std::vector<int> waits;
    for (std::size_t i = first + 1; i < times.size(); ++i) {
        if (times[i] != times[i - 1])
            waits.push_back(int((times[i] - times[i - 1]) / 1000 / kStep.count() * kStep.count()));
    }
    return waits;
}

} // namespace

// A desk whose send the server answered "unavailable" while it stays connected (its rate limit,
// a transient failure, an answer lost) sends again by itself, later each time, with nobody
// writing at that desk; its batches reach the server in order and once.
TEST(DocdbTwoTier, AnOutboxTheServerCouldNotTakeIsSentAgainByItself)
{
    const Error tooQuick(codes::kUnavailable,
        QStringLiteral("Trop de demandes envoyées au serveur du club : réessayez dans un instant."));
    const Error transient(codes::kUnavailable, QStringLiteral("Le serveur ne répond pas"));
    struct Case {
        const char* name;
        std::function<void(TwoTierDatabase&)> fail;
        std::vector<int> waits; // before each try after the first send
    };
    const std::vector<Case> cases = {
        { "rate-limited, then allowed", [&](TwoTierDatabase& t) { t.failNext(Op::commit, tooQuick, 7); },
            { 500, 1000, 2000, 4000, 8000, 10000, 10000 } },
        { "one transient failure", [&](TwoTierDatabase& t) { t.failNext(Op::commit, transient); }, { 500 } },
        { "an answer lost", [](TwoTierDatabase& t) { t.loseNextAnswer(); }, { 500 } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::VirtualClock clock;
        TwoTierDatabase tiers;
        const auto desk = tiers.cache();
        int sent = 0;
        const auto subscription = desk->onSent([&](const QString&) { ++sent; });
        await(desk->disableNetwork());
        await(desk->doc("ventes/v1").set({ { "n", 1 } }));
        await(desk->doc("ventes/v1").update({ { "n", 2 } }));
        c.fail(tiers);
        const std::size_t first = tiers.callTimesUs(Op::commit).size();
        await(desk->enableNetwork()); // its send fails; the batches stay in the outbox
        EXPECT_EQ(outbox(desk), 2);

        runTries(clock, sent, 2);
        EXPECT_EQ(waitsBetweenTries(tiers, first), c.waits);
        EXPECT_EQ(outbox(desk), 0);
        EXPECT_EQ(tiers.batchesApplied(), 2);
        EXPECT_EQ(await(tiers.server()->doc("ventes/v1").get()).get("n"), Value(2));
        EXPECT_EQ(clock.pendingTimers(), 0u);

        // Sent: the next failure waits the first delay again.
        tiers.failNext(Op::commit, transient);
        const std::size_t later = tiers.callTimesUs(Op::commit).size();
        await(desk->doc("ventes/v2").set({ { "n", 3 } }));
        runTries(clock, sent, 3);
        EXPECT_EQ(waitsBetweenTries(tiers, later), std::vector<int> { 500 });
        EXPECT_TRUE(await(tiers.server()->doc("ventes/v2").get()).exists());
    }
}

// No try after the desk is closed, its network switched off or the server gone (which its
// reconnection sends again).
TEST(DocdbTwoTier, TheOutboxIsNotTriedAgainByADeskClosedOfflineOrCutOff)
{
    const std::vector<std::pair<const char*, std::function<void(TwoTierDatabase&)>>> cases = {
        { "closed", [](TwoTierDatabase& t) { t.closeCache(); } },
        { "network off", [](TwoTierDatabase& t) { await(t.cache()->disableNetwork()); } },
        { "server unreachable", [](TwoTierDatabase& t) { t.setServerReachable(false); } },
    };
    for (const auto& [name, stop] : cases) {
        SCOPED_TRACE(name);
        testsupport::VirtualClock clock;
        TwoTierDatabase tiers;
        tiers.failNext(Op::commit, Error(codes::kUnavailable, QStringLiteral("Le serveur ne répond pas")), 100);
        await(tiers.cache()->doc("ventes/v1").set({ { "n", 1 } }));
        EXPECT_EQ(clock.pendingTimers(), 1u);
        const int tries = tiers.calls(Op::commit);

        stop(tiers);
        for (int i = 0; i < 10; ++i)
            clock.advance(milliseconds(10000));
        EXPECT_EQ(tiers.calls(Op::commit), tries);
        EXPECT_EQ(clock.pendingTimers(), 0u);
    }
}

// After a restore the server has another epoch; a desk whose number is older than the
// tombstones the server still keeps can't learn the deletions it missed: either way it reads the
// club again, and what the server does not have leaves it (but what its outbox still writes).
TEST(DocdbTwoTier, TheDeskReadsTheClubAgainWhenTheServerCantTellItWhatChanged)
{
    constexpr qint64 kDayUs = 24LL * 3600 * 1000 * 1000;
    for (const bool restore : { true, false }) {
        SCOPED_TRACE(restore ? "restore" : "tombstones forgotten");
        testsupport::VirtualClock clock;
        TwoTierDatabase tiers;
        const auto desk = tiers.cache();
        for (const char* id : { "m1", "m2", "m3" })
            await(tiers.server()->doc(QStringLiteral("membres/") + id).set({ { "nom", id } }));
        await(desk->sync());
        await(desk->disableNetwork());
        await(desk->doc("membres/local").set({ { "nom", "en attente" } }));

        await(tiers.server()->doc("membres/m1").update({ { "nom", "restauré" } }));
        if (restore) {
            // The backup lacks a document the desk has.
            Write lost;
            lost.collection = "membres";
            lost.id = "perdu";
            await(desk->commitLocal({ lost }));
            tiers.restoreServer();
        } else {
            await(tiers.server()->doc("membres/m2").remove());
            clock.setNowUs(clock.nowUs() + 91 * kDayUs);
            tiers.reopenServer();
        }
        await(desk->enableNetwork());

        const QStringList kept
            = restore ? QStringList { "local", "m1", "m2", "m3" } : QStringList { "local", "m1", "m3" };
        EXPECT_EQ(idsOf(await(desk->collection("membres").get(Source::cache))), kept);
        EXPECT_EQ(await(desk->doc("membres/m1").get(Source::cache)).get("nom"), Value("restauré"));
        EXPECT_TRUE(await(tiers.server()->doc("membres/local").get()).exists());
    }
}

TEST(DocdbTwoTier, ACommitMadeDuringAFreshDesksFirstReadReachesIt)
{
    TwoTierDatabase tiers;
    auto& other = *tiers.cache();
    await(other.doc("membres/m1").set({ { "nom", "avant" } }));
    await(other.sync()); // its own pulls now ask after a number, not from the start
    tiers.setServerReachable(false);
    const auto desk = tiers.addDesk(); // nothing read yet

    // The fresh desk asks from the start twice: once to learn the club's epoch, then to read the
    // whole club; a sale at the other desk lands after the server answered that read.
    int fromStart = 0;
    tiers.onPage([&](qint64 after) -> QCoro::Task<> {
        if (after != 0 || ++fromStart != 2)
            co_return;
        const Map sale { { "nom", "pendant" } };
        auto written = other.doc("membres/m2").set(sale);
        co_await written;
        auto sent = other.sync();
        co_await sent;
    });
    std::vector<QStringList> seen;
    const auto subscription
        = desk->collection("membres").snapshots([&](const QuerySnapshot& s) { seen.push_back(idsOf(s)); });
    tiers.setServerReachable(true);

    // The number pushed for the sale, heard during the read, brings it without a further commit.
    testsupport::waitUntil([&] { return !seen.empty() && seen.back() == QStringList { "m1", "m2" }; });
    EXPECT_EQ(fromStart, 2);
    EXPECT_EQ(nom(await(desk->doc("membres/m2").get(Source::cache))), QStringLiteral("pendant"));
}

// A fresh desk reads a club of several pages, each next page asked for while the last one is
// applied; the server is restored during the read and loses a document the desk already holds.
// The page asked for before the restore answers the new epoch: the desk reads the club again
// from the start and ends with the restored club, whole, without the lost document.
TEST(DocdbTwoTier, ARestoreDuringAFirstReadOfSeveralPagesStartsItAgain)
{
    TwoTierDatabase tiers;
    auto& other = *tiers.cache();
    constexpr int kMembres = 2500; // pages of at most 1000 changes
    for (int first = 0; first < kMembres; first += 500) {
        auto batch = tiers.server()->batch();
        for (int m = first; m < first + 500; ++m)
            batch.set(tiers.server()->collection("membres").doc(QStringLiteral("m%1").arg(m, 4, 10, QChar('0'))),
                { { "nom", m } });
        await(batch.commit());
    }
    await(other.sync());
    tiers.setServerReachable(false);
    const auto desk = tiers.addDesk();

    // The other desk asks after the last number, the fresh desk from the start, then from
    // within the club: the restore comes with the fresh desk's second page.
    const qint64 last = tiers.server()->currentSequence();
    bool restored = false;
    std::vector<qint64> asked;
    tiers.onPage([&](qint64 after) -> QCoro::Task<> {
        asked.push_back(after);
        if (after == 0 || after >= last || restored)
            co_return;
        restored = true;
        auto gone = tiers.server()->doc("membres/m0000").remove(); // in the first page, held by now
        co_await gone;
        tiers.restoreServer();
    });
    tiers.setServerReachable(true);
    await(desk->sync());

    EXPECT_TRUE(restored);
    EXPECT_GE(std::count(asked.begin(), asked.end(), 0), 3) << "the club read again from the start";
    const QuerySnapshot held = await(desk->collection("membres").get(Source::cache));
    EXPECT_EQ(held.size(), kMembres - 1);
    EXPECT_FALSE(await(desk->doc("membres/m0000").get(Source::cache)).exists());
    EXPECT_TRUE(await(desk->doc("membres/m2499").get(Source::cache)).exists());
    // The other desk may still be pulling: the hook's captures end here.
    tiers.onPage({});
    await(other.sync());
}
