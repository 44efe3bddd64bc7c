/*
 * Tests SportMigrationService::migrateForCurrentEntreprise, which reads members, subscriptions and
 * programmes from the server tier and rewrites them with the signed-in user's enterprise and with
 * search terms. The fixture signs in a user of enterprise 12 and seeds server documents with put
 * or seedMembres. Each test runs one migration and reads the stored documents back straight from
 * the server. The checks cover the refusal when the user has no enterprise id, which documents are
 * rewritten and which are counted as attached, the terms and day keys written, commits of at most
 * 400 writes, and the end of the run at the first failed commit.
 */
#include "services/sport_migration_service.h"

#include <algorithm>
#include <gtest/gtest.h>

#include "app/models/model_fixture.h"
#include "models/abonnement.h"
#include "models/model_support.h"

using namespace modeltest;
using Op = testsupport::TwoTierDatabase::Operation;

namespace {

// The enterprise id is the number 12 here, while the stamp expected on documents (kStamp) holds it
// as the text "12".
const QString kClub = QStringLiteral(R"({"id":"u1","nom":"Admin","code":"1","entreprise":{"id":12,"nom":"Club"}})");

// The enterprise map that every newly attached document is expected to carry after the run.
const docdb::Map kStamp { { "id", "12" }, { "nom", "Club" } };

// Both keys naming enterprise 99, for a document that belongs to another club.
docdb::Map autreEntreprise()
{
    return { { "entreprise", docdb::Map { { "id", "99" }, { "nom", "Autre" } } }, { "entreprise_id", "99" } };
}

// The map is taken by value, so shared fixtures such as attache stay unchanged between calls.
docdb::Map with(docdb::Map map, const docdb::Map& extra)
{
    modelsupport::mergeInto(map, extra);
    return map;
}

class SportMigration : public TwoTierModelTest {
protected:
    SportMigration() { store.setUser(kClub); }

    SportMigrationResult migrate() { return await(SportMigrationService::migrateForCurrentEntreprise()); }
    // Reads from the server tier, so the assertions see what the migration committed rather than a
    // cached copy.
    docdb::Map server(const QString& collection, const QString& id)
    {
        return await(tiers.server()->getLocal(collection, id)).data();
    }
    // All members go into one batch. Ids are padded to four digits, so the 401st member is m0400.
    void seedMembres(int count)
    {
        auto batch = tiers.server()->batch();
        for (int i = 0; i < count; ++i)
            batch.set(tiers.server()->collection("membres").doc(QStringLiteral("m%1").arg(i, 4, 10, QChar('0'))),
                { { "prenom", "Awa" }, { "nom", "Bah" } });
        await(batch.commit());
    }
};

TEST_F(SportMigration, WithoutAnEnterpriseNothingIsReadOrWritten)
{
    // No enterprise, an enterprise without an id, and an id that is null: the migration can use
    // none of them.
    const QString users[] = {
        QStringLiteral(R"({"id":"u1","nom":"Admin","code":"1"})"),
        QStringLiteral(R"({"id":"u1","nom":"Admin","code":"1","entreprise":{"nom":"Club"}})"),
        QStringLiteral(R"({"id":"u1","nom":"Admin","code":"1","entreprise":{"id":null,"nom":"Club"}})"),
    };
    // A member is present so that any read or write would show in the call counts checked after
    // the loop.
    put(tiers.server(), "membres", "m1", { { "prenom", "Awa" } });
    for (const QString& user : users) {
        SCOPED_TRACE(user.toStdString());
        store.setUser(user);
        const SportMigrationResult result = migrate();
        EXPECT_EQ(result.erreurs, QStringList { "Aucune entreprise associée à l'utilisateur connecté." });
        EXPECT_EQ(result.membresMisAJour + result.abonnementsMisAJour + result.tarifsMisAJour, 0);
    }
    // None of the three users leads to a query or a commit: the user is refused before the
    // database is touched.
    EXPECT_EQ(tiers.calls(Op::runQuery), 0);
    EXPECT_EQ(tiers.calls(Op::commit), 0);
}

TEST_F(SportMigration, StampsWhatDoesNotNameTheEnterpriseTwice)
{
    // updated says whether the document is rewritten at all; rattache says whether it also gets
    // the enterprise stamp and counts as attached.
    struct Case {
        const char* id;
        docdb::Map doc;
        bool updated;
        bool rattache;
    };
    // Five of the six cases are rewritten (all but "vide") and four are attached (sans, autre,
    // moitie, anonyme), which gives the counts checked after the run. "vide" holds entreprise_id
    // as the number 12 and still counts as attached.
    const Case cases[] = {
        { "sans", { { "prenom", "Awa" } }, true, true },
        { "autre", with({ { "prenom", "Awa" } }, autreEntreprise()), true, true },
        // The map names it but the key is missing: both keys are written again.
        { "moitie", { { "prenom", "Awa" }, { "entreprise", docdb::Map { { "id", "12" } } } }, true, true },
        // A number and its text name the same enterprise.
        { "nombre", { { "prenom", "Awa" }, { "entreprise", docdb::Map { { "id", 12 } } }, { "entreprise_id", "12" } },
            true, false },
        // Attached and nothing to search by: left alone.
        { "vide", { { "entreprise", docdb::Map { { "id", "12" } } }, { "entreprise_id", 12 } }, false, false },
        { "anonyme", {}, true, true },
    };
    for (const Case& c : cases)
        put(tiers.server(), "membres", c.id, c.doc);

    const SportMigrationResult result = migrate();
    EXPECT_TRUE(result.erreurs.isEmpty());
    EXPECT_EQ(result.membresMisAJour, 5);
    EXPECT_EQ(result.membresRattaches, 4);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        const docdb::Map after = server("membres", c.id);
        // A document that is left alone must come back exactly as it was seeded.
        if (!c.updated) {
            EXPECT_EQ(after, c.doc);
            continue;
        }
        // An attached document gets kStamp and the text "12" whatever it held before. "nombre"
        // keeps its own map, because its number already names enterprise 12.
        if (c.rattache) {
            EXPECT_EQ(after.value("entreprise"), docdb::Value(kStamp));
            EXPECT_EQ(after.value("entreprise_id"), docdb::Value("12"));
        } else {
            EXPECT_EQ(after.value("entreprise"), c.doc.value("entreprise"));
        }
        // The migration adds no normalised telephone key to any member, whichever case it falls
        // in.
        EXPECT_FALSE(after.contains("telephone_normalise"));
    }
    // "sans" gets the terms of its lower-cased first name. "anonyme" is rewritten but, having no
    // name, gets no terms.
    EXPECT_EQ(server("membres", "sans").value("search_terme"), docdb::Value(modelsupport::searchTerms("awa")));
    EXPECT_FALSE(server("membres", "anonyme").contains("search_terme"));
}

