/*
 * Tests MembreCarteService in three parts: the short display form of a card identifier, the
 * replacement and release of a member's card, and the refusals. The fixture seeds two members who
 * each hold a card, and three subscriptions whose embedded member copy repeats that card. The
 * tests check that the member document and its copies change together. They also check that a
 * refused or failed write leaves both the member and the copies as they were. The store refusal in
 * the last test limits failure to the subscriptions, so an unchanged member document shows that
 * the member's own write was not kept on its own.
 */
#include "services/membre_carte_service.h"

#include <functional>
#include <gtest/gtest.h>

#include "app/models/model_fixture.h"
#include "support/docdb/store_refusal.h"

using namespace modeltest;

namespace {

TEST(MembreCarteAffichage, ShortForm)
{
    // Eight characters are shown whole in upper case. The fourteen-character "04a1b2c3d4e5f6" is
    // cut to its first four and last four characters, joined by U+2026, giving "04A1…E5F6".
    EXPECT_EQ(MembreCarteService::afficherUid(QStringLiteral("04a1b2c3")), QStringLiteral("04A1B2C3"));
    EXPECT_EQ(MembreCarteService::afficherUid(QStringLiteral("04a1b2c3d4e5f6")),
        QStringLiteral("04A1") + QChar(0x2026) + QStringLiteral("E5F6"));
    // Both a missing value and a null string give the same "Aucune carte" text.
    EXPECT_EQ(MembreCarteService::afficherUid(std::nullopt), QStringLiteral("Aucune carte"));
    EXPECT_EQ(MembreCarteService::afficherUid(QString()), QStringLiteral("Aucune carte"));
}

class MembreCarteServiceTest : public ModelTest {
protected:
    MembreCarteServiceTest()
    {
        // Binta's names are stored in lower case, so the refusal at the taken-card check shows
        // them upper-cased as "BINTA BAH".
        put(db(), "membres", "awa", { { "prenom", "Awa" }, { "nom", "Camara" }, { "card_uuid", "04aa" } });
        put(db(), "membres", "binta", { { "prenom", "binta" }, { "nom", "bah" }, { "card_uuid", "04bb" } });
        // s1 ended before s2, and both belong to awa with card 04aa. s3 belongs to binta and
        // serves as the copy that must never change.
        abonnement("s1", "awa", "04aa", local(2026, 1, 1));
        abonnement("s2", "awa", "04aa", local(2026, 4, 1));
        abonnement("s3", "binta", "04bb", local(2026, 4, 1));
    }

    // The member copy carries the placeholder names "x" and "y", so a test can tell that the card
    // is the only field a service rewrites.
    void abonnement(const QString& id, const QString& membreId, const QString& card, const QDateTime& end)
    {
        put(db(), "abonnements", id,
            { { "membre", docdb::Map { { "id", membreId }, { "prenom", "x" }, { "nom", "y" }, { "card_uuid", card } } },
                { "endDate", docdb::Timestamp::fromDateTime(end) } });
    }
    docdb::Value copyCard(const QString& id)
    {
        return getMap(db(), "abonnements", id).value("membre").toMap().value("card_uuid");
    }
    Membre membre(const QString& id) { return Membre::fromJson(id, getMap(db(), "membres", id)); }

