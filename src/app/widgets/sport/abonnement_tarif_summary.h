#pragma once

#include <QDateTime>
#include <QFrame>
#include <optional>

#include "services/sport_tarif_service.h"

// The price breakdown card of the sale form: period, dates, unit price times quantity,
// discount, fee and total.
class AbonnementTarifSummary : public QFrame {
    Q_OBJECT
public:
    explicit AbonnementTarifSummary(const AbonnementTarifCalcule& tarif,
        std::optional<QDateTime> finActuelle = std::nullopt, QWidget* parent = nullptr);

    // The lines shown, label then value, in order (the divider left out).
    QList<std::pair<QString, QString>> lignes() const { return m_lignes; }

    // "15 avril 2026": the long French date of the summary and of the renewal confirmation.
    static QString dateLongue(const QDateTime& instant);

private:
    void addLigne(const QString& label, const QString& value, bool emphasised = false, const QString& color = {});
    QList<std::pair<QString, QString>> m_lignes;
};
