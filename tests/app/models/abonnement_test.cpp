/*
 * Tests for the Abonnement model, checked against expected documents, query results and a
 * controllable clock. Reading is strict: fromJson throws DocumentTypeError naming the document
 * path and the dotted key, and toJson emits a fixed key order. Status and period filters are
 * driven by the local day from setNow, under a Paris zone where the local day and the UTC day
 * differ. Creation and removal must keep the member's nombreAbonnements counter in step. Card
 * lookups run against a cache tier and a server tier that can be made unreachable.
 */
#include "support/documents.h"
#include "models/abonnement.h"

#include <QSet>
#include <gtest/gtest.h>

#include "model_fixture.h"
#include "models/document_fields.h"

using namespace modeltest;

namespace {

// Builds a subscription around a fixed member copy whose id is membreId. The card_uuid key is
// present only when a card is given, so the default call yields a member with no card key at all.
docdb::Map abonnementDoc(
    const QString& membreId, const QDateTime& start, const QDateTime& end, const QString& card = QString())
{
    docdb::Map membre { { "prenom", "Awa" }, { "nom", "Camara" }, { "telephone", "620123456" }, { "id", membreId } };
    if (!card.isEmpty())
        membre.insert("card_uuid", card);
    return testsupport::abonnementDocument(std::move(membre), start, end);
}

// Reading tests share one valid document that runs from 1 March 10:00 to 1 April, local Paris
// time.
class AbonnementLecture : public ::testing::Test {
protected:
    // Declared before valid so the zone is already set when local() builds valid's dates, since
    // members are initialised in declaration order.
    ScopedTimeZone zone { "Europe/Paris" };
    docdb::Map valid = abonnementDoc("m1", local(2026, 3, 1, 10), local(2026, 4, 1));
};

TEST_F(AbonnementLecture, ReadsAValidDocumentAndGivesItsMapForm)
{
    // Musculation, 190000 and Mensuel come from the shared test document, not from this file's
    // helper.
    const Abonnement a = Abonnement::fromJson("a1", valid);
    EXPECT_EQ(a.membre.id, QStringLiteral("m1"));
    EXPECT_EQ(a.programme.nom, QStringLiteral("Musculation"));
    EXPECT_EQ(a.montantTotal, 190000);
    EXPECT_EQ(a.typePeriode, QStringLiteral("Mensuel"));
    // The copy has exactly these 15 keys in this order, so adding, dropping or reordering a field
    // changes this expectation.
    EXPECT_EQ(a.toJson().keys(),
        (QStringList { "id", "membre", "prixMensuel", "reduction", "startDate", "endDate", "createdAt", "updatedAt",
            "programme", "moyenPaiement", "montantAbonnement", "montantTotal", "fraisInscription", "dureeUnites",
            "typePeriode" }));

    // The five optional keys removed here show the defaults: prixMensuel falls back to 0,
    // moyenPaiement to an empty string, and montantTotal and typePeriode read as absent.
    docdb::Map sparse = valid;
    for (const char* key : { "prixMensuel", "reduction", "moyenPaiement", "montantTotal", "typePeriode" })
        sparse.remove(key);
    const Abonnement b = Abonnement::fromJson("a2", sparse);
    EXPECT_EQ(b.prixMensuel, 0);
    EXPECT_EQ(b.moyenPaiement, QString());
    EXPECT_FALSE(b.montantTotal);
    EXPECT_FALSE(b.typePeriode);
}

TEST_F(AbonnementLecture, UnreadableDocuments)
{
    // Each case applies one change to a copy of valid, which must then be rejected.
    struct Case {
        const char* name;
        std::function<void(docdb::Map&)> change;
    };
    // Returns a mutator that writes key into the nested membre map. The key and value are captured
    // by value because the mutator runs after this lambda has returned.
    auto inMembre = [](const char* key, docdb::Value v) {
        return [key, v](docdb::Map& m) { m["membre"].toMap().insert(key, v); };
    };
    auto inProgramme = [](const char* key, docdb::Value v) {
        return [key, v](docdb::Map& m) { m["programme"].toMap().insert(key, v); };
    };
    // Whole-valued doubles such as 40000.0 and 1500.0 are rejected where an integer is required, a
    // YYYYMMDD integer is rejected where a timestamp is required, and a null updatedAt counts as
    // unreadable.
    const Case cases[] = {
        { "no membre", [](docdb::Map& m) { m.remove("membre"); } },
        { "membre not a map", [](docdb::Map& m) { m.insert("membre", "m1"); } },
        { "membre id absent", [](docdb::Map& m) { m["membre"].toMap().remove("id"); } },
        { "membre id a number", inMembre("id", 12) },
        { "membre prenom absent", [](docdb::Map& m) { m["membre"].toMap().remove("prenom"); } },
        { "membre fee a double", inMembre("frais_inscription", 40000.0) },
        { "no programme", [](docdb::Map& m) { m.remove("programme"); } },
        { "programme id absent", [](docdb::Map& m) { m["programme"].toMap().remove("id"); } },
        { "programme type absent", [](docdb::Map& m) { m["programme"].toMap().remove("type"); } },
        { "programme price a double", inProgramme("prix", 150000.0) },
        { "no startDate", [](docdb::Map& m) { m.remove("startDate"); } },
        { "endDate a day key", [](docdb::Map& m) { m.insert("endDate", 20260401); } },
        { "no createdAt", [](docdb::Map& m) { m.remove("createdAt"); } },
        { "updatedAt null", [](docdb::Map& m) { m.insert("updatedAt", nullptr); } },
        { "montantTotal 1500.0", [](docdb::Map& m) { m.insert("montantTotal", 1500.0); } },
        { "prixMensuel text", [](docdb::Map& m) { m.insert("prixMensuel", "150000"); } },
        { "dureeUnites fractional", [](docdb::Map& m) { m.insert("dureeUnites", 1.5); } },
        { "moyenPaiement a number", [](docdb::Map& m) { m.insert("moyenPaiement", 3); } },
        { "typePeriode a number", [](docdb::Map& m) { m.insert("typePeriode", 1); } },
    };
    for (const Case& c : cases) {
        docdb::Map doc = valid;
        c.change(doc);
        // The case name labels the failure, so a case that reads without error can be identified.
        EXPECT_THROW(Abonnement::fromJson("a", doc), DocumentTypeError) << c.name;
    }
}

// The error carries the path "abonnements/<id>", the dotted key inside the nested map, and the
// kind that was found, all shown in a French message.
TEST_F(AbonnementLecture, ErrorNamesTheDocumentAndTheKey)
{
    docdb::Map doc = valid;
    doc["membre"].toMap().insert("frais_inscription", 40000.0);
    try {
        Abonnement::fromJson("a1", doc);
        FAIL() << "read";
    } catch (const DocumentTypeError& e) {
        EXPECT_EQ(e.document(), QStringLiteral("abonnements/a1"));
        EXPECT_EQ(e.key(), QStringLiteral("membre.frais_inscription"));
        EXPECT_EQ(e.message(),
            QStringLiteral("Document illisible (abonnements/a1) : « membre.frais_inscription » doit "
                           "être un entier (trouvé : double)."));
    }
}

// Both checks read the time set on the virtual clock. isValid holds strictly before endDate, so it
// is true at end minus 1 µs and false at end. canDelete holds up to, but not at, 48 hours after
// startDate, and also before the start.
TEST_F(AbonnementLecture, ValidityAndDeletionWindow)
{
    testsupport::VirtualClock clock;
    Abonnement a = Abonnement::fromJson("a1", valid);
    const qint64 end = a.endDate.micros();
    clock.setNowUs(end - 1);
    EXPECT_TRUE(a.isValid());
    clock.setNowUs(end);
    EXPECT_FALSE(a.isValid());

    const qint64 start = a.startDate.micros();
    // One minute is 60,000,000 µs, so 47 * 60 + 59 = 2879 minutes lands one minute before the
    // 48-hour limit.
    const qint64 minute = 60LL * 1000 * 1000;
    clock.setNowUs(start + (47 * 60 + 59) * minute);
    EXPECT_TRUE(a.canDelete());
    clock.setNowUs(start + 48 * 60 * minute);
    EXPECT_FALSE(a.canDelete());
    clock.setNowUs(start - 5 * minute);
    EXPECT_TRUE(a.canDelete());
}

// The last term is the lower-cased "prenom nom telephone" joined by spaces, and the telephone is
// left out when absent. A copy without any name part yields no terms, and a two-letter first name
// alone yields two terms.
TEST(AbonnementRecherche, SearchTermsFromMemberCopy)
{
    // Returns an empty string for an empty array so the comparisons below cannot index past the
    // end.
    auto last = [](const docdb::Array& terms) { return terms.empty() ? QString() : terms.back().toText(); };
    EXPECT_EQ(
        last(Abonnement::searchTermsFromMembre({ { "prenom", "Awa" }, { "nom", "Camara" }, { "telephone", "620" } })),
        QStringLiteral("awa camara 620"));
    EXPECT_EQ(last(Abonnement::searchTermsFromMembre({ { "prenom", "Awa" }, { "nom", "Camara" } })),
        QStringLiteral("awa camara"));
    EXPECT_TRUE(Abonnement::searchTermsFromMembre({ { "id", "m1" } }).empty());
    EXPECT_EQ(Abonnement::searchTermsFromMembre({ { "prenom", "Al" } }).size(), 2u);
}

// Overlap is tested on YYYYMMDD integer day keys, with March 1–31 as the period.
TEST(AbonnementPeriode, Overlap)
{
    const Periode mars { QDate(2026, 3, 1), QDate(2026, 3, 31) };
    struct Case {
        docdb::Map doc;
        bool expected;
    };
    // Without endDateOnly a document counts as overlapping, even one starting on 1 April. Both
    // bounds are inclusive: a start on 31 March or an end on 1 March still overlaps.
    const Case cases[] = {
        { {}, true },
        { { { "startDateOnly", 20260401 } }, true },
        { { { "startDateOnly", 20260401 }, { "endDateOnly", 20260501 } }, false },
        { { { "startDateOnly", 20260101 }, { "endDateOnly", 20260228 } }, false },
        { { { "startDateOnly", 20260331 }, { "endDateOnly", 20260430 } }, true },
        { { { "startDateOnly", 20260101 }, { "endDateOnly", 20260301 } }, true },
        { { { "startDateOnly", 20260101 }, { "endDateOnly", 20261231 } }, true },
    };
    // The debug string of the document names the failing case.
    for (const Case& c : cases)
        EXPECT_EQ(Abonnement::chevauchePeriode(c.doc, mars), c.expected)
            << docdb::Value(c.doc).debugString().toStdString();
}

// Subscriptions whose ids are their end day keys, on 14 March 2026 (T = 20260314, T7 = 20260321).
class AbonnementFiltre : public ModelTest {
protected:
    // The clock is set to 14 March 10:30 local. Each of the seven subscriptions ends at local
    // midnight of its listed day and has its MMdd as id. Their starts run one day apart from 1
    // February 09:00, in list order.
    AbonnementFiltre()
    {
        setNow(local(2026, 3, 14, 10, 30));
        const QList<QDate> ends { { 2026, 3, 1 }, { 2026, 3, 13 }, { 2026, 3, 14 }, { 2026, 3, 18 }, { 2026, 3, 21 },
            { 2026, 3, 22 }, { 2026, 4, 1 } };
        int n = 0;
        for (const QDate& end : ends) {
            docdb::Map doc = abonnementDoc("m1", local(2026, 2, 1, 9).addDays(n), QDateTime(end, QTime(0, 0)));
            // n = 0..6 alternates MoMo, Cash, MoMo, …, so 0313, 0318 and 0322 are paid in Cash.
            doc.insert("moyenPaiement", n % 2 ? "Cash" : "MoMo");
            // put writes the map as given, so the search terms that create would derive are added
            // here by hand.
            doc.insert("search_terme", Abonnement::searchTermsFromMembre(doc.value("membre").toMap()));
            put(db(), "abonnements", end.toString("MMdd"), doc);
            ++n;
        }
        // "autre" belongs to member m2, first name Binta, runs 10–20 March, and keeps the shared
        // document's payment method.
        put(db(), "abonnements", "autre", [&] {
            docdb::Map doc = abonnementDoc("m2", local(2026, 3, 10), local(2026, 3, 20));
            doc["membre"].toMap().insert("prenom", "Binta");
            doc.insert("search_terme", Abonnement::searchTermsFromMembre(doc.value("membre").toMap()));
            return doc;
        }());
    }

