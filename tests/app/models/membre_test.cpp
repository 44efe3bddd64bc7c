/*
 * Tests for the Membre model: telephone normalisation, strict reading with a few tolerant
 * defaults, and the nine-key member copy. Creation and update must derive search terms and a
 * normalised telephone and stamp the user's enterprise. Presences are recorded once per local day
 * and queried by month. The subscription counter is adjusted safely under concurrency, falls back
 * to a count when absent, and that count is memoised. Search must find the same members on the
 * members page and the subscriptions page, and card lookups answer from the cache first and
 * refresh from the server.
 */
#include "models/membre.h"

#include <gtest/gtest.h>

#include "model_fixture.h"
#include "models/abonnement.h"
#include "models/document_fields.h"
#include "platform/docdb/error.h"
#include "support/documents.h"

using namespace modeltest;

namespace {

// Minimal readable member with a fixed telephone, used as the base for the failure cases.
docdb::Map membreDoc(const QString& prenom = QStringLiteral("Awa"), const QString& nom = QStringLiteral("Camara"))
{
    return { { "prenom", prenom }, { "nom", nom }, { "telephone", "620123456" } };
}

// Spaces and a leading +224, 00224 or 224 are stripped, so "+224 620 12 34 56" becomes 620123456.
// A nine-digit "012345678" loses its 0, while the eight-digit "01234567" and "22462012" stay as
// they are. After 00224, only one further leading 0 goes. Null, empty and non-digit input all give
// an empty string.
TEST(MembreTelephone, Normalisation)
{
    struct Case {
        std::optional<QString> input;
        QString expected;
    };
    const Case cases[] = {
        { QStringLiteral("+224 620 12 34 56"), QStringLiteral("620123456") },
        { QStringLiteral("00224620123456"), QStringLiteral("620123456") },
        { QStringLiteral("0620123456"), QStringLiteral("620123456") },
        { QStringLiteral("224620123456"), QStringLiteral("620123456") },
        { QStringLiteral("22462012"), QStringLiteral("22462012") },
        { QStringLiteral("012345678"), QStringLiteral("12345678") },
        { QStringLiteral("01234567"), QStringLiteral("01234567") },
        { QStringLiteral("0022400620123456"), QStringLiteral("0620123456") },
        { std::nullopt, QString() },
        { QStringLiteral(""), QString() },
        { QStringLiteral("abc"), QString() },
    };
    for (const Case& c : cases)
        EXPECT_EQ(Membre::normaliserTelephone(c.input), c.expected) << c.input.value_or("<none>").toStdString();
}

// fraisInscription defaults to 40000 when the key is absent or null. nombreAbonnements accepts the
// double 3.0, unlike the strict integer fields, and getFullName upper-cases both parts.
TEST(MembreLecture, DefaultsAndTolerantCounter)
{
    const Membre m = Membre::fromJson("m1", { { "prenom", "awa" }, { "nom", "camara" }, { "nombreAbonnements", 3.0 } });
    EXPECT_EQ(m.fraisInscription, 40000);
    EXPECT_EQ(m.nombreAbonnements, 3);
    EXPECT_EQ(m.getFullName(), QStringLiteral("AWA CAMARA"));
    EXPECT_FALSE(m.email.has_value());

    EXPECT_EQ(
        Membre::fromJson("m", { { "prenom", "a" }, { "nom", "b" }, { "frais_inscription", nullptr } }).fraisInscription,
        40000);
    // lireNombre truncates toward zero, so 2.9 gives 2 and -1.5 gives -1. Text and null give no
    // number.
    EXPECT_EQ(Membre::lireNombre(docdb::Value(2.9)), 2);
    EXPECT_EQ(Membre::lireNombre(docdb::Value(-1.5)), -1);
    EXPECT_EQ(Membre::lireNombre(docdb::Value("3")), std::nullopt);
    EXPECT_EQ(Membre::lireNombre(docdb::Value()), std::nullopt);
}

// Each case swaps one key of the valid base for the wrong kind. frais_inscription tolerates null
// but rejects a double or text, and a missing nom is rejected too.
TEST(MembreLecture, WrongKindsMakeTheDocumentUnreadable)
{
    struct Case {
        const char* key;
        docdb::Value value;
    };
    const Case cases[] = {
        { "prenom", docdb::Value() },
        { "nom", 42 },
        { "email", 1 },
        { "telephone", 620123456 },
        { "adresse", true },
        { "card_uuid", 4.0 },
        { "id_membre", 17 },
        { "frais_inscription", 40000.0 },
        { "frais_inscription", "40000" },
    };
    for (const Case& c : cases) {
        docdb::Map map = membreDoc();
        map.insert(c.key, c.value);
        EXPECT_THROW(Membre::fromJson("m", map), DocumentTypeError) << c.key;
    }
    docdb::Map sansNom = membreDoc();
    sansNom.remove("nom");
    EXPECT_THROW(Membre::fromJson("m", sansNom), DocumentTypeError);
}

// The copy holds exactly nine keys in this order, writes an unset email as null, and carries the
// legacy id under mysql_id.
TEST(MembreLecture, CopyHasNineKeysAndDropsLegacyId)
{
    const Membre m = Membre::fromJson("m1", { { "prenom", "Awa" }, { "nom", "Camara" }, { "id_membre", "77" } });
    ASSERT_EQ(m.mysqlId, QStringLiteral("77"));
    const docdb::Map copie = m.toJson();
    EXPECT_EQ(copie.keys(),
        (QStringList {
            "id", "mysql_id", "prenom", "nom", "email", "telephone", "adresse", "card_uuid", "frais_inscription" }));
    EXPECT_TRUE(copie.value("email").isNull());
    EXPECT_EQ(copie.value("mysql_id"), docdb::Value("77"));
    // The legacy identifier is read from id_membre only: a member rebuilt from a copy has none.
    EXPECT_FALSE(Membre::fromJson("m1", copie).mysqlId.has_value());
}

class MembreDb : public ModelTest { };

// The stored telephone_normalise is the normalised form, while the last search term keeps the
// telephone exactly as typed.
TEST_F(MembreDb, CreateDerivesSearchTermsAndNormalisedTelephone)
{
    const auto ref = await(Membre::create({ { "prenom", "Awa" }, { "nom", "Camara" },
        { "telephone", "+224 620 12 34 56" }, { "frais_inscription", 40000 } }));
    const docdb::Map stored = getMap(db(), "membres", ref.id());
    EXPECT_EQ(stored.value("telephone_normalise"), docdb::Value("620123456"));
    const docdb::Value termes = stored.value("search_terme");
    const docdb::Array& terms = termes.toArray();
    ASSERT_FALSE(terms.empty());
    EXPECT_EQ(terms.front(), docdb::Value("a"));
    EXPECT_EQ(terms.back(), docdb::Value("awa camara +224 620 12 34 56"));

    EXPECT_FALSE(stored.contains("entreprise_id")); // no enterprise, no stamp

    store.setUser(R"({"entreprise":{"id":42,"nom":"Club"}})");
    // The name " Diallo " lower-cases to "awa  diallo": the double inner space survives and only
    // the trailing space is dropped. A missing telephone is stored as an empty
    // telephone_normalise.
    const auto sansTel = await(Membre::create({ { "prenom", "Awa" }, { "nom", " Diallo " } }));
    const docdb::Map s2 = getMap(db(), "membres", sansTel.id());
    EXPECT_EQ(s2.value("telephone_normalise"), docdb::Value(""));
    EXPECT_EQ(s2.value("search_terme").toArray().back(), docdb::Value("awa  diallo"));
    // The enterprise stamp appears only once the user carries an enterprise, with the numeric id
    // stored as the string "42".
    EXPECT_EQ(s2.value("entreprise_id"), docdb::Value("42"));
    EXPECT_EQ(s2.value("entreprise").toMap().value("nom"), docdb::Value("Club"));
}

TEST_F(MembreDb, UpdateDerivesMissingKeysAndReportsFailure)
{
    const auto ref = await(Membre::create(membreDoc()));
    Membre m = Membre::fromJson(ref.id(), getMap(db(), "membres", ref.id()));
    // After this update, the last search term is "bah" and the telephone is normalised from its
    // 00224 form to 621000000.
    await(m.update({ { "nom", "Bah" }, { "telephone", "00224 621 00 00 00" } }));
    const docdb::Map stored = getMap(db(), "membres", ref.id());
    EXPECT_EQ(stored.value("search_terme").toArray().back(), docdb::Value("bah"));
    EXPECT_EQ(stored.value("telephone_normalise"), docdb::Value("621000000"));

    Membre absent = m;
    absent.id = QStringLiteral("nobody");
    // Updating an id with no stored document rejects with docdb::Error.
    EXPECT_THROW(await(absent.update({ { "adresse", "Ratoma" } })), docdb::Error);
}

// A second mark on the same local day adds nothing. The stored date is local midnight and
// heureArrivee is the first arrival, 23:58. One second past midnight starts a new day and a new
// presence.
TEST_F(MembreDb, OnePresencePerLocalDay)
{
    const Membre m = Membre::fromJson("m1", membreDoc());
    setNow(local(2026, 3, 14, 23, 58));
    await(m.marquerPresence());
    setNow(local(2026, 3, 14, 23, 59, 59));
    await(m.marquerPresence());
    // Ordered by date, so index 1 is the 15 March presence.
    auto all = [&] { return await(db()->collection("presences").orderBy("date").get()); };
    ASSERT_EQ(all().size(), 1);
    const docdb::Map first = all().docs()[0].data();
    EXPECT_EQ(first.value("date"), docdb::Value(docdb::Timestamp::fromDateTime(local(2026, 3, 14))));
    EXPECT_EQ(first.value("heureArrivee"), docdb::Value(docdb::Timestamp::fromDateTime(local(2026, 3, 14, 23, 58))));
    EXPECT_EQ(first.keys(), (QStringList { "date", "heureArrivee", "membre" }));
    // The presence embeds the member copy as produced by toJson.
    EXPECT_EQ(first.value("membre").toMap(), m.toJson());

    setNow(local(2026, 3, 15, 0, 0, 1));
    await(m.marquerPresence());
    ASSERT_EQ(all().size(), 2);
    EXPECT_EQ(all().docs()[1].get("date"), docdb::Value(docdb::Timestamp::fromDateTime(local(2026, 3, 15))));
}

// 2028 is a leap year, so 29 February belongs to February. 31 January and 1 March fall outside,
// the other member's presences are excluded, and dates come back ascending.
TEST_F(MembreDb, PresencesOfFebruaryInALeapYear)
{
    const Membre m = Membre::fromJson("m1", membreDoc());
    const Membre autre = Membre::fromJson("m2", membreDoc());
    for (const QDate& day : { QDate(2028, 1, 31), QDate(2028, 2, 29), QDate(2028, 2, 1), QDate(2028, 3, 1) }) {
        setNow(QDateTime(day, QTime(10, 0), Qt::LocalTime));
        await(m.marquerPresence());
        await(autre.marquerPresence());
    }
    // Any day of the month, here the 17th, selects the whole month.
    const QList<QDateTime> dates = await(m.getPresencesForMonth(QDate(2028, 2, 17)));
    ASSERT_EQ(dates.size(), 2);
    EXPECT_EQ(dates[0], local(2028, 2, 1));
    EXPECT_EQ(dates[1], local(2028, 2, 29));
}

// A counter at 0 is not taken below 0, and a stored double 2.0 plus 1 gives 3. The three
// abonnements whose membre.id is "sans" are what "sans" gets counted from.
TEST_F(MembreDb, CounterAdjustmentRules)
{
    put(db(), "membres", "zero", { { "prenom", "a" }, { "nom", "b" }, { "nombreAbonnements", 0 } });
    put(db(), "membres", "deux", { { "prenom", "a" }, { "nom", "b" }, { "nombreAbonnements", 2.0 } });
    put(db(), "membres", "sans", { { "prenom", "a" }, { "nom", "b" } });
    for (int i = 0; i < 3; ++i)
        put(db(), "abonnements", QStringLiteral("a%1").arg(i), { { "membre", docdb::Map { { "id", "sans" } } } });

    await(Membre::ajusterNombreAbonnements(QStringLiteral("zero"), -1));
    await(Membre::ajusterNombreAbonnements(QStringLiteral("deux"), +1));
    await(Membre::ajusterNombreAbonnements(QStringLiteral("sans"), +1));
    // An unknown member, an empty id and no id are all no-ops: nothing is created.
    await(Membre::ajusterNombreAbonnements(QStringLiteral("absent"), +1));
    await(Membre::ajusterNombreAbonnements(QString(), +1));
    await(Membre::ajusterNombreAbonnements(std::nullopt, +1));

    EXPECT_EQ(getMap(db(), "membres", "zero").value("nombreAbonnements"), docdb::Value(0));
    EXPECT_EQ(getMap(db(), "membres", "deux").value("nombreAbonnements"), docdb::Value(3));
    // Without a stored counter the count is taken as is, the delta not added.
    EXPECT_EQ(getMap(db(), "membres", "sans").value("nombreAbonnements"), docdb::Value(3));
    EXPECT_FALSE(await(db()->getLocal("membres", "absent")).exists());
}

// All six adjustments start before any is awaited. i = 2 and i = 5 subtract and the other four
// add, so 10 + 4 − 2 = 12 only if no write is lost.
TEST_F(MembreDb, ConcurrentAdjustmentsOfOneMemberAreNotLost)
{
    put(db(), "membres", "m1", { { "prenom", "a" }, { "nom", "b" }, { "nombreAbonnements", 10 } });
    std::vector<QCoro::Task<>> tasks;
    for (int i = 0; i < 6; ++i)
        tasks.push_back(Membre::ajusterNombreAbonnements(QStringLiteral("m1"), i % 3 == 2 ? -1 : +1));
    for (auto& t : tasks)
        await(std::move(t));
    EXPECT_EQ(getMap(db(), "membres", "m1").value("nombreAbonnements"), docdb::Value(12));
}

// A stored counter is returned as is (7). A member without an id counts 0.
TEST_F(MembreDb, StoredCounterOrCountWrittenBackOncePerRun)
{
    const Membre stocke = Membre::fromJson("s", { { "prenom", "a" }, { "nom", "b" }, { "nombreAbonnements", 7 } });
    EXPECT_EQ(await(Membre::nombreEnregistreOuCompte(stocke)), 7);
    EXPECT_EQ(await(Membre::nombreEnregistreOuCompte(Membre::fromJson("", membreDoc()))), 0);

    const auto ref = await(Membre::create(membreDoc()));
    const QString id = ref.id();
    put(db(), "abonnements", "x1", { { "membre", docdb::Map { { "id", id } } } });
    put(db(), "abonnements", "x2", { { "membre", docdb::Map { { "id", id } } } });
    const Membre m = Membre::fromJson(id, getMap(db(), "membres", id));
    // This member has no stored counter, so the two calls below must count the two abonnements x1
    // and x2 and write 2 back.
    ASSERT_FALSE(m.nombreAbonnements);
    auto first = Membre::nombreEnregistreOuCompte(m);
    auto second = Membre::nombreEnregistreOuCompte(m);
    EXPECT_EQ(await(std::move(first)), 2);
    EXPECT_EQ(await(std::move(second)), 2);
    EXPECT_EQ(getMap(db(), "membres", id).value("nombreAbonnements"), docdb::Value(2));

    put(db(), "abonnements", "x3", { { "membre", docdb::Map { { "id", id } } } });
    EXPECT_EQ(await(Membre::nombreEnregistreOuCompte(m)), 2); // the memo answers for the whole run
}

// Results are ordered by nom. "AWA" is lower-cased to match both Awa members, but " awa" keeps its
// leading space and matches nothing.
TEST_F(MembreDb, PaginateLowerCasesButDoesNotTrim)
{
    await(Membre::create({ { "prenom", "Awa" }, { "nom", "Camara" } }));
    await(Membre::create({ { "prenom", "Binta" }, { "nom", "Bah" } }));
    await(Membre::create({ { "prenom", "Awa" }, { "nom", "Diallo" } }));
    const auto names = [](const docdb::QuerySnapshot& s) {
        QStringList out;
        for (const auto& d : s.docs())
            out << d.get("nom").toText();
        return out;
    };
    EXPECT_EQ(names(await(Membre::paginate(QString()).get())), (QStringList { "Bah", "Camara", "Diallo" }));
    EXPECT_EQ(names(await(Membre::paginate("AWA").get())), (QStringList { "Camara", "Diallo" }));
    EXPECT_TRUE(await(Membre::paginate(" awa").get()).empty());
}

// Members as the desk creates them, each with one subscription: the members page and the
// subscriptions page search the same terms.
class MembreRecherche : public ModelTest {
protected:
    // Creates the member through create, then a subscription whose member copy carries the new id,
    // so both collections hold derived search terms.
    void ajouter(const QString& prenom, const QString& nom, const QString& telephone)
    {
        docdb::Map membre { { "prenom", prenom }, { "nom", nom } };
        if (!telephone.isEmpty())
            membre.insert("telephone", telephone);
        const auto ref = await(Membre::create(membre));
        membre.insert("id", ref.id());
        await(Abonnement::create(testsupport::abonnementDocument(membre, clock.now(), clock.now().addDays(30))));
    }

