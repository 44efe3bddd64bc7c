// The account form: creating a sign-in account and its user document on the second sign-in
// instance, editing a user, and meeting a sign-in account that exists already.
#include <QRegularExpression>

#include "accounts_fixture.h"
#include "widgets/users/utilisateur_texts.h"

using namespace accountstest;

namespace {

// Each test starts signed in as the administrator, with the accounts page open.
class AccountFormTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        side.signInAsAdmin();
        side.openPage();
    }
    // With a user given, the form opens through the page's edit entry point; without one, the add
    // button is clicked as an operator would.
    UtilisateurFormSheet* openForm(std::optional<Utilisateur> utilisateur = std::nullopt)
    {
        if (utilisateur)
            side.page->showAddUtilisateurWidget(*utilisateur, true);
        else
            QTest::mouseClick(side.page->addButton(), Qt::LeftButton);
        // Returns null when no sheet of that type is open, which is why callers assert on it.
        return side.sheetContent<UtilisateurFormSheet>();
    }
    void chooseRole(UtilisateurFormSheet* form, const QString& role)
    {
        QComboBox* combo = form->roleField()->comboBox();
        const int index = combo->findText(role);
        // The role must be one of the listed items; a missing one fails here and names the role.
        ASSERT_GE(index, 0) << role.toStdString();
        combo->setCurrentIndex(index);
        // setCurrentIndex alone does not emit activated, so it is emitted by hand to reach
        // whatever reacts to a user's pick.
        Q_EMIT combo->activated(index);
    }
    // Fills a new account and saves it.
    void create(const QString& nom, const QString& national, const QString& role, const QString& password)
    {
        UtilisateurFormSheet* form = openForm();
        ASSERT_NE(form, nullptr);
        type(form->form()->field("nom"), nom);
        type(form->phoneField()->lineEdit(), national);
        chooseRole(form, role);
        type(form->passwordField(), password);
        QTest::mouseClick(form->saveButton(), Qt::LeftButton);
    }
    // The uid of whoever is signed in now, which shows whether a creation switched the session.
    QString createdUid() const { return side.services.authService->instance().currentUser()->uid; }

    AccountsSide side;
};

