#pragma once

#include "hub_fixture.h"
#include "support/demo_club.h"
#include "utils/helpers.h"

namespace hubtest {

// The demo club loaded on the side's store and its administrator signed in, the hub left with
// its real figures and enterprise attachment.
inline void signInOnDemoClub(HubSide& side)
{
    SportHubPage::setAccueilLoader({});
    SportHubPage::setMigration({});
    const admin::Club club = testsupport::loadDemoClub(side.services.db, *side.services.authService).club;
    testsupport::waitFor(
        side.services.signIn().signInWithEmailAndPassword(club.adminEmail, testsupport::kDemoPassword));
    ASSERT_TRUE(testsupport::waitFor(updateUserLocalData(true)));
}

} // namespace hubtest
