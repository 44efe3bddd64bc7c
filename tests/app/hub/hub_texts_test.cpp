// Every text of every section of the hub reads on what lies under it (4.5:1), in the App's theme,
// on the demo club, wide and narrow.
#include "demo_hub.h"
#include "support/sheet_checks.h"

using namespace hubtest;

namespace {

TEST(HubTexts, EveryTextOfEverySectionReads)
{
    testsupport::ScopedTheme theme;
    HubSide side;
    ASSERT_NO_FATAL_FAILURE(hubtest::signInOnDemoClub(side));
    // The presence badges keep their fixed colours.
    const QStringList fixed { QStringLiteral("badgeSurPlace"), QStringLiteral("badgeParti") };
    for (const int width : { 1600, 500 }) {
        SportHubPage* hub = side.open(width);
        side.window.window->resize(width, 900);
        ASSERT_TRUE(side.runUntil([&] { return !hub->kpiCards().at(0)->loading(); }));
        for (const int section : { 0, 1, 2, 3, 4, 5, 6 }) {
            SCOPED_TRACE("section " + std::to_string(section) + " at " + std::to_string(width));
            hub->_openSection(section);
            side.runUntil([] { return false; }, 300);
            EXPECT_EQ(testsupport::unreadableTexts(hub, fixed).join("; ").toStdString(), "");
        }
    }
}

} // namespace
