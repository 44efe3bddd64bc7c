#pragma once

#include <QString>
#include <memory>

#include <qcoro/qcorotask.h>

#include "club_setup.h"

namespace auth {
class AuthService;
}
namespace docdb {
class Firestore;
}

namespace admin {

struct DemoOptions {
    int membres = 300;
    quint32 seed = 20260101; // the same club on every machine
    QString caissierTelephone = QStringLiteral("224610000001");
    QString managerTelephone = QStringLiteral("224610000002");
    StepHook beforeStep;
};

struct DemoSummary {
    int programmes = 0;
    int membres = 0;
    int membresAvecCarte = 0;
    int abonnements = 0;
    // By the day of their end, as the screens count them: running (ending today or later, those
    // ending within 7 days included), of them ending within 7 days, ended before today.
    int abonnementsActifs = 0;
    int abonnementsFinissantBientot = 0;
    int abonnementsExpires = 0;
    int renouvellements = 0;
    int presencesAujourdhui = 0;
    int presences = 0;
    QString caissierEmail;
    QString managerEmail;
};

// The line that tells what the demo club holds.
QString describeDemo(const DemoSummary& summary);

// What loadDemo refuses before a password is asked: no club, a club with members already, or a
// demo number that a user of the club has. Answers the club.
QCoro::Task<Club> checkDemo(std::shared_ptr<docdb::Firestore> db, DemoOptions options);

// Loads a demo club into the club that initClub created: programmes of the three period
// types, members with and without cards, subscriptions running, ending within 7 days and
// ended, renewals with their payment records, today's and past presences, the built-in roles,
// and a Caissier and a Manager account sharing the given password. Dates follow the engine
// clock. The documents go in one batch, so an interrupted demo leaves none of them and can be
// run again. Refuses what checkDemo refuses (AdminError).
QCoro::Task<DemoSummary> loadDemo(
    std::shared_ptr<docdb::Firestore> db, auth::AuthService& accounts, QString password, DemoOptions options = {});

} // namespace admin
