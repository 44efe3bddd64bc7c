// Pictures of the profile, for a person to look at. Runs only when KORVANA_SHOTS names a folder
// (e.g. under xvfb-run); otherwise skipped.
#include <QDir>

#include "profil_fixture.h"

namespace {

using namespace profiltest;

class ProfilScreens : public ProfilFixture {
protected:
    void shoot(const QString& name)
    {
        userstest::settle();
        QTest::qWait(300); // the fades of the notices and the indicator
        window->window->grab().save(QDir(qEnvironmentVariable("KORVANA_SHOTS")).filePath(name + ".png"));
    }
};

TEST_F(ProfilScreens, EachPanelWideAndNarrow)
{
    if (qEnvironmentVariableIsEmpty("KORVANA_SHOTS"))
        GTEST_SKIP() << "set KORVANA_SHOTS to a folder to take the pictures";
    setUser(userDoc(QStringLiteral("Aminata Sylla"), "Administrateur", "+224 620 00 00 01"));
    ProfilPage* page = open(1600, 900);
    shoot("profil_informations_1600x900");
    page->selectEntry(ProfilPage::motDePasse);
    type(page->passwordForm()->field("current_password"), kPassword);
    type(page->passwordForm()->field("password"), "12345");
    page->passwordForm()->saveAndValidate();
    shoot("profil_mot_de_passe_1600x900");
    page->selectEntry(ProfilPage::langue);
    shoot("profil_langue_1600x900");
    window->window->resize(420, 900);
    page->selectEntry(ProfilPage::informations);
    shoot("profil_informations_420x900");
}

} // namespace