TEST_F(AccountFormTest, NewAdministrateurIsRootAndAnEditToManagerWritesOnlyItsKeys)
{
    // Read before the creation, so the test can show that creating an account does not sign the
    // new user in.
    const QString adminUid = side.services.authService->instance().currentUser()->uid;
    // The padded password later signs in as "Secret-9", so surrounding spaces are dropped before
    // the account is made.
    create("Fatou Bangoura", "620000009", "Administrateur", "  Secret-9 ");
    ASSERT_TRUE(side.noticed("Utilisateur ajouté avec succès", "Opération effectuée avec succès"));
    EXPECT_EQ(side.notices.messages(), QStringList { "Utilisateur ajouté avec succès" });
    EXPECT_TRUE(BottomSheet::openSheets().isEmpty());
    EXPECT_EQ(side.services.authService->instance().currentUser()->uid, adminUid) << "the administrator stays";
    EXPECT_FALSE(LoadingIndicator::isShown());

    const auto created = side.userByTelephone("224620000009");
    ASSERT_TRUE(created.has_value());
    QStringList keys;
    for (const auto& [key, value] : created->data())
        keys << key;
    // The exact keys in their order, so adding, removing or reordering a field of the user
    // document fails this test.
    EXPECT_EQ(keys,
        (QStringList { "boutique", "nom", "entreprise", "code", "telephone", "email", "role", "status", "is_root",
            "signup_date", "subscription_type", "search_terme" }));
    const docdb::Map& doc = created->data();
    EXPECT_TRUE(QRegularExpression("^[0-9]{6}$").match(doc.value("code").toText()).hasMatch());
    // The address is built from the full number that the form composed from the national part
    // typed at 622.
    EXPECT_EQ(doc.value("email").toText(), address("224620000009"));
    EXPECT_EQ(doc.value("role").toText(), "Administrateur");
    EXPECT_EQ(doc.value("is_root"), docdb::Value(true));
    EXPECT_EQ(doc.value("status"), docdb::Value(true));
    EXPECT_EQ(doc.value("nom").toText(), "Fatou Bangoura");
    EXPECT_EQ(doc.value("entreprise"), docdb::Value(side.club.entreprise));
    EXPECT_EQ(doc.value("boutique"), docdb::Value(side.boutique().toJson(false)));
    EXPECT_EQ(doc.value("subscription_type").toText(), "free");
    // Date, time and exactly three digits of milliseconds, separated by one space.
    EXPECT_TRUE(QRegularExpression(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}$)")
                    .match(doc.value("signup_date").toText())
                    .hasMatch());
    EXPECT_EQ(doc.value("search_terme"), docdb::Value(Utilisateur::searchTermsFor("Fatou Bangoura", "224620000009")));
    EXPECT_TRUE(side.signsIn(address("224620000009"), "Secret-9"));
    // The new account is listed by its name.
    type(side.page->searchField(), "fatou");
    EXPECT_TRUE(side.waitUntil([&] { return side.shownNames() == QStringList { "Fatou Bangoura" }; }));

    // Edited to Manager, under another name.
    side.notices.clear();
    const Utilisateur fatou = Utilisateur::fromJson(created->id(), doc);
    UtilisateurFormSheet* form = openForm(fatou);
    ASSERT_NE(form, nullptr);
    // The edit form shows no telephone or password field: the sign-in account is not edited here,
    // which the check at 697 confirms.
    EXPECT_EQ(form->phoneField(), nullptr);
    EXPECT_EQ(form->passwordField(), nullptr);
    EXPECT_EQ(form->roleField()->value().toString(), "Administrateur");
    EXPECT_EQ(form->descriptionLabel()->text(), "Administrateur — accès complet");
    type(form->form()->field("nom"), "Fatou Camara");
    chooseRole(form, "Manager");
    EXPECT_EQ(form->descriptionLabel()->text(), "Manager — équipe, tarifs et finances");
    EXPECT_EQ(side.page->pickedRole(), "Manager");
    QTest::mouseClick(form->saveButton(), Qt::LeftButton);
    ASSERT_TRUE(side.noticed("Utilisateur mis à jour avec succès", "Opération effectuée avec succès"));
    EXPECT_TRUE(BottomSheet::openSheets().isEmpty());

    const docdb::Map edited = side.userByTelephone("224620000009")->data();
    // Leaving Administrateur also clears is_root.
    EXPECT_EQ(edited.value("is_root"), docdb::Value(false));
    EXPECT_EQ(edited.value("role").toText(), "Manager");
    EXPECT_EQ(edited.value("nom").toText(), "Fatou Camara");
    EXPECT_EQ(edited.value("search_terme"), docdb::Value(Utilisateur::searchTermsFor("Fatou Camara", "224620000009")));
    // Only these keys may be written by an edit; the loop requires every other key to keep its
    // value from creation.
    const QStringList written { "nom", "role", "boutique", "is_root", "search_terme" };
    for (const auto& [key, value] : doc) {
        if (!written.contains(key)) {
            EXPECT_EQ(edited.value(key), value) << key.toStdString();
        }
    }
    EXPECT_TRUE(side.signsIn(address("224620000009"), "Secret-9")) << "the sign-in account is not touched";
    // No request reached the network stub at any point of the test.
    EXPECT_TRUE(side.network->sent().empty());
}

