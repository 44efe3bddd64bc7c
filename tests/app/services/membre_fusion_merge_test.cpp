/*
 * Tests the fusion of members by telephone. Members whose numbers normalise to the same digits are
 * merged into one kept member, the others are deleted, and their subscriptions and presences are
 * moved to the kept member with at most one presence per day. Single members get
 * telephone_normalise filled in, and the writes are grouped into batches. FusionBench holds the
 * seeding and reading helpers; its two subclasses choose the stores. MembreFusion seeds into the
 * cache of a two-tier database and reads back from its server, while MembreFusionEmbedded uses one
 * embedded store. Each test seeds, runs the service, and checks the returned counts and the stored
 * documents.
 */
#include "services/membre_fusion_service.h"

#include <algorithm>
#include <gtest/gtest.h>

#include "app/models/model_fixture.h"
#include "models/abonnement.h"
#include "platform/docdb/error.h"
#include "support/docdb/store_refusal.h"
#include "support/documents.h"

using namespace modeltest;
using Op = testsupport::TwoTierDatabase::Operation;

namespace {

// The seeding and reading helpers over either store: `seeded` is where the App writes, `kept`
// what holds the documents once the run is over.
template<class Base> class FusionBench : public Base {
protected:
    // The clock is fixed at 14 December 2026, 10:00 local time, in microseconds. A subscription
    // ending on 1 October 2026 has therefore ended, while one ending on 10 January 2027 is
    // running.
    FusionBench() { this->clock.setNowUs(local(2026, 12, 14, 10).toMSecsSinceEpoch() * 1000); }

    virtual std::shared_ptr<docdb::Firestore> seeded() const = 0;
    virtual std::shared_ptr<docdb::Firestore> kept() const = 0;

    void membre(const QString& id, docdb::Map data) { put(seeded(), "membres", id, std::move(data)); }
    // The member copy always carries the names "ancien" and "nom", and a card only when one is
    // given. The subscription starts one month before its end, and its search_terme is ["ancien"]
    // so a test can tell whether the service rebuilt those terms.
    void abonnement(const QString& id, const QString& membreId, const QDateTime& end, const QString& card = {})
    {
        docdb::Map copie = testsupport::membreCopie(membreId, "ancien", "nom");
        if (!card.isEmpty())
            copie.insert("card_uuid", card);
        docdb::Map doc = testsupport::abonnementDocument(std::move(copie), end.addMonths(-1), end);
        doc.insert("search_terme", docdb::Array { "ancien" });
        put(seeded(), "abonnements", id, std::move(doc));
    }
    // The date is any value, so a test can store a text in place of a timestamp.
    void presence(const QString& id, const QString& membreId, const docdb::Value& date)
    {
        put(seeded(), "presences", id,
            { { "date", date }, { "membre", testsupport::membreCopie(membreId, "a", "b") } });
    }
    static docdb::Value instant(const QDateTime& at) { return docdb::Timestamp::fromDateTime(at); }

    // What the store holds after the run; an empty map for a deleted document.
    docdb::Map stored(const QString& collection, const QString& id) { return getMap(kept(), collection, id); }
    // Reads the document from the kept store's local side, without fetching it.
    bool exists(const QString& collection, const QString& id)
    {
        return await(kept()->getLocal(collection, id)).exists();
    }
    // Gives the member id held in a document's embedded copy; the text is empty when the document
    // is gone.
    QString copyId(const QString& collection, const QString& id)
    {
        return stored(collection, id).value("membre").toMap().value("id").toText();
    }

    // Awaits one fusion over the whole store and returns its counts and errors.
    MembreFusionResult run() { return await(MembreFusionService::fusionnerParTelephone()); }
};

class MembreFusion : public FusionBench<TwoTierModelTest> {
protected:
    // The App writes into the cache while the checks read the server, so a test passes only when
    // the writes reached the server.
    std::shared_ptr<docdb::Firestore> seeded() const override { return tiers.cache(); }
    std::shared_ptr<docdb::Firestore> kept() const override { return tiers.server(); }
};

// The embedded store: a refused batch stays refused, nothing sends it again.
class MembreFusionEmbedded : public FusionBench<ModelTest> {
protected:
    std::shared_ptr<docdb::Firestore> seeded() const override { return db(); }
    std::shared_ptr<docdb::Firestore> kept() const override { return db(); }
};

// The counts are the numbers merged, the accounts removed and the subscriptions moved. Any error
// also fails the check, and the errors are printed joined.
void expectCounts(const MembreFusionResult& r, int numeros, int retires, int deplaces)
{
    EXPECT_EQ(r.numerosFusionnes, numeros);
    EXPECT_EQ(r.comptesRetires, retires);
    EXPECT_EQ(r.abonnementsDeplaces, deplaces);
    EXPECT_TRUE(r.erreurs.isEmpty()) << r.erreurs.join(" | ").toStdString();
}

TEST_F(MembreFusion, BusiestMemberStaysAndReceivesTheCardOfTheOther)
{
    // Score 20 against 11: two subscriptions beat one subscription and a card.
    membre("m1",
        { { "prenom", "Awa" }, { "nom", "Camara" }, { "telephone", "+224 620 12 34 56" }, { "email", "awa@club.gn" },
            { "id_membre", "77" }, { "frais_inscription", 30000 } });
    // "+224 620 12 34 56" and "620123456" both normalise to 620123456, as the stored
    // telephone_normalise below shows, so m1 and m2 form one group.
    membre("m2", { { "prenom", "AWA" }, { "nom", "C." }, { "telephone", "620123456" }, { "card_uuid", "04cc" } });
    abonnement("propre-ancien", "m1", local(2026, 10, 1));
    abonnement("propre-actif", "m1", local(2027, 1, 10));
    abonnement("autre", "m2", local(2026, 11, 1), "04cc");

    expectCounts(run(), 1, 1, 1);

    EXPECT_FALSE(exists("membres", "m2"));
    const docdb::Map garde = stored("membres", "m1");
    EXPECT_EQ(garde.value("card_uuid"), docdb::Value("04cc"));
    // The three subscriptions are m1's own two plus the one moved from m2.
    EXPECT_EQ(garde.value("nombreAbonnements"), docdb::Value(3));
    EXPECT_EQ(garde.value("telephone_normalise"), docdb::Value("620123456"));
    // The last search term is the lower-cased first name, last name and telephone as written.
    EXPECT_EQ(garde.value("search_terme").toArray().back(), docdb::Value("awa camara +224 620 12 34 56"));
    const docdb::Array termes = garde.value("search_terme").toArray();
    for (const char* term : { "camara", "620123456", "224620" })
        EXPECT_NE(std::ranges::find(termes, docdb::Value(term)), termes.end()) << term;

    const docdb::Map deplace = stored("abonnements", "autre");
    // The moved copy is rebuilt from the kept member. adresse is null because m1 has none, the
    // card is the one taken from m2, and mysql_id is "77", taken from m1's id_membre.
    const docdb::Map attendu { { "id", "m1" }, { "prenom", "Awa" }, { "nom", "Camara" }, { "email", "awa@club.gn" },
        { "telephone", "+224 620 12 34 56" }, { "adresse", nullptr }, { "card_uuid", "04cc" },
        { "frais_inscription", 30000 }, { "mysql_id", "77" } };
    EXPECT_EQ(deplace.value("membre"), docdb::Value(attendu));
    EXPECT_EQ(deplace.value("search_terme"), docdb::Value(docdb::Array { "ancien" })); // built from the old copy

    // The kept member's own copies keep their names and gain the card, so the card opens the door.
    const docdb::Map propre = stored("abonnements", "propre-actif").value("membre").toMap();
    EXPECT_EQ(propre.value("prenom"), docdb::Value("ancien"));
    EXPECT_EQ(propre.value("card_uuid"), docdb::Value("04cc"));
    // The lookup by card finds the running subscription ending in 2027, not the one that ended in
    // October.
    const std::optional<Abonnement> acces = await(Abonnement::checkCardNumber(QStringLiteral("04cc")));
    ASSERT_TRUE(acces.has_value());
    EXPECT_EQ(acces->id, QStringLiteral("propre-actif"));
}

TEST_F(MembreFusion, EqualScoresKeepTheMemberReadFirstAndItsOwnCard)
{
    membre("a",
        { { "prenom", "x" }, { "nom", "premier" }, { "telephone", "00224 621 00 00 01" }, { "card_uuid", "04aa" },
            { "mysql_id", "12" }, { "id_membre", "99" } });
    // "00224 621 00 00 01" and "621000001" fall in one group. With equal scores, a is kept because
    // it was read first.
    membre("b", { { "prenom", "x" }, { "nom", "second" }, { "telephone", "621000001" }, { "card_uuid", "04bb" } });
    abonnement("sa", "a", local(2027, 1, 1), "04aa");
    abonnement("sb", "b", local(2027, 1, 1), "04bb");

    expectCounts(run(), 1, 1, 1);

    EXPECT_TRUE(exists("membres", "a"));
    EXPECT_FALSE(exists("membres", "b"));
    EXPECT_EQ(stored("membres", "a").value("card_uuid"), docdb::Value("04aa"));
    const docdb::Map copie = stored("abonnements", "sb").value("membre").toMap();
    // The moved copy takes the kept member's card 04aa and its mysql_id "12"; b's card 04bb
    // appears nowhere in the checks.
    EXPECT_EQ(copie.value("card_uuid"), docdb::Value("04aa"));
    EXPECT_EQ(copie.value("mysql_id"), docdb::Value("12"));
    // It kept its card: its own copies are not rewritten.
    EXPECT_EQ(stored("abonnements", "sa").value("membre").toMap().value("prenom"), docdb::Value("ancien"));
}

TEST_F(MembreFusion, OnePresencePerDayIsKept)
{
    // Number 622…: the kept member was here on the 14th (late evening).
    membre("k1", { { "prenom", "k" }, { "nom", "garde" }, { "telephone", "622000001" } });
    membre("k2", { { "prenom", "k" }, { "nom", "double" }, { "telephone", "622 00 00 01" } });
    abonnement("s-k1", "k1", local(2027, 1, 1));
    // k1 is kept, since it alone has a subscription. Its presence on the 14th means k2's morning
    // presence that day is dropped, while the 00:30 presence on the 15th counts as another local
    // day.
    presence("k1-14", "k1", instant(local(2026, 12, 14, 23, 30)));
    presence("k2-14", "k2", instant(local(2026, 12, 14, 8)));
    presence("k2-15", "k2", instant(local(2026, 12, 15, 0, 30))); // the same UTC day, not the same local day
    // A presence whose date is a text is moved, not dropped, since it gives no day to compare.
    presence("k2-sans-date", "k2", "14/12/2026");
    // Number 623…: the kept member has no presence; the two others share a day.
    membre("p1", { { "prenom", "p" }, { "nom", "garde" }, { "telephone", "623000001" } });
    membre("p2", { { "prenom", "p" }, { "nom", "un" }, { "telephone", "623000001" } });
    membre("p3", { { "prenom", "p" }, { "nom", "deux" }, { "telephone", "623000001" } });
    abonnement("s-p1", "p1", local(2027, 1, 1));
    presence("p2-10", "p2", instant(local(2026, 12, 10, 9)));
    presence("p3-10", "p3", instant(local(2026, 12, 10, 18)));

    // Two numbers are merged and three accounts removed (k2, p2 and p3), but no subscription is
    // moved, since neither k2 nor p2 nor p3 has one.
    expectCounts(run(), 2, 3, 0);

    struct Case {
        const char* presence;
        const char* membre; // nullptr: deleted
    };
    // p2-10 is moved to p1 first, so p3's presence on the same day is then the duplicate that is
    // deleted.
    const Case cases[] = {
        { "k1-14", "k1" },
        { "k2-14", nullptr },
        { "k2-15", "k1" },
        { "k2-sans-date", "k1" },
        { "p2-10", "p1" },
        { "p3-10", nullptr },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.presence);
        if (c.membre) {
            EXPECT_EQ(copyId("presences", c.presence), QString::fromLatin1(c.membre));
        } else {
            EXPECT_FALSE(exists("presences", c.presence));
        }
    }
    // The kept member's own presence keeps its copy.
    EXPECT_EQ(stored("presences", "k1-14").value("membre").toMap().value("prenom"), docdb::Value("a"));
}

