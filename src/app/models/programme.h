#pragma once

#include <QString>
#include <optional>

#include <qcoro/qcorotask.h>

#include "platform/docdb/firestore.h"

// A programme (tariff) of the club, stored in `programmes` and embedded in each subscription.
class Programme {
public:
    QString id;
    std::optional<QString> mysqlId;
    QString nom;
    QString type;
    std::optional<qint64> prix;
    std::optional<qint64> fraisInscriptionDefaut;
    std::optional<qint64> reductionPalier6;
    std::optional<qint64> reductionPalier12;

    static inline const QString kCollection = QStringLiteral("programmes");

    // Throws DocumentTypeError when a key holds a value of the wrong kind.
    static Programme fromJson(const QString& id, const docdb::Map& map);
    // The embedded copy: every key written, null when there is no value.
    docdb::Map toJson() const;

    static docdb::CollectionReference get();
    static docdb::DocumentReference find(const QString& id);
    static docdb::Query paginate(const QString& search);

    // Throws DocumentTypeError before any write when `nom` is absent or not text.
    static QCoro::Task<docdb::DocumentReference> create(docdb::Map map);
    QCoro::Task<> update(docdb::Map map) const;
    QCoro::Task<> remove() const;
};