TEST_F(AccountFormTest, MissingTelephoneAndShortPasswordsAreRefusedUnderTheirFields)
{
    const QString required = "Ce champ ne peut pas être vide.";
    const QString tooShort = "La valeur doit avoir une longueur supérieure ou égale à 6.";
    // An empty expected error means the field must show none.
    const struct {
        const char* national;
        const char* password;
        const char* phoneError;
        QString passwordError;
    } cases[] = {
        { "", "Secret-1", "Ce champ ne peut pas être vide.", "" },
        { "620000011", "", "", tooShort },
        { "620000011", "12345", "", tooShort },
        { "620000011", "  12345   ", "", tooShort },
    };
    UtilisateurFormSheet* form = openForm();
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->passwordField()->lineEdit()->echoMode(), QLineEdit::Password);
    type(form->form()->field("nom"), "Ibrahima Sow");
    chooseRole(form, "Caissier");
    // The same form is reused; each case overwrites both fields and saves again.
    for (const auto& c : cases) {
        type(form->phoneField()->lineEdit(), c.national);
        type(form->passwordField(), c.password);
        QTest::mouseClick(form->saveButton(), Qt::LeftButton);
        EXPECT_EQ(form->phoneField()->errorText(), c.phoneError) << c.national << "/" << c.password;
        EXPECT_EQ(form->passwordField()->errorText(), c.passwordError) << c.national << "/" << c.password;
    }
    userstest::settle();
    // After all refused saves, neither a sign-in account nor a user document exists for that
    // number.
    EXPECT_FALSE(testsupport::waitFor(side.services.authService->findUserByEmail(address("224620000011"))));
    EXPECT_FALSE(side.userByTelephone("224620000011"));
    EXPECT_EQ(side.topSheet()->content(), form);

    // Six characters meet the minimum, so this save goes through on the same sheet.
    type(form->passwordField(), "123456");
    QTest::mouseClick(form->saveButton(), Qt::LeftButton);
    EXPECT_TRUE(side.noticed("Utilisateur ajouté avec succès", "Opération effectuée avec succès"));
    EXPECT_TRUE(side.userByTelephone("224620000011").has_value());
}

TEST_F(AccountFormTest, ANameOrNumberOverItsLimitIsRefusedAndNoAccountIsMade)
{
    // One character over the 100-character limit.
    const QString longName(101, QLatin1Char('F'));
    UtilisateurFormSheet* form = openForm();
    ASSERT_NE(form, nullptr);
    form->form()->field("nom")->findChild<QLineEdit*>()->setText(longName);
    // One digit over the 20-character limit.
    form->phoneField()->lineEdit()->setText(QStringLiteral("620000012345678901234")); // 21 digits
    chooseRole(form, "Caissier");
    type(form->passwordField(), "Secret-1");
    QTest::mouseClick(form->saveButton(), Qt::LeftButton);
    EXPECT_EQ(form->form()->field("nom")->errorText(), "La valeur doit avoir une longueur inférieure ou égale à 100.");
    EXPECT_EQ(form->phoneField()->errorText(), "La valeur doit avoir une longueur inférieure ou égale à 20.");
    userstest::settle();
    EXPECT_FALSE(testsupport::waitFor(side.services.authService->findUserByEmail(address("224620000012345678901234"))));
    EXPECT_TRUE(side.notices.messages().isEmpty());
    EXPECT_EQ(side.topSheet()->content(), form);

    // A stored name over the limit is shown whole, and the edit waits until it is shortened.
    form->cancelButton()->click();
    // The over-long name is set only on this in-memory copy; the database keeps the old name, as
    // the check at 769 shows.
    Utilisateur stored = side.utilisateur("224610000001");
    const QString nom = stored.nom;
    stored.nom = longName;
    UtilisateurFormSheet* edit = openForm(stored);
    ASSERT_NE(edit, nullptr);
    EXPECT_EQ(edit->form()->field("nom")->findChild<QLineEdit*>()->text(), longName);
    chooseRole(edit, "Manager");
    QTest::mouseClick(edit->saveButton(), Qt::LeftButton);
    userstest::settle();
    EXPECT_EQ(edit->form()->field("nom")->errorText(), "La valeur doit avoir une longueur inférieure ou égale à 100.");
    EXPECT_TRUE(side.notices.messages().isEmpty());
    EXPECT_EQ(side.utilisateur("224610000001").nom, nom);
    // The refused save also left the role as it was.
    EXPECT_EQ(side.utilisateur("224610000001").role, "Caissier");
}

