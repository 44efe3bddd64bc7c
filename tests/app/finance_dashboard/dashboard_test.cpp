/*
 * Drives the sport finance dashboard page through the fixture: `fournir` or `setChargeur` supplies
 * the report each load returns, `openPage` shows the page, and `settled` lets pending loads finish
 * before the checks. `demandes` records the loads the page asks for, so tests count reloads and
 * read the period asked for. Some tests call the section builders in `financedashboard` directly,
 * without a page. Others seed the local store through `services.put` and let the real service
 * build the report.
 */
#include <QGridLayout>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>

#include <QToolButton>
#include <qcoro/qcorosignal.h>

#include "dashboard_fixture.h"
#include "models/utilisateur.h"
#include "screens/sport/sport_finance_dashboard_sections.h"
#include "services/sport_finance_export_service.h"
#include "support/widget_fit.h"
#include "utils/hex_color.h"
#include "widgets/choice_chips.h"
#include "widgets/pickers.h"
#include "widgets/sport/sport_finance_charts.h"
#include "widgets/text_labels.h"

using namespace dashboardtest;
using financetest::donneesRapport;
using financetest::local;

namespace {

// Builds a report with no sales whose programme and payment choices hold only "Tout", for tests
// that need the page drawn but no figures.
SportFinanceReport::Donnees vide(const Periode&)
{
    SportFinanceReport::Donnees d;
    d.programmesDisponibles = { "Tout" };
    d.paiementsDisponibles = { "Tout" };
    return d;
}

DateRangePickerDialog* picker()
{
    return visibleDialog<DateRangePickerDialog>();
}

// A signed-in cashier whose role is not yet in the role cache sees only the refusal text, and the
// page asks for no report. Once the cache holds the role with `consulterLesRapports`, the page
// switches to the report and loads it exactly once.
TEST_F(DashboardTest, WithoutTheRightOnlyTheRefusalUntilTheRoleCacheGrantsIt)
{
    services.signInAs(QStringLiteral("224620000002@korvana.local"));
    services.box->put(
        "user", QStringLiteral(R"({"id":"u2","nom":"Binta","code":"7","role":"Caissier","is_root":false})"));
    fournir(vide);
    openPage();
    EXPECT_TRUE(page->findChild<QLabel*>("refus")->isVisible());
    EXPECT_EQ(page->findChild<QLabel*>("refus")->text(),
        QStringLiteral("Les chiffres de la salle sont réservés aux managers et aux administrateurs."));
    EXPECT_FALSE(page->libelle()->isVisible());
    EXPECT_FALSE(page->boutonExporter()->isVisible());
    EXPECT_TRUE(demandes.isEmpty());

    // The role document names the role, grants it the report permission and ties it to company e1,
    // which the `initialize` below loads.
    services.put("roles", "c",
        { { "nom", "Caissier" }, { "permissions", docdb::Array { "controleAcces", "consulterLesRapports" } },
            { "entreprise", docdb::Map { { "id", "e1" } } } });
    testsupport::waitFor(RolePermissionService::instance().initialize(
        docdb::Map { { "id", "e1" }, { "nom", "Club" } }, QStringLiteral("e1")));
    // Waits for the page to react to the role cache on its own, with no reopening.
    ASSERT_TRUE(userstest::settleUntil([&] { return page->libelle()->isVisible(); }));
    EXPECT_FALSE(page->findChild<QLabel*>("refus")->isVisible());
    settled();
    EXPECT_EQ(demandes.size(), 1);
}

// With the fixture's day at 18/03/2026, the "Mois" chip covers 01/03 to 18/03 and costs one load.
// Each later action is checked by how many loads it adds.
TEST_F(DashboardTest, PeriodLabelChipsAndCustomRange)
{
    fournir(vide);
    openPage();
    EXPECT_EQ(page->libelle()->text(), QStringLiteral("01/03/2026 – 18/03/2026"));
    EXPECT_EQ(page->chips()->selected(), QVariant(int(SportFinancePreset::mois)));
    ASSERT_EQ(demandes.size(), 1);

    // The selected chip stays selected and reloads.
    QTest::mouseClick(page->chips()->button(int(SportFinancePreset::mois)), Qt::LeftButton);
    settled();
    EXPECT_EQ(demandes.size(), 2);
    EXPECT_EQ(page->chips()->selected(), QVariant(int(SportFinancePreset::mois)));

    // "Aujourd'hui" narrows both ends of the period to 18/03/2026, and the request carries that
    // same one-day period.
    QTest::mouseClick(page->chips()->button(int(SportFinancePreset::aujourdhui)), Qt::LeftButton);
    settled();
    EXPECT_EQ(page->libelle()->text(), QStringLiteral("18/03/2026"));
    EXPECT_EQ(demandes.last().periode, (Periode { QDate(2026, 3, 18), QDate(2026, 3, 18) }));

    // A cancelled picker changes nothing.
    QTest::mouseClick(page->boutonPersonnalise(), Qt::LeftButton);
    DateRangePickerDialog* dialog = picker();
    ASSERT_NE(dialog, nullptr);
    dialog->reject();
    userstest::settle();
    // Still 3: rejecting the dialog neither reloads nor leaves the preset.
    EXPECT_EQ(demandes.size(), 3);
    EXPECT_EQ(page->preset(), SportFinancePreset::aujourdhui);

    QTest::mouseClick(page->boutonPersonnalise(), Qt::LeftButton);
    dialog = picker();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->start(), QDate(2026, 3, 18)); // starts from the period shown
    // The first pick becomes the start and the second the end, giving 10/02/2026 to 05/03/2026.
    dialog->pick(QDate(2026, 2, 10));
    dialog->pick(QDate(2026, 3, 5));
    QTest::mouseClick(dialog->saveButton(), Qt::LeftButton);
    // The save answers asynchronously, so the test waits for the fourth request before checking.
    ASSERT_TRUE(userstest::settleUntil([&] { return demandes.size() == 4; }));
    settled();
    EXPECT_EQ(page->periode(), (Periode { QDate(2026, 2, 10), QDate(2026, 3, 5) }));
    // A custom range clears the preset optional, so no chip stays selected.
    EXPECT_FALSE(page->preset());
    EXPECT_FALSE(page->chips()->selected().isValid());
    EXPECT_EQ(page->libelle()->text(), QStringLiteral("10/02/2026 – 05/03/2026"));
}