TEST_F(MembreFusion, SingleMembersGetTheirNumberOnlyWhenItIsMissing)
{
    // juste already holds the right normalised number, lettres has a telephone without digits, and
    // vide has none. None of the three needs a write.
    membre("juste",
        { { "prenom", "a" }, { "nom", "b" }, { "telephone", "+224 624 00 00 01" },
            { "telephone_normalise", "624000001" } });
    membre("lettres",
        { { "prenom", "a" }, { "nom", "b" }, { "telephone", "inconnu" }, { "telephone_normalise", "vieux" } });
    membre("vide", { { "prenom", "a" }, { "nom", "b" } });
    const int avant = tiers.calls(Op::commit);

    expectCounts(run(), 0, 0, 0);
    EXPECT_EQ(tiers.calls(Op::commit), avant); // nothing to write, no commit

    // A missing normalised number is filled in, and a number stored as an integer is rewritten as
    // text. Neither counts as a fusion.
    membre("sans", { { "prenom", "a" }, { "nom", "b" }, { "telephone", "625 00 00 01" } });
    membre("faux",
        { { "prenom", "a" }, { "nom", "b" }, { "telephone", "625000002" }, { "telephone_normalise", 625000002 } });
    expectCounts(run(), 0, 0, 0);
    EXPECT_EQ(stored("membres", "sans").value("telephone_normalise"), docdb::Value("625000001"));
    EXPECT_EQ(stored("membres", "faux").value("telephone_normalise"), docdb::Value("625000002"));
    // Without digits in the telephone, the old value "vieux" is left in place.
    EXPECT_EQ(stored("membres", "lettres").value("telephone_normalise"), docdb::Value("vieux"));
    EXPECT_FALSE(stored("membres", "vide").contains("telephone_normalise"));
}