    // Reads a possibly dotted path such as "membre.nom" and sorts, so only the set of names is
    // compared.
    static QStringList noms(const docdb::QuerySnapshot& snapshot, const char* path)
    {
        QStringList out;
        for (const auto& d : snapshot.docs())
            out << d.get(path).toText();
        out.sort();
        return out;
    }

    QStringList membres(const QString& typed) { return noms(await(Membre::paginate(typed).get()), "nom"); }
    QStringList abonnements(const QString& typed)
    {
        return noms(await(Abonnement::paginate(std::nullopt, "Tout", "Tout", typed).get()), "membre.nom");
    }
};

TEST_F(MembreRecherche, FindsALastNameATelephoneAndAWordOfTheName)
{
    ajouter("Mamadou Saliou", QString::fromUtf8("Kouyaté"), "621 32 21 00");
    ajouter("Awa", "Camara", "+224 620 12 34 56");
    ajouter("Kadiatou", "Bah", QString());
    const QString kouyate = QString::fromUtf8("Kouyaté");
    const struct {
        const char* typed;
        QStringList found;
    } cases[] = {
        { "kouy", { kouyate } }, // a last name
        { "KOUYATÉ", { kouyate } },
        { "kouyate", {} }, // accents stay as typed
        { "saliou", { kouyate } }, // a word inside the name
        { "621 32 21", { kouyate } }, // a telephone as typed, with its spaces
        { "621322", { kouyate } },
        { "62132", { kouyate } },
        { "621322100", { kouyate } }, // normalised
        { "620123456", { "Camara" } }, // normalised from +224 620 12 34 56
        { "224 620", { "Camara" } }, // the digits as stored
        { "mamadou saliou kouyaté 621", { kouyate } }, // the whole text, as terms stored before
        { "ka", { "Bah" } },
        { "bah", { "Bah" } },
        { "9", {} },
    };
    // Every typed text must give the same names on both pages, so a change to either page's search
    // must be made on both.
    for (const auto& c : cases) {
        const QString typed = QString::fromUtf8(c.typed);
        SCOPED_TRACE(c.typed);
        EXPECT_EQ(membres(typed), c.found);
        EXPECT_EQ(abonnements(typed), c.found);
    }
}

// A 32767-character first name must yield fewer than 250 terms, yet its first 150 characters still
// find the member on both pages, and the last name "bah" is still searchable.
TEST_F(MembreRecherche, APastedNameOf32767CharactersStaysSmallAndIsFoundByItsBeginning)
{
    const QString colle(32767, u'K');
    ajouter(colle, "Bah", "621000000");
    const docdb::QuerySnapshot snapshot = await(db()->collection("membres").get());
    ASSERT_EQ(snapshot.size(), 1u);
    const docdb::Array terms = snapshot.docs()[0].data().value("search_terme").toArray();
    EXPECT_LT(terms.size(), 250u);
    const QString typed = colle.left(150);
    EXPECT_EQ(membres(typed), QStringList { "Bah" });
    EXPECT_EQ(abonnements(typed), QStringList { "Bah" });
    EXPECT_EQ(membres("bah"), QStringList { "Bah" });
}

class MembreCarte : public TwoTierModelTest { };

// The cached member answers even with the server unreachable. Once it is reachable, the cached
// answer still comes first, and the background read copies "nouveau" into the cache.
TEST_F(MembreCarte, CacheAnswersAtOnceAndIsRefreshedFromServer)
{
    putLocal(tiers.cache(), "membres", "ancien", { { "prenom", "Awa" }, { "nom", "Camara" }, { "card_uuid", "04a1" } });
    put(tiers.server(), "membres", "nouveau", { { "prenom", "Binta" }, { "nom", "Bah" }, { "card_uuid", "04a1" } });
    tiers.setServerReachable(false);
    std::optional<Membre> m = await(Membre::checkCardNumber("04a1"));
    ASSERT_TRUE(m);
    EXPECT_EQ(m->id, QStringLiteral("ancien"));

    // Reachable again: the cached answer still comes first, and the read behind it refreshes the cache.
    tiers.setServerReachable(true);
    m = await(Membre::checkCardNumber("04a1"));
    EXPECT_EQ(m->id, QStringLiteral("ancien"));
    waitUntil([&] { return await(tiers.cache()->getLocal("membres", "nouveau")).exists(); });
    EXPECT_TRUE(await(tiers.cache()->getLocal("membres", "nouveau")).exists());
}

// With an empty cache, the server's member is answered. Unlike the subscription access check, a
// cached member with a numeric prenom is skipped rather than thrown.
TEST_F(MembreCarte, FallsBackToTheServerWhenTheCacheHasNothingUsable)
{
    put(tiers.server(), "membres", "srv", { { "prenom", "Binta" }, { "nom", "Bah" }, { "card_uuid", "04b2" } });
    std::optional<Membre> m = await(Membre::checkCardNumber("04b2"));
    ASSERT_TRUE(m);
    EXPECT_EQ(m->id, QStringLiteral("srv"));

    // An unreadable cached document is skipped in favour of the server's answer.
    putLocal(tiers.cache(), "membres", "casse", { { "prenom", 12 }, { "nom", "X" }, { "card_uuid", "04c3" } });
    put(tiers.server(), "membres", "bon", { { "prenom", "Awa" }, { "nom", "Camara" }, { "card_uuid", "04c3" } });
    m = await(Membre::checkCardNumber("04c3"));
    ASSERT_TRUE(m);
    EXPECT_EQ(m->id, QStringLiteral("bon"));

    // An unknown card answers nothing whether the server is reachable or not.
    EXPECT_FALSE(await(Membre::checkCardNumber("ffff")));
    tiers.setServerReachable(false);
    EXPECT_FALSE(await(Membre::checkCardNumber("ffff"))); // default read falls back to the empty cache
}

} // namespace