// The banner compares `chiffreAffaires` with `caPeriodePrecedente`. It exists only when there is a
// previous figure above zero, since a percentage of zero has no meaning.
TEST(FinanceDashboardSections, VariationBanner)
{
    struct Cas {
        std::optional<qint64> avant;
        qint64 maintenant;
        std::optional<QString> texte;
        bool hausse;
    };
    // Worked cases: (1 250 000 − 1 000 000) / 1 000 000 gives +25.0 %, and (1 000 000 − 1 250 000)
    // / 1 250 000 gives −20.0 %. Equal figures give +0.0 % and still count as a rise. The amount
    // in brackets is the previous figure, grouped with narrow no-break spaces.
    const Cas cas[] = {
        { 1000000, 1250000, QString::fromUtf8("+25.0 % vs période précédente (1\u202f000\u202f000 GNF)"), true },
        { 1250000, 1000000, QString::fromUtf8("-20.0 % vs période précédente (1\u202f250\u202f000 GNF)"), false },
        { 1000, 1000, QString::fromUtf8("+0.0 % vs période précédente (1\u202f000 GNF)"), true },
        { 0, 500000, std::nullopt, true },
        { std::nullopt, 500000, std::nullopt, true },
    };
    for (const Cas& c : cas) {
        SportFinanceReport::Donnees d;
        d.caPeriodePrecedente = c.avant;
        d.chiffreAffaires = c.maintenant;
        const auto v = financedashboard::variation(SportFinanceReport(d));
        ASSERT_EQ(v.has_value(), c.texte.has_value()) << c.maintenant;
        if (v) {
            EXPECT_EQ(v->texte, *c.texte);
            EXPECT_EQ(v->hausse, c.hausse);
        }
    }
}

