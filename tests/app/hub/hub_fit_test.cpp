// Every section of the hub, on the demo club, fits the width of the window: nothing is cut off
// but in the strips that scroll sideways on purpose.
#include <QScrollArea>

#include "demo_hub.h"
#include "support/widget_fit.h"

using namespace hubtest;

namespace {

// The narrow header actions, the key figures, the status and period chips and the accounts
// table of at least 980 px scroll sideways.
bool scrollsSideways(const QAbstractScrollArea* area)
{
    static const QStringList strips { QStringLiteral("hubActionStrip"), QStringLiteral("hubKpis"),
        QStringLiteral("statusChipsScroll"), QStringLiteral("presetsScroll"),
        QStringLiteral("utilisateurTableScroll") };
    return strips.contains(area->objectName());
}

TEST(HubFit, EverySectionFitsTheWindowAtEachWidth)
{
    HubSide side;
    ASSERT_NO_FATAL_FAILURE(hubtest::signInOnDemoClub(side));

    SportHubPage* hub = side.open(1600);
    ASSERT_TRUE(side.runUntil([&] { return !hub->kpiCards().at(0)->loading(); }));
    for (const int width : { 500, 800, 1179, 1600 }) {
        side.resize(width);
        for (const int section : { 0, 1, 2, 3, 4, 5, 6 }) {
            SCOPED_TRACE(QStringLiteral("width %1, section %2").arg(width).arg(section).toStdString());
            hub->_openSection(section);
            side.settle(200);
            const QStringList cut = testsupport::cutOff(side.window.window.get(), scrollsSideways);
            EXPECT_TRUE(cut.isEmpty()) << cut.size() << " cut off:\n" << cut.mid(0, 20).join(u'\n').toStdString();
        }
    }
}

} // namespace
