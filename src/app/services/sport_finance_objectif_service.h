#pragma once

#include <QString>
#include <optional>

#include <qcoro/qcorotask.h>

// Monthly revenue targets, kept in the local key-value store only (each machine has its own),
// one entry per enterprise and month.
class SportFinanceObjectifService {
public:
    SportFinanceObjectifService() = delete;

    // Answered from the store's memory; none when absent or unreadable.
    static std::optional<qint64> getObjectif(int annee, int mois);
    // Complete once the store has written (or removed) the entry; store failures reach the caller.
    static QCoro::Task<> setObjectif(int annee, int mois, qint64 montant);
    static QCoro::Task<> supprimerObjectif(int annee, int mois);

    // "sport_finance_objectif_<enterprise id or default>_<year><MM>", for the user signed in now.
    static QString _cle(int annee, int mois);
};