// The chart uses daily bars when the period spans fewer than 46 days by date difference, and
// monthly bars otherwise.
TEST(FinanceDashboardSections, DailyBarsBelowFortySixCalendarDays)
{
    struct Cas {
        Periode periode;
        bool quotidien;
    };
    // 1 January to 15 February is 45 days apart, while to 16 February it is 46. 20 March to 5 May
    // is also exactly 46. A clock change in between could shorten an hour-based count, so this
    // case checks that whole calendar days are counted.
    const Cas cas[] = {
        { { QDate(2026, 1, 1), QDate(2026, 2, 15) }, true }, // 45 days
        { { QDate(2026, 1, 1), QDate(2026, 2, 16) }, false }, // 46 days
        { { QDate(2026, 3, 20), QDate(2026, 5, 5) }, false }, // over the clock change
        { { QDate(2026, 3, 18), QDate(2026, 3, 18) }, true },
    };
    for (const Cas& c : cas)
        EXPECT_EQ(financedashboard::evolutionQuotidienne(c.periode), c.quotidien)
            << c.periode.fin.toString().toStdString();
}

// The subtitle is the date, programme and period type, then a new line with the payment and units.
// The discount and the registration fee are appended only when set: a discount of 1 is enough to
// show it, written with a true minus sign.
TEST(FinanceDashboardSections, SaleSubtitleCarriesDiscountAndFeeFromOne)
{
    SportFinanceLigne l;
    l.date = QDateTime(QDate(2026, 3, 5), QTime(14, 7));
    l.programme = "Yoga";
    l.typePeriode = "Mensuel";
    l.moyenPaiement = "Cash";
    l.dureeUnites = 2;
    const QString base = QString::fromUtf8("05/03/2026 14:07 · Yoga · Mensuel\nCash · 2 unité(s)");
    EXPECT_EQ(financedashboard::sousTitreVente(l), base);
    l.reduction = 1;
    l.fraisInscription = 40000;
    EXPECT_EQ(financedashboard::sousTitreVente(l), base + QString::fromUtf8(" · \u22121 GNF · frais 40\u202f000 GNF"));
}

TEST_F(DashboardTest, ReportSectionsAndAHundredSaleRows)
{
    fournir([](const Periode&) {
        SportFinanceReport::Donnees d = donneesRapport(250);
        d.lignes[1].membre.clear();
        d.chiffreAffaires = 1250000;
        d.caPeriodePrecedente = 1000000;
        return d;
    });
    openPage();
    EXPECT_EQ(titres(),
        (QStringList { "Exploitation (tous abonnements)", "Évolution des encaissements", "Répartitions",
            "Composition du chiffre d'affaires", "Détail des ventes (250)" }));
    const QList<QWidget*> rows = page->zone()->findChildren<QWidget*>("vente");
    // The row cap is 100 whatever the number of lines the report holds.
    ASSERT_EQ(rows.size(), 100);
    EXPECT_EQ(rows[0]->findChild<QLabel*>("titre")->text(), QStringLiteral("Membre 001"));
    EXPECT_EQ(rows[1]->findChild<QLabel*>("titre")->text(), QString::fromUtf8("—"));
    EXPECT_EQ(rows[0]->findChild<QLabel*>("total")->text(), QString::fromUtf8("140\u202f000 GNF"));
    auto* banniere = find<QWidget>("banniereVariation");
    ASSERT_NE(banniere, nullptr);
    EXPECT_TRUE(banniere->property("hausse").toBool());
    EXPECT_TRUE(text("texteVariation").startsWith("+25.0"));
    EXPECT_EQ(text("noteReductions"), QString::fromUtf8("Réductions commerciales sur la période : 10\u202f000 GNF"));
    // The composition lists three shares. The first is 210 000 / 1 250 000 = 16.8 %, shown rounded
    // as 17 %, and the last is the 100 % total.
    const QList<QLabel*> parts = find<QWidget>("composition")->findChildren<QLabel*>("part");
    ASSERT_EQ(parts.size(), 3);
    EXPECT_EQ(parts[0]->text(), QStringLiteral("17 %")); // 210 000 of 1 250 000
    EXPECT_EQ(parts[2]->text(), QStringLiteral("100 %"));
}

// An empty report shows the "no sales" text instead of rows. It draws no variation banner, since
// there is no previous figure, and no discounts note.
TEST_F(DashboardTest, WithoutSalesTheListSaysSo)
{
    fournir(vide);
    openPage();
    EXPECT_EQ(text("aucuneVente"), QStringLiteral("Aucune vente sur cette période"));
    EXPECT_EQ(find<QWidget>("banniereVariation"), nullptr);
    EXPECT_EQ(find<QWidget>("noteReductions"), nullptr);
    EXPECT_EQ(titres().last(), QStringLiteral("Détail des ventes (0)"));
}

