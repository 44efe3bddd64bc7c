/*
 * Tests SportTarifService: the price of a programme with its discount, quantity and duration; end
 * dates across months and clock changes; parsing of loosely typed stored values; and the maps
 * written for a new subscription and for a renewal. TarifCalcul and TarifFin are parameterised
 * suites, with one test per table row, named by that row's name field. TarifDocument stores the
 * built maps through Abonnement::create and update, then reads them back through fromJson. This
 * shows that key order, integer amounts and end dates survive the round trip.
 */
#include "services/sport_tarif_service.h"

#include <gtest/gtest.h>

#include "app/models/model_fixture.h"
#include "models/abonnement.h"

using modeltest::local;

namespace {

// The minus sign that starts every non-empty discount label.
const QString kMinus = QStringLiteral("\u2212");
const QChar kGroup(0x202F);

// The price is optional, so a missing price can be tested. The type defaults to monthly text.
Programme programme(std::optional<qint64> prix, const QString& type = QStringLiteral("Mensuel"))
{
    Programme p;
    p.id = QStringLiteral("p1");
    p.nom = QStringLiteral("Musculation");
    p.type = type;
    p.prix = prix;
    return p;
}

// First the inputs (prix, quantite, kind, valeur, frais), then the expected amounts and labels.
struct TarifCase {
    const char* name;
    std::optional<qint64> prix;
    qint64 quantite;
    RemiseManuelleType kind;
    qint64 valeur;
    qint64 frais;
    qint64 reduction;
    qint64 montantAbonnement;
    qint64 montantTotal;
    qint64 remiseValeur;
    QString libelleDuree;
    QString libelleRemise;
};

class TarifCalcul : public ::testing::TestWithParam<TarifCase> {
protected:
    // The zone is fixed, so local dates do not depend on the machine running the tests.
    modeltest::ScopedTimeZone zone { "Europe/Paris" };
};

TEST_P(TarifCalcul, BreakdownMatches)
{
    const TarifCase& c = GetParam();
    const QDateTime debut = local(2026, 3, 14, 9, 30);
    const AbonnementTarifCalcule t
        = SportTarifService::calculer(debut, c.frais, programme(c.prix), c.quantite, c.kind, c.valeur);
    // The reduction and the discount amount must always agree.
    EXPECT_EQ(t.reduction(), c.reduction);
    EXPECT_EQ(t.remiseMontant(), c.reduction);
    EXPECT_EQ(t.montantAbonnement(), c.montantAbonnement);
    EXPECT_EQ(t.montantTotal(), c.montantTotal);
    EXPECT_EQ(t.fraisInscription(), c.frais);
    EXPECT_EQ(t.remiseValeur(), c.remiseValeur);
    EXPECT_EQ(t.remiseType(), c.kind);
    EXPECT_EQ(t.libelleDuree(), c.libelleDuree);
    EXPECT_EQ(t.libelleRemise(), c.libelleRemise);
    // The unit price equals the monthly price in every row.
    EXPECT_EQ(t.prixUnitaire(), t.prixMensuel());
    EXPECT_EQ(t.debut(), debut);
}

using R = RemiseManuelleType;
// "Percentage": 150000 × 3 = 450000, minus 10 % (45000) gives 405000, and the 40000 fee makes
// 445000. 10 % of 25 is 2.5, which rounds to 3 and leaves 22. A fixed 50000 on 10000 is lowered to
// 10000, so only the fee remains; remiseValeur keeps 50000 while the label shows 10000. A quantity
// of zero or less counts as one. A missing or negative price costs nothing, but a discount label
// still appears.
INSTANTIATE_TEST_SUITE_P(Tarif, TarifCalcul,
    ::testing::Values(TarifCase { "Percentage", 150000, 3, R::pourcentage, 10, 40000, 45000, 405000, 445000, 10,
                          QStringLiteral("3 mois"), kMinus + QStringLiteral("10 %") },
        TarifCase { "PercentageAbove100IsCapped", 150000, 1, R::pourcentage, 150, 0, 150000, 0, 0, 150,
            QStringLiteral("1 mois"), kMinus + QStringLiteral("100 %") },
        TarifCase { "PercentageRoundsHalfAwayFromZero", 25, 1, R::pourcentage, 10, 0, 3, 22, 22, 10,
            QStringLiteral("1 mois"), kMinus + QStringLiteral("10 %") },
        TarifCase { "FixedAboveSubtotalIsLowered", 10000, 1, R::fixe, 50000, 40000, 10000, 0, 40000, 50000,
            QStringLiteral("1 mois"), kMinus + QStringLiteral("10") + kGroup + QStringLiteral("000 GNF") },
        TarifCase { "Fixed", 150000, 2, R::fixe, 5000, 0, 5000, 295000, 295000, 5000, QStringLiteral("2 mois"),
            kMinus + QStringLiteral("5") + kGroup + QStringLiteral("000 GNF") },
        TarifCase { "FixedZeroIsNoDiscount", 150000, 1, R::fixe, 0, 0, 0, 150000, 150000, 0, QStringLiteral("1 mois"),
            QString() },
        TarifCase { "PercentageZeroIsNoDiscount", 150000, 1, R::pourcentage, 0, 0, 0, 150000, 150000, 0,
            QStringLiteral("1 mois"), QString() },
        TarifCase { "NegativeValueRaisedToZero", 150000, 1, R::pourcentage, -20, 0, 0, 150000, 150000, 0,
            QStringLiteral("1 mois"), QString() },
        TarifCase { "NoneIgnoresValue", 150000, 1, R::aucune, 30, 0, 0, 150000, 150000, 30, QStringLiteral("1 mois"),
            QString() },
        TarifCase { "QuantityZeroCountsAsOne", 1000, 0, R::aucune, 0, 0, 0, 1000, 1000, 0, QStringLiteral("1 mois"),
            QString() },
        TarifCase { "NegativeQuantityCountsAsOne", 1000, -4, R::aucune, 0, 0, 0, 1000, 1000, 0,
            QStringLiteral("1 mois"), QString() },
        TarifCase { "NoPriceIsFree", std::nullopt, 2, R::pourcentage, 10, 40000, 0, 0, 40000, 10,
            QStringLiteral("2 mois"), kMinus + QStringLiteral("10 %") },
        TarifCase { "NegativePriceIsFree", -500, 1, R::aucune, 0, 0, 0, 0, 0, 0, QStringLiteral("1 mois"), QString() }),
    [](const auto& info) { return std::string(info.param.name); });

// The text "journalier" selects daily periods. Seven of them end at the same time of day, a week
// later.
TEST(Tarif, PeriodTypeComesFromProgrammeTypeText)
{
    modeltest::ScopedTimeZone zone("Europe/Paris");
    const QDateTime debut = local(2026, 3, 14, 18, 20);
    const auto t
        = SportTarifService::calculer(debut, 0, programme(2000, QStringLiteral("journalier")), 7, R::aucune, 0);
    EXPECT_EQ(t.typePeriode(), SportPeriodeType::journalier);
    EXPECT_EQ(t.quantite(), 7);
    EXPECT_EQ(t.libelleDuree(), QStringLiteral("7 jours"));
    EXPECT_EQ(t.fin(), local(2026, 3, 21, 18, 20));
}

struct EndCase {
    const char* name;
    const char* zone;
    QDate startDay;
    QTime startTime;
    qint64 n;
    SportPeriodeType type;
    QDate endDay;
    QTime endTime;
};

class TarifFin : public ::testing::TestWithParam<EndCase> { };

TEST_P(TarifFin, EndOfPeriod)
{
    const EndCase& c = GetParam();
    modeltest::ScopedTimeZone zone(c.zone);
    // The start is built after the zone is set, so its local time is read in that zone.
    const QDateTime debut(c.startDay, c.startTime, Qt::LocalTime);
    const QDateTime fin = SportTarifService::dateFinPour(debut, c.n, c.type);
    EXPECT_EQ(fin, QDateTime(c.endDay, c.endTime, Qt::LocalTime)) << fin.toString(Qt::ISODate).toStdString();
}

using P = SportPeriodeType;
// Months end at local midnight, and a missing day carries over: 31 January 2025 plus one month
// would be 31 February, which becomes 3 March (2 March in leap 2024). 30 November plus three
// months becomes 2 March 2026 or 1 March 2024. Fourteen months from 10 November 2025 reach 10
// January 2027.
INSTANTIATE_TEST_SUITE_P(Tarif, TarifFin,
    ::testing::Values(EndCase { "MonthOverflowCarries", "Africa/Conakry", { 2025, 1, 31 }, { 10, 30 }, 1, P::mensuel,
                          { 2025, 3, 3 }, { 0, 0 } },
        EndCase { "MonthOverflowLeapYear", "Africa/Conakry", { 2024, 1, 31 }, { 10, 30 }, 1, P::mensuel, { 2024, 3, 2 },
            { 0, 0 } },
        EndCase { "ThreeMonthsFromNov30", "Africa/Conakry", { 2025, 11, 30 }, { 8, 0 }, 3, P::mensuel, { 2026, 3, 2 },
            { 0, 0 } },
        EndCase { "ThreeMonthsFromNov30Leap", "Africa/Conakry", { 2023, 11, 30 }, { 8, 0 }, 3, P::mensuel,
            { 2024, 3, 1 }, { 0, 0 } },
        EndCase {
            "TwelveMonths", "Africa/Conakry", { 2025, 3, 15 }, { 0, 0 }, 12, P::mensuel, { 2026, 3, 15 }, { 0, 0 } },
        EndCase { "MonthsCarryIntoNextYear", "Africa/Conakry", { 2025, 11, 10 }, { 9, 0 }, 14, P::mensuel,
            { 2027, 1, 10 }, { 0, 0 } },
        EndCase {
            "SevenDays", "Africa/Conakry", { 2026, 3, 14 }, { 18, 20 }, 7, P::journalier, { 2026, 3, 21 }, { 18, 20 } },
        EndCase { "TwoWeeks", "Africa/Conakry", { 2026, 3, 14 }, { 18, 20 }, 2, P::hebdomadaire, { 2026, 3, 28 },
            { 18, 20 } },
        // Daily and weekly periods are elapsed time: the clock change shifts the end by an hour.
        EndCase { "DayAcrossSpringForward", "Europe/Paris", { 2026, 3, 28 }, { 12, 0 }, 1, P::journalier,
            { 2026, 3, 29 }, { 13, 0 } },
        EndCase { "WeekAcrossFallBack", "Europe/Paris", { 2026, 10, 20 }, { 12, 0 }, 1, P::hebdomadaire,
            { 2026, 10, 27 }, { 11, 0 } },
        // A month ends at local midnight whatever the clock change.
        EndCase { "MonthAcrossSpringForward", "Europe/Paris", { 2026, 3, 15 }, { 10, 0 }, 1, P::mensuel,
            { 2026, 4, 15 }, { 0, 0 } }),
    [](const auto& info) { return std::string(info.param.name); });

// Only an end strictly after now is kept as the start. No end, a past end and now itself all give
// now.
TEST(Tarif, DebutEffectifTakesAFutureEndOnly)
{
    modeltest::ScopedTimeZone zone("Europe/Paris");
    testsupport::VirtualClock clock;
    const QDateTime now = clock.now();
    EXPECT_EQ(SportTarifService::debutEffectif(std::nullopt), now);
    EXPECT_EQ(SportTarifService::debutEffectif(now.addSecs(-3600)), now);
    EXPECT_EQ(SportTarifService::debutEffectif(now), now);
    EXPECT_EQ(SportTarifService::debutEffectif(now.addDays(10)), now.addDays(10));
}

// One unit takes the singular; "mois" does not change.
TEST(Tarif, DurationTexts)
{
    EXPECT_EQ(SportTarifService::libelleDuree(P::journalier, 1), QStringLiteral("1 jour"));
    EXPECT_EQ(SportTarifService::libelleDuree(P::journalier, 15), QStringLiteral("15 jours"));
    EXPECT_EQ(SportTarifService::libelleDuree(P::hebdomadaire, 1), QStringLiteral("1 semaine"));
    EXPECT_EQ(SportTarifService::libelleDuree(P::hebdomadaire, 4), QStringLiteral("4 semaines"));
    EXPECT_EQ(SportTarifService::libelleDuree(P::mensuel, 1), QStringLiteral("1 mois"));
    EXPECT_EQ(SportTarifService::libelleDuree(P::mensuel, 12), QStringLiteral("12 mois"));
}

// Text keeps only its digits ("40 000 GNF" gives 40000, "12.5" gives 125, "-5" gives 5). Numbers
// round half away from zero (2.5 gives 3). Results of zero or less, overflowing text, null and
// booleans give the default of 1.
TEST(Tarif, ParseQuantite)
{
    struct Case {
        docdb::Value value;
        qint64 expected;
    };
    const Case cases[] = {
        { QStringLiteral(""), 1 },
        { QStringLiteral("abc"), 1 },
        { 0, 1 },
        { -3, 1 },
        { 0.4, 1 },
        { 2.5, 3 },
        { -2.5, 1 },
        { QStringLiteral("3 mois"), 3 },
        { QStringLiteral("40 000 GNF"), 40000 },
        { QStringLiteral("-5"), 5 },
        { QStringLiteral("12.5"), 125 },
        { QStringLiteral("0"), 1 },
        { QStringLiteral("99999999999999999999"), 1 },
        { docdb::Value(), 1 },
        { true, 1 },
        { 7, 7 },
    };
    for (const Case& c : cases)
        EXPECT_EQ(SportTarifService::parseQuantite(c.value), c.expected) << c.value.debugString().toStdString();
    // The second argument replaces the default of 1.
    EXPECT_EQ(SportTarifService::parseQuantite(QStringLiteral("abc"), 5), 5);
}

// Unreadable, negative and null amounts count as zero. 1234.5 rounds up to 1235, and text keeps
// its digits.
TEST(Tarif, ParseMontantCountsUnreadableAsZero)
{
    EXPECT_EQ(SportTarifService::parseMontant(QStringLiteral("abc")), 0);
    EXPECT_EQ(SportTarifService::parseMontant(-100), 0);
    EXPECT_EQ(SportTarifService::parseMontant(docdb::Value()), 0);
    EXPECT_EQ(SportTarifService::parseMontant(1500), 1500);
    EXPECT_EQ(SportTarifService::parseMontant(1234.5), 1235);
    EXPECT_EQ(SportTarifService::parseMontant(QStringLiteral("150 000 GNF")), 150000);
}

// Case and outer spaces are ignored. "remise fixe" matches no word as a whole and gives no
// discount, as does a non-text value.
TEST(Tarif, ParseRemiseAndType)
{
    EXPECT_EQ(SportTarifService::parseRemise(QStringLiteral("  Montant ")), R::fixe);
    EXPECT_EQ(SportTarifService::parseRemise(QStringLiteral("fixe")), R::fixe);
    EXPECT_EQ(SportTarifService::parseRemise(QStringLiteral("remise fixe")), R::aucune);
    EXPECT_EQ(SportTarifService::parseRemise(QStringLiteral("%")), R::pourcentage);
    EXPECT_EQ(SportTarifService::parseRemise(QStringLiteral("POURCENT")), R::pourcentage);
    EXPECT_EQ(SportTarifService::parseRemise(QStringLiteral("pourcentage")), R::pourcentage);
    EXPECT_EQ(SportTarifService::parseRemise(docdb::Value()), R::aucune);
    EXPECT_EQ(SportTarifService::parseRemise(5), R::aucune);

    // Unknown or empty type text falls back to monthly. Each label(type) must parse back to the
    // same type.
    EXPECT_EQ(SportTarifService::parseType(QStringLiteral("semainier")), P::hebdomadaire);
    EXPECT_EQ(SportTarifService::parseType(QStringLiteral("HEBDO")), P::hebdomadaire);
    EXPECT_EQ(SportTarifService::parseType(QStringLiteral("Journalier")), P::journalier);
    EXPECT_EQ(SportTarifService::parseType(QStringLiteral("Annuel")), P::mensuel);
    EXPECT_EQ(SportTarifService::parseType(QString()), P::mensuel);
    for (P type : { P::journalier, P::hebdomadaire, P::mensuel })
        EXPECT_EQ(SportTarifService::parseType(SportTarifService::label(type)), type);
}

class TarifDocument : public modeltest::ModelTest { };

TEST_F(TarifDocument, NewSubscriptionKeysInOrderAndReadBackStrictly)
{
    const Programme p = programme(150000);
    // The same inputs as the "Percentage" row, so the stored total should be 445000.
    const auto t = SportTarifService::calculer(clock.now(), 40000, p, 3, R::pourcentage, 10);
    const docdb::Map membre { { QStringLiteral("prenom"), QStringLiteral("Awa") },
        { QStringLiteral("nom"), QStringLiteral("Camara") },
        { QStringLiteral("telephone"), QStringLiteral("620123456") },
        { QStringLiteral("adresse"), QStringLiteral("Kaloum") }, { QStringLiteral("frais_inscription"), 40000 },
        { QStringLiteral("id"), QStringLiteral("m1") } };
    // The test expects the keys in exactly this order.
    const docdb::Map map = SportTarifService::donneesAbonnement(membre, QStringLiteral("Cash"), p.toJson(), t);
    const QStringList expected { "moyenPaiement", "membre", "startDate", "startDateOnly", "endDate", "endDateOnly",
        "createdAt", "updatedAt", "programme", "reduction", "remiseType", "remiseValeur", "remiseMontant",
        "prixMensuel", "montantAbonnement", "montantTotal", "fraisInscription", "dureeUnites", "typePeriode" };
    EXPECT_EQ(map.keys(), expected);
    // The fixture clock's day gives 20260314, and three months later gives 20260614.
    EXPECT_EQ(map.value("startDateOnly"), docdb::Value(20260314));
    EXPECT_EQ(map.value("endDateOnly"), docdb::Value(20260614));
    EXPECT_EQ(map.value("createdAt"), map.value("updatedAt"));
    EXPECT_EQ(map.value("remiseType"), docdb::Value("pourcentage"));
    EXPECT_EQ(map.value("typePeriode"), docdb::Value("Mensuel"));
    EXPECT_EQ(map.value("montantTotal"), docdb::Value(445000));

    const docdb::DocumentReference ref = modeltest::await(Abonnement::create(map));
    const docdb::DocumentSnapshot doc = modeltest::await(ref.get());
    // The total must come back from the store as an integer, not a float.
    EXPECT_TRUE(doc.get("montantTotal").isInteger());
    const Abonnement a = Abonnement::fromJson(doc.id(), doc.data());
    EXPECT_EQ(a.montantTotal, 445000);
    EXPECT_EQ(a.dureeUnites, 3);
    EXPECT_EQ(a.membre.id, QStringLiteral("m1"));
    EXPECT_EQ(a.programme.id, QStringLiteral("p1"));
    EXPECT_EQ(a.endDate, docdb::Timestamp::fromDateTime(local(2026, 6, 14)));
}

TEST_F(TarifDocument, RenewalAppendsOnePaymentRecordPerRenewal)
{
    const Programme p = programme(150000);
    // The sale is one month at 150000 plus a 40000 fee, which makes the 190000 that is checked at
    // the end.
    const auto vente = SportTarifService::calculer(clock.now(), 40000, p, 1, R::aucune, 0);
    const docdb::DocumentReference ref = modeltest::await(Abonnement::create(SportTarifService::donneesAbonnement(
        { { "prenom", "Awa" }, { "nom", "Camara" }, { "id", "m1" } }, QStringLiteral("Cash"), p.toJson(), vente)));
    Abonnement a = Abonnement::fromJson(ref.id(), modeltest::await(ref.get()).data());

    for (int i = 0; i < 2; ++i) {
        clock.advance(std::chrono::hours(1));
        // Each renewal starts from the stored end while that end is still in the future, so the
        // months chain: 14 April, then 14 May, then 14 June. No fee is charged, and the fixed 1000
        // leaves 149000.
        const auto renouvellement = SportTarifService::calculer(
            SportTarifService::debutEffectif(a.endDate.toDateTime()), 0, p, 1, R::fixe, 1000);
        const docdb::Map update
            = SportTarifService::donneesRenouvellement(renouvellement, p, QStringLiteral("Orange Money"));
        // A renewal writes only these keys, so the sale's amounts are untouched.
        EXPECT_EQ(update.keys(),
            (QStringList { "endDate", "endDateOnly", "updatedAt", "programme", "moyenPaiement", "encaissements" }));
        modeltest::await(a.update(update));
        // The subscription is read again, so the next renewal starts from the end just stored.
        a = Abonnement::fromJson(ref.id(), modeltest::await(ref.get()).data());
    }
    const docdb::DocumentSnapshot doc = modeltest::await(ref.get());
    const docdb::Value stored = doc.get("encaissements");
    const docdb::Array& records = stored.toArray();
    // There is one record per renewal, and the last record's end equals the subscription's end.
    ASSERT_EQ(records.size(), 2u);
    const docdb::Map& first = records[0].toMap();
    EXPECT_EQ(first.keys(),
        (QStringList { "date", "montantTotal", "montantAbonnement", "reduction", "remiseMontant", "moyenPaiement",
            "dureeUnites", "typePeriode", "programme", "dateFin" }));
    const Encaissement e = Encaissement::fromJson(first);
    EXPECT_EQ(e.montantTotal, 149000); // no registration fee on a renewal
    EXPECT_EQ(e.programme, QStringLiteral("Musculation"));
    EXPECT_EQ(e.dateFin, docdb::Timestamp::fromDateTime(local(2026, 5, 14)));
    EXPECT_EQ(a.endDate, Encaissement::fromJson(records[1].toMap()).dateFin);
    EXPECT_EQ(a.moyenPaiement, QStringLiteral("Orange Money"));
    EXPECT_EQ(a.montantTotal, 190000); // the sale's amounts stay
    // Two months after the sale's end of 14 April 2026: 14 June 2026.
    EXPECT_EQ(a.endDate, docdb::Timestamp::fromDateTime(local(2026, 6, 14)));
}

} // namespace