    // Collects result ids into a set, so these checks ignore query order.
    QSet<QString> ids(const docdb::Query& query)
    {
        QSet<QString> out;
        const docdb::QuerySnapshot snapshot = await(query.get());
        for (const auto& d : snapshot.docs())
            out.insert(d.id());
        return out;
    }
};

// Status is judged by the end day against the local today, 14 March. 0314 ends at midnight that
// day yet still counts as Actif. "Finissant bientôt" takes ends from today through today + 7, that
// is 21 March.
TEST_F(AbonnementFiltre, StatusAndPeriod)
{
    struct Case {
        const char* statut;
        std::optional<QDate> debut;
        QSet<QString> expected;
    };
    const QSet<QString> all { "0301", "0313", "0314", "0318", "0321", "0322", "0401", "autre" };
    // With a period, results also need an end day on or after debut. For example, Actif from 20
    // March keeps autre, which ends on the 20th, and drops 0318. Expiré from 5 March keeps only
    // 0313. An empty status behaves like Tout.
    const Case cases[] = {
        { "Actif", std::nullopt, { "0314", "0318", "0321", "0322", "0401", "autre" } },
        { "Actif", QDate(2026, 3, 20), { "0321", "0322", "0401", "autre" } },
        { "Actif", QDate(2026, 3, 1), { "0314", "0318", "0321", "0322", "0401", "autre" } },
        { "Expiré", std::nullopt, { "0301", "0313" } },
        { "Expiré", QDate(2026, 3, 5), { "0313" } },
        { "Expiré", QDate(2026, 3, 20), {} },
        { "Finissant bientôt", std::nullopt, { "0314", "0318", "0321", "autre" } },
        { "Finissant bientôt", QDate(2026, 3, 19), { "0321", "autre" } },
        { "Finissant bientôt", QDate(2026, 3, 25), {} },
        { "Tout", std::nullopt, all },
        { "Tout", QDate(2026, 3, 18), { "0318", "0321", "0322", "0401", "autre" } },
        { "", QDate(2026, 3, 18), { "0318", "0321", "0322", "0401", "autre" } },
    };
    for (const Case& c : cases) {
        std::optional<Periode> periode;
        if (c.debut)
            periode = Periode { *c.debut, c.debut->addDays(10) };
        // fromUtf8 keeps the accents of "Expiré" and "Finissant bientôt" intact.
        EXPECT_EQ(ids(Abonnement::filtre(periode, "Tout", QString::fromUtf8(c.statut), QString())), c.expected)
            << c.statut << " from " << (c.debut ? c.debut->toString(Qt::ISODate).toStdString() : "none");
    }
}

// At 00:30 on 15 March, today is the 15th, so 0314 becomes expired and the window 15–22 March now
// reaches 0322.
TEST_F(AbonnementFiltre, TodayIsTheLocalDay)
{
    // 00:30 in Paris on 15 March is still 14 March in UTC.
    setNow(local(2026, 3, 15, 0, 30));
    EXPECT_FALSE(ids(Abonnement::filtre(std::nullopt, "Tout", "Actif", QString())).contains("0314"));
    EXPECT_TRUE(ids(Abonnement::filtre(std::nullopt, "Tout", "Expiré", QString())).contains("0314"));
    EXPECT_TRUE(ids(Abonnement::filtre(std::nullopt, "Tout", "Finissant bientôt", QString())).contains("0322"));
}

TEST_F(AbonnementFiltre, PaymentAndSearch)
{
    // "Cash" keeps the odd-numbered seeds plus autre.
    EXPECT_EQ(ids(Abonnement::filtre(std::nullopt, "Cash", "Tout", QString())),
        (QSet<QString> { "0313", "0318", "0322", "autre" }));
    // The search text is trimmed and lower-cased, and empty payment and status strings apply no
    // filter.
    EXPECT_EQ(ids(Abonnement::filtre(std::nullopt, "", "", "   BINTA ")), (QSet<QString> { "autre" }));
    // MoMo gives 0301, 0314, 0321 and 0401; Actif drops 0301; "awa" leaves out autre, whose member
    // is Binta.
    EXPECT_EQ(
        ids(Abonnement::filtre(std::nullopt, "MoMo", "Actif", "awa")), (QSet<QString> { "0314", "0321", "0401" }));
}

// Expired results come latest end first, so 0313 precedes 0301.
TEST_F(AbonnementFiltre, PaginateOrder)
{
    auto order = [&](const docdb::Query& q) {
        QStringList out;
        const docdb::QuerySnapshot snapshot = await(q.get());
        for (const auto& d : snapshot.docs())
            out << d.id();
        return out;
    };
    EXPECT_EQ(order(Abonnement::paginate(std::nullopt, "Tout", "Expiré", QString())), (QStringList { "0313", "0301" }));
    // Without status or period: latest created first ("autre" was created on 10 March).
    EXPECT_EQ(order(Abonnement::paginate(std::nullopt, "Tout", "Tout", QString())).first(), QStringLiteral("autre"));
    EXPECT_EQ(order(Abonnement::paginate(std::nullopt, "Tout", "Tout", QString())).last(), QStringLiteral("0301"));
}

class AbonnementEcriture : public ModelTest { };

// Creating stamps the user's numeric enterprise id 42 as the string "42", both top-level and in
// the entreprise map, and derives search terms from the member copy.
TEST_F(AbonnementEcriture, CreateAndDeleteKeepTheMemberCounter)
{
    store.setUser(R"({"nom":"Admin","entreprise":{"id":42,"nom":"Club"}})");
    put(db(), "membres", "m1", { { "prenom", "Awa" }, { "nom", "Camara" }, { "nombreAbonnements", 0 } });
    const auto ref = await(Abonnement::create(abonnementDoc("m1", clock.now(), clock.now().addDays(30))));
    auto counter = [&] { return getMap(db(), "membres", "m1").value("nombreAbonnements"); };
    // The counter increment lands after create resolves, so the test polls until it shows 1.
    waitUntil([&] { return counter() == docdb::Value(1); });
    EXPECT_EQ(counter(), docdb::Value(1));

    const docdb::Map stored = getMap(db(), "abonnements", ref.id());
    EXPECT_EQ(stored.value("entreprise_id"), docdb::Value("42"));
    EXPECT_EQ(stored.value("entreprise").toMap().value("id"), docdb::Value("42"));
    EXPECT_EQ(stored.value("search_terme").toArray().back(), docdb::Value("awa camara 620123456"));

    const Abonnement a = Abonnement::fromJson(ref.id(), stored);
    // After remove resolves, the document is gone and the counter is already back to 0, with no
    // polling.
    await(a.remove());
    EXPECT_FALSE(await(db()->getLocal("abonnements", ref.id())).exists());
    EXPECT_EQ(counter(), docdb::Value(0));
}

// Updating a document that does not exist rejects with docdb::Error rather than creating it.
TEST_F(AbonnementEcriture, UpdateWaitsAndReportsFailure)
{
    Abonnement a = Abonnement::fromJson("absent", abonnementDoc("m1", clock.now(), clock.now().addDays(30)));
    EXPECT_THROW(await(a.update({ { "moyenPaiement", "MoMo" } })), docdb::Error);
}

class AbonnementCarte : public TwoTierModelTest {
protected:
    void add(const QString& id, const docdb::Map& doc) { put(tiers.cache(), "abonnements", id, doc); }
};

// checkCardNumber answers the running subscription that ends first (court, 3 days), while
// findLatestByCardUuid answers the one ending last (long, 40 days). The ended one and the other
// card's one are never chosen. Both answers stay the same with the server unreachable.
TEST_F(AbonnementCarte, FirstEndingForAccessLatestEndingForTheLoop)
{
    const QDateTime now = clock.now();
    add("court", abonnementDoc("m1", now.addDays(-10), now.addDays(3), "04a1"));
    add("long", abonnementDoc("m1", now.addDays(-10), now.addDays(40), "04a1"));
    add("fini", abonnementDoc("m1", now.addDays(-90), now.addDays(-60), "04a1"));
    add("autre", abonnementDoc("m2", now.addDays(-1), now.addDays(90), "ffff"));

    EXPECT_EQ(await(Abonnement::checkCardNumber("04a1"))->id, QStringLiteral("court"));
    EXPECT_EQ(await(Abonnement::findLatestByCardUuid("04a1"))->id, QStringLiteral("long"));
    tiers.setServerReachable(false);
    EXPECT_EQ(await(Abonnement::checkCardNumber("04a1"))->id, QStringLiteral("court"));
    EXPECT_EQ(await(Abonnement::findLatestByCardUuid("04a1"))->id, QStringLiteral("long"));
    // An empty card id and an unknown card both answer nothing.
    EXPECT_FALSE(await(Abonnement::findLatestByCardUuid(QString())));
    EXPECT_FALSE(await(Abonnement::checkCardNumber("0000")));
}

// The cached running subscription answers first. Once the background read copies the server's one
// into the cache, checkCardNumber switches to distant, because it ends after 10 days instead of
// 20.
TEST_F(AbonnementCarte, CachedRunningSubscriptionWinsOverTheServersData)
{
    const QDateTime now = clock.now();
    putLocal(tiers.cache(), "abonnements", "local", abonnementDoc("m1", now.addDays(-5), now.addDays(20), "04e5"));
    put(tiers.server(), "abonnements", "distant", abonnementDoc("m1", now.addDays(-5), now.addDays(10), "04e5"));
    EXPECT_EQ(await(Abonnement::checkCardNumber("04e5"))->id, QStringLiteral("local"));
    // The read behind the answer brings the server's subscription into the cache.
    waitUntil([&] { return await(tiers.cache()->getLocal("abonnements", "distant")).exists(); });
    EXPECT_EQ(await(Abonnement::checkCardNumber("04e5"))->id, QStringLiteral("distant"));
}

// A cached answer that has ended sends the lookup to the server, which holds the renewal.
TEST_F(AbonnementCarte, EndedCachedAnswerAsksTheServer)
{
    const QDateTime now = clock.now();
    // The cache only knows an ended subscription; the server has the renewal.
    putLocal(tiers.cache(), "abonnements", "fini", abonnementDoc("m1", now.addDays(-40), now.addDays(-1), "04b2"));
    put(tiers.server(), "abonnements", "fini", abonnementDoc("m1", now.addDays(-40), now.addDays(-1), "04b2"));
    put(tiers.server(), "abonnements", "renouvele", abonnementDoc("m1", now.addDays(-1), now.addDays(29), "04b2"));
    EXPECT_EQ(await(Abonnement::findLatestByCardUuid("04b2"))->id, QStringLiteral("renouvele"));

    // Not in the cache at all and ended: the server's ended subscription is answered.
    put(tiers.server(), "abonnements", "vieux", abonnementDoc("m3", now.addDays(-60), now.addDays(-30), "04c3"));
    // When only an ended subscription exists, it is still returned, and callers must check isValid
    // themselves.
    const std::optional<Abonnement> vieux = await(Abonnement::findLatestByCardUuid("04c3"));
    ASSERT_TRUE(vieux);
    EXPECT_EQ(vieux->id, QStringLiteral("vieux"));
    EXPECT_FALSE(vieux->isValid());
}

// An unreadable running subscription makes the access check throw instead of being skipped.
TEST_F(AbonnementCarte, UnreadableRunningSubscriptionFailsTheAccessCheck)
{
    const QDateTime now = clock.now();
    docdb::Map broken = abonnementDoc("m1", now.addDays(-1), now.addDays(10), "04d4");
    broken.insert("montantTotal", 1500.0);
    add("casse", broken);
    EXPECT_THROW(await(Abonnement::checkCardNumber("04d4")), DocumentTypeError);
}

} // namespace
