#pragma once

#include <QColor>
#include <QFont>
#include <QList>
#include <QRectF>
#include <QString>
#include <QStringList>
#include <optional>

#include "models/sport_finance_report.h"

// The numbers behind the finance charts, apart from their drawing.
namespace financecharts {

inline constexpr int kHauteurBarres = 220;
inline constexpr int kHauteurVide = 200;
inline constexpr int kAxeGauche = 48;
inline constexpr int kAxeBas = 22;
inline constexpr int kRayonCoins = 4;
inline constexpr int kRayonPie = 52;
inline constexpr int kRayonTrou = 28;
inline constexpr int kEcartPie = 2;
inline constexpr int kSectionsMax = 8;
inline constexpr int kLegendeMax = 6;

QColor couleurPie(int index);
// The axes' labels in small type, 9 pixels; the pie's labels bold, 10 pixels.
QFont policeAxe(QFont base);
QFont policeEtiquette(QFont base);

// The keys as texts in order: chronological for fixed-width date keys.
QStringList _sortedKeys(const SportFinanceTotaux& montants);
// The largest amount (at least 0) × 1.15, or 1 when it is 0.
double hautEchelle(const SportFinanceTotaux& montants);
double pasGrille(double haut);
int largeurBarre(qsizetype nombreCles);
QString _formatAxis(double valeur);
QString _labelCle(const QString& cle, bool quotidien);

// Where the bottom axis' labels stand, one under each position, in the band under the bars (y from
// its top): on one line when they clear each other, else on two alternating lines, else upright
// (as thick as their ink), the band then growing to the longest label. Within 0 … largeur.
struct AxeBas {
    QList<QRectF> rects;
    bool debout = false;
    int hauteur = kAxeBas;
};
AxeBas disposerAxeBas(const QList<double>& centres, const QList<double>& largeurs, double epaisseur, double largeur);

struct PartPie {
    QString label;
    qint64 montant = 0;
    QColor couleur;
    std::optional<QString> etiquette; // the share, from 8 %
};
// Largest first; every entry, its share counted on the total of all of them.
QList<PartPie> partsPie(const SportFinanceTotaux& montants);
qint64 totalPie(const SportFinanceTotaux& montants);
// The sweep in degrees of each section drawn, the first kSectionsMax parts: together they make the
// whole disc, while their labels keep their shares of the total of all entries.
QList<double> balayagesPie(const QList<PartPie>& parts);

// Each bar of the breakdown filled to amount ÷ the largest (1 without entries or when it is 0).
QList<double> fractionsBarres(const QList<SportFinanceTotaux::Entree>& entrees);

} // namespace financecharts
