#pragma once

#include <QColor>
#include <QList>
#include <QString>
#include <optional>

#include <qcoro/qcorotask.h>

#include "models/abonnement.h"

// One statistics card above the subscription list.
struct SportStatCarte {
    QString titre;
    QString value;
    QString icon; // icon name: "dumbbell", "pie_chart", "schedule"
    QColor iconColor;
    QColor activeColor;
};

// The home hub's counters; a counter whose query failed has no value.
struct SportAccueilSnapshot {
    std::optional<qint64> abonnementsActifs;
    std::optional<qint64> expirent7j;
    std::optional<qint64> membres;
    std::optional<qint64> presencesJour;
};

// Figures computed with count and sum aggregates, without reading documents. Never fails.
class SportStatsService {
public:
    SportStatsService() = delete;

    static QCoro::Task<QList<SportStatCarte>> load(
        std::optional<Periode> periode, QString search, QString moyenPaiement, QString statut);
    static QCoro::Task<SportAccueilSnapshot> accueil();

    static QCoro::Task<std::optional<qint64>> _count(docdb::Query query);
    static QCoro::Task<qint64> _countOrZero(docdb::Query query);
    // The sum of `montantTotal`, to the nearest integer (halves away from zero); 0 on failure.
    static QCoro::Task<qint64> _sumMontant(docdb::Query query);
};