// 900 px and wider lays the eight KPI tiles in 4 columns, and 899 px in 2. Only the second
// operations tile, "Expirent sous 7 j", carries the `alerte` property, and only when `expirent7j`
// is above zero.
TEST_F(DashboardTest, TilesFollowTheWindowWidthAndTheExpiryAlert)
{
    struct Cas {
        int largeur;
        int colonnes;
        qint64 expirent;
    };
    for (const Cas c : { Cas { 900, 4, 3 }, Cas { 899, 2, 0 } }) {
        fournir([c](const Periode&) {
            SportFinanceReport::Donnees d = donneesRapport(1);
            d.expirent7j = c.expirent;
            return d;
        });
        openPage(c.largeur);
        auto* grid = static_cast<QGridLayout*>(find<QWidget>("kpiGrid")->layout());
        EXPECT_EQ(grid->columnCount(), c.colonnes) << c.largeur;
        EXPECT_EQ(grid->count(), 8);
        const QList<QFrame*> tiles = find<QWidget>("exploitation")->findChildren<QFrame*>("tuile");
        ASSERT_EQ(tiles.size(), 4);
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(tiles[i]->property("alerte").toBool(), i == 1 && c.expirent > 0) << i;
        EXPECT_EQ(tiles[1]->findChild<QLabel*>("libelle")->text(), QStringLiteral("Expirent sous 7 j"));
        // The window is dropped so the next case opens a fresh page at its own width.
        window.reset();
    }
}

// The page 384 wide, as the hub leaves it on a window of 500: two columns of tiles that narrow
// with it, an amount too long for its tile cut with "…" and whole in its tooltip, the period
// label likewise, and nothing else cut but the chips that scroll sideways.
TEST_F(DashboardTest, ANarrowWindowCutsOnlyWithAnEllipsis)
{
    fournir([](const Periode&) {
        SportFinanceReport::Donnees d = donneesRapport(3);
        d.chiffreAffaires = 113680000;
        d.caPeriodePrecedente = 98765000;
        return d;
    });
    openPage(384);
    auto* grid = static_cast<QGridLayout*>(find<QWidget>("kpiGrid")->layout());
    EXPECT_EQ(grid->columnCount(), 2);
    const QList<ElidedLabel*> valeurs = find<QWidget>("kpiGrid")->findChildren<ElidedLabel*>("valeur");
    ASSERT_EQ(valeurs.size(), 8);
    ElidedLabel* ca = valeurs.first();
    EXPECT_EQ(ca->text(), moneyFormat(113680000, QStringLiteral("GNF")));
    EXPECT_TRUE(ca->elided());
    EXPECT_EQ(testsupport::toolTipOf(ca), ca->text());
    auto* libelle = qobject_cast<ElidedLabel*>(page->libelle());
    ASSERT_NE(libelle, nullptr);
    EXPECT_TRUE(libelle->elided());
    EXPECT_EQ(testsupport::toolTipOf(libelle), QStringLiteral("01/03/2026 – 18/03/2026"));

    // Lists the widgets drawn cut off in the window, leaving out the horizontally scrolling chip
    // area. Any name returned is a failure.
    const QStringList cut = testsupport::cutOff(window->window.get(),
        [](const QAbstractScrollArea* area) { return area->objectName() == QLatin1String("presetsScroll"); });
    EXPECT_TRUE(cut.isEmpty()) << cut.join(u'\n').toStdString();
}

// Whether the icon of the tile is drawn in that colour, and in no other.
bool iconeEn(QFrame* tile, const QColor& couleur)
{
    auto* icone = tile->findChild<QLabel*>("icone");
    if (!icone || icone->pixmap().isNull())
        return false;
    // Converting to ARGB32 makes `pixel` return the alpha channel on every source format.
    const QImage image = icone->pixmap().toImage().convertToFormat(QImage::Format_ARGB32);
    bool vue = false;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = image.pixel(x, y);
            // Pixels that are not fully opaque, such as antialiased edges, blend with the
            // background, so only opaque pixels are compared.
            if (qAlpha(p) < 255)
                continue;
            if (QColor(p) != couleur)
                return false;
            vue = true;
        }
    }
    // A fully transparent icon has no opaque pixel and yields false.
    return vue;
}

