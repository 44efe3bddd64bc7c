// Pictures of the programmes page on the demo club, for a person to look at:
// KORVANA_SHOTS=dir xvfb-run -s "-screen 0 1600x900x24" app_programmes_tests --gtest_filter='Screenshots.*'.
// Skipped otherwise.
#include <QApplication>
#include <QDir>

#include "programmes_fixture.h"
#include "support/demo_club.h"
#include "theme.h"

using namespace progtest;

namespace {

TEST(Screenshots, ProgrammesTableAndItsForm)
{
    const QString dir = qEnvironmentVariable("KORVANA_SHOTS");
    if (dir.isEmpty())
        GTEST_SKIP() << "set KORVANA_SHOTS to a folder to take the pictures";
    theme::apply(*qApp);
    ProgrammesSide side;
    testsupport::loadDemoClub(side.services.db, *side.services.authService);
    const auto shoot = [&](const QString& name) {
        side.settle(60);
        side.window.window->grab().save(QDir(dir).filePath(name + ".png"));
    };
    side.open();
    ASSERT_TRUE(side.waitReal([&] { return !side.model()->loading() && side.model()->shownCount() > 0; }));
    side.click(side.model()->document(1).id());
    shoot("programmes");
    side.click(side.model()->document(2).id(), "Modifier");
    shoot("programme-form-edit");
    side.sheet()->close();
    side.settle();
    QTest::mouseClick(side.page->addButton(), Qt::LeftButton);
    side.submit();
    shoot("programme-form-new");
    // Saved: the form stays for the next one, under its notice.
    side.fill("nom", "Yoga");
    side.chooseType("Mensuel");
    side.fill("prix", "90000");
    side.submit();
    shoot("programme-form-saved");
}

} // namespace
