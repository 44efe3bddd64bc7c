// A picture of the role editor over the demo club, for a person to look at. Runs only when
// KORVANA_SHOTS names a folder (e.g. under xvfb-run); otherwise skipped.
#include <QApplication>
#include <QDir>

#include "role_editor_fixture.h"
#include "support/demo_club.h"
#include "theme.h"
#include "utils/helpers.h"

using namespace roletest;

namespace {

TEST(RoleEditorShot, CaissierOnTheDemoClub)
{
    const QString dir = qEnvironmentVariable("KORVANA_SHOTS");
    if (dir.isEmpty())
        GTEST_SKIP() << "set KORVANA_SHOTS to a folder to take the picture";
    theme::apply(*qApp);
    EditorSide side;
    const admin::Club club = testsupport::loadDemoClub(side.services.db, *side.services.authService).club;
    testsupport::waitFor(
        side.services.signIn().signInWithEmailAndPassword(club.adminEmail, testsupport::kDemoPassword));
    ASSERT_TRUE(testsupport::waitFor(updateUserLocalData(false)));

    ASSERT_TRUE(side.openFollowing());
    ASSERT_TRUE(side.until([&] { return side.entry("Caissier") != nullptr; }));
    side.select("Caissier");
    side.tick(UserAction::consulterLesRapports);
    userstest::settle();
    side.window.window->grab().save(QDir(dir).filePath("role_editor.png"));
}

} // namespace
