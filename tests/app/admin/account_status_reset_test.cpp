// The status switch and the password reset of the accounts screen, against the embedded account
// API, and against the loopback server for the answers that API never gives.
#include <nlohmann/json.hpp>

#include "accounts_fixture.h"
#include "support/table_rows.h"
#include "widgets/users/reset_password_sheet.h"

using namespace accountstest;

namespace {

// Parses a recorded request body; nlohmann::json::parse throws on a body that is not JSON, so this
// is only used on requests the page sends as JSON.
nlohmann::json bodyOf(const testsupport::ApiSeamNetwork::Sent& sent)
{
    return nlohmann::json::parse(sent.body.toStdString());
}

// Each test starts signed in as the club administrator with the page open; awa is read once in
// SetUp and never refreshed, so the stored status is read again through storedStatus.
class StatusTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        side.signInAsAdmin();
        side.openPage();
        awa = side.utilisateur("224610000001");
    }
    // Selects the account and opens its detail sheet; answers its switch.
    SwitchField* openSwitch(const Utilisateur& utilisateur)
    {
        // The account is selected first, then the modal is opened without an account, the order
        // these tests keep.
        side.page->select(utilisateur);
        side.page->openUtilisateurModal();
        UtilisateurDetail* detail = side.sheetContent<UtilisateurDetail>();
        // Null when no detail sheet opened, which the callers assert against.
        return detail ? detail->statusSwitch() : nullptr;
    }
    // Reads the document again by telephone, so it shows writes made after SetUp.
    bool storedStatus() { return side.utilisateur("224610000001").status; }
    // The switch of the detail that shows now (the old one is rebuilt).
    SwitchField* shownSwitch() { return side.sheetContent<UtilisateurDetail>()->statusSwitch(); }

    AccountsSide side;
    Utilisateur awa;
};

// Awa is active, so her switch starts checked; confirming the deactivation must write the status,
// send one logout call and leave her unable to sign in.
TEST_F(StatusTest, ConfirmedDeactivationWritesTheStatusThenDisablesTheSignInAccount)
{
    SwitchField* status = openSwitch(awa);
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(status->name(), "status-" + awa.id);
    EXPECT_TRUE(status->toggle()->isChecked());
    QTest::mouseClick(status->toggle(), Qt::LeftButton);
    QDialog* dialog = side.confirmation();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->findChild<QLabel*>("confirmTitle")->text(), "Désactiver le compte");
    EXPECT_EQ(dialog->findChild<QLabel*>("confirmContent")->text(), "Êtes-vous sûr de vouloir désactiver ce compte ?");
    side.answer(true);

    // The write and the call are asynchronous; waiting for the success notice lets the later
    // checks see their results.
    ASSERT_TRUE(side.noticed("Compte désactivé", "Succès"));
    EXPECT_FALSE(storedStatus());
    // The status itself goes to the document store, so the seam records only the call to
    // user/logout.
    ASSERT_EQ(side.network->sent().size(), 1u);
    EXPECT_EQ(side.network->sent()[0].method, "POST");
    EXPECT_EQ(side.network->sent()[0].path, "user/logout");
    EXPECT_EQ(
        bodyOf(side.network->sent()[0]), (nlohmann::json { { "user", awa.id.toStdString() }, { "status", false } }));
    EXPECT_TRUE(testsupport::waitFor(side.services.authService->getUser(awa.id))->disabled);
    EXPECT_FALSE(side.signsIn(side.demo.caissierEmail, kPassword));
    // Both the page's selection and the rebuilt detail's switch follow the new status.
    EXPECT_FALSE(side.page->selected()->status);
    EXPECT_FALSE(shownSwitch()->toggle()->isChecked());
    EXPECT_FALSE(LoadingIndicator::isShown());
}

// Answering no must bring the switch back to checked without a write; then, with the document
// deleted, a confirmed write fails and must leave the switch checked, send nothing, record no
// notice and keep the sign-in account enabled.
TEST_F(StatusTest, NoOrAFailedWriteLeavesTheSwitchOnTheStoredStatusAndSendsNothing)
{
    SwitchField* status = openSwitch(awa);
    QTest::mouseClick(status->toggle(), Qt::LeftButton);
    side.answer(false);
    EXPECT_TRUE(side.waitUntil([&] { return shownSwitch() && shownSwitch()->toggle()->isChecked(); }));
    EXPECT_TRUE(storedStatus());

    // The document went meanwhile: the write fails and nothing follows.
    testsupport::waitFor(Utilisateur::find(awa.id).remove());
    // The switch clicked earlier belongs to the replaced detail, so the shown one is read again.
    QTest::mouseClick(shownSwitch()->toggle(), Qt::LeftButton);
    side.answer(true);
    EXPECT_TRUE(side.waitUntil([&] { return shownSwitch() && shownSwitch()->toggle()->isChecked(); }));
    userstest::settle();
    EXPECT_TRUE(side.network->sent().empty());
    EXPECT_TRUE(side.notices.records().isEmpty());
    EXPECT_FALSE(testsupport::waitFor(side.services.authService->getUser(awa.id))->disabled);
}

