#pragma once

#include <QString>
#include <optional>

#include "models/sport_finance_report.h"

class QWidget;

// The read-only parts of the finance dashboard, built from one report.
namespace financedashboard {

// "dd/MM/yyyy", or both ends joined by " – ".
QString libellePeriode(const Periode& periode);

struct Variation {
    QString texte;
    bool hausse = true;
};
// The comparison with the previous period; none when that amount is absent or 0.
std::optional<Variation> variation(const SportFinanceReport& report);

// Day bars below 46 calendar days between the ends, month bars from there.
bool evolutionQuotidienne(const Periode& periode);

// The second line of a sales row.
QString sousTitreVente(const SportFinanceLigne& ligne);

// The maximum number of rows of the sales list.
inline constexpr int kLignesMax = 100;

QWidget* banniereVariation(const Variation& variation);
QWidget* kpiGrid(const SportFinanceReport& report, bool large);
QWidget* exploitationRow(const SportFinanceReport& report, bool large);
QWidget* compositionCa(const SportFinanceReport& report);
QWidget* tableVentes(const SportFinanceReport& report);
QWidget* titreSection(const QString& texte);

} // namespace financedashboard
