// Pictures of the hub on the demo club, every section at two widths, taken by hand:
// KORVANA_SHOTS=dir xvfb-run app_hub_tests --gtest_filter='HubScreenshots.*'. Skipped otherwise.
#include <QDir>

#include "admin/club_setup.h"
#include "admin/demo_club.h"
#include "hub_fixture.h"
#include "utils/helpers.h"

using namespace hubtest;

namespace {

TEST(HubScreenshots, EverySectionOfTheDemoClubAtTwoWidths)
{
    const QString dir = qEnvironmentVariable("KORVANA_SHOTS");
    if (dir.isEmpty())
        GTEST_SKIP() << "set KORVANA_SHOTS to a folder to take the pictures";
    HubSide side;
    // The real figures and attachment.
    SportHubPage::setAccueilLoader({});
    SportHubPage::setMigration({});
    const admin::Club club = testsupport::waitFor(admin::initClub(side.services.db, *side.services.authService,
        { QStringLiteral("620000001"), QStringLiteral("Aminata Sylla"), QStringLiteral("Club Kaloum"), {} },
        QStringLiteral("Secret-42")));
    testsupport::waitFor(admin::loadDemo(side.services.db, *side.services.authService, QStringLiteral("Secret-42")));
    testsupport::waitFor(side.services.signIn().signInWithEmailAndPassword(club.adminEmail, "Secret-42"));
    ASSERT_TRUE(testsupport::waitFor(updateUserLocalData(true)));

    for (const int width : { 1600, 1179 }) {
        SportHubPage* hub = side.open(width);
        side.window.window->resize(width, 900);
        ASSERT_TRUE(side.runUntil([&] { return !hub->kpiCards().at(0)->loading(); }));
        for (const int section : { 0, 1, 2, 3, 4, 5, 6 }) {
            hub->_openSection(section);
            side.runUntil([] { return false; }, 300);
            side.window.window->grab().save(
                QDir(dir).filePath(QStringLiteral("hub-%1-section%2.png").arg(width).arg(section)));
        }
    }
}

} // namespace
