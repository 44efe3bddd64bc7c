// Pictures of the finance dashboard over a demo club, for a person to look at. Runs only when
// KORVANA_SHOTS names a folder (e.g. under xvfb-run); otherwise skipped.
#include <QDir>
#include <QScrollArea>
#include <QScrollBar>

#include "dashboard_fixture.h"
#include "support/demo_club.h"
#include "widgets/bottom_sheet.h"

using namespace dashboardtest;

namespace {

class DashboardShots : public DashboardTest {
protected:
    void shoot(const QString& name)
    {
        userstest::settle();
        QTest::qWait(300);
        window->window->grab().save(QDir(qEnvironmentVariable("KORVANA_SHOTS")).filePath(name + ".png"));
    }
    // Scrolls the report until the named part is at the top.
    void scrollTo(const QString& name)
    {
        auto* area = qobject_cast<QScrollArea*>(page->zone());
        QWidget* part = area->widget()->findChild<QWidget*>(name);
        area->verticalScrollBar()->setValue(part->mapTo(area->widget(), QPoint(0, 0)).y() - 40);
    }
};

TEST_F(DashboardShots, DemoClubWideNarrowAndPreview)
{
    if (qEnvironmentVariableIsEmpty("KORVANA_SHOTS"))
        GTEST_SKIP() << "set KORVANA_SHOTS to a folder to take the pictures";
    testsupport::loadDemoClub(services.db, *services.authService);
    services.box->put("user", kRootUser);
    openPage(1600);
    shoot("finance_1600_top");
    scrollTo("evolution");
    shoot("finance_1600_charts");
    scrollTo("composition");
    shoot("finance_1600_sales");
    auto apercu = std::make_unique<QCoro::Task<>>(page->_exporterPdf(false));
    userstest::settleUntil([] { return !BottomSheet::openSheets().isEmpty(); });
    shoot("finance_1600_pdf");
    BottomSheet::openSheets().last()->close();
    testsupport::waitFor(*apercu);
    window.reset();

    openPage(899);
    shoot("finance_899_top");
    scrollTo("evolution");
    shoot("finance_899_charts");
}

} // namespace
