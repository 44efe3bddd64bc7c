/*
 * Tests SportStatsService::load, which builds three cards (active subscriptions, total in GNF,
 * ending within 7 days) for a status filter, and accueil, which gathers the hub counters. The
 * fixture sets the virtual clock to 14 March 2026 at 10:00 local time and seeds the cache with
 * four subscriptions keyed by endDateOnly, two members and three presences. Tests count aggregate
 * calls to show how many queries each status needs. They also fail the server or one aggregate, to
 * show that an error becomes zero on a card and an empty counter on the hub.
 */
#include "services/sport_stats_service.h"

#include <gtest/gtest.h>

#include "app/models/model_fixture.h"

using namespace modeltest;
using Op = testsupport::TwoTierDatabase::Operation;

namespace {

// The separator the formatted totals put between thousands, as in "2" + kGroup + "235 GNF".
const QChar kGroup(0x202F);

// On 14 March 2026: ended, ending within 7 days (two), running beyond.
class SportStats : public TwoTierModelTest {
protected:
    SportStats()
    {
        // The clock takes microseconds, hence milliseconds times 1000.
        clock.setNowUs(local(2026, 3, 14, 10).toMSecsSinceEpoch() * 1000);
        // Today is 20260314. "fini" has ended; "bientot1" ends today and "bientot2" on the 21st,
        // so both end within 7 days; "loin" ends beyond them.
        abonnement("fini", 20260310, 1000);
        abonnement("bientot1", 20260314, 200);
        abonnement("bientot2", 20260321, 34.5);
        abonnement("loin", 20260501, 1000);
        put(tiers.cache(), "membres", "m1", { { "prenom", "a" }, { "nom", "b" } });
        put(tiers.cache(), "membres", "m2", { { "prenom", "a" }, { "nom", "b" } });
        // Two presences fall on the 14th and count for today; the one on the 13th does not.
        const auto day = [](int d) { return docdb::Timestamp::fromDateTime(local(2026, 3, d)); };
        put(tiers.cache(), "presences", "p1", { { "date", day(14) } });
        put(tiers.cache(), "presences", "p2", { { "date", day(14) } });
        put(tiers.cache(), "presences", "p3", { { "date", day(13) } });
    }

    // The amount is a docdb::Value, so both integer and fractional totals can be seeded.
    void abonnement(const QString& id, qint64 endDay, docdb::Value montant)
    {
        put(tiers.cache(), "abonnements", id,
            { { "endDateOnly", endDay }, { "montantTotal", montant }, { "moyenPaiement", "Cash" } });
    }

    // Only the status changes between tests; the other filters stay fixed.
    QList<SportStatCarte> load(const QString& statut)
    {
        return await(SportStatsService::load(std::nullopt, QString(), QStringLiteral("Tout"), statut));
    }
};

TEST_F(SportStats, CardsPerStatus)
{
    const QList<SportStatCarte> tout = load(QStringLiteral("Tout"));
    ASSERT_EQ(tout.size(), 3);
    EXPECT_EQ(tout[0].titre, QStringLiteral("Abonnements actifs"));
    EXPECT_EQ(tout[1].titre, QStringLiteral("Total (GNF)"));
    EXPECT_EQ(tout[2].titre, QStringLiteral("Finissant dans 7 jours"));
    // Three are active: "bientot1", which ends today, still counts, and "fini" does not.
    EXPECT_EQ(tout[0].value, QStringLiteral("3 "));
    // 1000 + 200 + 34.5 + 1000 = 2234.5, to the nearest integer.
    EXPECT_EQ(tout[1].value, QStringLiteral("2") + kGroup + QStringLiteral("235 GNF"));
    EXPECT_EQ(tout[2].value, QStringLiteral("2 "));
    // The ending card is red when it counts something; with zero it is white.
    EXPECT_EQ(tout[2].activeColor, QColor(Qt::red));
    EXPECT_EQ(tout[0].activeColor, QColor(Qt::white));

    // One count serves both cards: the sum and a single count are asked.
    const int before = tiers.calls(Op::aggregate);
    const QList<SportStatCarte> bientot = load(QStringLiteral("Finissant bientôt"));
    // The ending-soon count fills both the first and the third card, so only two aggregates run.
    EXPECT_EQ(tiers.calls(Op::aggregate) - before, 2);
    EXPECT_EQ(bientot[0].value, QStringLiteral("2 "));
    EXPECT_EQ(bientot[2].value, QStringLiteral("2 "));
    EXPECT_EQ(bientot[1].value, QStringLiteral("235 GNF")); // 200 + 34.5, halves away from zero
}

TEST_F(SportStats, ExpiredCountsNothingAndQueriesOnlyTheTotal)
{
    const int before = tiers.calls(Op::aggregate);
    const QList<SportStatCarte> cartes = load(QStringLiteral("Expiré"));
    // "Expiré" runs only the total query; both counts show 0 without a query. The total of 1000 is
    // "fini" alone.
    EXPECT_EQ(tiers.calls(Op::aggregate) - before, 1);
    EXPECT_EQ(cartes[0].value, QStringLiteral("0 "));
    EXPECT_EQ(cartes[1].value, QStringLiteral("1") + kGroup + QStringLiteral("000 GNF"));
    EXPECT_EQ(cartes[2].value, QStringLiteral("0 "));
    EXPECT_EQ(cartes[2].activeColor, QColor(Qt::white));
}

TEST_F(SportStats, FailuresCountAsZeroInCards)
{
    // With the server unreachable every query fails, and the cards show zeros instead of failing
    // the load.
    tiers.setServerReachable(false);
    const QList<SportStatCarte> cartes = load(QStringLiteral("Actif"));
    EXPECT_EQ(cartes[0].value, QStringLiteral("0 "));
    EXPECT_EQ(cartes[1].value, QStringLiteral("0 GNF"));
}

TEST_F(SportStats, HubCountersWithOneFailing)
{
    const SportAccueilSnapshot all = await(SportStatsService::accueil());
    EXPECT_EQ(all.abonnementsActifs, 3);
    EXPECT_EQ(all.expirent7j, 2);
    EXPECT_EQ(all.membres, 2);
    EXPECT_EQ(all.presencesJour, 2);

    // Only the next aggregate fails, so exactly one of the four counters should be empty.
    tiers.failNext(Op::aggregate, docdb::Error(docdb::codes::kUnavailable, QStringLiteral("coupé")));
    const SportAccueilSnapshot partial = await(SportStatsService::accueil());
    // ! on an optional is true only when it is empty, so the sum counts the counters that failed.
    const int missing = !partial.abonnementsActifs + !partial.expirent7j + !partial.membres + !partial.presencesJour;
    EXPECT_EQ(missing, 1);
    // value_or(2) accepts either the failed counter or the real value, because the test does not
    // fix which aggregate runs first.
    EXPECT_EQ(partial.membres.value_or(2), 2);
    EXPECT_EQ(partial.presencesJour.value_or(2), 2);
}

} // namespace