TEST_F(AccountFormTest, FailedCreationsKeepTheSheetAndLeaveNoDocument)
{
    // These cases go through submitForm directly, so the form's own checks are bypassed and the
    // values reach account creation.
    const struct {
        const char* fullNumber;
        const char* password;
        const char* message;
        const char* title;
    } cases[] = {
        { "+224620000012", "12345", "Le mot de passe fourni est trop faible.", "Erreur de création de compte" },
        { "+224 62", "Secret-1", "Une erreur inconnue s'est produite.", "Erreur" },
    };
    UtilisateurFormSheet* form = openForm();
    // Counted before the cases, to show that a failed creation leaves no user document behind.
    const int before = side.services.all(Utilisateur::kCollection).size();
    for (const auto& c : cases) {
        side.notices.clear();
        const QVariantMap values { { "nom", "Ibrahima Sow" }, { "role", "Caissier" }, { "password", c.password } };
        auto saving = side.page->submitForm(values, c.fullNumber, false, std::nullopt, form);
        EXPECT_FALSE(testsupport::waitFor(saving)) << c.message;
        EXPECT_EQ(side.notices.messages(), QStringList { c.message });
        EXPECT_EQ(side.notices.records().value(0).title, c.title);
        EXPECT_EQ(side.topSheet()->content(), form);
        // After a failure the save button is usable again and no loading indicator remains.
        EXPECT_TRUE(form->saveButton()->isEnabled());
        EXPECT_FALSE(LoadingIndicator::isShown());
    }
    EXPECT_EQ(side.services.all(Utilisateur::kCollection).size(), before);
}

TEST_F(AccountFormTest, UnknownRoleIsListedLastWithoutAValueUntilOneIsChosen)
{
    // An unlisted role is written to the stored document and also set on the copy that opens the
    // form.
    Utilisateur comptable = side.utilisateur("224610000001");
    testsupport::waitFor(comptable.update({ { "role", "Comptable" } }));
    comptable.role = "Comptable";
    UtilisateurFormSheet* form = openForm(comptable);
    ASSERT_NE(form, nullptr);
    QComboBox* combo = form->roleField()->comboBox();
    QStringList items;
    for (int i = 0; i < combo->count(); ++i)
        items << combo->itemText(i);
    QStringList expected = side.page->roleNames();
    expected << "Comptable";
    EXPECT_EQ(items, expected);
    // Index -1: the unknown role is listed but not selected, so the field has no value.
    EXPECT_EQ(combo->currentIndex(), -1);
    // With no known description, the label shows the bare role name.
    EXPECT_EQ(form->descriptionLabel()->text(), "Comptable");

    QTest::mouseClick(form->saveButton(), Qt::LeftButton);
    // Saving needs a listed role, so the stored role stays as it was.
    EXPECT_EQ(form->roleField()->errorText(), "Ce champ ne peut pas être vide.");
    userstest::settle();
    EXPECT_EQ(side.utilisateur("224610000001").role, "Comptable");
    EXPECT_TRUE(side.notices.records().isEmpty());
}

TEST(AccountFormRights, ManagerIsNeverOfferedAdministrateur)
{
    AccountsSide side;
    side.signInAs(side.demo.managerEmail);
    side.openPage();
    side.page->showAddUtilisateurWidget();
    UtilisateurFormSheet* form = side.sheetContent<UtilisateurFormSheet>();
    ASSERT_NE(form, nullptr);
    QComboBox* combo = form->roleField()->comboBox();
    // findText answers -1 when the item is absent.
    EXPECT_EQ(combo->findText("Administrateur"), -1);
    EXPECT_GE(combo->findText("Manager"), 0);

    // Asked anyway, the save refuses it.
    const QVariantMap values { { "nom", "Ibrahima Sow" }, { "role", "Administrateur" }, { "password", "Secret-1" } };
    auto saving = side.page->submitForm(values, "+224620000013", false, std::nullopt, form);
    EXPECT_FALSE(testsupport::waitFor(saving));
    EXPECT_TRUE(side.noticed("Vous n'avez", "Erreur"));
    EXPECT_FALSE(testsupport::waitFor(side.services.authService->findUserByEmail(address("224620000013"))));

    // Nor can a manager keep it on an account that carries it without being root.
    Utilisateur awa = side.utilisateur("224610000001");
    // Changed only in memory, to open a form on an account that carries Administrateur without
    // being root.
    awa.role = "Administrateur";
    BottomSheet::openSheets().last()->close();
    side.page->showAddUtilisateurWidget(awa, true);
    form = side.sheetContent<UtilisateurFormSheet>();
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->roleField()->comboBox()->findText("Administrateur"), -1);
    // An invalid value means no role is selected for that account.
    EXPECT_FALSE(form->roleField()->value().isValid());
}

