/*
 * Unit tests for the finance chart helpers and widgets: axis and key labels, bar ordering and
 * sizing, pie shares, sections and legend, pixels of a rendered pie, placement of bottom-axis
 * labels, and breakdown bars. Each test builds SportFinanceTotaux with the totaux helper or direct
 * ajouter calls. It then checks either the pure math functions or the widgets' children, found by
 * object name. The pie is checked by rendering it into a transparent image and sampling pixels, so
 * those checks follow kRayonPie and kRayonTrou as drawn.
 */
#include <QImage>
#include <QLabel>
#include <QProgressBar>
#include <QtMath>
#include <gtest/gtest.h>
#include <memory>
#include <numeric>

#include "widgets/sport/sport_finance_chart_math.h"
#include "widgets/sport/sport_finance_charts.h"

using namespace financecharts;

namespace {

// Adds each pair in the order given. Tests pass keys out of order on purpose, so that a widget has
// to do its own sorting.
SportFinanceTotaux totaux(const QList<QPair<QString, qint64>>& entrees)
{
    SportFinanceTotaux t;
    for (const auto& [cle, montant] : entrees)
        t.ajouter(cle, montant);
    return t;
}

TEST(FinanceCharts, AxisAndKeyLabels)
{
    // A million and above takes M with one decimal when needed, thousands take k, and smaller
    // values show as whole numbers: 999.4 gives 999.
    const QPair<double, const char*> axes[]
        = { { 2500000, "2.5M" }, { 1500000, "1.5M" }, { 25000, "25k" }, { 1000, "1k" }, { 999.4, "999" }, { 0, "0" } };
    for (const auto& [v, texte] : axes)
        EXPECT_EQ(_formatAxis(v), QString::fromUtf8(texte)) << v;

    struct Cas {
        const char* cle;
        bool quotidien;
        const char* label;
    };
    // Daily eight-digit keys become day/month, and monthly six-digit keys become a French month
    // abbreviation. A month of 13, a four-digit key, or a six-digit key read as daily comes back
    // unchanged.
    const Cas cles[] = { { "20261205", true, "05/12" }, { "202603", false, "Mar" }, { "202602", false, "Fév" },
        { "202612", false, "Déc" }, { "202613", false, "202613" }, { "2026", false, "2026" },
        { "202603", true, "202603" } };
    for (const Cas& c : cles)
        EXPECT_EQ(_labelCle(c.cle, c.quotidien), QString::fromUtf8(c.label)) << c.cle;
}

TEST(FinanceCharts, BarsSortedScaledAndSized)
{
    // The days are given out of order and one of them is zero. The chart sorts keys ascending and
    // keeps the zero, so the bars read 100, 0, 300.
    SportFinanceEvolutionChart trois(totaux({ { "20261203", 300 }, { "20261201", 100 }, { "20261202", 0 } }), true);
    EXPECT_EQ(trois.cles(), (QStringList { "20261201", "20261202", "20261203" }));
    EXPECT_EQ(trois.valeurs(), (QList<qint64> { 100, 0, 300 }));
    EXPECT_EQ(largeurBarre(trois.cles().size()), 16);
    EXPECT_EQ(trois.height(), kHauteurBarres);
    // The scale top sits 15% above the largest value, so 1000 gives 1150. A zero maximum gives 1,
    // so the scale never has zero height. The grid step is a quarter of the top: 1150 / 4 = 287.5.
    EXPECT_DOUBLE_EQ(hautEchelle(totaux({ { "20261201", 1000 } })), 1150.0);
    EXPECT_DOUBLE_EQ(hautEchelle(totaux({ { "20261201", 0 } })), 1.0);
    EXPECT_DOUBLE_EQ(pasGrille(1150.0), 287.5);

    SportFinanceTotaux mois;
    // Days are added from 31 down to 1, so sorting is checked over a whole month.
    for (int d = 31; d >= 1; --d)
        mois.ajouter(QStringLiteral("202612%1").arg(d, 2, 10, QLatin1Char('0')), 1000);
    SportFinanceEvolutionChart trenteEtUn(mois, true);
    EXPECT_EQ(trenteEtUn.cles().size(), 31);
    EXPECT_EQ(trenteEtUn.cles().first(), QStringLiteral("20261201"));
    // Bar width drops from 16 to 8 between 20 and 21 bars.
    EXPECT_EQ(largeurBarre(31), 8);
    EXPECT_EQ(largeurBarre(20), 16);
    EXPECT_EQ(largeurBarre(21), 8);

    // With no totals the chart takes the shorter empty height and shows a message label in place
    // of bars.
    SportFinanceEvolutionChart vide(SportFinanceTotaux {}, false);
    EXPECT_EQ(vide.height(), kHauteurVide);
    EXPECT_EQ(vide.findChild<QLabel*>("aucuneVenteGraphique")->text(), QStringLiteral("Aucune vente sur la période"));
}

TEST(FinanceCharts, PieSharesSectionsAndLegend)
{
    // A single entry takes the whole pie and is labelled 100%.
    const QList<PartPie> une = partsPie(totaux({ { "Cash", 5000 } }));
    ASSERT_EQ(une.size(), 1);
    EXPECT_EQ(une[0].etiquette, QStringLiteral("100%"));
    SportFinancePieSection seule("Par moyen de paiement", totaux({ { "Cash", 5000 } }));
    EXPECT_EQ(seule.findChild<SportFinancePie*>()->parts().size(), 1);

    // Ten entries: 1000, 900, ... 100; total 5500.
    SportFinanceTotaux dix;
    for (int i = 1; i <= 10; ++i)
        dix.ajouter(QStringLiteral("M%1").arg(i), 100 * i);
    // Parts come largest first, so M10 leads. Labels are rounded shares: 1000/5500 is 18.2%,
    // giving 18%, and 500/5500 is 9.1%, giving 9%. A part under 8% gets no label. The ninth part
    // takes the same colour as couleurPie(0).
    const QList<PartPie> parts = partsPie(dix);
    ASSERT_EQ(parts.size(), 10);
    EXPECT_EQ(parts[0].label, QStringLiteral("M10"));
    EXPECT_EQ(parts[0].etiquette, QStringLiteral("18%")); // 1000 of 5500
    EXPECT_EQ(parts[5].etiquette, QStringLiteral("9%")); // 500 of 5500
    EXPECT_FALSE(parts[6].etiquette); // 400 of 5500 is below 8 %
    EXPECT_EQ(parts[8].couleur, couleurPie(0));
    // The eight sections drawn make the whole disc: 1000 of the 5200 they hold.
    const QList<double> balayages = balayagesPie(parts);
    ASSERT_EQ(balayages.size(), 8);
    EXPECT_NEAR(std::accumulate(balayages.begin(), balayages.end(), 0.0), 360.0, 1e-9);
    EXPECT_NEAR(balayages[0], 360.0 * 1000 / 5200, 1e-9);
    SportFinancePieSection section("Par type de période", dix);
    EXPECT_EQ(section.findChild<SportFinancePie*>()->parts().size(), 8);
    // The legend shows six rows, fewer than the eight sections drawn.
    EXPECT_EQ(section.findChildren<QWidget*>("ligneLegende").size(), 6);

    // When every amount is zero no pie widget is made, only the empty-data label.
    SportFinancePieSection nulle("Par type de période", totaux({ { "Gratuit", 0 } }));
    EXPECT_EQ(nulle.findChild<SportFinancePie*>(), nullptr);
    EXPECT_EQ(nulle.findChild<QLabel*>("aucuneDonnee")->text(), QStringLiteral("Aucune donnée"));
}

// The pie drawn alone on a transparent image, its centre at the image's centre.
QImage dessinPie(const SportFinanceTotaux& montants)
{
    SportFinancePie pie(partsPie(montants));
    pie.resize(161, 161);
    QImage image(pie.size(), QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    // The transparent fill keeps alpha at 0 wherever the pie paints nothing, which the pixel
    // counts in the next test rely on.
    pie.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

TEST(FinanceCharts, PieFillsItsRingAndKeepsItsLabelsInside)
{
    SportFinanceTotaux dix;
    for (int i = 1; i <= 10; ++i)
        dix.ajouter(QStringLiteral("M%1").arg(i), 100 * i);
    struct Cas {
        const char* nom;
        SportFinanceTotaux montants;
    };
    // Halves put their labels across the ring, where it is narrowest for a text.
    const Cas cas[] = { { "ten entries", dix }, { "halves", totaux({ { "Cash", 500 }, { "MoMo", 500 } }) },
        { "one entry", totaux({ { "Cash", 500 } }) },
        { "three", totaux({ { "Cash", 500 }, { "MoMo", 300 }, { "Carte", 200 } }) } };
    for (const Cas& c : cas) {
        const QImage image = dessinPie(c.montants);
        const QPointF centre = QRectF(image.rect()).center();
        int vides = 0;
        // Samples one point per degree on the circle halfway between the hole and the outer
        // radius. Any transparent sample means a gap between sections.
        for (int degre = 0; degre < 360; ++degre) {
            const double a = qDegreesToRadians(double(degre));
            const QPointF point = centre + QPointF(std::cos(a), std::sin(a)) * ((kRayonPie + kRayonTrou) / 2.0);
            if (qAlpha(image.pixel(point.toPoint())) == 0)
                ++vides;
        }
        EXPECT_EQ(vides, 0) << c.nom << ": part of the ring is left empty";
        int dehors = 0;
        // Every pixel more than 2 px beyond the outer radius, or more than 2 px inside the hole,
        // must stay transparent. The 2 px margin leaves room for antialiased edges.
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const double d = std::hypot(x + 0.5 - centre.x(), y + 0.5 - centre.y());
                if ((d > kRayonPie + 2 || d < kRayonTrou - 2) && qAlpha(image.pixel(x, y)) != 0)
                    ++dehors;
            }
        }
        EXPECT_EQ(dehors, 0) << c.nom << ": a label reaches past the ring";
    }
    // The labels are there: white text on the halves' sections, left and right.
    const QImage moities = dessinPie(totaux({ { "Cash", 500 }, { "MoMo", 500 } }));
    const QPoint centre = moities.rect().center();
    // Scans a 17 by 11 box centred 40 px left and then 40 px right of the centre, inside each
    // half's section. Each side must hold at least one pure white pixel.
    for (const int cote : { -1, 1 }) {
        int blancs = 0;
        for (int dx = -8; dx <= 8; ++dx) {
            for (int dy = -5; dy <= 5; ++dy) {
                if (moities.pixel(centre + QPoint(cote * 40 + dx, dy)) == qRgba(255, 255, 255, 255))
                    ++blancs;
            }
        }
        EXPECT_GT(blancs, 0) << cote;
    }
}

TEST(FinanceCharts, LabelsInThePartsPixelSizes)
{
    // Axis text is 9 px and part labels are 10 px bold, starting from a default font.
    EXPECT_EQ(policeAxe(QFont()).pixelSize(), 9);
    EXPECT_EQ(policeEtiquette(QFont()).pixelSize(), 10);
    EXPECT_TRUE(policeEtiquette(QFont()).bold());
}

TEST(FinanceCharts, ALabelUnderEveryPositionOfTheBottomAxis)
{
    SportFinanceTotaux jours;
    for (int d = 1; d <= 31; ++d)
        jours.ajouter(QStringLiteral("202612%1").arg(d, 2, 10, QLatin1Char('0')), 1000 * d);
    // The most days a daily chart holds (below 46 between the ends), a sale on each.
    SportFinanceTotaux jours46;
    // Forty-six consecutive days from 1 January 2026, so the keys run past the end of January.
    for (int d = 0; d < 46; ++d)
        jours46.ajouter(QDate(2026, 1, 1).addDays(d).toString("yyyyMMdd"), 1000);
    SportFinanceTotaux mois;
    // Twenty-four months from January 2025: m / 12 picks the year and m % 12 + 1 the month.
    for (int m = 0; m < 24; ++m)
        mois.ajouter(QStringLiteral("%1%2").arg(2025 + m / 12).arg(m % 12 + 1, 2, 10, QLatin1Char('0')), 5000);
    struct Cas {
        const char* nom;
        const SportFinanceTotaux& montants;
        bool quotidien;
        int largeur;
        bool debout;
    };
    // At 1500 and 800 px the 31 day labels lie flat, and at 420 px they stand up. Twenty-four
    // month labels still lie flat at 420 px.
    const Cas cas[] = { { "31 days, wide", jours, true, 1500, false }, { "31 days, 800", jours, true, 800, false },
        { "31 days, narrow", jours, true, 420, true }, { "24 months, narrow", mois, false, 420, false },
        // The chart's width in a window of 500 px.
        { "46 days, narrowest", jours46, true, 440, true } };
    for (const Cas& c : cas) {
        SportFinanceEvolutionChart chart(c.montants, c.quotidien);
        chart.resize(c.largeur, chart.height());
        const AxeBas axe = chart.axeBas();
        ASSERT_EQ(axe.rects.size(), chart.cles().size()) << c.nom;
        EXPECT_EQ(axe.debout, c.debout) << c.nom;
        // Flat labels keep the axis height at kAxeBas, and standing labels change it.
        EXPECT_EQ(axe.hauteur == kAxeBas, !c.debout) << c.nom;
        // Each key's slot is the plot width, the chart width less kAxeGauche and 6, divided by the
        // number of keys. Label i must cover the centre of slot i.
        const double pas = (c.largeur - kAxeGauche - 6) / double(chart.cles().size());
        for (qsizetype i = 0; i < axe.rects.size(); ++i) {
            const QRectF& r = axe.rects[i];
            EXPECT_GE(r.left(), 0) << c.nom << " " << i;
            EXPECT_LE(r.right(), c.largeur) << c.nom << " " << i;
            EXPECT_LE(r.bottom(), axe.hauteur) << c.nom << " " << i;
            // Under its own position: the position's centre lies within the label's span.
            const double centre = kAxeGauche + pas * (double(i) + 0.5);
            EXPECT_TRUE(r.left() <= centre && centre <= r.right()) << c.nom << " " << i;
            // Each label is checked only against the two before it for overlap.
            for (qsizetype j = std::max<qsizetype>(0, i - 2); j < i; ++j)
                EXPECT_FALSE(r.intersects(axe.rects[j])) << c.nom << " " << i << " " << j;
        }
    }
}

TEST(FinanceCharts, BreakdownBarsAgainstTheLargest)
{
    // Each bar is a fraction of the largest amount, so 100 against 400 gives 0.25. All zeros give
    // 0.0 for every bar.
    EXPECT_EQ(fractionsBarres({ { "Yoga", 400 }, { "Boxe", 100 } }), (QList<double> { 1.0, 0.25 }));
    EXPECT_EQ(fractionsBarres({ { "Yoga", 0 }, { "Boxe", 0 } }), (QList<double> { 0.0, 0.0 }));

    SportFinanceTotaux ventes;
    ventes.ajouter("Yoga", 3);
    // Sale counts come from a separate totals object. Only Yoga has one, so a single count label
    // is made.
    SportFinanceBreakdownList liste("Chiffre d'affaires par programme", { { "Yoga", 0 }, { "Boxe", 0 } }, ventes);
    const QList<QProgressBar*> barres = liste.findChildren<QProgressBar*>("barreProgramme");
    ASSERT_EQ(barres.size(), 2);
    EXPECT_EQ(barres[0]->value(), 0);
    EXPECT_EQ(barres[1]->value(), 0);
    const QList<QLabel*> comptes = liste.findChildren<QLabel*>("compteVentes");
    ASSERT_EQ(comptes.size(), 1);
    EXPECT_EQ(comptes[0]->text(), QStringLiteral("3 vente(s)"));

    // With no entries the list shows the empty-data label.
    SportFinanceBreakdownList vide("Chiffre d'affaires par programme", {}, {});
    EXPECT_EQ(vide.findChild<QLabel*>("aucuneDonnee")->text(), QStringLiteral("Aucune donnée"));
}

} // namespace
