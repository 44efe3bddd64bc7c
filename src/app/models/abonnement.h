#pragma once

#include <QDate>
#include <QString>
#include <optional>

#include <qcoro/qcorotask.h>

#include "models/membre.h"
#include "models/programme.h"
#include "platform/docdb/firestore.h"

// A period chosen in a filter: both days inclusive, local dates.
struct Periode {
    QDate debut;
    QDate fin;
    bool operator==(const Periode&) const = default;
};

// One payment record appended to `encaissements` by a renewal.
struct Encaissement {
    docdb::Timestamp date;
    qint64 montantTotal = 0;
    qint64 montantAbonnement = 0;
    qint64 reduction = 0;
    qint64 remiseMontant = 0;
    QString moyenPaiement;
    qint64 dureeUnites = 0;
    QString typePeriode;
    QString programme; // the programme's name
    docdb::Timestamp dateFin;

    // Throws DocumentTypeError on a key of the wrong kind.
    static Encaissement fromJson(const docdb::Map& map);
    docdb::Map toJson() const;
};

// One subscription of one member to one programme, stored in `abonnements`.
class Abonnement {
public:
    QString id;
    qint64 prixMensuel = 0;
    qint64 reduction = 0;
    Membre membre;
    Programme programme;
    docdb::Timestamp startDate;
    docdb::Timestamp endDate;
    docdb::Timestamp createdAt;
    docdb::Timestamp updatedAt;
    QString moyenPaiement;
    std::optional<qint64> montantAbonnement;
    std::optional<qint64> montantTotal;
    std::optional<qint64> fraisInscription;
    std::optional<qint64> dureeUnites;
    std::optional<QString> typePeriode;

    static inline const QString kCollection = QStringLiteral("abonnements");
    static inline const QString kActif = QStringLiteral("Actif");
    static inline const QString kExpire = QStringLiteral("Expiré");
    static inline const QString kFinissantBientot = QStringLiteral("Finissant bientôt");
    static inline const QString kTout = QStringLiteral("Tout");

    // Throws DocumentTypeError when the document can't be read.
    static Abonnement fromJson(const QString& id, const docdb::Map& map);
    docdb::Map toJson() const;

    // The current instant is strictly before endDate.
    bool isValid() const;
    // Fewer than 48 whole hours since startDate.
    bool canDelete() const;

    // The card's running subscription that ends first, cache first.
    static QCoro::Task<std::optional<Abonnement>> checkCardNumber(const QString& cardUuid);
    // The card's subscription that ends last, running or not, cache first while it is valid.
    static QCoro::Task<std::optional<Abonnement>> findLatestByCardUuid(const QString& cardUuid);
    static QCoro::Task<docdb::QuerySnapshot> _firestoreGetFast(docdb::Query query);

    static docdb::Query filtre(const std::optional<Periode>& periode, const QString& moyenPaiement,
        const QString& statut, const QString& search);
    static docdb::Query paginate(const std::optional<Periode>& periode, const QString& moyenPaiement,
        const QString& statut, const QString& search);
    static bool chevauchePeriode(const docdb::Map& document, const Periode& periode);
    static docdb::Array searchTermsFromMembre(const docdb::Map& membre);

    // Writes the document, then counts one more subscription for the member without waiting.
    static QCoro::Task<docdb::DocumentReference> create(docdb::Map map);
    // The same, committed in one batch with the writes `batch` already holds: all or nothing.
    static QCoro::Task<docdb::DocumentReference> create(docdb::Map map, docdb::WriteBatch batch);
    QCoro::Task<> update(docdb::Map map) const;
    // Deletes the document, then counts one subscription less for the member.
    QCoro::Task<> remove() const;

    static docdb::DocumentReference find(const QString& id);
    // Today's and today + 7 days' day keys, from the engine clock.
    static qint64 dayKeyToday();
    static qint64 dayKeyIn7Days();
};
