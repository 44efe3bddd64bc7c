#include "widgets/sport/sport_finance_chart_math.h"

#include <algorithm>

namespace financecharts {

QColor couleurPie(int index)
{
    static const QRgb palette[]
        = { 0xFF2E7D32, 0xFF1976D2, 0xFFF57C00, 0xFF7B1FA2, 0xFFC62828, 0xFF00838F, 0xFF5D4037, 0xFF455A64 };
    return QColor::fromRgba(palette[index % 8]);
}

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
    return top == 0 ? 1.0 : double(top) * 1.15;
}

double pasGrille(double haut)
{
    return haut / 4.0;
}

int largeurBarre(qsizetype nombreCles)
{
    return nombreCles < 21 ? 16 : 8;
}

QString _formatAxis(double v)
{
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
    if (!quotidien && cle.size() > 5) {
        bool ok = false;
        const int m = cle.mid(4, 2).toInt(&ok);
        if (ok && m >= 1 && m <= 12)
            return QString::fromUtf8(mois[m - 1]);
    }
    if (cle.size() < 8)
        return cle;
    return cle.mid(6, 2) + QLatin1Char('/') + cle.mid(4, 2);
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
    std::stable_sort(entrees.begin(), entrees.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    const qint64 total = totalPie(montants);
    QList<PartPie> parts;
    for (int i = 0; i < entrees.size(); ++i) {
        PartPie p { entrees[i].first, entrees[i].second, couleurPie(i), std::nullopt };
        const double part = total == 0 ? 0.0 : double(p.montant) / double(total) * 100.0;
        if (part >= 8)
            p.etiquette = QString::number(qRound64(part)) + QLatin1Char('%');
        parts.append(p);
    }
    return parts;
}

QList<double> balayagesPie(const QList<PartPie>& parts)
{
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
    const double base = max == 0 ? 1.0 : double(max);
    QList<double> fractions;
    for (const auto& e : entrees)
        fractions.append(std::clamp(double(e.second) / base, 0.0, 1.0));
    return fractions;
}

} // namespace financecharts
