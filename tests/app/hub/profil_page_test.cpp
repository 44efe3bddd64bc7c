/*
 * Tests for the account page, run against the services that ProfilFixture signs in to, with the
 * user document stored before each page is opened. The header, role line and progress state come
 * from whatever that document holds when the page reads it. Saves are awaited through the notice
 * recorder or through the page's own futures. Their effects are then checked in four places: the
 * form fields, the local user copy, the account search, and a second auth instance named "verif".
 * A second instance is used so the page's own session is never touched by those checks.
 */
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "models/boutique.h"
#include "platform/kvstore/store.h"
#include "profil_fixture.h"
#include "widgets/form_fields.h"
#include "widgets/loading_indicator.h"

namespace {

using namespace profiltest;

// The fixture adds nothing of its own; it only gives the TEST_F cases a short name.
class Profil : public ProfilFixture { };

// Only the three exact role names get a description. Any other text is shown unchanged, and
// "caissier" shows the match is case-sensitive. A missing role gives an empty string.
TEST(ProfilRole, DescriptionOfEachStoredRole)
{
    const struct {
        std::optional<QString> role;
        const char* shown;
    } cases[] = {
        { QStringLiteral("Caissier"), "Caissier — accueil, sans les chiffres" },
        { QStringLiteral("Manager"), "Manager — équipe, tarifs et finances" },
        { QStringLiteral("Administrateur"), "Administrateur — accès complet" },
        { QStringLiteral("Comptable"), "Comptable" },
        { QStringLiteral("caissier"), "caissier" },
        { std::nullopt, "" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(ProfilPage::roleDescription(c.role), QString::fromUtf8(c.shown)) << c.shown;
}

// The name is shown trimmed but not recapitalised, while the badge is its first character
// uppercased. For example, "  awa camara " gives "awa camara" and "A", and "élodie" gives "É".
// "𝒜da" checks that a character outside the basic plane, a surrogate pair, is kept whole as the
// badge.
TEST_F(Profil, HeaderShowsTheIdentityAsStored)
{
    const struct {
        const char* nom;
        docdb::Value role;
        docdb::Value telephone;
        const char* badge;
        const char* title;
        const char* role_shown;
        bool telephoneShown;
    } cases[] = {
        { "  awa camara ", "Manager", "620000001", "A", "awa camara", "Manager — équipe, tarifs et finances", true },
        { "   ", "Comptable", "", "?", "Mon compte", "Comptable", false },
        { "", nullptr, nullptr, "?", "Mon compte", "", false },
        { "élodie", "Caissier", "620 11 22 33", "É", "élodie", "Caissier — accueil, sans les chiffres", true },
        { "𝒜da", "Caissier", "620 11 22 33", "𝒜", "𝒜da", "Caissier — accueil, sans les chiffres", true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        // The document is rewritten before open(), so each new page reads this case's values.
        // Blank or null names fall back to "?" and "Mon compte", and an empty or null telephone
        // hides its label.
        setUser(userDoc(QString::fromUtf8(c.nom), c.role, c.telephone));
        ProfilPage* page = open();
        EXPECT_EQ(page->badge()->text(), QString::fromUtf8(c.badge));
        EXPECT_EQ(page->nameLabel()->text(), QString::fromUtf8(c.title));
        EXPECT_EQ(page->roleLabel()->text(), QString::fromUtf8(c.role_shown));
        EXPECT_EQ(!page->telephoneLabel()->isHidden(), c.telephoneShown);
        if (c.telephoneShown) {
            EXPECT_EQ(page->telephoneLabel()->text(), c.telephone.toText());
        }
    }
}

TEST_F(Profil, WithoutAccountOrDocumentTheProgressStays)
{
    // The document exists but holds no fields, so the first page has a signed-in user with nothing
    // to read.
    services.put(Utilisateur::kCollection, uid, {}); // a document without data
    window = std::make_unique<formtest::TestWindow>();
    auto* empty = new ProfilPage;
    window->add(empty);
    // The sign-out happens before the second page is created, so that page loads with no account
    // at all.
    testsupport::waitFor(services.signIn().signOut());
    auto* signedOut = new ProfilPage;
    window->add(signedOut);
    // A second read of each, awaited, so that the first ones have answered too.
    testsupport::waitFor(empty->_loadUser());
    testsupport::waitFor(signedOut->_loadUser());
    userstest::settle();
    EXPECT_TRUE(empty->showsProgress());
    EXPECT_TRUE(signedOut->showsProgress());
    // With no user read, the panels are never built, not merely hidden.
    EXPECT_EQ(signedOut->panel(0), nullptr);
}

TEST_F(Profil, MenuShowsOnePanelAndKeepsWhatWasTyped)
{
    ProfilPage* page = open();
    EXPECT_EQ(page->selectedIndex(), 0);
    QStringList titles;
    for (QPushButton* entry : page->menuEntries())
        titles << entry->text();
    EXPECT_EQ(titles, (QStringList { "Informations personnelles", "Mot de passe", "Langue" }));

    // The typed passwords must survive a switch to "Langue" and back. This shows the panels are
    // hidden and shown rather than rebuilt.
    QTest::mouseClick(page->menuEntries()[1], Qt::LeftButton);
    type(page->passwordForm()->field("current_password"), "ancien");
    type(page->passwordForm()->field("password"), "nouveau1");
    QTest::mouseClick(page->menuEntries()[2], Qt::LeftButton);
    EXPECT_FALSE(page->panel(1)->isVisible());
    EXPECT_TRUE(page->panel(2)->isVisible());
    QTest::mouseClick(page->menuEntries()[1], Qt::LeftButton);

    EXPECT_EQ(page->selectedIndex(), 1);
    EXPECT_TRUE(page->panel(1)->isVisible());
    EXPECT_EQ(textOf(page->passwordForm(), "current_password"), "ancien");
    EXPECT_EQ(textOf(page->passwordForm(), "password"), "nouveau1");
    // The password field keeps its masked echo mode after being shown again.
    EXPECT_EQ(page->passwordForm()->field("password")->findChild<QLineEdit*>()->echoMode(), QLineEdit::Password);
    // Only the selected entry is marked; entries 0 and 2 must be unmarked.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(ProfilPage::isMarked(page->menuEntries()[i]), i == 1) << i;
}

TEST_F(Profil, PanelStandsBesideTheMenuExceptOnMobileWidths)
{
    ProfilPage* page = open();
    const struct {
        int width;
        bool beside;
    } cases[] = { { 1600, true }, { 700, true }, { 400, false }, { 299, true }, { 950, true } };
    for (const auto& c : cases) {
        window->window->resize(c.width, 800);
        userstest::settle();
        EXPECT_EQ(page->blocksSideBySide(), c.beside) << c.width;
    }
}

TEST_F(Profil, PasswordRulesRefuseUnderTheFields)
{
    ProfilPage* page = open();
    page->selectEntry(ProfilPage::motDePasse);
    // These are the two messages the password rules produce.
    const QString vide = QStringLiteral("Ce champ ne peut pas être vide.");
    const QString court = QStringLiteral("Au moins 6 caractères");
    const struct {
        const char* actuel;
        const char* nouveau;
        const char* confirmation;
        // One expected error per field, in the order of names; an empty QString means no error.
        QString erreurs[3];
    } cases[] = {
        { "", "", "", { vide, vide, vide } },
        { "x", "12345", "123456", { {}, court, {} } },
        { "x", "  12345  ", "12345 ", { {}, court, court } }, // spaces are not characters of a password
        { "x", "123456", "123456", { {}, {}, {} } },
    };
    Form* form = page->passwordForm();
    const char* names[] = { "current_password", "password", "password_confirmation" };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.nouveau);
        type(form->field(names[0]), c.actuel);
        type(form->field(names[1]), c.nouveau);
        type(form->field(names[2]), c.confirmation);
        // Validation alone only fills the error texts; no save or notice is involved.
        form->saveAndValidate();
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(form->field(names[i])->errorText(), c.erreurs[i]) << names[i];
    }
}

// A differing confirmation is refused at save time. It raises a notice, empties all three fields,
// and leaves the account's password unchanged.
TEST_F(Profil, DifferentConfirmationIsRefusedAndClearsTheFields)
{
    ProfilPage* page = open();
    page->selectEntry(ProfilPage::motDePasse);
    Form* form = page->passwordForm();
    type(form->field("current_password"), kPassword);
    type(form->field("password"), "Nouveau-99");
    type(form->field("password_confirmation"), "Nouveau-98");
    ASSERT_TRUE(clickForNotice(page->savePasswordButton()));

    EXPECT_EQ(notices.records().last().title, "Mot de passe invalide");
    EXPECT_EQ(notices.records().last().message, "Vos mots de passe ne correspondent pas");
    for (const char* name : { "current_password", "password", "password_confirmation" })
        EXPECT_EQ(textOf(form, name), QString()) << name;
    // The old password is checked through the separate "verif" instance, so the page's signed-in
    // session is not disturbed.
    EXPECT_NO_THROW(
        testsupport::waitFor(services.authService->instance("verif").signInWithEmailAndPassword(kEmail, kPassword)));
}

TEST_F(Profil, WrongCurrentPasswordShowsTheServiceMessage)
{
    QString serviceMessage;
    // This asks the auth service directly for its message on a wrong password, so the test
    // compares against the service's own wording rather than a fixed text.
    try {
        testsupport::waitFor(services.signIn().reauthenticateWithCredential(kEmail, "Faux-mot-1"));
    } catch (const auth::AuthException& e) {
        serviceMessage = e.message();
    }
    ASSERT_FALSE(serviceMessage.isEmpty());

    ProfilPage* page = open();
    page->selectEntry(ProfilPage::motDePasse);
    Form* form = page->passwordForm();
    type(form->field("current_password"), "Faux-mot-1");
    type(form->field("password"), "Nouveau-99");
    type(form->field("password_confirmation"), "Nouveau-99");
    ASSERT_TRUE(clickForNotice(page->savePasswordButton()));

    EXPECT_EQ(notices.records().last().title, "Erreur");
    EXPECT_EQ(notices.records().last().message, serviceMessage);
    // After a failure, the loading indicator must be gone and the save button enabled again, or
    // the page would stay blocked.
    EXPECT_FALSE(LoadingIndicator::isShown());
    EXPECT_TRUE(page->savePasswordButton()->isEnabled());
    EXPECT_NO_THROW(
        testsupport::waitFor(services.authService->instance("verif").signInWithEmailAndPassword(kEmail, kPassword)));
}

TEST_F(Profil, NewPasswordSignsInAndTheSessionStays)
{
    ProfilPage* page = open();
    page->selectEntry(ProfilPage::motDePasse);
    Form* form = page->passwordForm();
    // Typed with the spaces a paste brings: the sign-in trims them, so the change must too.
    type(form->field("current_password"), " " + kPassword + " ");
    type(form->field("password"), "  Nouveau-99 ");
    type(form->field("password_confirmation"), "Nouveau-99  ");
    ASSERT_TRUE(clickForNotice(page->savePasswordButton()));

    EXPECT_EQ(notices.records().last().title, "Opération effectuée avec succès");
    EXPECT_EQ(notices.records().last().message, "Mot de passe mis à jour");
    // The trimmed value is what gets sent to the service, but the field text is left exactly as
    // typed.
    EXPECT_EQ(textOf(form, "password"), "  Nouveau-99 "); // kept as typed
    EXPECT_FALSE(LoadingIndicator::isShown());

    ASSERT_TRUE(services.signIn().currentUser().has_value());
    // The session survives the change: a fresh ID token still verifies to the same uid.
    const QString token = testsupport::waitFor(services.signIn().idToken());
    EXPECT_EQ(testsupport::waitFor(services.authService->verifyIdToken(token)), uid);

    auth::Auth& other = services.authService->instance("verif");
    // Afterwards, the old password is refused and the trimmed new one is accepted.
    EXPECT_THROW(testsupport::waitFor(other.signInWithEmailAndPassword(kEmail, kPassword)), auth::AuthException);
    EXPECT_NO_THROW(testsupport::waitFor(other.signInWithEmailAndPassword(kEmail, "Nouveau-99")));
}

TEST_F(Profil, NameChangeRewritesTheCopyAndTheAccountsSearch)
{
    ProfilPage* page = open();
    EXPECT_EQ(textOf(page->infoForm(), "nom"), "Awa Camara");
    type(page->infoForm()->field("nom"), "Mariama Diallo");
    ASSERT_TRUE(clickForNotice(page->saveNameButton()));

    EXPECT_EQ(notices.records().last().title, "Opération effectuée avec succès");
    EXPECT_EQ(notices.records().last().message, "Information de l'utilisateur mise à jour");
    EXPECT_EQ(page->nameLabel()->text(), "Mariama Diallo");
    EXPECT_EQ(page->badge()->text(), "M");
    // Saving the name also rewrites the local user copy read by Utilisateur::auth().
    EXPECT_EQ(Utilisateur::auth().nom, "Mariama Diallo");
    Boutique boutique;
    boutique.id = QStringLiteral("b1");
    // The search index follows the new name. "mariama" matches in lower case, "MARIAMA DI" matches
    // a prefix in capitals, and "6200" matches the start of the telephone "620000001".
    for (const char* search : { "mariama", "MARIAMA DI", "6200" }) {
        const docdb::QuerySnapshot found = testsupport::waitFor(Utilisateur::paginate(boutique, search).get());
        ASSERT_EQ(found.size(), 1) << search;
        EXPECT_EQ(found.docs().front().id(), uid);
    }
    // The old name no longer finds the account, so the former search entry was replaced, not kept
    // alongside.
    EXPECT_TRUE(testsupport::waitFor(Utilisateur::paginate(boutique, "awa").get()).empty());

    // The name has no rule: a blank one is kept as typed.
    type(page->infoForm()->field("nom"), "  ");
    ASSERT_TRUE(clickForNotice(page->saveNameButton()));
    EXPECT_EQ(testsupport::waitFor(Utilisateur::find(uid).get()).get("nom"), docdb::Value("  "));
    EXPECT_EQ(page->nameLabel()->text(), "Mon compte");
    EXPECT_EQ(page->badge()->text(), "?");
}

TEST_F(Profil, ANameOver100CharactersIsRefusedAndNotWritten)
{
    ProfilPage* page = open();
    // The 101-character text is set directly on the line edit rather than typed key by key.
    page->infoForm()->field("nom")->findChild<QLineEdit*>()->setText(QString(101, QLatin1Char('M')));
    // saveName() is awaited directly because no notice comes to wait for.
    testsupport::waitFor(page->saveName());
    EXPECT_EQ(
        page->infoForm()->field("nom")->errorText(), "La valeur doit avoir une longueur inférieure ou égale à 100.");
    // The length rule stops the save before anything is written: there is no notice, and both the
    // document and the local copy keep "Awa Camara".
    EXPECT_TRUE(notices.records().isEmpty());
    EXPECT_EQ(testsupport::waitFor(Utilisateur::find(uid).get()).get("nom"), docdb::Value("Awa Camara"));
    EXPECT_EQ(Utilisateur::auth().nom, "Awa Camara");
}

TEST_F(Profil, NameChangeThatCannotBeWrittenStopsWithoutNotice)
{
    ProfilPage* page = open();
    // The document is deleted under the open page, so the write fails.
    testsupport::waitFor(Utilisateur::find(uid).remove()); // removed by an administrator meanwhile
    type(page->infoForm()->field("nom"), "Mariama Diallo");
    testsupport::waitFor(page->saveName());

    // The failed write ends without a notice. The header keeps the old name, and the save does not
    // recreate the document.
    EXPECT_TRUE(notices.records().isEmpty());
    EXPECT_EQ(page->nameLabel()->text(), "Awa Camara");
    EXPECT_FALSE(testsupport::waitFor(Utilisateur::find(uid).get()).exists());
}

TEST_F(Profil, EnglishSwitchesTheToolkitTextsOnlyAndIsStored)
{
    ProfilPage* page = open();
    page->selectEntry(ProfilPage::langue);
    // This standalone dialog box shows the toolkit's own translated button text. It lets the test
    // see whether widgets that already exist follow the language change.
    QDialogButtonBox shown(QDialogButtonBox::Cancel);
    shown.show();
    EXPECT_EQ(shown.button(QDialogButtonBox::Cancel)->text(), "Annuler");
    EXPECT_TRUE(ProfilPage::isMarked(page->languageChoices()[0]));

    ASSERT_TRUE(clickForNotice(page->languageChoices()[1]));
    userstest::settle();

    EXPECT_EQ(notices.records().last().title, "Succès");
    EXPECT_EQ(notices.records().last().message, "Langue enregistrée");
    // The choice is stored under "locale" in the box and becomes the default QLocale.
    EXPECT_EQ(services.box->get("locale").toString(), "en_US");
    EXPECT_EQ(QLocale().name(), "en_US");
    EXPECT_EQ(shown.button(QDialogButtonBox::Cancel)->text(), "Cancel"); // a widget already shown follows
    EXPECT_FALSE(ProfilPage::isMarked(page->languageChoices()[0]));
    EXPECT_TRUE(ProfilPage::isMarked(page->languageChoices()[1]));
    // Only the toolkit's texts switch; the App's own menu texts stay French.
    EXPECT_EQ(page->menuEntries()[1]->text(), "Mot de passe"); // the App's own texts stay French

    page->selectEntry(ProfilPage::motDePasse);
    page->passwordForm()->saveAndValidate();
    // The form's empty-field message comes from the toolkit translations, so it turns English.
    EXPECT_EQ(page->passwordForm()->field("password")->errorText(), "This field cannot be empty.");

    // Choosing French again restores the stored locale, the default QLocale, the dialog text and
    // the mark. The fixture's destructor also resets these for the following tests.
    ASSERT_TRUE(clickForNotice(page->languageChoices()[0]));
    userstest::settle();
    EXPECT_EQ(services.box->get("locale").toString(), "fr_FR");
    EXPECT_EQ(QLocale().name(), "fr_FR");
    EXPECT_EQ(shown.button(QDialogButtonBox::Cancel)->text(), "Annuler");
    EXPECT_TRUE(ProfilPage::isMarked(page->languageChoices()[0]));
}

} // namespace