    // Awaits the task and turns a MembreCarteException into its message. A task that completes
    // gives "<accepted>", and any other exception passes through to the test.
    template<class Task> QString refusal(Task&& task)
    {
        try {
            await(std::forward<Task>(task));
        } catch (const MembreCarteException& e) {
            return e.message();
        }
        return QStringLiteral("<accepted>");
    }
};

TEST_F(MembreCarteServiceTest, ReplacementStoresTheTrimmedCardEverywhere)
{
    // The surrounding spaces are trimmed, so "  04cc " is stored as "04cc".
    await(MembreCarteService::remplacerCarte(membre("awa"), QStringLiteral("  04cc ")));
    const docdb::Map stored = getMap(db(), "membres", "awa");
    EXPECT_EQ(stored.value("card_uuid"), docdb::Value("04cc"));
    EXPECT_TRUE(stored.value("carte_remplacee_le").isTimestamp());
    // Running and ended subscriptions alike; the other member's stay.
    EXPECT_EQ(copyCard("s1"), docdb::Value("04cc"));
    EXPECT_EQ(copyCard("s2"), docdb::Value("04cc"));
    EXPECT_EQ(copyCard("s3"), docdb::Value("04bb"));
    EXPECT_EQ(getMap(db(), "abonnements", "s1").value("membre").toMap().value("prenom"), docdb::Value("x"));
}

TEST_F(MembreCarteServiceTest, TheSameCardAgainIsRewritten)
{
    // Giving the member the card it already holds is not refused and still stamps
    // carte_remplacee_le.
    await(MembreCarteService::remplacerCarte(membre("awa"), QStringLiteral("04aa")));
    EXPECT_TRUE(getMap(db(), "membres", "awa").value("carte_remplacee_le").isTimestamp());
}

TEST_F(MembreCarteServiceTest, RefusesInvalidOrTakenCardsWithoutWriting)
{
    // A blank identifier is refused once trimmed. A card held by another member is refused with
    // that holder's name, and after both refusals neither the member, its stamp nor its copies
    // have changed.
    EXPECT_EQ(refusal(MembreCarteService::remplacerCarte(membre("awa"), QStringLiteral("   "))),
        QStringLiteral("Identifiant de carte invalide."));
    EXPECT_EQ(refusal(MembreCarteService::remplacerCarte(membre("awa"), QStringLiteral("04bb"))),
        QStringLiteral("Cette carte est déjà attribuée à BINTA BAH."));
    EXPECT_EQ(getMap(db(), "membres", "awa").value("card_uuid"), docdb::Value("04aa"));
    EXPECT_FALSE(getMap(db(), "membres", "awa").contains("carte_remplacee_le"));
    EXPECT_EQ(copyCard("s1"), docdb::Value("04aa"));
    // A card no one holds, checked for awa, completes without raising.
    EXPECT_EQ(refusal(MembreCarteService::verifierCarteDisponible(QStringLiteral("04ff"), QStringLiteral("awa"))),
        QStringLiteral("<accepted>"));
}

TEST_F(MembreCarteServiceTest, ReleaseRemovesTheCardFromMemberAndCopies)
{
    // Release removes the card_uuid key, rather than emptying it, from the member and from each of
    // its copies, and stamps carte_liberée_le.
    await(MembreCarteService::libererCarte(membre("awa")));
    const docdb::Map stored = getMap(db(), "membres", "awa");
    EXPECT_FALSE(stored.contains("card_uuid"));
    EXPECT_TRUE(stored.value("carte_liberée_le").isTimestamp());
    EXPECT_FALSE(getMap(db(), "abonnements", "s1").value("membre").toMap().contains("card_uuid"));
    EXPECT_FALSE(getMap(db(), "abonnements", "s2").value("membre").toMap().contains("card_uuid"));

    // A member with no subscription at all can be released too.
    put(db(), "membres", "seul", { { "prenom", "a" }, { "nom", "b" }, { "card_uuid", "04dd" } });
    await(MembreCarteService::libererCarte(membre("seul")));
    EXPECT_FALSE(getMap(db(), "membres", "seul").contains("card_uuid"));
}

TEST_F(MembreCarteServiceTest, RefusedResyncLeavesTheMemberAndEveryCopyAsTheyWere)
{
    // Each case runs one card operation on awa, so both go through the same refusal check.
    struct Case {
        const char* what;
        std::function<QCoro::Task<>(const Membre&)> run;
    } cases[] = {
        { "replacement",
            [](const Membre& m) { return MembreCarteService::remplacerCarte(m, QStringLiteral("04cc")); } },
        { "release", [](const Membre& m) { return MembreCarteService::libererCarte(m); } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const docdb::Map before = getMap(db(), "membres", "awa");
        {
            // Only the subscriptions refuse: the member's own write would go through alone.
            testsupport::StoreRefusal refusal(database.path(), QStringLiteral("abonnements"));
            try {
                await(c.run(membre("awa")));
                ADD_FAILURE() << "accepted";
            } catch (const docdb::Error& e) {
                EXPECT_TRUE(e.message().contains("readonly database")) << e.message().toStdString();
            }
        }
        // The whole member map is compared with its earlier value, so this would fail if the
        // member's write had been kept while the subscription writes were refused.
        EXPECT_EQ(docdb::Value(getMap(db(), "membres", "awa")), docdb::Value(before));
        EXPECT_EQ(copyCard("s1"), docdb::Value("04aa"));
        EXPECT_EQ(copyCard("s2"), docdb::Value("04aa"));
    }
}

} // namespace
