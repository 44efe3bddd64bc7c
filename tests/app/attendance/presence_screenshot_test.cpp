/*
 * Loads the demo club into the attendance fixture at 17:45 on 14 December 2026 and saves three PNG
 * captures to the working directory. The first shows the page at full width. The second shows a
 * 700-pixel-wide window, where the table is no longer shown. The third shows the history dialog
 * opened by tapping the first row, taken once its month calendar has stopped loading.
 */
#include <QDialog>
#include <QDir>
#include <QImage>

#include "attendance_fixture.h"
#include "support/demo_club.h"
#include "widgets/sport/presence_month_calendar.h"

namespace {

using namespace attendancetest;

// Fails the test when the grab yields no image; the file name is resolved against the current
// directory, not the test binary's.
void save(QWidget* widget, const QString& name)
{
    const QImage shot = widget->grab().toImage();
    ASSERT_FALSE(shot.isNull());
    EXPECT_TRUE(shot.save(QDir::current().filePath(name)));
}

// The page alone on a demo club's day, wide and narrow, and a member's history: pictures to
// look at (written to the working directory).
TEST(PresencePageScreenshot, DemoClubToday)
{
    AttendanceSide side(local(2026, 12, 14, 17, 45));
    const admin::DemoSummary demo = testsupport::loadDemoClub(side.services.db, *side.services.authService).demo;
    ASSERT_GT(demo.presencesAujourdhui, 0);

    PresencePage* page = side.openPage();
    ASSERT_TRUE(side.waitRows(page, demo.presencesAujourdhui));
    side.settle();
    save(side.window.window.get(), "presence_page_1600x900.png");

    // At this width the page switches away from its table, which is checked before the capture.
    side.window.window->resize(700, 900);
    side.settle();
    EXPECT_FALSE(page->showsTable());
    save(side.window.window.get(), "presence_page_700x900.png");

    // Back to full width first, so the row tapped is the table row and the dialog is captured at
    // the wide size.
    side.window.window->resize(1600, 900);
    side.settle();
    tapRow(page, 0);
    auto* dialog = side.window.window->findChild<QDialog*>("historiqueDialog");
    ASSERT_NE(dialog, nullptr);
    auto* calendar = dialog->findChild<PresenceMonthCalendar*>();
    ASSERT_TRUE(side.settleUntil([&] { return !calendar->loading(); }));
    side.settle();
    save(dialog, "presence_history.png");
    dialog->close();
}

} // namespace
