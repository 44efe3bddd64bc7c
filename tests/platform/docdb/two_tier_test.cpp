#include "docdb_fixture.h"

#include "support/docdb/two_tier.h"

using namespace docdb;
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

    // A default read falls back to the cache only when the server is unreachable.
    tiers.failNext(Op::runQuery, Error(codes::kUnavailable, QStringLiteral("coupé")));
    EXPECT_TRUE(await(cache.collection("abonnements").get()).empty());
    tiers.failNext(Op::runQuery, Error(codes::kPermissionDenied, QStringLiteral("refusé")));
    EXPECT_THROW(await(cache.collection("abonnements").get()), Error);
    EXPECT_EQ(await(cache.collection("abonnements").get()).size(), 1);
    EXPECT_EQ(tiers.calls(Op::runQuery), 3);
}
