#pragma once

#include <QStringList>

#include <qcoro/qcorotask.h>

// What an enterprise attachment did: documents updated, those among them newly stamped with the
// enterprise, and the one failure that ended the run (empty when it ran to its end).
struct SportMigrationResult {
    int membresMisAJour = 0;
    int abonnementsMisAJour = 0;
    int tarifsMisAJour = 0;
    int membresRattaches = 0;
    int abonnementsRattaches = 0;
    int tarifsRattaches = 0;
    QStringList erreurs;
};

// Brings every member, subscription and programme up to date for the signed-in user's
// enterprise: stamps the enterprise where it is missing, rebuilds the search terms and gives
// subscriptions the day keys they lack.
class SportMigrationService {
public:
    SportMigrationService() = delete;

    static inline const QString kSansEntreprise
        = QStringLiteral("Aucune entreprise associée à l'utilisateur connecté.");

    // Never fails: the failure that ends a run is its result's only error, with the counts
    // reached until then.
    static QCoro::Task<SportMigrationResult> migrateForCurrentEntreprise();
};