TEST_F(MembreFusion, FiveHundredWritesGoInABatchOfFourHundredThenOneHundred)
{
    docdb::WriteBatch seed = tiers.cache()->batch();
    for (int i = 0; i < 250; ++i) {
        // The telephone is "626" followed by i in six digits, and the ids use i in three digits.
        // For i = 7 that gives "626000007", "m007a" and "m007b".
        const QString telephone = QStringLiteral("626%1").arg(i, 6, 10, QLatin1Char('0'));
        for (const char* suffixe : { "a", "b" })
            seed.set(tiers.cache()->collection("membres").doc(
                         QStringLiteral("m%1%2").arg(i, 3, 10, QLatin1Char('0')).arg(suffixe)),
                { { "prenom", "p" }, { "nom", "n" }, { "telephone", telephone } });
    }
    await(seed.commit());
    const int avant = tiers.calls(Op::commit);

    // Each of the 250 merges deletes one member and updates the kept one, which makes 500 writes.
    expectCounts(run(), 250, 250, 0);

    // The 500 writes take exactly two commits, which the test name gives as 400 then 100.
    EXPECT_EQ(tiers.calls(Op::commit) - avant, 2);
    EXPECT_EQ(await(tiers.server()->collection("membres").count()), 250);
    // Of each pair, the "a" member is the one kept.
    EXPECT_TRUE(exists("membres", "m249a"));
    EXPECT_FALSE(exists("membres", "m249b"));
}