// Activation against the loopback server: a string message becomes the notice, any other JSON
// gives "Compte activé", and a non-JSON body, an empty body or a 500 give no notice; the stored
// status is true in every case, whatever the answer.
TEST_F(StatusTest, AnswerOfTheFunctionsApiDecidesTheNotice)
{
    const struct {
        int status;
        QByteArray body;
        std::optional<QString> notice;
    } cases[] = {
        { 200, R"({"message":"ok"})", QStringLiteral("ok") },
        { 200, R"({"message":null,"done":true})", QStringLiteral("Compte activé") },
        { 200, "[1]", QStringLiteral("Compte activé") },
        // JSON that is not an object is still JSON.
        { 200, "null", QStringLiteral("Compte activé") },
        { 200, R"("texte")", QStringLiteral("Compte activé") },
        { 200, "pas du JSON", std::nullopt },
        { 200, "", std::nullopt },
        { 500, R"({"message":"panne"})", std::nullopt },
    };
    for (const auto& c : cases) {
        // Each round starts from an inactive document, no notices and no recorded requests, so the
        // counts below hold for this case alone.
        testsupport::waitFor(Utilisateur::find(awa.id).update({ { "status", false } }));
        side.notices.clear();
        side.network->clearSent();
        // The next request gets this status and body from the loopback server; the scripted flag
        // checked below shows it went there.
        side.network->script(c.status, c.body);
        // With status false the page treats the account as inactive and asks to activate it, as
        // the dialog title shows.
        Utilisateur off = awa;
        off.status = false;
        auto toggling = side.page->toggleStatus(off, true);
        QDialog* dialog = side.confirmation();
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->findChild<QLabel*>("confirmTitle")->text(), "Activer le compte");
        EXPECT_EQ(dialog->findChild<QLabel*>("confirmContent")->text(), "Êtes-vous sûr de vouloir l'activer ?");
        side.answer(true);
        // Waits for the whole toggle, the request included, before checking.
        testsupport::waitFor(toggling);
        EXPECT_TRUE(storedStatus()) << c.body.toStdString();
        ASSERT_EQ(side.network->sent().size(), 1u);
        EXPECT_TRUE(side.network->sent()[0].scripted);
        EXPECT_EQ(
            bodyOf(side.network->sent()[0]), (nlohmann::json { { "user", awa.id.toStdString() }, { "status", true } }));
        QStringList expected;
        // With no notice expected the list stays empty, so the comparison also proves no other
        // notice appeared.
        if (c.notice)
            expected << *c.notice;
        EXPECT_EQ(side.notices.messages(), expected) << c.body.toStdString();
        EXPECT_FALSE(LoadingIndicator::isShown());
    }
    // Without an answer at all (the switch has no value): nothing happens.
    auto nothing = side.page->toggleStatus(awa, std::nullopt);
    testsupport::waitFor(nothing);
    // No confirmation opens when the switch has no value.
    EXPECT_EQ(MessageBox::current(), nullptr);
}

// Reuses StatusTest's setup; openReset gives null when no reset sheet opened.
class ResetTest : public StatusTest {
protected:
    ResetPasswordSheet* openReset(const Utilisateur& utilisateur)
    {
        side.page->showResetPasswordDialog(utilisateur);
        return side.sheetContent<ResetPasswordSheet>();
    }
    void fill(ResetPasswordSheet* sheet, const QString& password, const QString& confirmation)
    {
        type(sheet->passwordField(), password);
        type(sheet->confirmationField(), confirmation);
        // Each fill overwrites both fields of the same sheet and presses confirm, so the refused
        // cases run one after another.
        QTest::mouseClick(sheet->confirmButton(), Qt::LeftButton);
    }
};

