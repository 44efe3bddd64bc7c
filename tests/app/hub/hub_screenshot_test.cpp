// Pictures of the hub on the demo club, every section at three widths, taken by hand:
// KORVANA_SHOTS=dir xvfb-run app_hub_tests --gtest_filter='HubScreenshots.*'. Skipped otherwise.
#include <QApplication>
#include <QDir>

#include "hub_fixture.h"
#include "support/demo_club.h"
#include "theme.h"
#include "utils/helpers.h"

using namespace hubtest;

namespace {

TEST(HubScreenshots, EverySectionOfTheDemoClubAtThreeWidths)
{
    const QString dir = qEnvironmentVariable("KORVANA_SHOTS");
    if (dir.isEmpty())
        GTEST_SKIP() << "set KORVANA_SHOTS to a folder to take the pictures";
    theme::apply(*qApp); // as the App starts
    HubSide side;
    // The real figures and attachment.
    SportHubPage::setAccueilLoader({});
    SportHubPage::setMigration({});
    const admin::Club club = testsupport::loadDemoClub(side.services.db, *side.services.authService).club;
    testsupport::waitFor(
        side.services.signIn().signInWithEmailAndPassword(club.adminEmail, testsupport::kDemoPassword));
    ASSERT_TRUE(testsupport::waitFor(updateUserLocalData(true)));

    for (const int width : { 1600, 1179, 500 }) {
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