// Each of the eight KPI tiles must have a non-null icon pixmap. Among the four operations tiles,
// only the expiry tile's icon is drawn entirely in the red defined here, and only while there are
// expiring subscriptions.
TEST_F(DashboardTest, EveryTileCarriesItsIconRedForTheExpiryAlert)
{
    const QColor rouge(0xC6, 0x28, 0x28);
    for (const qint64 expirent : { 3, 0 }) {
        fournir([expirent](const Periode&) {
            SportFinanceReport::Donnees d = donneesRapport(1);
            d.expirent7j = expirent;
            return d;
        });
        openPage();
        const QList<QFrame*> kpis = find<QWidget>("kpiGrid")->findChildren<QFrame*>("tuile");
        ASSERT_EQ(kpis.size(), 8);
        for (QFrame* tile : kpis) {
            auto* icone = tile->findChild<QLabel*>("icone");
            ASSERT_NE(icone, nullptr) << tile->findChild<QLabel*>("libelle")->text().toStdString();
            EXPECT_FALSE(icone->pixmap().isNull());
        }
        const QList<QFrame*> tiles = find<QWidget>("exploitation")->findChildren<QFrame*>("tuile");
        ASSERT_EQ(tiles.size(), 4);
        for (int i = 0; i < 4; ++i) {
            ASSERT_NE(tiles[i]->findChild<QLabel*>("icone"), nullptr) << i;
            EXPECT_FALSE(tiles[i]->findChild<QLabel*>("icone")->pixmap().isNull()) << i;
            EXPECT_EQ(iconeEn(tiles[i], rouge), i == 1 && expirent > 0) << i << " " << expirent;
        }
        window.reset();
    }
}

// Below 900 px the grid keeps 2 columns, so a resize only relays out the same widgets: `dessins`
// stays put and the scroll position is kept. Crossing 900 px changes the column count, which
// redraws the report. The new scroll area is then put back at the old position.
TEST_F(DashboardTest, AWidthKeepingTheColumnsResizesTheReportAnotherRebuildsIt)
{
    fournir([](const Periode&) { return donneesRapport(100); });
    openPage(880);
    auto* rapport = qobject_cast<QScrollArea*>(page->zone());
    ASSERT_NE(rapport, nullptr);
    // 100 lines make the report tall enough for the scroll bar to reach 3000. The assert guards
    // that precondition.
    rapport->verticalScrollBar()->setValue(3000);
    const int position = rapport->verticalScrollBar()->value();
    ASSERT_EQ(position, 3000);
    const int dessins = page->dessins();
    QFrame* tuile = find<QWidget>("exploitation")->findChild<QFrame*>("tuile");
    const int largeurTuile = tuile->width();

    // Twenty one-pixel steps below 900 px: the same report, narrower tiles, the same position.
    for (int largeur = 879; largeur >= 860; --largeur) {
        window->window->resize(largeur, 900);
        userstest::settle();
    }
    // No redraw over the twenty resizes, yet the tile shrank, so the layout alone followed the
    // width.
    EXPECT_EQ(page->dessins(), dessins);
    EXPECT_EQ(page->zone(), rapport);
    EXPECT_EQ(rapport->verticalScrollBar()->value(), position);
    EXPECT_LT(tuile->width(), largeurTuile);

    // Across 900 px the column count changes: rebuilt, at the same position.
    struct Cas {
        int largeur;
        int colonnes;
    };
    for (const Cas c : { Cas { 1000, 4 }, Cas { 860, 2 } }) {
        window->window->resize(c.largeur, 900);
        userstest::settle();
        auto* grid = static_cast<QGridLayout*>(find<QWidget>("kpiGrid")->layout());
        EXPECT_EQ(grid->columnCount(), c.colonnes) << c.largeur;
        auto* nouveau = qobject_cast<QScrollArea*>(page->zone());
        ASSERT_NE(nouveau, nullptr);
        EXPECT_EQ(nouveau->verticalScrollBar()->value(), position) << c.largeur;
    }
    // One redraw for 1000 px (4 columns) and one for 860 px (2 columns).
    EXPECT_EQ(page->dessins(), dessins + 2);
}

