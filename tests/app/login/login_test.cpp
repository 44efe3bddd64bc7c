/*
 * Drives the sign-in screen end to end against the test services. The fixture creates an auth
 * account and its "utilisateurs" document and puts a LoginPage in a test window. Each test fills
 * the number and password, clicks the connection button, then waits until either a SportHubPage is
 * on top of the navigator or a notice was recorded. The checks cover what lands in the box
 * ("connected", "user", "boutiques"), the permission service's enterprise, refusals made before
 * the service is asked, the mapping of errors to notices, routing from the root view and sign-out.
 * A parameterised suite repeats sign-in against a demo club with one damaged document for each
 * kind of damage.
 */
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <deployment_settings.h>
#include <gtest/gtest.h>

#include "app/users/users_fixture.h"
#include "home_view.h"
#include "models/utilisateur.h"
#include "screens/auth/login_page.h"
#include "screens/sport/sport_hub_page.h"
#include "support/demo_club.h"
#include "support/docdb/damaged_document.h"
#include "support/notice_recorder.h"
#include "support/test_window.h"
#include "utils/form_builder.h"
#include "utils/helpers.h"
#include "widgets/loading_indicator.h"

namespace {

using userstest::settleUntil;

// Every account the fixtures create uses this password; the first test also types it wrapped in
// spaces.
const QString kPassword = QStringLiteral("Secret-42");

// Builds the sign-in email from digits and the deployment's domain, e.g. "224620123456" gives
// "224620123456@" plus the domain. The tests compare the signed-in user's email with it, so it
// must match how the page builds addresses.
QString address(const QString& digits)
{
    return digits + QLatin1Char('@') + QString::fromUtf8(deployment::kEmailDomain);
}

class SignInTest : public ::testing::Test {
protected:
    // The account must exist before the page does, and waitFor blocks until the service answers.
    // The user document is keyed by account.uid so that sign-in finds it. Its entreprise id 42 is
    // stored as a number, and the first test expects it back as the text "42".
    SignInTest()
    {
        account = testsupport::waitFor(services.authService->createAccount(address("224620123456"), kPassword));
        services.put(QStringLiteral("utilisateurs"), account.uid,
            { { QStringLiteral("nom"), "Awa Camara" }, { QStringLiteral("telephone"), "224620123456" },
                { QStringLiteral("role"), "Caissier" }, { QStringLiteral("code"), "482913" },
                { QStringLiteral("is_root"), false },
                { QStringLiteral("boutique"), docdb::Map { { QStringLiteral("id"), "b1" } } },
                { QStringLiteral("entreprise"), docdb::Map { { QStringLiteral("id"), 42 } } } });
        // Passes false. The disconnect test below shows that with true the page signs the current
        // user out and removes "connected".
        page = new LoginPage(false);
        window.add(page);
    }

    // Writes both texts exactly as given, spaces included, so the tests can check the page's own
    // trimming.
    void fill(const QString& number, const QString& password)
    {
        page->phoneField()->lineEdit()->setText(number);
        page->passwordField()->lineEdit()->setText(password);
    }
    // A real mouse click, so a disabled button swallows it; the first test relies on this.
    void press() { QTest::mouseClick(page->connexionButton(), Qt::LeftButton); }
    // This and noticeShown are the two outcomes that settleUntil polls for after a press.
    bool onHub() const { return qobject_cast<SportHubPage*>(window.navigator->top()) != nullptr; }
    bool noticeShown() const { return !notices.records().isEmpty(); }

