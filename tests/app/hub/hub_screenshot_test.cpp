// Pictures of the hub on the demo club, every section at three widths, taken by hand:
// KORVANA_SHOTS=dir xvfb-run app_hub_tests --gtest_filter='HubScreenshots.*'. Skipped otherwise.
#include <QApplication>
#include <QDir>

#include "demo_hub.h"
#include "theme.h"

using namespace hubtest;

namespace {

TEST(HubScreenshots, EverySectionOfTheDemoClubAtThreeWidths)
{
    const QString dir = qEnvironmentVariable("KORVANA_SHOTS");
    if (dir.isEmpty())
        GTEST_SKIP() << "set KORVANA_SHOTS to a folder to take the pictures";
    theme::apply(*qApp); // as the App starts
    HubSide side;
    ASSERT_NO_FATAL_FAILURE(hubtest::signInOnDemoClub(side));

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
