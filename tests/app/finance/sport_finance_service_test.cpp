/*
 * Tests SportFinanceService from the amount one sale cashes to the full report. It covers
 * montantEncaisse over current and legacy documents, previous periods and preset shortcuts counted
 * in calendar days, and reports built from sales and their renewal payment records. Further tests
 * check filters, the order of breakdowns, labels for missing values, figures over all
 * subscriptions, the monthly target and SportFinanceReport's derived values. A two-tier fixture
 * then injects server failures to check which reads fail the load and which only count as nothing.
 * Europe/Paris is set where daylight saving matters.
 */
#include "finance_fixture.h"

#include <gtest/gtest.h>

#include "models/document_fields.h"
#include "services/sport_finance_export_service.h"
#include "services/sport_finance_objectif_service.h"

using namespace financetest;
using modeltest::await;
using Op = testsupport::TwoTierDatabase::Operation;

namespace {

// Line ids of a report in their order.
QStringList ids(const SportFinanceReport& r)
{
    QStringList out;
    for (const SportFinanceLigne& l : r.lignes())
        out.append(l.id);
    return out;
}

// Keys of a breakdown in the order the totals hold them.
QStringList cles(const SportFinanceTotaux& totaux)
{
    QStringList out;
    for (const auto& e : totaux.entrees())
        out.append(e.first);
    return out;
}

// Milliseconds since the epoch as text, the suffix of a payment-record line id.
QString ms(const QDateTime& t)
{
    return QString::number(t.toMSecsSinceEpoch());
}

// ---- The amount cashed by one sale ----

TEST(SportFinanceMontant, CurrentAndLegacyDocuments)
{
    // With Paris time, the months between 15 January and 15 April are counted from local dates.
    modeltest::ScopedTimeZone zone("Europe/Paris");
    const auto debut = ts(local(2026, 1, 15, 10));
    const auto fin = ts(local(2026, 4, 15, 10));
    const docdb::Map programme { { "prix", 7000 } };
    struct Case {
        const char* name;
        docdb::Map document;
        qint64 expected;
    };
    // A stored total wins over the parts, and an unreadable one counts 0. A null total falls back
    // to the subscription part plus the fee. The legacy formula takes prixMensuel times the months
    // from start to end (3 here, so 30000) and subtracts the discount once (30000 - 5000 = 25000).
    // It floors at 0 and caps at 999,999,999 (1.5e9 is capped) and at 120 months (360 are cut to
    // 120).
    const Case cases[] = {
        { "total as stored", { { "montantTotal", 190000 }, { "montantAbonnement", 1 } }, 190000 },
        { "unreadable total counts 0", { { "montantTotal", "n/a" }, { "montantAbonnement", 1 } }, 0 },
        { "part + fee", { { "montantAbonnement", 50000 }, { "fraisInscription", 40000 } }, 90000 },
        { "null total falls to the part", { { "montantTotal", nullptr }, { "montantAbonnement", 50000 } }, 50000 },
        { "price x 3 months", { { "prixMensuel", 10000 }, { "startDate", debut }, { "endDate", fin } }, 30000 },
        { "no end: one price", { { "prixMensuel", 10000 }, { "startDate", debut } }, 10000 },
        { "start after end: one month", { { "prixMensuel", 10000 }, { "startDate", fin }, { "endDate", debut } },
            10000 },
        { "discount over the months",
            { { "prixMensuel", 10000 }, { "reduction", 5000 }, { "startDate", debut }, { "endDate", fin } }, 25000 },
        { "programme price without prixMensuel", { { "programme", programme } }, 7000 },
        { "discount above the price", { { "prixMensuel", 10000 }, { "reduction", 20000 } }, 0 },
        { "at most 999,999,999", { { "prixMensuel", 500000000 }, { "startDate", debut }, { "endDate", fin } },
            999999999 },
        { "at most 120 months",
            { { "prixMensuel", 1000 }, { "startDate", ts(local(2000, 1, 1)) }, { "endDate", ts(local(2030, 1, 1)) } },
            120000 },
        { "fee not added in the legacy formula", { { "prixMensuel", 10000 }, { "fraisInscription", 40000 } }, 10000 },
    };
    for (const Case& c : cases)
        EXPECT_EQ(SportFinanceService::montantEncaisse(c.document), c.expected) << c.name;
}

// ---- Periods ----

TEST(SportFinancePeriodes, PreviousPeriodCountsCalendarDays)
{
    modeltest::ScopedTimeZone zone("Europe/Paris");
    struct Case {
        Periode periode;
        Periode expected;
    };
    // The previous period has as many calendar days as the given one and ends the day before it
    // starts. So 30 April days give 2 to 31 March, 31 March days give 29 January to 28 February,
    // one day gives the day before, and 2026 gives 2025.
    const Case cases[] = {
        // 24-hour steps across the change to summer time would give 1–31 March.
        { { QDate(2026, 4, 1), QDate(2026, 4, 30) }, { QDate(2026, 3, 2), QDate(2026, 3, 31) } },
        // ... and 30 January here.
        { { QDate(2026, 3, 1), QDate(2026, 3, 31) }, { QDate(2026, 1, 29), QDate(2026, 2, 28) } },
        { { QDate(2026, 3, 30), QDate(2026, 3, 30) }, { QDate(2026, 3, 29), QDate(2026, 3, 29) } },
        { { QDate(2026, 1, 1), QDate(2026, 12, 31) }, { QDate(2025, 1, 1), QDate(2025, 12, 31) } },
    };
    for (const Case& c : cases) {
        const Periode p = SportFinanceService::periodePrecedente(c.periode);
        EXPECT_EQ(p.debut, c.expected.debut) << c.periode.debut.toString(Qt::ISODate).toStdString();
        EXPECT_EQ(p.fin, c.expected.fin) << c.periode.debut.toString(Qt::ISODate).toStdString();
    }
}

class SportFinancePresets : public FinanceTest { };

TEST_F(SportFinancePresets, EndTodayFromTheShortcutsFirstDay)
{
    // The fixture's clock stands at 18 March 2026. Weeks start on Monday and quarters on the first
    // of January, April, July or October.
    const QDate today(2026, 3, 18); // a Wednesday
    const QPair<SportFinancePreset, QDate> cases[] = {
        { SportFinancePreset::aujourdhui, today },
        { SportFinancePreset::semaine, QDate(2026, 3, 16) },
        { SportFinancePreset::mois, QDate(2026, 3, 1) },
        { SportFinancePreset::trimestre, QDate(2026, 1, 1) },
        { SportFinancePreset::annee, QDate(2026, 1, 1) },
    };
    for (const auto& [preset, debut] : cases)
        EXPECT_EQ(SportFinanceService::preset(preset), (Periode { debut, today })) << int(preset);

    // On a Sunday the week still starts the Monday before (9 November), and the fourth quarter
    // starts on 1 October.
    setNow(local(2026, 11, 15, 23, 59)); // a Sunday, last quarter
    EXPECT_EQ(SportFinanceService::preset(SportFinancePreset::semaine).debut, QDate(2026, 11, 9));
    EXPECT_EQ(SportFinanceService::preset(SportFinancePreset::trimestre).debut, QDate(2026, 10, 1));
}

// ---- The report ----

class SportFinanceLoad : public FinanceTest { };

TEST_F(SportFinanceLoad, SaleAndRenewalPaymentMakeTheReport)
{
    // The sale is 150000 cashed, with a 40000 fee, a 110000 part and a 10000 discount. With the
    // 100000 payment this gives revenue of 250000, parts of 110000 + 100000 = 210000 and an
    // average basket of 250000 / 2.
    docdb::Map sale = vente(local(2026, 3, 10, 9), 150000, 40000, "Cash");
    sale.insert("montantAbonnement", 110000);
    sale.insert("reduction", 10000);
    seed("s1", sale);
    const QDateTime payeLe = local(2026, 3, 12, 15, 30);
    seed("s2", renouvele(local(2026, 1, 5), { { payeLe, paiement(payeLe, 100000, "MoMo") } }));

    const SportFinanceReport r = load(mars());
    EXPECT_EQ(r.chiffreAffaires(), 250000);
    EXPECT_EQ(r.montantAbonnements(), 210000);
    EXPECT_EQ(r.fraisInscription(), 40000);
    EXPECT_EQ(r.reductions(), 10000);
    EXPECT_EQ(r.nombreVentes(), 2);
    EXPECT_EQ(r.panierMoyen(), 125000);
    EXPECT_EQ(r.nouveauxMembres(), 1);
    EXPECT_EQ(r.renouvellements(), 1);
    EXPECT_EQ(
        r.parMoyenPaiement().entrees(), (QList<SportFinanceTotaux::Entree> { { "Cash", 150000 }, { "MoMo", 100000 } }));
    EXPECT_EQ(
        r.parJour().entrees(), (QList<SportFinanceTotaux::Entree> { { "20260310", 150000 }, { "20260312", 100000 } }));
    EXPECT_EQ(r.parMois().entrees(), (QList<SportFinanceTotaux::Entree> { { "202603", 250000 } }));
    EXPECT_EQ(r.ventesParProgramme().value("Musculation"), 2);
    EXPECT_EQ(ids(r), (QStringList { "s2-" + ms(payeLe), "s1" })); // newest first
    // "Tout" heads the choices, followed by each payment mean met.
    EXPECT_EQ(r.paiementsDisponibles(), (QStringList { "Tout", "Cash", "MoMo" }));
    EXPECT_FALSE(r.caPeriodePrecedente());
    EXPECT_FALSE(r.objectifMensuel());

    const SportFinanceLigne& renouvellement = r.lignes().first();
    EXPECT_EQ(renouvellement.date, payeLe);
    EXPECT_EQ(renouvellement.membre, QStringLiteral("Awa Camara"));
    EXPECT_EQ(renouvellement.fraisInscription, 0);
    EXPECT_EQ(renouvellement.typePeriode, QStringLiteral("Mensuel"));
    const SportFinanceLigne& nouvelle = r.lignes().last();
    EXPECT_EQ(nouvelle.montantAbonnement, 110000);
    EXPECT_EQ(nouvelle.reduction, 10000);
    EXPECT_EQ(nouvelle.dureeUnites, 1);
}

TEST_F(SportFinanceLoad, SoldAndRenewedInThePeriodGivesTwoLines)
{
    const QDateTime vendu = local(2026, 3, 2, 8);
    const QDateTime payeLe = local(2026, 3, 20, 18);
    // The subscription is sold on 2 March and renewed on 20 March, both in the period. The sale
    // line counts 190000, since 340000 - 150000 = 190000.
    seed("s1", renouvele(vendu, { { payeLe, paiement(payeLe, 150000) } }));
    const SportFinanceReport r = load(mars());
    EXPECT_EQ(ids(r), (QStringList { "s1-" + ms(payeLe), "s1" }));
    EXPECT_EQ(r.chiffreAffaires(), 340000);
    EXPECT_EQ(r.renouvellements(), 1);
    EXPECT_EQ(r.nouveauxMembres(), 1);
}

// A payment stays counted after its subscription is renewed again: its `updatedAt` then lies
// after the period.
TEST_F(SportFinanceLoad, PastPaymentsStayCountedAfterALaterRenewal)
{
    const QDateTime mars10 = local(2026, 3, 10, 11);
    const QDateTime avril5 = local(2026, 4, 5, 11);
    seed("s1",
        renouvele(local(2026, 1, 5), { { mars10, paiement(mars10, 80000) }, { avril5, paiement(avril5, 90000) } }));

    // March holds only the 10 March payment, even though the subscription's latest payment is in
    // April.
    const SportFinanceReport enMars = load(mars());
    EXPECT_EQ(enMars.chiffreAffaires(), 80000);
    EXPECT_EQ(ids(enMars), (QStringList { "s1-" + ms(mars10) }));

    // April's previous period is 2–31 March: it holds the March payment as well.
    const SportFinanceReport enAvril = load({ QDate(2026, 4, 1), QDate(2026, 4, 30) });
    EXPECT_EQ(enAvril.chiffreAffaires(), 90000);
    EXPECT_EQ(enAvril.caPeriodePrecedente(), 80000);
}

// 29 March 2026 has 23 hours in Paris: 24 hours from its midnight reach 30 March 01:00.
TEST_F(SportFinanceLoad, DaysAreCalendarDaysAcrossDaylightSaving)
{
    seed("veille", vente(local(2026, 3, 29, 12), 50000, 0));
    seed("lendemain", vente(local(2026, 3, 30, 0, 30), 70000, 0));
    const QDateTime payeLe = local(2026, 3, 30, 0, 15);
    seed("renouvele", renouvele(local(2026, 1, 5), { { payeLe, paiement(payeLe, 9000) } }));

    // The 29th holds only the noon sale. On the 30th, 70000 + 9000 = 79000.
    const SportFinanceReport le29 = load({ QDate(2026, 3, 29), QDate(2026, 3, 29) });
    EXPECT_EQ(ids(le29), (QStringList { "veille" }));
    EXPECT_EQ(le29.parJour().size(), 1);

    const SportFinanceReport le30 = load({ QDate(2026, 3, 30), QDate(2026, 3, 30) });
    EXPECT_EQ(le30.chiffreAffaires(), 79000);
    EXPECT_EQ(le30.caPeriodePrecedente(), 50000); // the previous day holds no sale of the 30th
}

TEST_F(SportFinanceLoad, ReadsLargePeriodsChunkByChunk)
{
    // More than one chunk of sales and of renewed subscriptions; the last one sold a year back.
    constexpr int n = 2100;
    // Writes go in batches of 500, with ids zero-padded to four digits. Offsets of i seconds keep
    // the instants distinct. With n - 1 sales in March and every payment in March, the report has
    // 2n - 1 lines and revenue of (n - 1) * 190000 + n * 1000.
    for (int debut = 0; debut < n; debut += 500) {
        docdb::WriteBatch batch = db()->batch();
        for (int i = debut; i < std::min(n, debut + 500); ++i) {
            const QDateTime vendu = local(2026, 3, 1 + i % 28, 8).addSecs(i);
            const QDateTime payeLe = vendu.addSecs(3600);
            docdb::Map doc = renouvele(i == n - 1 ? local(2025, 3, 1) : vendu, { { payeLe, paiement(payeLe, 1000) } });
            batch.set(db()->collection("abonnements").doc(QString("v%1").arg(i, 4, 10, QLatin1Char('0'))), doc);
        }
        await(batch.commit());
    }
    const SportFinanceReport r = load(mars());
    EXPECT_EQ(r.nombreVentes(), 2 * n - 1);
    EXPECT_EQ(r.chiffreAffaires(), (n - 1) * 190000LL + n * 1000LL);
    EXPECT_EQ(r.nouveauxMembres(), n - 1);
}

TEST_F(SportFinanceLoad, FiltersKeepTheirLinesButNotTheChoicesOrThePreviousTotal)
{
    seed("a", vente(local(2026, 3, 3), 100000, 0, "Cash", "Yoga"));
    seed("b", vente(local(2026, 3, 4), 200000, 0, "MoMo", "Boxe"));
    const QDateTime payeLe = local(2026, 3, 5);
    seed("c", renouvele(local(2026, 1, 5), { { payeLe, paiement(payeLe, 30000, "Cash", "Boxe") } }));
    seed("prec", vente(local(2026, 2, 10), 400000, 0, "Cash", "Yoga"));

    // Boxe keeps b's 200000 sale and c's 30000 payment, so 230000. The programme choices stay
    // unfiltered and sorted. The previous total ignores the filter: it is the 400000 from 10
    // February, which lies inside the 29 January to 28 February period.
    const SportFinanceReport boxe = load(mars(), "Boxe");
    EXPECT_EQ(boxe.chiffreAffaires(), 230000);
    EXPECT_EQ(cles(boxe.parProgramme()), (QStringList { "Boxe" }));
    EXPECT_EQ(boxe.programmesDisponibles(), (QStringList { "Tout", "Boxe", "Yoga" }));
    EXPECT_EQ(boxe.caPeriodePrecedente(), 400000);
    EXPECT_EQ(boxe.filtreProgramme(), QStringLiteral("Boxe"));

    // Only c's Cash payment is Boxe, and the payment choices still list every mean met.
    const SportFinanceReport boxeCash = load(mars(), "Boxe", "Cash");
    EXPECT_EQ(ids(boxeCash), (QStringList { "c-" + ms(payeLe) }));
    EXPECT_EQ(boxeCash.paiementsDisponibles(), (QStringList { "Tout", "Cash", "MoMo" }));

    EXPECT_EQ(load(mars(), "", "").nombreVentes(), 3); // empty means no filter
    EXPECT_EQ(load(mars(), "boxe").nombreVentes(), 0); // exact comparison
}

TEST_F(SportFinanceLoad, LabelsOfBlankAndMissingValues)
{
    // A payment mean made only of spaces reads as "Non renseigné". A missing type falls back to
    // the programme's type, and an empty programme map gives the label "Programme".
    docdb::Map blank = vente(local(2026, 3, 3), 1000, 0, "   ");
    blank.remove("typePeriode");
    seed("blank", blank);
    docdb::Map sansRien = vente(local(2026, 3, 4), 1000, 0);
    for (const char* key : { "moyenPaiement", "typePeriode", "membre", "dureeUnites", "montantAbonnement" })
        sansRien.remove(key);
    sansRien["programme"] = docdb::Map {};
    seed("sansRien", sansRien);
    docdb::Map sansProgramme = vente(local(2026, 3, 5), 1000, 0);
    sansProgramme.remove("programme");
    sansProgramme.remove("typePeriode");
    seed("sansProgramme", sansProgramme);
    const QDateTime d1 = local(2026, 3, 6);
    const QDateTime d2 = local(2026, 3, 7);
    docdb::Map sansType = paiement(d1, 500);
    sansType.remove("typePeriode");
    sansType.remove("programme");
    sansType.insert("moyenPaiement", nullptr);
    seed(
        "renouvele", renouvele(local(2026, 1, 5), { { d1, sansType }, { d2, paiement(d2, 500, "Cash", "Yoga", "") } }));

    const SportFinanceReport r = load(mars());
    ASSERT_EQ(r.lignes().size(), 5);
    const auto ligne = [&](const QString& id) {
        return *std::find_if(r.lignes().begin(), r.lignes().end(), [&](const auto& l) { return l.id == id; });
    };
    EXPECT_EQ(ligne("blank").moyenPaiement, QStringLiteral("Non renseigné"));
    EXPECT_EQ(ligne("blank").typePeriode, QStringLiteral("Mensuel")); // the programme's type
    EXPECT_EQ(ligne("sansRien").moyenPaiement, QStringLiteral("Non renseigné"));
    EXPECT_EQ(ligne("sansRien").typePeriode, QStringLiteral("Non renseigné"));
    EXPECT_EQ(ligne("sansRien").programme, QStringLiteral("Programme"));
    EXPECT_EQ(ligne("sansRien").membre, QString());
    EXPECT_EQ(ligne("sansRien").dureeUnites, 1);
    EXPECT_EQ(ligne("sansRien").montantAbonnement, 1000); // cashed − fee
    EXPECT_EQ(ligne("sansProgramme").typePeriode, QStringLiteral("Non renseigné"));
    EXPECT_EQ(ligne("renouvele-" + ms(d1)).typePeriode, QStringLiteral("Mensuel"));
    EXPECT_EQ(ligne("renouvele-" + ms(d1)).programme, QStringLiteral("Programme"));
    EXPECT_EQ(ligne("renouvele-" + ms(d1)).moyenPaiement, QStringLiteral("Non renseigné"));
    EXPECT_EQ(ligne("renouvele-" + ms(d2)).typePeriode, QString()); // an empty text stays empty
    EXPECT_EQ(r.paiementsDisponibles(), (QStringList { "Tout", "Cash", "Non renseigné" }));
    // The 2500 comes from blank's 1000, sansRien's 1000 and the d1 payment's 500.
    EXPECT_EQ(r.parMoyenPaiement().value("Non renseigné"), 2500);
}

// Amounts an aggregate can't read as the report does (texts, decimals, the legacy formula) are
// counted from their documents, and the breakdowns keep the order in which the lines meet their
// keys: the sales newest first, then the payment records by subscription.
TEST_F(SportFinanceLoad, LegacyAndUnusualAmountsCountAsTheirLinesInTheirOrder)
{
    seed("a", vente(local(2026, 3, 3, 10), 1000, 200, "Cash", "Yoga"));
    docdb::Map legacy = vente(local(2026, 3, 5), 0, 0, "MoMo", "Boxe");
    legacy.remove("montantTotal");
    legacy.remove("montantAbonnement");
    legacy.insert("prixMensuel", 10000);
    seed("b", legacy);
    docdb::Map texte = vente(local(2026, 3, 7), 5000, 0, "Cash", "Yoga");
    texte.insert("montantTotal", "5 000");
    seed("c", texte);
    docdb::Map decimal = vente(local(2026, 3, 8), 1500, 0, "Cash", "Zumba");
    decimal.insert("montantTotal", 1500.4);
    seed("d", decimal);
    const QDateTime p1 = local(2026, 3, 10);
    const QDateTime p2 = local(2026, 3, 12);
    docdb::Map enTexte = paiement(p1, 700, "Cash", "Zumba");
    enTexte.insert("montantTotal", "700");
    seed("e", renouvele(local(2026, 1, 5), { { p1, enTexte }, { p2, paiement(p2, 300, "MoMo", "Boxe") } }));
    const QDateTime p3 = local(2026, 3, 11);
    seed("f", renouvele(local(2026, 1, 6), { { p3, paiement(p3, 400, "Cash", "Yoga") } }));

    const SportFinanceReport r = load(mars());
    using Entrees = QList<SportFinanceTotaux::Entree>;
    // The total is the sum of each line's amount as the report reads it: 1000 + 10000 + 5000 +
    // 1500 + 700 + 300 + 400 = 18900. The parts are 18700, which is that sum minus the 200 fee.
    EXPECT_EQ(r.chiffreAffaires(), 18900);
    EXPECT_EQ(r.montantAbonnements(), 18700);
    EXPECT_EQ(r.fraisInscription(), 200);
    EXPECT_EQ(r.nombreVentes(), 7);
    EXPECT_EQ(r.nouveauxMembres(), 1);
    EXPECT_EQ(r.renouvellements(), 6);
    // Sales newest first (d Zumba, c Yoga, b Boxe, a Yoga), then e's records and f's, give Zumba
    // 1500 + 700, Yoga 5000 + 1000 + 400 and Boxe 10000 + 300.
    EXPECT_EQ(r.parProgramme().entrees(), (Entrees { { "Zumba", 2200 }, { "Yoga", 6400 }, { "Boxe", 10300 } }));
    EXPECT_EQ(r.parMoyenPaiement().entrees(), (Entrees { { "Cash", 8600 }, { "MoMo", 10300 } }));
    EXPECT_EQ(r.ventesParProgramme().entrees(), (Entrees { { "Zumba", 2 }, { "Yoga", 3 }, { "Boxe", 2 } }));
    // The days follow the same order of lines, not the date order: d, c, b and a, then e's 10th
    // and 12th, then f's 11th.
    EXPECT_EQ(r.parJour().entrees(),
        (Entrees { { "20260308", 1500 }, { "20260307", 5000 }, { "20260305", 10000 }, { "20260303", 1000 },
            { "20260310", 700 }, { "20260312", 300 }, { "20260311", 400 } }));

    // The filters keep the order too.
    const SportFinanceReport cash = load(mars(), "Tout", "Cash");
    // The Cash lines are d 1500, c 5000, a 1000, e's 700 and f's 400, which make 8600.
    EXPECT_EQ(cash.parProgramme().entrees(), (Entrees { { "Zumba", 2200 }, { "Yoga", 6400 } }));
    EXPECT_EQ(cash.chiffreAffaires(), 8600);
}

TEST_F(SportFinanceLoad, ChoicesAreSortedByCharacterCode)
{
    int jour = 0;
    // Sorting is by UTF-16 code, so capital letters come before "aérobic" and "Éveil" comes last.
    // The duplicate Yoga shows once.
    for (const char* programme : { "Yoga", "aérobic", "Éveil", "Zumba", "Boxe", "Yoga" }) {
        ++jour;
        seed(QString::number(jour), vente(local(2026, 3, jour), 1000, 0, "Cash", QString::fromUtf8(programme)));
    }
    EXPECT_EQ(load(mars()).programmesDisponibles(),
        (QStringList { "Tout", "Boxe", "Yoga", "Zumba", QString::fromUtf8("aérobic"), QString::fromUtf8("Éveil") }));
}

TEST_F(SportFinanceLoad, FiguresOverAllSubscriptionsAroundTodayAndInSevenDays)
{
    // Today 18 March (P), in seven days 25 March (Q); none of them sold in the period asked.
    const QPair<qint64, qint64> fins[]
        = { { 20260317, 1000 }, { 20260318, 2000 }, { 20260319, 4000 }, { 20260325, 8000 }, { 20260326, 16000 } };
    int n = 0;
    for (const auto& [fin, part] : fins)
        seed(QString("f%1").arg(++n),
            { { "endDateOnly", fin }, { "montantAbonnement", part }, { "montantTotal", part * 10 } });
    const Periode vide { QDate(2025, 1, 1), QDate(2025, 1, 31) };
    SportFinanceReport r = load(vide);
    EXPECT_EQ(r.abonnementsActifs(), 4);
    EXPECT_EQ(r.expirent7j(), 3);
    EXPECT_EQ(r.expires(), 1);
    EXPECT_EQ(r.valeurActifs(), 30000);
    EXPECT_EQ(r.panierMoyen(), 0);
    EXPECT_TRUE(r.lignes().isEmpty());
    EXPECT_TRUE(r.parProgramme().isEmpty());
    EXPECT_EQ(r.programmesDisponibles(), QStringList { "Tout" });

    // Without subscription parts, the totals stand in.
    n = 0;
    for (const auto& [fin, part] : fins)
        seed(QString("f%1").arg(++n), { { "endDateOnly", fin }, { "montantAbonnement", 0 }, { "montantTotal", part } });
    // With the parts at 0, the same totals give 30000 again.
    EXPECT_EQ(load(vide).valeurActifs(), 30000);
}

TEST_F(SportFinanceLoad, MonthlyTargetOnlyForOneCalendarMonth)
{
    await(SportFinanceObjectifService::setObjectif(2026, 3, 1000000));
    // A target is kept when the period lies within one calendar month, even short of the full
    // month, and dropped when the period spans two months.
    EXPECT_EQ(load({ QDate(2026, 3, 1), QDate(2026, 3, 30) }).objectifMensuel(), 1000000);
    EXPECT_FALSE(load({ QDate(2026, 3, 15), QDate(2026, 4, 14) }).objectifMensuel());
}

TEST_F(SportFinanceLoad, PaymentDateThatIsNotATimestampFailsTheLoad)
{
    seed("ok", vente(local(2026, 3, 3), 1000, 0));
    docdb::Map renewal = renouvele(local(2026, 1, 5), { { local(2026, 3, 4), paiement(local(2026, 3, 4), 10) } });
    // The payment date becomes text rather than a timestamp, and this makes the whole load throw
    // instead of skipping the record.
    renewal["encaissements"].toArray()[0].toMap().insert("date", "2026-03-04");
    seed("renouvele", renewal);
    EXPECT_THROW(load(mars()), DocumentTypeError);
}

TEST(SportFinanceReportValues, TargetProgressAndTopProgrammes)
{
    SportFinanceReport::Donnees d;
    d.periode = { QDate(2026, 3, 1), QDate(2026, 3, 31) };
    d.chiffreAffaires = 2500000;
    d.objectifMensuel = 1000000;
    for (int i = 1; i <= 10; ++i)
        d.parProgramme.ajouter(QString("P%1").arg(i), i == 3 ? 50 : i * 100);
    const SportFinanceReport r(d);
    // Progress is 2500000 / 1000000 = 2.0. With a 4000000 target it is 0.625, even over a
    // two-month period, and a zero target gives no progress.
    EXPECT_EQ(r.progressionObjectif(), 2.0);
    EXPECT_TRUE(r.periodeUnSeulMoisCalendaire());
    const auto top = r.topProgrammes();
    ASSERT_EQ(top.size(), 8);
    EXPECT_EQ(top.first(), (SportFinanceTotaux::Entree { "P10", 1000 }));
    EXPECT_EQ(top.last(), (SportFinanceTotaux::Entree { "P2", 200 })); // P1 and P3 left out

    d.objectifMensuel = 0;
    EXPECT_FALSE(SportFinanceReport(d).progressionObjectif());
    d.objectifMensuel = 4000000;
    d.periode.fin = QDate(2026, 4, 1);
    const SportFinanceReport autre(d);
    EXPECT_EQ(autre.progressionObjectif(), 0.625);
    EXPECT_FALSE(autre.periodeUnSeulMoisCalendaire());
}

// ---- Failures, injected on the server tier ----

class SportFinanceFailures : public modeltest::TwoTierModelTest {
protected:
    SportFinanceFailures()
    {
        // The clock stands at 18 March 10:00, and the sale s1 and the March payment of renewed s2
        // are written straight into the cache tier.
        clock.setNow(local(2026, 3, 18, 10));
        modeltest::put(tiers.cache(), "abonnements", "s1", vente(local(2026, 3, 3), 1000, 0));
        const QDateTime payeLe = local(2026, 3, 4);
        modeltest::put(
            tiers.cache(), "abonnements", "s2", renouvele(local(2026, 1, 5), { { payeLe, paiement(payeLe, 500) } }));
    }
    // The server error that each injected failure returns.
    static docdb::Error interne() { return docdb::Error(docdb::codes::kInternal, QStringLiteral("panne")); }
};

TEST_F(SportFinanceFailures, RequestsStartTogetherAndRenewalFailuresCountNothing)
{
    const int queries = tiers.calls(Op::runQuery);
    const int aggregates = tiers.calls(Op::aggregate);
    // The payment records' groups of both periods are asked first.
    tiers.failNext(Op::aggregate, interne(), 2);
    QCoro::Task<SportFinanceReport> task = SportFinanceService::load(mars(), "Tout", "Tout");
    // Nothing has been awaited yet: the four grouped aggregates (payments and sales of both
    // periods) and the four figures are all asked.
    EXPECT_EQ(tiers.calls(Op::aggregate) - aggregates, 8);
    EXPECT_EQ(tiers.calls(Op::runQuery) - queries, 0);
    const SportFinanceReport r = await(std::move(task));
    // Then the first sales shown, without the records the totals could not read.
    EXPECT_EQ(tiers.calls(Op::runQuery) - queries, 1);
    // The failed payment aggregates leave s2's record out of the lines and counts, and the
    // previous period gets no total.
    EXPECT_EQ(ids(r), QStringList { "s1" });
    EXPECT_EQ(r.nombreVentes(), 1);
    EXPECT_FALSE(r.caPeriodePrecedente());

    // Once the failures are used up, s1's sale and s2's payment both count.
    EXPECT_EQ(load(mars()).nombreVentes(), 2);
}

TEST_F(SportFinanceFailures, FailingSalesReadOrCountFailsTheLoad)
{
    tiers.failNext(Op::runQuery, interne()); // the first sales shown
    EXPECT_THROW(load(mars()), docdb::Error);
    // The payment records' groups of both periods (which count as none), then the sales' group.
    tiers.failNext(Op::aggregate, interne(), 3);
    EXPECT_THROW(load(mars()), docdb::Error);
    // The three injected failures are used up, so the next load succeeds.
    EXPECT_NO_THROW(load(mars()));
}

// The spreadsheet reads again the lines a report did not keep: a failed read is a failed export,
// never a sheet that silently misses lines.
TEST_F(SportFinanceFailures, AFailedReadOfTheLinesNotKeptFailsTheSpreadsheet)
{
    SportFinanceReport::Donnees d;
    d.periode = mars();
    d.filtreProgramme = d.filtrePaiement = "Tout";
    // The report keeps no lines but says 2 exist, which makes _classeurEnFlux read them again from
    // the database.
    d.nombreLignes = 2;
    const SportFinanceReport r(d);
    EXPECT_FALSE(await(SportFinanceExportService::_classeurEnFlux(r)).isEmpty());
    tiers.failNext(Op::runQuery, interne());
    try {
        await(SportFinanceExportService::_classeurEnFlux(r));
        ADD_FAILURE() << "no failure";
    } catch (const SportFinanceExportException& e) {
        // The read failure reaches the caller as SportFinanceExportException carrying this
        // message, not as docdb::Error.
        EXPECT_EQ(e.message(), QString::fromUtf8("Impossible de générer le fichier Excel."));
    }
}

TEST_F(SportFinanceFailures, FailingActiveValueIsZero)
{
    const docdb::Query actifs = tiers.cache()->collection("abonnements");
    // The expected sum over both seeded subscriptions is 1000 + 150000.
    EXPECT_EQ(await(SportFinanceService::_sumActifs(actifs)), 1000 + 150000);
    tiers.failNext(Op::aggregate, interne());
    // A failed aggregate yields 0 instead of throwing, and a failed query makes _majEntreSafe
    // yield an empty optional.
    EXPECT_EQ(await(SportFinanceService::_sumActifs(actifs)), 0);
    tiers.failNext(Op::runQuery, interne());
    EXPECT_FALSE(await(SportFinanceService::_majEntreSafe(mars())));
}

} // namespace