    // Declared before the window, so it is built first and destroyed after the window and the page
    // that used it, because members are destroyed in reverse order.
    userstest::AppServices services;
    formtest::TestWindow window { 1280, 800 };
    testsupport::NoticeRecorder notices;
    auth::User account;
    // A QPointer, because the navigator deletes the page when the hub replaces the stack; it reads
    // null afterwards.
    QPointer<LoginPage> page;
};

TEST_F(SignInTest, SignsInWithTheGuineanNumberAndReplacesTheStackWithTheHub)
{
    // The number lacks the 224 prefix and the password has two spaces before it and one after.
    // Success shows that the page adds the prefix (see the email check below) and trims the
    // password.
    fill(QStringLiteral("620123456"), QStringLiteral("  ") + kPassword + QStringLiteral(" "));
    press();
    // Checked straight after the click, before any events run, so the button must be disabled as
    // soon as it is pressed.
    EXPECT_FALSE(page->connexionButton()->isEnabled()); // a second click cannot sign in twice
    // ASSERT stops here if neither outcome came. Otherwise the next line prints any notice's
    // messages to explain a failure.
    ASSERT_TRUE(settleUntil([&] { return onHub() || noticeShown(); }));
    EXPECT_TRUE(notices.records().isEmpty()) << notices.messages().join(", ").toStdString();

    EXPECT_EQ(services.authService->instance().currentUser()->email, address("224620123456"));
    EXPECT_EQ(services.box->get("connected"), QVariant(true));
    const Utilisateur user = Utilisateur::auth();
    EXPECT_EQ(user.code, QStringLiteral("482913"));
    EXPECT_EQ(user.role, QStringLiteral("Caissier"));
    // The user's enterprise has no shop, so the stored list is empty but present.
    EXPECT_EQ(services.box->get("boutiques").toStringList().size(), 0); // enterprise 42 has no shop yet
    EXPECT_EQ(RolePermissionService::instance().entrepriseId(), QStringLiteral("42"));
    // After sign-in, three documents are expected in "roles", and the permission cache for
    // enterprise "42" must be in the box.
    EXPECT_EQ(services.all(QStringLiteral("roles")).size(), 3);
    EXPECT_TRUE(services.box->contains(RolePermissionService::cacheKey("42")));
    // One page only: the hub replaced the whole stack, so the sign-in screen does not stay beneath
    // it.
    EXPECT_EQ(window.navigator->count(), 1);
    EXPECT_FALSE(LoadingIndicator::isShown());
}

TEST_F(SignInTest, BlankPasswordIsRefusedBeforeTheServiceIsAsked)
{
    // Switched off first, so the check below shows that the page refused before turning the
    // network back on.
    testsupport::waitFor(services.db->disableNetwork());
    // Four spaces pass the form's not-empty rule but are blank once trimmed. The page's own check
    // therefore raises this notice.
    fill(QStringLiteral("620123456"), QStringLiteral("    "));
    press();
    userstest::settle();
    ASSERT_EQ(notices.records().size(), 1);
    EXPECT_EQ(notices.records().first().message, QStringLiteral("Le numéro et le mot de passe sont obligatoires."));
    EXPECT_EQ(notices.records().first().title, QStringLiteral("Erreur de connexion"));
    EXPECT_FALSE(services.db->networkEnabled()); // stopped before switching the network on
    EXPECT_FALSE(services.authService->instance().currentUser());

    // An empty password is the form's own check: a message under the field, no notice.
    notices.clear();
    // A truly empty password is caught by the form's validation instead: an error text under the
    // field and no notice.
    fill(QStringLiteral("620123456"), QString());
    press();
    userstest::settle();
    EXPECT_TRUE(notices.records().isEmpty());
    EXPECT_EQ(page->passwordField()->errorText(), QStringLiteral("Ce champ ne peut pas être vide."));
}

TEST_F(SignInTest, ANumberOver20CharactersIsRefusedBeforeTheServiceIsAsked)
{
    testsupport::waitFor(services.db->disableNetwork());
    // Twenty-one characters, one over the form's limit of 20, so the field shows its length error
    // and the network stays off.
    fill(QString(21, QLatin1Char('6')), kPassword);
    press();
    userstest::settle();
    EXPECT_EQ(
        page->phoneField()->errorText(), QStringLiteral("La valeur doit avoir une longueur inférieure ou égale à 20."));
    EXPECT_TRUE(notices.records().isEmpty());
    EXPECT_FALSE(services.db->networkEnabled());
    EXPECT_FALSE(services.authService->instance().currentUser());
}

TEST_F(SignInTest, RefusalsEndInTheirNoticeAndKeepTheScreen)
{
    const QString disabledEmail = address("224620999999");
    // A second account, disabled through the service, produces the disabled-account refusal in the
    // cases below.
    const auth::User disabled = testsupport::waitFor(services.authService->createAccount(disabledEmail, kPassword));
    testsupport::waitFor(services.authService->setDisabled(disabled.uid, true));
    const struct {
        const char* name;
        QString number;
        QString password;
        QString message;
        QString title;
    } cases[] = {
        { "wrong password", "620123456", "mauvais-mot", "Les informations d'identification sont invalides.",
            "Erreur de connexion" },
        { "empty number: the address is 224 alone", "", kPassword, "Les informations d'identification sont invalides.",
            "Erreur de connexion" },
        { "disabled account", "620999999", kPassword, "Ce compte a été désactivé.", "Erreur de connexion" },
    };
    // The cases run one after another on the same page. Each one clears the notices, and each must
    // leave the screen on top with the button enabled again, or the next click would do nothing.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        notices.clear();
        fill(c.number, c.password);
        press();
        ASSERT_TRUE(settleUntil([&] { return noticeShown(); }));
        EXPECT_EQ(notices.records().first().message, c.message);
        EXPECT_EQ(notices.records().first().title, c.title);
        // Failure notices are expected to last 3 seconds.
        EXPECT_EQ(notices.records().first().seconds, 3);
        EXPECT_FALSE(services.box->contains("connected"));
        EXPECT_EQ(window.navigator->top(), page.data());
        EXPECT_TRUE(page->connexionButton()->isEnabled());
    }
}