// Two filter changes start overlapping loads. The "Cash" load is held on a single-shot timer, so
// it finishes after the later "Tout" load. Only the latest request's answer may be drawn: the page
// draws once, and the late "Cash" answer is dropped.
TEST_F(DashboardTest, OnlyTheLatestOfOverlappingAnswersIsDrawn)
{
    QTimer porte;
    porte.setSingleShot(true);
    SportFinanceDashboardPage::setChargeur(
        [&](Periode p, QString programme, QString paiement) -> QCoro::Task<SportFinanceReport> {
            SportFinanceReport::Donnees d = donneesRapport(paiement == "Cash" ? 2 : 1);
            d.periode = p;
            d.filtrePaiement = paiement;
            if (paiement == "Cash") // the first request answers last
                co_await qCoro(&porte, &QTimer::timeout);
            co_return SportFinanceReport(d);
        });
    openPage();
    const int avant = page->dessins();
    // Both calls go out before either answer arrives, so the first load is still pending when the
    // second starts.
    page->_changerFiltres("Tout", "Cash");
    page->_changerFiltres("Tout", "Tout");
    settled();
    porte.start(0);
    userstest::settle();
    // Gives the late "Cash" answer time to complete, so dropping it is actually tested.
    QTest::qWait(20);
    EXPECT_EQ(page->dessins(), avant + 1);
    EXPECT_EQ(page->dernierRapport()->filtrePaiement(), QStringLiteral("Tout"));
    // One row, from the single-line "Tout" report, rather than the two of the "Cash" report.
    EXPECT_EQ(page->zone()->findChildren<QWidget*>("vente").size(), 1);
}

// A load that throws `docdb::Error` shows "Erreur : " followed by the error's text. The refresh
// button stays enabled, so the same page recovers after the loader starts succeeding.
TEST_F(DashboardTest, AFailedLoadShowsItsTextAndTheBarStaysUsable)
{
    bool echec = true;
    // The loader is a coroutine, so the throw reaches the page through the awaited task rather
    // than at call time.
    SportFinanceDashboardPage::setChargeur([&](Periode p, QString, QString) -> QCoro::Task<SportFinanceReport> {
        if (echec)
            throw docdb::Error(QStringLiteral("unavailable"), QStringLiteral("Service indisponible"));
        SportFinanceReport::Donnees d = vide(p);
        d.periode = p;
        co_return SportFinanceReport(d);
    });
    openPage();
    EXPECT_EQ(text("erreurRapport"), QStringLiteral("Erreur : Service indisponible"));
    EXPECT_TRUE(page->boutonActualiser()->isEnabled());
    echec = false;
    QTest::mouseClick(page->boutonActualiser(), Qt::LeftButton);
    settled();
    EXPECT_EQ(text("aucuneVente"), QStringLiteral("Aucune vente sur cette période"));
}

// The real service: the report holds the lines shown, its titles count them all.
TEST_F(DashboardTest, ListAndPdfShowTheFirstLinesOfAReportThatCountsThemAll)
{
    // Sales are seeded cumulatively: `semees` carries over, so each case adds only the sales
    // beyond the previous one. The report keeps at most 100 lines but `nombreLignes` counts them
    // all. The list shows them newest first, and the PDF holds the newest 80, with a note once
    // there are more.
    struct Cas {
        int ventes;
        int rangees; // rows of the list
        bool limiteePdf;
    };
    const Cas cas[] = { { 0, 0, false }, { 80, 80, false }, { 81, 81, true }, { 100, 100, true }, { 101, 100, true },
        { 250, 100, true } };
    const auto membre = [](int i) { return QString("M%1").arg(i, 3, 10, QLatin1Char('0')); };
    openPage();
    int semees = 0;
    for (const Cas& c : cas) {
        SCOPED_TRACE(c.ventes);
        // Each sale is 30 minutes later than the one before, so a higher index is always newer.
        for (; semees < c.ventes; ++semees) // each newer than the ones before
            services.put("abonnements", QString("a%1").arg(semees),
                financetest::vente(
                    local(2026, 3, 2, 8).addSecs(1800 * semees), 1000, 0, "Cash", "Yoga", membre(semees)));
        page->_recharger();
        settled();
        ASSERT_TRUE(page->dernierRapport());
        const SportFinanceReport& r = *page->dernierRapport();
        EXPECT_EQ(r.nombreLignes(), c.ventes);
        EXPECT_EQ(r.lignes().size(), std::min(c.ventes, 100));
        const QString titre = QString::fromUtf8("Détail des ventes (%1)").arg(c.ventes);
        EXPECT_EQ(titres().last(), titre);
        const QList<QWidget*> rows = page->zone()->findChildren<QWidget*>("vente");
        ASSERT_EQ(rows.size(), c.rangees);
        if (c.ventes > 0) {
            // Newest first: with 101 sales the first row is M100 and the last is M001, since M000
            // falls outside the 100.
            EXPECT_EQ(rows.first()->findChild<QLabel*>("titre")->text(), membre(c.ventes - 1) + " Camara");
            EXPECT_EQ(rows.last()->findChild<QLabel*>("titre")->text(), membre(c.ventes - c.rangees) + " Camara");
        }

        const QString pdf = financetest::pdfText(testsupport::waitFor(SportFinanceExportService::_genererPdf(r)));
        EXPECT_TRUE(pdf.contains(titre));
        EXPECT_EQ(pdf.contains(QString::fromUtf8("Affichage limité aux 80 premières lignes.")), c.limiteePdf);
        for (int i = 0; i < c.ventes; ++i)
            EXPECT_EQ(pdf.contains(membre(i) + " Camara"), i >= c.ventes - 80) << i;
    }
}