TEST_F(SportMigration, AnOlderStoreGetsTheTermsOfEachWordAndOfTheTelephone)
{
    // Written before the terms held the words and the digits: only the prefixes of the whole text.
    const docdb::Map membre { { "prenom", "Awa" }, { "nom", "Bah" }, { "telephone", "620 12 34 56" } };
    // Both documents are already attached, so the run rewrites them only for their terms.
    const docdb::Map attache { { "entreprise", kStamp }, { "entreprise_id", "12" } };
    // The old terms are taken from the whole joined text, as an older store wrote them.
    const docdb::Value anciens(modelsupport::searchTerms("awa bah 620 12 34 56"));
    // The subscription embeds the member with its id, and its terms come from that embedded
    // member.
    put(tiers.server(), "membres", "m1", with(with(membre, attache), { { "search_terme", anciens } }));
    put(tiers.server(), "abonnements", "a1",
        with(attache, { { "membre", with(membre, { { "id", "m1" } }) }, { "search_terme", anciens } }));

    const SportMigrationResult result = migrate();
    EXPECT_TRUE(result.erreurs.isEmpty());
    EXPECT_EQ(result.membresMisAJour, 1);
    EXPECT_EQ(result.abonnementsMisAJour, 1);
    // Both documents must gain terms for a single word and for the telephone digits with the
    // spaces removed ("6201234", "620123456"), and must keep the term for the whole text.
    for (const docdb::Map& doc : { server("membres", "m1"), server("abonnements", "a1") }) {
        const docdb::Array terms = doc.value("search_terme").toArray();
        for (const char* term : { "bah", "6201234", "620123456", "awa bah 620 12 34 56" })
            EXPECT_NE(std::ranges::find(terms, docdb::Value(term)), terms.end()) << term;
    }
}

TEST_F(SportMigration, SubscriptionsGetTermsAndOnlyMissingDayKeys)
{
    // 23:30 UTC on 9 March is already 10 March in Paris.
    const auto at = [](int d, int h, int m) {
        return docdb::Timestamp::fromDateTime(QDateTime(QDate(2026, 3, d), QTime(h, m), Qt::UTC));
    };
    const docdb::Map membre { { "prenom", "Awa" }, { "nom", "BAH" }, { "telephone", "620" } };
    // "manque" has no startDateOnly and a null endDateOnly, and both are filled. 9 March 23:30 UTC
    // gives 20260310; 31 March 12:00 UTC gives 20260331.
    put(tiers.server(), "abonnements", "manque",
        { { "membre", membre }, { "startDate", at(9, 23, 30) }, { "endDate", at(31, 12, 0) },
            { "endDateOnly", docdb::Value() } });
    // "garde" is attached and keeps its startDateOnly of 20250101, even though its startDate falls
    // on another day. Its endDate is text, so no endDateOnly comes from it. With nothing to write,
    // it is not counted.
    put(tiers.server(), "abonnements", "garde",
        with({ { "startDate", at(9, 23, 30) }, { "startDateOnly", 20250101 }, { "endDate", "texte" },
                 { "entreprise", docdb::Map { { "id", "12" } } } },
            { { "entreprise_id", "12" } }));

    const SportMigrationResult result = migrate();
    EXPECT_TRUE(result.erreurs.isEmpty());
    EXPECT_EQ(result.abonnementsMisAJour, 1);
    EXPECT_EQ(result.abonnementsRattaches, 1);
    const docdb::Map manque = server("abonnements", "manque");
    EXPECT_EQ(manque.value("startDateOnly"), docdb::Value(20260310));
    EXPECT_EQ(manque.value("endDateOnly"), docdb::Value(20260331));
    // The expected terms come from the embedded member through Abonnement::searchTermsFromMembre.
    EXPECT_EQ(manque.value("search_terme"), docdb::Value(Abonnement::searchTermsFromMembre(membre)));
    EXPECT_EQ(manque.value("entreprise_id"), docdb::Value("12"));
    const docdb::Map garde = server("abonnements", "garde");
    EXPECT_EQ(garde.value("startDateOnly"), docdb::Value(20250101));
    EXPECT_FALSE(garde.contains("endDateOnly"));
}

