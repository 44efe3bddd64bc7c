#pragma once

#include <QDateTime>
#include <QList>
#include <chrono>
#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

#include "engine/subscription.h"
#include "models/membre.h"
#include "platform/docdb/firestore.h"

// One member's attendance for one calendar day, stored in `presences`.
class Presence {
public:
    QString id;
    Membre membre;
    std::optional<docdb::Timestamp> heureArrivee;
    std::optional<docdb::Timestamp> heureDepart;
    bool manuel = false;

    static inline const QString kCollection = QStringLiteral("presences");

    // Throws DocumentTypeError when `date` is not a timestamp or a key holds the wrong kind.
    static Presence fromJson(const QString& id, const docdb::Map& map);
    static docdb::CollectionReference _collection();

    using ListListener = std::function<void(const QList<Presence>&)>;
    using ErrorListener = std::function<void(std::exception_ptr)>;
    // The presences of the day's local date, latest arrival first; live.
    static engine::Subscription streamDuJour(const QDate& day, ListListener onNext, ErrorListener onError = {});
    // Sorts by arrival, latest first; a presence without arrival comes last.
    static void trierParArrivee(QList<Presence>& presences);

    // False, writing nothing, when the member already has a presence that day.
    static QCoro::Task<bool> ajouterManuellement(
        const QDateTime& heureArrivee, const QDate& jour, const Membre& membre);
    QCoro::Task<> marquerDepart(const QDateTime& heure) const;
    QCoro::Task<> annulerDepart() const;
    QCoro::Task<> supprimer() const;
    // Departure (or now) minus arrival; none without an arrival.
    std::optional<std::chrono::microseconds> duree() const;
};
