// Pictures of the page on the demo club, taken by hand: KORVANA_SCREENSHOTS=dir xvfb-run
// app_subscriptions_tests --gtest_filter='Screenshots.*'. Skipped otherwise.
#include <QDir>
#include <QPixmap>

#include "screens/abonnement_page.h"
#include "subscriptions_fixture.h"
#include "support/demo_club.h"
#include "widgets/bottom_sheet.h"
#include "widgets/sport/abonnement_desktop_table.h"
#include "widgets/sport/presence_month_calendar.h"

using namespace subtest;

namespace {

// Each role is signed in and gets a fresh page. waitReal polls on real time, not the virtual
// clock, until the statistics and at least one shown row exist. settle runs before each grab so
// the picture shows the finished layout.
TEST(Screenshots, PageOnTheDemoClubAsManagerAndCaissier)
{
    const QString dir = qEnvironmentVariable("KORVANA_SCREENSHOTS");
    if (dir.isEmpty())
        GTEST_SKIP() << "set KORVANA_SCREENSHOTS to a directory";
    Side side;
    testsupport::loadDemoClub(side.services.db, *side.services.authService);
    for (const QString& role : { QStringLiteral("Manager"), QStringLiteral("Caissier") }) {
        side.signInAs(role);
        auto* page = new AbonnementPage;
        side.window.add(page);
        ASSERT_TRUE(side.waitReal(
            [&] { return page->stats().has_value() && page->table()->view()->model()->shownCount() > 0; }));
        side.settle();
        side.window.window->grab().save(QDir(dir).filePath("abonnements-" + role.toLower() + ".png"));
        if (role == QStringLiteral("Manager")) {
            auto* model = page->table()->view()->model();
            // Row 0 of the table model is the header, so document(1) is the first subscription,
            // and the sheet shows its member's presences.
            BottomSheet* sheet
                = page->showPresence(Abonnement::fromJson(model->document(1).id(), model->document(1).data()).membre);
            auto* calendar = sheet->content()->findChild<PresenceMonthCalendar*>();
            ASSERT_TRUE(side.waitReal([&] { return !calendar->loading(); }));
            side.settle();
            side.window.window->grab().save(QDir(dir).filePath("presences.png"));
            // The sheet is closed and settled before the page is deleted, so the next role's
            // picture starts without it.
            BottomSheet::openSheets().last()->close();
            side.settle();
        }
        delete page;
    }
    // The cards of a mobile-wide window, for a look.
    side.signInAs(QStringLiteral("Manager"));
    // At 450 px wide the page is expected to show a card list; the wait checks that cardList
    // exists before reading its tiles.
    side.resize(450);
    auto* page = new AbonnementPage;
    side.window.add(page);
    ASSERT_TRUE(side.waitReal([&] { return page->cardList() && page->cardList()->tiles().size() > 0; }));
    side.settle();
    side.window.window->grab().save(QDir(dir).filePath("abonnements-mobile.png"));
}

} // namespace
