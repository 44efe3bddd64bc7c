// Pictures of the accounts screen on the demo club, for a person to look at. Runs only when
// KORVANA_SHOTS names a folder (e.g. under xvfb-run); otherwise skipped.
#include <QApplication>
#include <QDir>

#include "accounts_fixture.h"
#include "theme.h"

using namespace accountstest;

namespace {

void shoot(AccountsSide& side, const QString& name)
{
    userstest::settle();
    QTest::qWait(300);
    side.window.window->grab().save(QDir(qEnvironmentVariable("KORVANA_SHOTS")).filePath(name + ".png"));
}

TEST(AccountsShots, TableDetailAndFormOnTheDemoClub)
{
    if (qEnvironmentVariableIsEmpty("KORVANA_SHOTS"))
        GTEST_SKIP() << "set KORVANA_SHOTS to a folder to take the pictures";
    theme::apply(*qApp); // as the App starts
    AccountsSide side;
    side.signInAsAdmin();
    side.openPage(1600);
    shoot(side, "utilisateurs_table");

    side.page->select(side.utilisateur("224610000001"));
    side.page->openUtilisateurModal();
    shoot(side, "utilisateurs_detail");
    side.page->showResetPasswordDialog(side.utilisateur("224610000001"));
    shoot(side, "utilisateurs_reset");
    side.topSheet()->close();
    side.topSheet()->close();

    QTest::mouseClick(side.page->viewToggle(), Qt::LeftButton);
    side.page->select(side.utilisateur("224610000002"));
    shoot(side, "utilisateurs_cartes");

    side.page->showAddUtilisateurWidget();
    shoot(side, "utilisateurs_formulaire");
}

} // namespace
