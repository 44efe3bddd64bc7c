#pragma once

#include <QDate>
#include <QDateTime>
#include <QList>
#include <QString>
#include <optional>

#include <qcoro/qcorotask.h>

#include "platform/docdb/firestore.h"

// A member of the club, stored in `membres` and copied under `membre` into subscriptions and
// presences.
class Membre {
public:
    QString id;
    QString nom;
    QString prenom;
    std::optional<QString> email;
    std::optional<QString> telephone;
    std::optional<QString> adresse;
    std::optional<QString> cardUuid;
    std::optional<QString> mysqlId;
    qint64 fraisInscription = kFraisInscriptionDefaut;
    std::optional<qint64> nombreAbonnements;

    static constexpr qint64 kFraisInscriptionDefaut = 40000;
    static inline const QString kCollection = QStringLiteral("membres");
    static inline const QString kNombreAbonnements = QStringLiteral("nombreAbonnements");

    // Throws DocumentTypeError when a key holds a value of the wrong kind.
    static Membre fromJson(const QString& id, const docdb::Map& map);
    // The nine-key copy embedded in presences; every key written, null when there is no value.
    docdb::Map toJson() const;
    QString getFullName() const;

    // An integer stays, another number is truncated, anything else gives no value.
    static std::optional<qint64> lireNombre(const docdb::Value& value);
    static QString normaliserTelephone(const std::optional<QString>& telephone);
    // The digits 0 to 9 of a telephone, in order, without anything else.
    static QString chiffres(const QString& telephone);

    static QCoro::Task<docdb::DocumentReference> create(docdb::Map map);
    QCoro::Task<> update(docdb::Map map) const;
    // The documents that create and update write, for a caller that writes them in a batch.
    static docdb::Map champsCreation(docdb::Map map);
    static docdb::Map champsMiseAJour(docdb::Map map);

    // The member holding the card, read from the local cache first.
    static QCoro::Task<std::optional<Membre>> checkCardNumber(const QString& cardUuid);
    // Records today's presence unless one exists.
    QCoro::Task<> marquerPresence() const;
    // The `date` of every presence in the calendar month of `month`, oldest first.
    QCoro::Task<QList<QDateTime>> getPresencesForMonth(const QDate& month) const;

    static QCoro::Task<qint64> nombreEnregistreOuCompte(const Membre& membre);
    // Adds delta to the stored counter, never below 0. Adjustments of one member run one after
    // the other within the process.
    static QCoro::Task<> ajusterNombreAbonnements(const std::optional<QString>& membreId, qint64 delta);

    static docdb::Query paginate(const QString& search);
    static docdb::DocumentReference find(const QString& id);
    docdb::Query getAbonnements() const;
};