// The auth account exists but has no "utilisateurs" document. A stale "user" copy is put in the
// box first: sign-in must fail with the unknown-error notice and not fall back on that copy, and
// no enterprise is set.
TEST_F(SignInTest, AccountWithoutUserDocumentFailsAndUsesNoEarlierCopy)
{
    const QString other = address("224620555555");
    testsupport::waitFor(services.authService->createAccount(other, kPassword));
    services.box->put("user", QStringLiteral(R"({"id":"ancien","nom":"Ancien","code":""})"));
    fill(QStringLiteral("620555555"), kPassword);
    press();
    ASSERT_TRUE(settleUntil([&] { return noticeShown(); }));
    EXPECT_EQ(notices.records().first().message, QStringLiteral("Une erreur inconnue s'est produite."));
    EXPECT_EQ(notices.records().first().title, QStringLiteral("Erreur"));
    EXPECT_FALSE(services.box->contains("connected"));
    EXPECT_FALSE(RolePermissionService::instance().entrepriseId());
    EXPECT_FALSE(onHub());
}

TEST_F(SignInTest, RootRoutingLeavesTheSignInScreenAloneAndStopsOnceTheStackIsReplaced)
{
    // A HomeView as root, with nobody signed in, routes to a LoginPage inside itself. The wait
    // finds it as a child of the top page.
    window.navigator->replaceAll(new HomeView(services.box));
    QPointer<LoginPage> routed;
    ASSERT_TRUE(settleUntil([&] {
        routed = window.navigator->top()->findChild<LoginPage*>();
        return !routed.isNull();
    }));
    bool hubShownWhenSignInScreenWent = false;
    // Records, at the moment the routed sign-in screen is destroyed, whether the hub is already on
    // top. True means the auth change during sign-in did not make the root build another screen
    // first.
    QObject::connect(routed, &QObject::destroyed, [&] { hubShownWhenSignInScreenWent = onHub(); });
    // Points the fixture's helpers at the routed page instead of the fixture's own.
    page = routed;
    fill(QStringLiteral("620123456"), kPassword);
    press();
    ASSERT_TRUE(settleUntil([&] { return onHub() || noticeShown(); }));
    ASSERT_TRUE(onHub());
    // The routed page goes away after the hub appears, so this waits for its QPointer to clear
    // before reading the flag.
    settleUntil([&] { return routed.isNull(); });
    EXPECT_TRUE(hubShownWhenSignInScreenWent); // the auth event during the sign-in rebuilt nothing

    // Signing out once the root view is gone must leave the hub in place, since nothing remains to
    // route back.
    testsupport::waitFor(services.authService->instance().signOut());
    userstest::settle();
    EXPECT_TRUE(onHub()); // the root no longer routes
}

// The demo club with one damaged document: a user document that can't be read signs nobody in
// with it, and nothing damaged keeps the other accounts out.
class DamagedDocumentSignInTest : public ::testing::TestWithParam<testsupport::Damage> {
protected:
    // Loads a demo club with 4 members whose accounts all use kPassword. The page is created after
    // the data exists.
    DamagedDocumentSignInTest()
    {
        admin::DemoOptions options;
        options.membres = 4;
        demo = testsupport::loadDemoClub(services.db, *services.authService, options, kPassword);
        page = new LoginPage(false);
        window.add(page);
    }
    // Closes overlays, drops the window and settles inside the destructor body, so this happens
    // before the services member is destroyed.
    ~DamagedDocumentSignInTest() override
    {
        formtest::closeOverlays();
        window.window.reset();
        userstest::settle();
    }