TEST_F(ResetTest, ChecksTheTypedPasswordsThenSetsTheNewOne)
{
    ResetPasswordSheet* sheet = openReset(awa);
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->passwordField()->lineEdit()->echoMode(), QLineEdit::Password);
    EXPECT_EQ(sheet->confirmationField()->lineEdit()->echoMode(), QLineEdit::Password);

    // Each row is refused before any request: both empty gives the empty error twice; "12345" is
    // one short of six; "   12345  " is ten characters typed but still refused as shorter than
    // six, so the length is counted without the spaces around.
    const struct {
        const char* password;
        const char* confirmation;
        const char* passwordError;
        const char* confirmationError;
    } refused[] = {
        { "", "", "Ce champ ne peut pas être vide.", "Ce champ ne peut pas être vide." },
        { "12345", "123456", "La valeur doit avoir une longueur supérieure ou égale à 6.", "" },
        { "   12345  ", "Nouveau-1", "La valeur doit avoir une longueur supérieure ou égale à 6.", "" },
    };
    for (const auto& c : refused) {
        fill(sheet, c.password, c.confirmation);
        EXPECT_EQ(sheet->passwordField()->errorText(), c.passwordError) << c.password;
        EXPECT_EQ(sheet->confirmationField()->errorText(), c.confirmationError) << c.password;
    }
    // Settling first lets a late request show up before checking that none was sent.
    userstest::settle();
    EXPECT_TRUE(side.network->sent().empty());

    // Two valid but different passwords give the error notice and leave this sheet on top.
    fill(sheet, "Nouveau-1", "Nouveau-2");
    EXPECT_TRUE(side.noticed("Les mots de passe ne correspondent pas.", "Erreur"));
    EXPECT_EQ(side.topSheet()->content(), sheet);
    EXPECT_TRUE(side.network->sent().empty());

    // Typed with spaces around, as it will be signed in with.
    fill(sheet, " Nouveau-1 ", "Nouveau-1 ");
    // " Nouveau-1 " and "Nouveau-1 " match once the spaces around are dropped: the body carries
    // "Nouveau-1" for both, email is the address of the account's telephone and email_2 that of
    // its code.
    ASSERT_TRUE(side.noticed("Mot de passe réinitialisé avec succès", "Succès"));
    EXPECT_TRUE(BottomSheet::openSheets().isEmpty());
    ASSERT_EQ(side.network->sent().size(), 1u);
    EXPECT_EQ(side.network->sent()[0].path, "user/reset-password");
    EXPECT_EQ(bodyOf(side.network->sent()[0]),
        (nlohmann::json { { "email", address("224610000001").toStdString() },
            { "email_2", address(awa.code).toStdString() }, { "password", "Nouveau-1" },
            { "password_confirmation", "Nouveau-1" } }));
    // The new password signs in and the old one no longer does.
    EXPECT_TRUE(side.signsIn(side.demo.caissierEmail, "Nouveau-1"));
    EXPECT_FALSE(side.signsIn(side.demo.caissierEmail, kPassword));
}

TEST_F(ResetTest, RefusedResetKeepsTheSheetOpenWithTheOneErrorNotice)
{
    // An account without a telephone: the address is the domain alone, which the API refuses.
    docdb::Map sansTelephone = side.userByTelephone("224610000001")->data();
    // A copy of Awa's data without its telephone, stored under its own id, so Awa's document is
    // untouched.
    sansTelephone.remove("telephone");
    side.services.put(Utilisateur::kCollection, "sans-telephone", sansTelephone);
    ResetPasswordSheet* sheet = openReset(Utilisateur::fromJson("sans-telephone", sansTelephone));
    fill(sheet, "Nouveau-1", "Nouveau-1");
    EXPECT_TRUE(side.noticed("Erreur lors de la réinitialisation du mot de passe", "Erreur"));
    ASSERT_EQ(side.network->sent().size(), 1u);
    // address of an empty telephone is "@" plus the domain, which the embedded API refuses.
    EXPECT_EQ(bodyOf(side.network->sent()[0])["email"], "@" + std::string(deployment::kEmailDomain));
    EXPECT_EQ(side.topSheet()->content(), sheet);
    // The button is enabled again, so the same sheet can be tried once more.
    EXPECT_TRUE(sheet->confirmButton()->isEnabled());

    // An answer that is not 200 from the server gets the same notice, its text unshown.
    side.notices.clear();
    // A 403 from the loopback server gets the same fixed notice; the check that it is the only
    // notice shows "interdit" is never shown, and the old password still signs in.
    side.network->script(403, R"({"message":"interdit"})");
    fill(sheet, "Nouveau-1", "Nouveau-1");
    EXPECT_TRUE(side.noticed("Erreur lors de la réinitialisation du mot de passe", "Erreur"));
    EXPECT_EQ(side.notices.messages(), QStringList { "Erreur lors de la réinitialisation du mot de passe" });
    EXPECT_TRUE(side.signsIn(side.demo.caissierEmail, kPassword));
}

} // namespace