// A sign-in account exists for the telephone: the old one is removed through the web API, else
// the functions API, and the creation starts again once.
TEST(AccountFormExistingAccount, OldSignInAccountIsRemovedOrTheCreationStops)
{
    const QString added = "Utilisateur ajouté avec succès";
    const QString exists = "Un compte existe déjà pour ce téléphone.";
    // The HTTP status that the network stub answers to one request.
    struct Scripted {
        int status;
    };
    const struct {
        const char* name;
        const char* telephone; // full number, without "+"
        bool orphan; // an account without its user document
        std::vector<Scripted> scripts; // answers of the first API requests, in order
        QString notice;
        int deletes;
        bool created;
    } cases[] = {
        { "web API removes the orphan", "224620000020", true, {}, added, 1, true },
        { "web 204 is not a removal", "224620000021", true, { { 204 } }, exists, 1, false },
        { "web 500, functions API removes", "224620000022", true, { { 500 } }, added, 2, true },
        { "removed twice, still there", "224620000023", true, { { 200 }, { 200 } }, exists, 2, false },
        { "the account of a user stays", "224610000001", false, {}, exists, 2, false },
    };
    for (const auto& c : cases) {
        AccountsSide side;
        side.signInAsAdmin();
        side.openPage();
        const QString email = address(c.telephone);
        if (c.orphan)
            testsupport::waitFor(side.services.authService->createAccount(email, "Ancien-1"));
        for (const Scripted& s : c.scripts)
            side.network->script(s.status, s.status == 204 ? QByteArray() : QByteArray(R"({"message":"x"})"));

        side.page->showAddUtilisateurWidget();
        auto* form = side.sheetContent<UtilisateurFormSheet>();
        const QVariantMap values { { "nom", "Kadiatou Barry" }, { "role", "Caissier" }, { "password", "Nouveau-1" } };
        auto saving = side.page->submitForm(values, QStringLiteral("+") + c.telephone, false, std::nullopt, form);
        EXPECT_EQ(testsupport::waitFor(saving), c.created) << c.name;
        EXPECT_EQ(side.notices.messages(), QStringList { c.notice }) << c.name;
        if (!c.created) {
            EXPECT_EQ(side.notices.records().value(0).title, "Erreur de création de compte") << c.name;
        }

        int deletes = 0;
        for (const auto& sent : side.network->sent()) {
            if (sent.method == "DELETE") {
                ++deletes;
                // Every DELETE must target the account's email, under "user/".
                EXPECT_EQ(sent.path, "user/" + email) << c.name;
            }
        }
        EXPECT_EQ(deletes, c.deletes) << c.name;
        // Every scripted answer was consumed, so the requests matched the script in number.
        EXPECT_EQ(side.network->scriptsLeft(), 0u) << c.name;
        // The sheet closes only when the account was created.
        EXPECT_EQ(BottomSheet::openSheets().isEmpty(), c.created) << c.name;
        if (c.created) {
            EXPECT_EQ(side.utilisateur(c.telephone).nom, "Kadiatou Barry") << c.name;
            EXPECT_TRUE(side.signsIn(email, "Nouveau-1")) << c.name;
            // The old password no longer works, so the old account was replaced rather than kept.
            EXPECT_FALSE(side.signsIn(email, "Ancien-1")) << c.name;
        } else if (c.orphan) {
            EXPECT_FALSE(side.userByTelephone(c.telephone)) << c.name;
        } else {
            EXPECT_EQ(side.utilisateur(c.telephone).nom, "Awa Camara") << c.name;
            // kPassword is the fixture's password for this user, so its sign-in is unchanged.
            EXPECT_TRUE(side.signsIn(email, kPassword)) << c.name << ": that user's sign-in is untouched";
        }
    }
}

} // namespace