// The real service: a "Cash" filter kept over a period without cash sales.
TEST_F(DashboardTest, AFilterMissingFromTheNewChoicesShowsToutAndStaysApplied)
{
    // Only the 10 March sale is cash. On 18 March there is only the MoMo sale.
    services.put("abonnements", "a1", financetest::vente(local(2026, 3, 10, 9), 150000, 0, "Cash"));
    services.put("abonnements", "a2", financetest::vente(local(2026, 3, 18, 9), 90000, 0, "MoMo"));
    openPage();
    ASSERT_TRUE(page->dernierRapport());
    EXPECT_EQ(page->dernierRapport()->lignes().size(), 2);
    // Filtering on "Cash" over March leaves one line, and the combo shows "Cash".
    page->_changerFiltres("Tout", "Cash");
    settled();
    EXPECT_EQ(page->dernierRapport()->lignes().size(), 1);
    EXPECT_EQ(find<QWidget>("paiement")->findChild<QComboBox*>()->currentText(), QStringLiteral("Cash"));

    // On 18 March the kept "Cash" filter matches nothing. "Cash" is no longer among the offered
    // choices, so the combo falls back to "Tout" while the filter stays applied. A reset button
    // appears to clear it.
    page->_appliquerPreset(SportFinancePreset::aujourdhui);
    settled();
    EXPECT_EQ(page->filtrePaiement(), QStringLiteral("Cash"));
    EXPECT_TRUE(page->dernierRapport()->lignes().isEmpty());
    EXPECT_EQ(find<QWidget>("paiement")->findChild<QComboBox*>()->currentText(), QStringLiteral("Tout"));
    auto* reset = find<QToolButton>("reinitialiserFiltres");
    ASSERT_NE(reset, nullptr);
    QTest::mouseClick(reset, Qt::LeftButton);
    settled();
    EXPECT_EQ(page->filtrePaiement(), QStringLiteral("Tout"));
    EXPECT_EQ(page->dernierRapport()->lignes().size(), 1);
    // Resetting applies "Tout", brings back the MoMo sale and removes the button, which exists
    // only while a hidden filter is applied.
    EXPECT_EQ(find<QToolButton>("reinitialiserFiltres"), nullptr);
}

} // namespace

namespace {

TEST_F(DashboardTest, DailyBarsForTheMonthMonthlyForTheQuarter)
{
    // Both series hold one key each, so the chosen key shows which series the chart draws.
    fournir([](const Periode&) {
        SportFinanceReport::Donnees d;
        d.parJour.ajouter("20260305", 1000);
        d.parMois.ajouter("202603", 1000);
        return d;
    });
    openPage();
    auto* chart = find<SportFinanceEvolutionChart>("evolution");
    ASSERT_NE(chart, nullptr);
    EXPECT_TRUE(chart->quotidien());
    EXPECT_EQ(chart->cles(), QStringList { "20260305" });
    page->_appliquerPreset(SportFinancePreset::trimestre); // 1 January to 18 March: 76 days
    settled();
    chart = find<SportFinanceEvolutionChart>("evolution");
    EXPECT_FALSE(chart->quotidien());
    EXPECT_EQ(chart->cles(), QStringList { "202603" });
}

} // namespace
