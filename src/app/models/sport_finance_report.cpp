/*
 * Implements the order-keeping totals and the figures the finance report derives.
 * SportFinanceTotaux keeps a list of entries and a hash from each key to its list index, so
 * ajouter and value look a key up through the hash while entrees keeps the order of first
 * appearance.
 */
#include "models/sport_finance_report.h"

#include <algorithm>

void SportFinanceTotaux::ajouter(const QString& cle, qint64 montant)
{
    const auto it = m_index.constFind(cle);
    if (it != m_index.constEnd()) {
        // A repeated key adds to its existing entry, which keeps the position where the key first
        // appeared.
        m_entrees[*it].second += montant;
        return;
    }
    // The list size before the append is the new entry's position; e.g. with two entries the third
    // key is indexed 2.
    m_index.insert(cle, m_entrees.size());
    m_entrees.append({ cle, montant });
}

qint64 SportFinanceTotaux::value(const QString& cle) const
{
    const auto it = m_index.constFind(cle);
    return it == m_index.constEnd() ? 0 : m_entrees[*it].second;
}

std::optional<double> SportFinanceReport::progressionObjectif() const
{
    if (!m_d.objectifMensuel || *m_d.objectifMensuel <= 0)
        return std::nullopt;
    // e.g. 150000 against a target of 100000 gives 1.5; 300000 is capped at 2.0 and a negative
    // turnover is floored at 0.0.
    return std::clamp(double(m_d.chiffreAffaires) / double(*m_d.objectifMensuel), 0.0, 2.0);
}

QList<SportFinanceTotaux::Entree> SportFinanceReport::topProgrammes() const
{
    QList<SportFinanceTotaux::Entree> entrees = m_d.parProgramme.entrees();
    // Stable, so equal amounts keep the order in which the programmes first appeared.
    std::stable_sort(entrees.begin(), entrees.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    if (entrees.size() > 8)
        entrees.resize(8);
    return entrees;
}

bool SportFinanceReport::unSeulMoisCalendaire(const Periode& periode)
{
    // The year is compared too, so the same month in two different years is not one calendar
    // month.
    return periode.debut.year() == periode.fin.year() && periode.debut.month() == periode.fin.month();
}