TEST_F(SportMigration, ProgrammesAreSearchedByTheirTrimmedName)
{
    // The name is trimmed and lower-cased before its terms are built.
    put(tiers.server(), "programmes", "p1", { { "nom", "  Musculation " } });
    // A blank name on an attached programme leaves nothing to write, so p2 is not counted.
    put(tiers.server(), "programmes", "p2",
        { { "nom", "   " }, { "entreprise", docdb::Map { { "id", "12" } } }, { "entreprise_id", "12" } });
    // Attached, with a name that is not text: searched by its text, or left alone when null.
    const docdb::Map attache { { "entreprise", docdb::Map { { "id", "12" } } }, { "entreprise_id", "12" } };
    // Numeric names are searched by their text forms, "2024" and "12.5". A null name gives no
    // terms.
    put(tiers.server(), "programmes", "p3", with({ { "nom", 2024 } }, attache));
    put(tiers.server(), "programmes", "p4", with({ { "nom", 12.5 } }, attache));
    put(tiers.server(), "programmes", "p5", with({ { "nom", docdb::Value() } }, attache));

    const SportMigrationResult result = migrate();
    // p1, p3 and p4 are rewritten; only p1 needed the enterprise stamp.
    EXPECT_EQ(result.tarifsMisAJour, 3);
    EXPECT_EQ(result.tarifsRattaches, 1);
    EXPECT_EQ(server("programmes", "p1").value("search_terme"), docdb::Value(modelsupport::searchTerms("musculation")));
    EXPECT_FALSE(server("programmes", "p2").contains("search_terme"));
    EXPECT_EQ(server("programmes", "p3").value("search_terme"), docdb::Value(modelsupport::searchTerms("2024")));
    EXPECT_EQ(server("programmes", "p4").value("search_terme"), docdb::Value(modelsupport::searchTerms("12.5")));
    EXPECT_FALSE(server("programmes", "p5").contains("search_terme"));
}

TEST_F(SportMigration, WritesInBatchesOfFourHundred)
{
    // 401 members need two member commits; the programme adds a third.
    seedMembres(401);
    put(tiers.server(), "programmes", "p1", { { "nom", "Yoga" } });

    const SportMigrationResult result = migrate();
    EXPECT_TRUE(result.erreurs.isEmpty());
    EXPECT_EQ(result.membresMisAJour, 401);
    EXPECT_EQ(result.membresRattaches, 401);
    EXPECT_EQ(result.tarifsMisAJour, 1);
    // 400 then 1 members, then the programme; no subscription, no commit for them.
    EXPECT_EQ(tiers.calls(Op::commit), 3);
    // The last member, written in the second batch, is stamped too.
    EXPECT_EQ(server("membres", "m0400").value("entreprise_id"), docdb::Value("12"));
}

TEST_F(SportMigration, AFailedCommitEndsTheRunWithTheCountsReached)
{
    seedMembres(401);
    put(tiers.server(), "programmes", "p1", { { "nom", "Yoga" } });
    // Only the next commit fails, and that is the first batch of 400 members.
    tiers.failNext(Op::commit, docdb::Error(docdb::codes::kPermissionDenied, QStringLiteral("refusé")));

    const SportMigrationResult result = migrate();
    ASSERT_EQ(result.erreurs.size(), 1);
    // The error line carries the text of the database error.
    EXPECT_TRUE(result.erreurs.front().contains(QStringLiteral("refusé"))) << result.erreurs.front().toStdString();
    // The first batch failed: its 400 members count, nothing after them was handled.
    EXPECT_EQ(result.membresMisAJour, 400);
    EXPECT_EQ(result.membresRattaches, 400);
    EXPECT_EQ(result.tarifsMisAJour, 0);
    // After the failure no further commit is tried, so neither the second batch nor the programme
    // is written.
    EXPECT_EQ(tiers.calls(Op::commit), 1);
    // The failed batch left its first member unchanged on the server.
    EXPECT_FALSE(server("membres", "m0000").contains("entreprise_id"));
    EXPECT_FALSE(server("programmes", "p1").contains("entreprise_id"));
}

} // namespace
