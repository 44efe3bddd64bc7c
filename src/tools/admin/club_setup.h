#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "platform/docdb/value.h"
#include "widgets/countries.h"

namespace auth {
class AuthService;
struct User;
} // namespace auth
namespace docdb {
class Firestore;
class WriteBatch;
} // namespace docdb

namespace admin {

// Called with a step's name before each write but the last; tests throw from it to stand for a
// process killed at that point.
using StepHook = std::function<void(const QString& step)>;
inline void reach(const StepHook& hook, const QString& step)
{
    if (hook)
        hook(step);
}

// A number the sign-in screen signs in with: the country chosen in its telephone field and the
// national number typed there.
struct SignInNumber {
    Country country;
    QString national;
    QString full() const { return country.indicatif + national; }
};

// The number as typed, spaces removed: the national number of Guinea, or "+", a calling code and
// the national number; 8 to 15 digits once the calling code is off. Throws AdminError(usage)
// with the reason for anything else.
SignInNumber signInNumber(const QString& typed);
// signInNumber(typed).full(): the number the user documents and the sign-in address carry.
QString fullTelephone(const QString& typed);
// The sign-in address of a full telephone number: digits, "@", the deployment's domain.
QString signInAddress(const QString& telephone);
// The number typed at the sign-in screen for a sign-in address; none when its digits are no
// number that screen accepts.
std::optional<SignInNumber> signInNumberOf(const QString& address);
// Throws AdminError(usage) when the administrator's name is empty.
void checkName(const QString& nom);
// A random 6-digit code, zero-padded.
QString newCode();
// The local date-time text of the user documents ("2024-07-30 00:00:00.000").
QString signupDate();

struct ClubOptions {
    QString telephone; // as typed
    QString nom; // the administrator's name
    QString club; // the enterprise and shop name
    StepHook beforeStep;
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

// What initClub refuses before a password is asked: AdminError(alreadyDone) when the club
// exists, AdminError(usage) for a refused number or an empty name.
QCoro::Task<> checkInit(std::shared_ptr<docdb::Firestore> db, ClubOptions options);

// Creates the enterprise, its shop, the three built-in roles and the first administrator (a
// sign-in account with the password, trimmed, and its root user document), the documents in one
// batch. Refuses what checkInit refuses and a password the rule refuses (AdminError(usage)).
// Run again after an interruption, it takes over the account that the first run left.
QCoro::Task<Club> initClub(
    std::shared_ptr<docdb::Firestore> db, auth::AuthService& accounts, ClubOptions options, QString password);

// The club written by initClub, read from its first root user. Throws AdminError when none.
QCoro::Task<Club> readClub(std::shared_ptr<docdb::Firestore> db);

// The sign-in account of the address with this password: a new one, or one that no user
// document uses (left by an interrupted run), taken over. Throws AdminError(alreadyDone) when a
// user has it.
QCoro::Task<auth::User> claimAccount(
    std::shared_ptr<docdb::Firestore> db, auth::AuthService& accounts, QString email, QString password);

// Commits the batch; when it fails, removes the accounts claimed for it and rethrows.
QCoro::Task<> commitOrDropAccounts(docdb::WriteBatch& batch, auth::AuthService& accounts, QStringList emails);

// Adds the built-in roles of the enterprise to the batch unless it has roles already.
QCoro::Task<> addMissingRoles(std::shared_ptr<docdb::Firestore> db, docdb::WriteBatch& batch, docdb::Map entreprise);

// The user document of a staff account in the club's shop: role Caissier, Manager or
// Administrateur (root), keys in the order of the account form.
docdb::Map userDocument(const Club& club, const QString& nom, const QString& telephone, const QString& email,
    const QString& role, const QString& code);

} // namespace admin
