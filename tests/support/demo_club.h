#pragma once

#include <QString>
#include <memory>

#include "admin/club_setup.h"
#include "admin/demo_club.h"
#include "support/wait_for.h"

// The demo club that the screen tests and pictures start from: the club of korvana-admin init,
// with its administrator (620000001, "Aminata Sylla", "Club Kaloum"), and korvana-admin demo.
namespace testsupport {

inline const QString kDemoPassword = QStringLiteral("Secret-42");

inline admin::Club initDemoClub(
    std::shared_ptr<docdb::Firestore> db, auth::AuthService& accounts, const QString& password = kDemoPassword)
{
    return testsupport::waitFor(admin::initClub(std::move(db), accounts,
        { QStringLiteral("620000001"), QStringLiteral("Aminata Sylla"), QStringLiteral("Club Kaloum"), {} }, password));
}

struct DemoClub {
    admin::Club club;
    admin::DemoSummary demo;
};

inline DemoClub loadDemoClub(std::shared_ptr<docdb::Firestore> db, auth::AuthService& accounts,
    admin::DemoOptions options = {}, const QString& password = kDemoPassword)
{
    DemoClub out;
    out.club = initDemoClub(db, accounts, password);
    out.demo = testsupport::waitFor(admin::loadDemo(std::move(db), accounts, password, std::move(options)));
    return out;
}

} // namespace testsupport
