/*
 * Computes, without drawing, the numbers the finance charts use: colours and fonts, the vertical
 * scale and grid step, bar widths and heights as fractions, axis texts, pie shares and angles, and
 * where the bottom axis labels go. Each function takes the totals or sizes it needs and returns a
 * value; none keeps state between calls, so they can be called in any order.
 */
#include "widgets/sport/sport_finance_chart_math.h"

#include <algorithm>
#include <cmath>

namespace financecharts {

QColor couleurPie(int index)
{
    // Eight colours; the index wraps, so index 8 gets the first colour again.
    static const QRgb palette[]
        = { 0xFF2E7D32, 0xFF1976D2, 0xFFF57C00, 0xFF7B1FA2, 0xFFC62828, 0xFF00838F, 0xFF5D4037, 0xFF455A64 };
    return QColor::fromRgba(palette[index % 8]);
}

QFont policeAxe(QFont base)
{
    // Works on a copy, so the caller's font keeps its size and the family is kept.
    base.setPixelSize(9);
    return base;
}

QFont policeEtiquette(QFont base)
{
    base.setPixelSize(10);
    base.setBold(true);
    return base;
}

// Keys in ascending text order.
QStringList _sortedKeys(const SportFinanceTotaux& montants)
{
    QStringList cles;
    for (const auto& [cle, montant] : montants.entrees())
        cles << cle;
    std::sort(cles.begin(), cles.end());
    return cles;
}

double hautEchelle(const SportFinanceTotaux& montants)
{
    qint64 top = 0;
    for (const auto& entree : montants.entrees())
        top = std::max(top, entree.second);
    // Leaves 15% headroom above the largest amount: 1000 gives 1150. Empty, all-zero or
    // all-negative totals give 1.0, so the scale is never 0.
    return top == 0 ? 1.0 : double(top) * 1.15;
}

double pasGrille(double haut)
{
    // Four grid steps: a top of 1150 gives 287.5.
    return haut / 4.0;
}

int largeurBarre(qsizetype nombreCles)
{
    // Up to 20 keys bars are 16 wide, from 21 keys 8.
    return nombreCles < 21 ? 16 : 8;
}

QString _formatAxis(double v)
{
    // For example 1500000 gives "1.5M", 12000 gives "12k" and 950 gives "950".
    if (v >= 1000000)
        return QString::number(v / 1000000.0, 'f', 1) + QLatin1Char('M');
    if (v >= 1000)
        return QString::number(v / 1000.0, 'f', 0) + QLatin1Char('k');
    return QString::number(qint64(v));
}

QString _labelCle(const QString& cle, bool quotidien)
{
    static const char* const mois[]
        = { "Jan", "Fév", "Mar", "Avr", "Mai", "Jun", "Jul", "Aoû", "Sep", "Oct", "Nov", "Déc" };
    // A non-daily key longer than 5 characters takes characters 4 and 5 as the month: "202403"
    // gives "Mar".
    if (!quotidien && cle.size() > 5) {
        bool ok = false;
        const int m = cle.mid(4, 2).toInt(&ok);
        if (ok && m >= 1 && m <= 12)
            return QString::fromUtf8(mois[m - 1]);
    }
    // Shorter keys are shown as they are; otherwise "20240315" gives "15/03".
    if (cle.size() < 8)
        return cle;
    return cle.mid(6, 2) + QLatin1Char('/') + cle.mid(4, 2);
}

AxeBas disposerAxeBas(const QList<double>& centres, const QList<double>& largeurs, double epaisseur, double largeur)
{
    constexpr double kEcart = 4;
    const qsizetype n = centres.size();
    // Each label centred under its position, within the chart.
    const auto gauches = [&](const QList<double>& tailles) {
        QList<double> x;
        for (qsizetype i = 0; i < n; ++i)
            x.append(std::clamp(centres[i] - tailles[i] / 2.0, 0.0, std::max(0.0, largeur - tailles[i])));
        return x;
    };
    const QList<double> x = gauches(largeurs);
    // Whether each label clears the one `pas` positions further.
    const auto libres = [&](qsizetype pas) {
        // For example, centres 10 and 30 with widths 16 give lefts 2 and 22: a gap of 4, which is
        // just enough.
        for (qsizetype i = 0; i + pas < n; ++i) {
            if (x[i + pas] - (x[i] + largeurs[i]) < kEcart)
                return false;
        }
        return true;
    };
    AxeBas axe;
    // One row when neighbours clear each other; two alternating rows of half height when only
    // every other label clears; otherwise upright labels. Zero or one label always gives one row.
    if (libres(1) || libres(2)) {
        const bool deuxLignes = !libres(1);
        const double hauteur = deuxLignes ? kAxeBas / 2.0 : double(kAxeBas);
        for (qsizetype i = 0; i < n; ++i)
            axe.rects.append(QRectF(x[i], deuxLignes ? hauteur * double(i % 2) : 0.0, largeurs[i], hauteur));
        return axe;
    }
    axe.debout = true;
    // Upright: each rect is epaisseur wide and as tall as its label's width, 3 below the top; the
    // axis grows to the longest label plus 6, never below kAxeBas.
    const double longueur = n == 0 ? 0.0 : *std::max_element(largeurs.begin(), largeurs.end());
    axe.hauteur = std::max(kAxeBas, int(std::ceil(longueur)) + 6);
    const QList<double> xDebout = gauches(QList<double>(n, epaisseur));
    for (qsizetype i = 0; i < n; ++i)
        axe.rects.append(QRectF(xDebout[i], 3, epaisseur, largeurs[i]));
    return axe;
}

qint64 totalPie(const SportFinanceTotaux& montants)
{
    qint64 total = 0;
    for (const auto& entree : montants.entrees())
        total += entree.second;
    return total;
}

QList<PartPie> partsPie(const SportFinanceTotaux& montants)
{
    QList<SportFinanceTotaux::Entree> entrees = montants.entrees();
    // Largest amount first; the stable sort keeps equal amounts in entry order, and colours follow
    // the rank.
    std::stable_sort(entrees.begin(), entrees.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    const qint64 total = totalPie(montants);
    QList<PartPie> parts;
    for (int i = 0; i < entrees.size(); ++i) {
        PartPie p { entrees[i].first, entrees[i].second, couleurPie(i), std::nullopt };
        const double part = total == 0 ? 0.0 : double(p.montant) / double(total) * 100.0;
        // Only slices of at least 8% get a label: 300 of 1000 gives "30%", 50 of 1000 none; a zero
        // total labels none.
        if (part >= 8)
            p.etiquette = QString::number(qRound64(part)) + QLatin1Char('%');
        parts.append(p);
    }
    return parts;
}

QList<double> balayagesPie(const QList<PartPie>& parts)
{
    // Only the first kSectionsMax parts are drawn, with angles from their own sum so they fill 360
    // degrees: 300, 100, 100 give 216, 72, 72.
    const QList<PartPie> sections = parts.mid(0, kSectionsMax);
    qint64 somme = 0;
    for (const PartPie& p : sections)
        somme += p.montant;
    QList<double> balayages;
    for (const PartPie& p : sections)
        balayages.append(somme <= 0 ? 0.0 : 360.0 * double(p.montant) / double(somme));
    return balayages;
}

QList<double> fractionsBarres(const QList<SportFinanceTotaux::Entree>& entrees)
{
    qint64 max = 0;
    for (const auto& e : entrees)
        max = std::max(max, e.second);
    // Each bar is a fraction of the largest amount: 500 and 250 give 1.0 and 0.5; negatives clamp
    // to 0, and all-zero amounts give 0.
    const double base = max == 0 ? 1.0 : double(max);
    QList<double> fractions;
    for (const auto& e : entrees)
        fractions.append(std::clamp(double(e.second) / base, 0.0, 1.0));
    return fractions;
}

} // namespace financecharts