    void damage(const QString& collection, const QString& id)
    {
        // The damage is written to the stored files under the services' temporary folder; its kind
        // comes from the test parameter.
        testsupport::damageDocument(services.m_temp.path(), collection, id, GetParam());
    }
    QString uidOf(const QString& email)
    {
        // Dereferences the lookup result, so the email must belong to an existing account.
        return testsupport::waitFor(services.authService->findUserByEmail(email))->uid;
    }
    // Signs in with the number as typed; true once the hub is shown, false on a notice.
    bool signIn(const QString& number)
    {
        notices.clear();
        page->phoneField()->lineEdit()->setText(number);
        page->passwordField()->lineEdit()->setText(kPassword);
        QTest::mouseClick(page->connexionButton(), Qt::LeftButton);
        EXPECT_TRUE(settleUntil([&] { return onHub() || !notices.records().isEmpty(); }));
        return onHub() && notices.records().isEmpty();
    }
    bool onHub() const { return qobject_cast<SportHubPage*>(window.navigator->top()) != nullptr; }

    userstest::AppServices services;
    testsupport::DemoClub demo;
    formtest::TestWindow window { 1280, 800 };
    testsupport::NoticeRecorder notices;
    QPointer<LoginPage> page;
};

TEST_P(DamagedDocumentSignInTest, ADamagedShopLeavesTheShopListEmptyAndTheSignInGoesOn)
{
    // Damages the demo shop's document. idAsText turns its id into text whether it is stored as
    // text or as a number, and gives an empty string if there is none.
    damage(QStringLiteral("boutiques"), idAsText(demo.club.boutique.value("id")).value_or(QString()));
    // A stale shop list. After sign-in, the key must still be present but the list must be
    // replaced by an empty one.
    services.box->put("boutiques", QStringList { QStringLiteral(R"({"id":"ancienne"})") });
    ASSERT_TRUE(signIn(QStringLiteral("620000001"))) << notices.messages().join(", ").toStdString();
    EXPECT_EQ(services.box->get("connected"), QVariant(true));
    EXPECT_EQ(Utilisateur::auth().id, demo.club.adminUid);
    EXPECT_TRUE(services.box->contains("boutiques"));
    EXPECT_EQ(services.box->get("boutiques").toStringList(), QStringList());
}

TEST_P(DamagedDocumentSignInTest, AnUnreadableUserDocumentSignsThatAccountOutAndNoOther)
{
    // Damages only the cashier's user document. "610000001" signs in as that account and
    // "610000002" as the manager.
    damage(QStringLiteral("utilisateurs"), uidOf(demo.demo.caissierEmail));
    const QString earlier = QStringLiteral(R"({"id":"ancien","nom":"Ancien","code":""})");
    services.box->put("user", earlier);

    EXPECT_FALSE(signIn(QStringLiteral("610000001")));
    ASSERT_EQ(notices.records().size(), 1);
    EXPECT_EQ(notices.records().first().message, QStringLiteral("Une erreur inconnue s'est produite."));
    EXPECT_EQ(notices.records().first().title, QStringLiteral("Erreur"));
    EXPECT_FALSE(services.box->contains("connected"));
    // The earlier "user" copy is untouched: nothing from the damaged document was written over it.
    EXPECT_EQ(services.box->get("user").toString(), earlier); // nothing of the damaged document
    EXPECT_FALSE(RolePermissionService::instance().entrepriseId());

    ASSERT_TRUE(signIn(QStringLiteral("610000002"))) << notices.messages().join(", ").toStdString();
    EXPECT_EQ(Utilisateur::auth().role, QStringLiteral("Manager"));
    EXPECT_EQ(services.box->get("connected"), QVariant(true));
}

// One instance per entry of kDamages, each named by damageParamName.
INSTANTIATE_TEST_SUITE_P(Damages, DamagedDocumentSignInTest, testsupport::kDamages, testsupport::damageParamName);

