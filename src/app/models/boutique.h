#pragma once

#include <QString>
#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>

#include "platform/docdb/firestore.h"

// A shop of the enterprise, stored in `boutiques`; this system only reads them.
class Boutique {
public:
    std::optional<QString> id;
    QString nom;
    std::optional<QString> email;
    std::optional<QString> telephone;
    std::optional<QString> adresse;
    docdb::Value logo = QString(); // base64 text, as stored
    bool caisse = false;
    docdb::Map entreprise;

    static inline const QString kCollection = QStringLiteral("boutiques");

    static Boutique fromJson(const std::optional<QString>& id, const docdb::Map& map);
    // id, nom, entreprise, email, telephone, adresse, logo, caisse. Without withLogo the logo is
    // null. With it, the logo is checked to be base64 and kept as that text (the database has no
    // bytes kind); throws LogoFormatError otherwise.
    docdb::Map toJson(bool withLogo = true) const;

    // The shops of the current user's enterprise (its `entreprise.id`, else the one of its shop).
    // Shops whose `entreprise.id` is stored as text or as a number are both found, the text
    // form first. Throws DocumentTypeError when that id is absent or neither text nor integer.
    static QCoro::Task<std::vector<docdb::DocumentSnapshot>> get();
    // The queries behind get(), one per stored form of the id.
    static std::vector<docdb::Query> queriesFor(const docdb::Value& entrepriseId);
};

class LogoFormatError : public std::exception {
public:
    const char* what() const noexcept override { return "logo is not base64 text"; }
};
