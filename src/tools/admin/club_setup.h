#pragma once

#include <QString>
#include <memory>

#include <qcoro/qcorotask.h>

#include "platform/docdb/value.h"

namespace auth {
class AuthService;
}
namespace docdb {
class Firestore;
}

namespace admin {

// The national number as typed (or a full number with its "+"), digits only once spaces
// are removed: "224" and the national number, as the sign-in screen builds it with Guinea
// chosen. Throws AdminError(usage) for anything else.
QString fullTelephone(const QString& typed);
// The sign-in address of a full telephone number: digits, "@", the deployment's domain.
QString signInAddress(const QString& telephone);
// A random 6-digit code, zero-padded.
QString newCode();
// The local date-time text of the user documents ("2024-07-30 00:00:00.000").
QString signupDate();

struct ClubOptions {
    QString telephone; // as typed
    QString nom; // the administrator's name
    QString club; // the enterprise and shop name
};

struct Club {
    QString adminUid;
    QString adminEmail;
    QString adminCode;
    docdb::Map entreprise; // {"id": text, "nom": ...}
    docdb::Map boutique; // the shop as user documents embed it
};

// True once the data directory has a user: the club exists.
QCoro::Task<bool> hasClub(std::shared_ptr<docdb::Firestore> db);

// Creates the enterprise, its shop, the three built-in roles and the first administrator (a
// sign-in account with the password, trimmed, and its root user document). Throws
// AdminError(alreadyDone) when the club exists, AdminError(usage) for a refused number or
// password; leaves no account behind when the documents can't be written.
QCoro::Task<Club> initClub(
    std::shared_ptr<docdb::Firestore> db, auth::AuthService& accounts, ClubOptions options, QString password);

// The club written by initClub, read from its first root user. Throws AdminError when none.
QCoro::Task<Club> readClub(std::shared_ptr<docdb::Firestore> db);

// Writes the built-in roles of the enterprise unless it has roles already.
QCoro::Task<> ensureRoles(std::shared_ptr<docdb::Firestore> db, docdb::Map entreprise);

// Creates a staff account and its user document in the club's shop: role Caissier, Manager or
// Administrateur (root). Answers the uid.
QCoro::Task<QString> createStaff(std::shared_ptr<docdb::Firestore> db, auth::AuthService& accounts, Club club,
    QString nom, QString telephone, QString role, QString password);

} // namespace admin