// noticeFor maps a stored exception to a message and title. The listed auth codes get fixed texts
// under the connection title. Any other auth code shows the exception's message when it has one
// (the disabled code yields its own text) and the unknown-error text when the message is empty. A
// keychain LocalJsonError gets the macOS keychain title, and any other error gets title "Erreur".
TEST(LoginPageNotice, EachFailureGetsItsMessageAndTitle)
{
    const QString connexion = QStringLiteral("Erreur de connexion");
    const struct {
        const char* name;
        std::exception_ptr error;
        QString message;
        QString title;
    } cases[] = {
        { "keychain-error", std::make_exception_ptr(auth::AuthException("keychain-error", "x")),
            "L'app n'a pas accès au trousseau. Ouvrez le projet dans Xcode, sélectionnez Runner > Signing & "
            "Capabilities, ajoutez Keychain Sharing et une équipe de développement, puis relancez l'app.",
            "Accès Keychain (macOS)" },
        { "user-not-found", std::make_exception_ptr(auth::AuthException("user-not-found", "x")),
            "Aucun utilisateur trouvé pour cet email.", connexion },
        { "wrong-password", std::make_exception_ptr(auth::AuthException("wrong-password", "x")),
            "Mot de passe incorrect fourni pour cet utilisateur.", connexion },
        { "invalid-credential", std::make_exception_ptr(auth::AuthException(auth::codes::kInvalidCredential)),
            "Les informations d'identification sont invalides.", connexion },
        { "too-many-requests", std::make_exception_ptr(auth::AuthException(auth::codes::kTooManyRequests)),
            "Trop de tentatives. Réessayez plus tard.", connexion },
        { "other code with a message", std::make_exception_ptr(auth::AuthException(auth::codes::kUserDisabled)),
            "Ce compte a été désactivé.", connexion },
        { "other code without a message", std::make_exception_ptr(auth::AuthException("mystery", QString())),
            "Une erreur inconnue s'est produite.", connexion },
        { "keychain failure outside the service", std::make_exception_ptr(LocalJsonError("errSecMissingKEYCHAIN")),
            "Configurez Keychain Sharing dans Xcode (Runner > Signing & Capabilities) avec votre équipe Apple, "
            "puis reconstruisez l'app.",
            "Accès Keychain (macOS)" },
        { "anything else", std::make_exception_ptr(docdb::Error(docdb::codes::kUnavailable, "hors ligne")),
            "Une erreur inconnue s'est produite.", "Erreur" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Called without a page, so the mapping can be tested on its own.
        const LoginPage::FailureNotice notice = LoginPage::noticeFor(c.error);
        EXPECT_EQ(notice.message, c.message);
        EXPECT_EQ(notice.title, c.title);
    }
    // Only the leading '+' is dropped: "+224620 12-34" keeps its space and dash. No 224 is added,
    // because the number already starts with it.
    EXPECT_EQ(LoginPage::signInAddress("+224620 12-34"), address("224620 12-34"));
}

// A page built with true signs out when it appears. It removes "connected" but keeps the "user"
// and "boutiques" copies.
TEST(LoginPageDisconnect, SignsOutAndRemovesConnectedButKeepsTheCopies)
{
    userstest::AppServices services;
    formtest::TestWindow window;
    services.signInAs(address("224620000001"));
    services.box->put("connected", true);
    services.box->put("user", QStringLiteral(R"({"id":"u1","nom":"Awa"})"));
    services.box->put("boutiques", QStringList { QStringLiteral("{}") });
    window.navigator->replaceAll(new LoginPage(true));
    ASSERT_TRUE(settleUntil([&] { return !services.box->contains("connected"); }));
    EXPECT_FALSE(services.authService->instance().currentUser());
    EXPECT_TRUE(services.box->contains("user"));
    EXPECT_TRUE(services.box->contains("boutiques"));
}

TEST(LoginPageLook, RendersAt1280x800)
{
    userstest::AppServices services;
    formtest::TestWindow window(1280, 800);
    auto* page = new LoginPage(false);
    window.add(page);
    QCoreApplication::processEvents();
    // On a 1280-wide window the card sits at x 320 and is 640 wide.
    EXPECT_EQ(page->card()->x(), 1280 / 4); // desktop: side margins of a quarter of the width
    EXPECT_EQ(page->card()->width(), 1280 / 2);
    QString footer;
    // The footer label is found by its object name "loginFooter"; if no label has that name, the
    // text stays empty and the check below fails.
    for (QLabel* label : page->findChildren<QLabel*>()) {
        if (label->objectName() == QLatin1String("loginFooter"))
            footer = label->text();
    }
    EXPECT_TRUE(footer.contains(QString::fromUtf8(deployment::kName)));
    const QImage shot = window.window->grab().toImage();
    ASSERT_FALSE(shot.isNull());
    // The picture is saved in the current working folder so that a person can look at it.
    EXPECT_TRUE(shot.save(QDir::current().filePath(QStringLiteral("login_page_1280x800.png"))));
}

} // namespace