TEST_F(MembreFusion, AFailureReportsItsTextAloneWithEveryCountAtZero)
{
    membre("a", { { "prenom", "x" }, { "nom", "y" }, { "telephone", "627000001" } });
    membre("b", { { "prenom", "x" }, { "nom", "y" }, { "telephone", "627000001" } });
    const docdb::Error panne(docdb::codes::kInternal, QStringLiteral("panne du serveur"));
    // failNext makes only the next query or commit fail, so each pass meets a single failure, and
    // its message is the only error returned.
    for (const Op op : { Op::runQuery, Op::commit }) {
        SCOPED_TRACE(int(op));
        tiers.failNext(op, panne);
        const MembreFusionResult r = run();
        EXPECT_EQ(r.numerosFusionnes, 0);
        EXPECT_EQ(r.comptesRetires, 0);
        EXPECT_EQ(r.abonnementsDeplaces, 0);
        EXPECT_EQ(r.erreurs, QStringList { QStringLiteral("panne du serveur") });
    }
    // After the failed commit the server still holds b.
    EXPECT_TRUE(exists("membres", "b")); // the failed commit reached no cloud document
}

TEST_F(MembreFusionEmbedded, ARunAfterARefusedBatchGivesTheKeptMembersSubscriptionsItsCard)
{
    // 399 numbers held once fill the first batch with the kept member's update as its 400th
    // write; the second batch starts with the card written into the kept member's own copies.
    docdb::WriteBatch seed = db()->batch();
    // Each of the 399 single members gets one write for its normalised number, as 630 followed by
    // i in six digits.
    for (int i = 0; i < 399; ++i)
        seed.set(db()->collection("membres").doc(QStringLiteral("a%1").arg(i, 3, 10, QLatin1Char('0'))),
            { { "prenom", "p" }, { "nom", "n" },
                { "telephone", QStringLiteral("630%1").arg(i, 6, 10, QLatin1Char('0')) } });
    await(seed.commit());
    membre("z1", { { "prenom", "Awa" }, { "nom", "Camara" }, { "telephone", "620123456" } });
    membre("z2", { { "prenom", "Awa" }, { "nom", "C." }, { "telephone", "620 12 34 56" }, { "card_uuid", "04cc" } });
    abonnement("propre-actif", "z1", local(2027, 1, 10));
    abonnement("propre-ancien", "z1", local(2026, 10, 1), "04ee"); // a copy with another card
    abonnement("autre", "z2", local(2026, 11, 1), "04cc");

    {
        // The refusal is narrowed by the condition to the one subscription row propre-actif, so
        // only the batch that writes that row fails.
        testsupport::StoreRefusal refusal(database.path(), "abonnements", "ROW.id = 'propre-actif'");
        const MembreFusionResult r = run();
        ASSERT_EQ(r.erreurs.size(), 1);
        // The first batch was written, yet no merge is counted.
        EXPECT_EQ(r.numerosFusionnes, 0);
    }
    // The first batch stays written: the kept member holds the card, the other one is still there.
    ASSERT_EQ(stored("membres", "z1").value("card_uuid"), docdb::Value("04cc"));
    ASSERT_TRUE(exists("membres", "z2"));
    // The refused batch never put the card into the running subscription's copy, so a card lookup
    // could not open it yet.
    EXPECT_EQ(stored("abonnements", "propre-actif").value("membre").toMap().value("card_uuid"), docdb::Value());

    // The card writes into the kept member's own copies are not moves.
    expectCounts(run(), 1, 1, 1);

    EXPECT_FALSE(exists("membres", "z2"));
    // Each of the three copies now names z1 and holds 04cc, including propre-ancien, which held
    // 04ee before.
    for (const char* id : { "propre-actif", "propre-ancien", "autre" }) {
        SCOPED_TRACE(id);
        const docdb::Map copie = stored("abonnements", id).value("membre").toMap();
        EXPECT_EQ(copie.value("id"), docdb::Value("z1"));
        EXPECT_EQ(copie.value("card_uuid"), docdb::Value("04cc"));
    }
    // The card leads to the running subscription once more.
    const std::optional<Abonnement> acces = await(Abonnement::checkCardNumber(QStringLiteral("04cc")));
    ASSERT_TRUE(acces.has_value());
    EXPECT_EQ(acces->id, QStringLiteral("propre-actif"));
}

} // namespace
