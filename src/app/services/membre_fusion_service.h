#pragma once

#include <QHash>
#include <QString>
#include <QStringList>
#include <optional>

#include <qcoro/qcorotask.h>

#include "models/membre.h"
#include "platform/docdb/value.h"

// What a merge by telephone did: the numbers whose members were merged, the member documents
// deleted, the subscriptions moved to a kept member, and the failure that ended it, if any.
struct MembreFusionResult {
    int numerosFusionnes = 0;
    int comptesRetires = 0;
    int abonnementsDeplaces = 0;
    QStringList erreurs;
};

// Finds a member by telephone, so that a sale does not register one person twice, and merges the
// members registered several times under one number.
class MembreFusionService {
public:
    MembreFusionService() = delete;

    // By normalised number first, then by the trimmed text as typed; none when both are empty.
    static QCoro::Task<std::optional<Membre>> findByTelephone(std::optional<QString> telephone);
    static QString normaliserTelephone(const std::optional<QString>& telephone);

    // Keeps the best member of each number, moves the others' subscriptions and presences to it
    // and deletes the others. Never throws: a failure ends the run with every count at 0.
    static QCoro::Task<MembreFusionResult> fusionnerParTelephone();

private:
    struct MembreLu {
        QString id;
        docdb::Map data;
    };
    using IdsParMembre = QHash<QString, QStringList>;
    class Fusion;

    // 10 per subscription, 1 more for a card.
    static int score(const MembreLu& membre, const IdsParMembre& abonnements);
    // The kept member's own card, else the first card of the others in their order.
    static std::optional<QString> choisirCarte(const MembreLu& garde, const QList<MembreLu>& autres);
    // The member copy written into the moved subscriptions and presences.
    static docdb::Map snapshot(const QString& id, const docdb::Map& data);
};
