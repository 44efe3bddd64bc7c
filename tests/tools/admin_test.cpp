/*
 * Tests the admin library in-process against a fresh set of app services per test. They cover how
 * typed numbers and secret lines are read, what init and the demo write, and how a run stopped at
 * a named step is finished by a rerun. Stopping works by a beforeStep hook that throws at that
 * step. The last test follows a fresh machine: the app's sign-in screen signs the created
 * administrator in, and the embedded API applies the app's permission rule. Every asynchronous
 * call is blocked on with waitFor, so its errors surface as exceptions in the test.
 */
#include <QLineEdit>
#include <QPushButton>
#include <QSet>
#include <QTest>
#include <gtest/gtest.h>
#include <sstream>

#include <deployment_settings.h>

#include "admin/admin_error.h"
#include "admin/club_setup.h"
#include "admin/demo_club.h"
#include "admin/password_input.h"
#include "app/users/users_fixture.h"
#include "models/abonnement.h"
#include "models/membre.h"
#include "models/presence.h"
#include "models/utilisateur.h"
#include "platform/deployment/embedded_network.h"
#include "request/request.h"
#include "screens/auth/login_page.h"
#include "screens/sport/sport_hub_page.h"
#include "services/account_api_policy.h"
#include "services/sport_stats_service.h"
#include "support/notice_recorder.h"
#include "support/test_window.h"
#include "widgets/form_fields.h"

namespace {

using userstest::settleUntil;

// The password the demo accounts are made with. The final test also signs the administrator in
// with it, although init's default argument pads it with spaces, so that sign-in also checks that
// the padding is trimmed.
const QString kPassword = QStringLiteral("Secret-42");

// The club every test starts from. Tests copy it and change a single field, such as the telephone
// or the beforeStep hook.
admin::ClubOptions clubOptions()
{
    return { QStringLiteral("620000001"), QStringLiteral("Aminata Sylla"), QStringLiteral("Club Kaloum"), {} };
}

class AdminTest : public ::testing::Test {
protected:
    // Blocks until initClub finishes, so an AdminError or an Interrupted thrown inside it reaches
    // the calling test.
    admin::Club init(const QString& password = QStringLiteral("  Secret-42 "))
    {
        return testsupport::waitFor(admin::initClub(services.db, *services.authService, clubOptions(), password));
    }

    // A new set of services for each test, so every test starts with no club, no accounts and no
    // documents.
    userstest::AppServices services;
};

TEST(AdminInput, TelephoneBecomesTheSignInNumber)
{
    // Spaces are dropped and the country code 224 is put in front; a leading '+' before that code
    // is dropped, so both forms give the same twelve digits.
    EXPECT_EQ(admin::fullTelephone(QStringLiteral("620 00 00 01")), QStringLiteral("224620000001"));
    EXPECT_EQ(admin::fullTelephone(QStringLiteral("+224620000001")), QStringLiteral("224620000001"));
    EXPECT_EQ(admin::signInAddress(QStringLiteral("224620000001")),
        QStringLiteral("224620000001@") + QString::fromUtf8(deployment::kEmailDomain));
    // Each of these throws AdminError: the empty string, a lone '+', dashes, a letter among the
    // digits, and digits that are not ASCII.
    for (const char* bad : { "", "+", "62-00", "6200a", "٦٢٠" })
        EXPECT_THROW(admin::fullTelephone(QString::fromUtf8(bad)), admin::AdminError) << bad;
}

// The number the sign-in screen signs in with: its country and the national number typed there.
TEST(AdminInput, OnlyANumberTheSignInScreenAcceptsIsTaken)
{
    struct Case {
        const char* typed;
        const char* country;
        const char* national;
    };
    // Worked cases: nine or eight digits with no prefix are read as GN numbers; "+224 620 00 00
    // 01" loses its spaces and country code; "+33…" is read as FR with national 612345678; fifteen
    // digits are still accepted.
    for (const Case& c : std::initializer_list<Case> { { "620000001", "GN", "620000001" },
             { "62000000", "GN", "62000000" }, { "+224 620 00 00 01", "GN", "620000001" },
             { "+33612345678", "FR", "612345678" }, { "123456789012345", "GN", "123456789012345" } }) {
        const admin::SignInNumber number = admin::signInNumber(QString::fromUtf8(c.typed));
        EXPECT_EQ(number.country.code, QLatin1String(c.country)) << c.typed;
        EXPECT_EQ(number.national, QLatin1String(c.national)) << c.typed;
    }
    // Refused: too short (2 and 7 digits), too long (16), a +224 prefix followed by too few
    // digits, an unknown +999 prefix, and a dashed number with a leading zero. Every one of them
    // ends in the usage exit with the "8 à 15 chiffres" message.
    for (const char* bad : { "12", "6200000", "1234567890123456", "+2246200", "+999620000001", "0620-000001" }) {
        try {
            admin::signInNumber(QString::fromUtf8(bad));
            // ADD_FAILURE, not FAIL, so the loop goes on and every remaining bad number is still
            // tried.
            ADD_FAILURE() << bad << " was accepted";
        } catch (const admin::AdminError& e) {
            EXPECT_EQ(e.exit(), admin::Exit::usage);
            EXPECT_TRUE(e.message().contains(QStringLiteral("8 à 15 chiffres"))) << e.message().toStdString();
        }
    }
}

TEST(AdminInput, SecretLinesAndEndOfInput)
{
    // The first line ends in CRLF: the carriage return is stripped along with the newline, while
    // inner and outer spaces on the next line are kept.
    std::istringstream in("Secret-42\r\n  espaces  \n");
    EXPECT_EQ(admin::readSecretFrom(in), QStringLiteral("Secret-42"));
    EXPECT_EQ(admin::readSecretFrom(in), QStringLiteral("  espaces  ")); // trimmed by the rule, not here
    try {
        // The third read finds the end of the stream, which must raise noInput rather than return
        // an empty password.
        admin::readSecretFrom(in);
        FAIL() << "end of input read as a password";
    } catch (const admin::AdminError& e) {
        EXPECT_EQ(e.exit(), admin::Exit::noInput);
    }
}

TEST_F(AdminTest, InitWritesTheClubAndARootAdministrator)
{
    // init returns the new administrator's uid, and the user document is read back under that id
    // to check everything the app's sign-in relies on.
    const admin::Club club = init();
    const docdb::DocumentSnapshot user
        = testsupport::waitFor(services.db->doc(QStringLiteral("utilisateurs/") + club.adminUid).get());
    ASSERT_TRUE(user.exists());
    const Utilisateur admin = Utilisateur::fromJson(user.id(), user.data());
    EXPECT_TRUE(admin.isRoot);
    EXPECT_EQ(admin.role, QStringLiteral("Administrateur"));
    EXPECT_EQ(admin.telephone, QStringLiteral("224620000001"));
    EXPECT_EQ(admin.email, admin::signInAddress(QStringLiteral("224620000001")));
    // The administrator gets a six-digit code.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9]{6}$")).match(admin.code).hasMatch());
    EXPECT_EQ(user.data().value(QStringLiteral("search_terme")),
        docdb::Value(Utilisateur::searchTermsFor(QStringLiteral("Aminata Sylla"), QStringLiteral("224620000001"))));
    // The company used for permissions must be present with a text id, and the shop named in the
    // user document must be the only shop written.
    ASSERT_TRUE(admin.entreprisePourPermissions());
    EXPECT_TRUE(admin.entreprisePourPermissions()->value(QStringLiteral("id")).isText());
    EXPECT_EQ(admin.boutique.value(QStringLiteral("nom")), docdb::Value(QStringLiteral("Club Kaloum")));

    const docdb::QuerySnapshot shops = services.all(QStringLiteral("boutiques"));
    ASSERT_EQ(shops.size(), 1);
    EXPECT_EQ(admin.boutique.value(QStringLiteral("id")), docdb::Value(shops.docs()[0].id()));
    // init writes exactly three role documents.
    EXPECT_EQ(services.all(QStringLiteral("roles")).size(), 3);
}

TEST_F(AdminTest, InitRunsOnceAndRefusesAWeakPasswordBeforeWritingAnything)
{
    try {
        // "abcde" is five characters once trimmed, so it is refused with the usage exit.
        init(QStringLiteral("  abcde  "));
        FAIL() << "a five-character password was accepted";
    } catch (const admin::AdminError& e) {
        EXPECT_EQ(e.exit(), admin::Exit::usage);
    }
    // Neither a shop nor a sign-in account exists afterwards, which shows the password is checked
    // before any write.
    EXPECT_TRUE(services.all(QStringLiteral("boutiques")).empty());
    EXPECT_FALSE(testsupport::waitFor(
        services.authService->findUserByEmail(admin::signInAddress(QStringLiteral("224620000001")))));

    init();
    try {
        // A second init on the same services is refused with alreadyDone, and the shop count stays
        // at one.
        init();
        FAIL() << "init ran twice";
    } catch (const admin::AdminError& e) {
        EXPECT_EQ(e.exit(), admin::Exit::alreadyDone);
    }
    EXPECT_EQ(services.all(QStringLiteral("boutiques")).size(), 1);
}

TEST_F(AdminTest, DemoNeedsTheClubAndLoadsOnce)
{
    // loadDemo needs a club, so before init it throws.
    EXPECT_THROW(
        testsupport::waitFor(admin::loadDemo(services.db, *services.authService, kPassword)), admin::AdminError);
    init();
    // Forty members instead of the default 300 checked in the last test.
    admin::DemoOptions small;
    small.membres = 40;
    testsupport::waitFor(admin::loadDemo(services.db, *services.authService, kPassword, small));
    try {
        testsupport::waitFor(admin::loadDemo(services.db, *services.authService, kPassword, small));
        FAIL() << "the demo loaded twice";
    } catch (const admin::AdminError& e) {
        EXPECT_EQ(e.exit(), admin::Exit::alreadyDone);
    }
}

// A type of its own, so EXPECT_THROW can tell the simulated kill apart from an AdminError the code
// raises itself.
struct Interrupted : std::exception { };

// Throws at the named step, as a process killed there would stop.
admin::StepHook stopAt(const QString& wanted)
{
    // Called with each step name as the run reaches it; it throws only for the wanted name, so
    // every earlier step has already run.
    return [wanted](const QString& step) {
        if (step == wanted)
            throw Interrupted();
    };
}

// Each step at which a kill can leave a first run behind.
class AdminInterruptedInit : public AdminTest, public ::testing::WithParamInterface<const char*> { };

TEST_P(AdminInterruptedInit, IsFinishedByARerunThatTakesTheAccountOver)
{
    admin::ClubOptions interrupted = clubOptions();
    interrupted.beforeStep = stopAt(QString::fromUtf8(GetParam()));
    EXPECT_THROW(
        testsupport::waitFor(admin::initClub(services.db, *services.authService, interrupted, kPassword)), Interrupted);
    // The stopped run must not count as a club, or the rerun would be refused as already done.
    EXPECT_FALSE(testsupport::waitFor(admin::hasClub(services.db)));

    // The rerun uses a different password. Exactly one shop, three roles and one user must come
    // out, and signing in with the new password must yield the same uid. So an account left by the
    // stopped run is taken over, not duplicated.
    const admin::Club club = init(QStringLiteral("Autre-secret"));
    EXPECT_EQ(services.all(QStringLiteral("boutiques")).size(), 1);
    EXPECT_EQ(services.all(QStringLiteral("roles")).size(), 3);
    const docdb::QuerySnapshot users = services.all(QStringLiteral("utilisateurs"));
    ASSERT_EQ(users.size(), 1);
    EXPECT_EQ(users.docs()[0].id(), club.adminUid);
    const auth::User signedIn = testsupport::waitFor(
        services.authService->instance().signInWithEmailAndPassword(club.adminEmail, QStringLiteral("Autre-secret")));
    EXPECT_EQ(signedIn.uid, club.adminUid);
}

// One instance stops at the account step and one at the batch step.
INSTANTIATE_TEST_SUITE_P(Steps, AdminInterruptedInit, ::testing::Values("account", "batch"));

// Once a user document exists for an account, claimAccount refuses it with alreadyDone instead of
// resetting its password.
TEST_F(AdminTest, AnAccountThatAUserHasIsNeverTakenOver)
{
    const admin::Club club = init();
    try {
        testsupport::waitFor(admin::claimAccount(services.db, *services.authService, club.adminEmail, kPassword));
        FAIL() << "the administrator's account was taken over";
    } catch (const admin::AdminError& e) {
        EXPECT_EQ(e.exit(), admin::Exit::alreadyDone);
    }
}

// Every subscription and presence names a member that exists, and each demo account has its user.
void expectWholeDemo(userstest::AppServices& services, const admin::DemoSummary& demo)
{
    // Member ids are gathered first so that every subscription and presence can be checked for a
    // membre.id that points at an existing member.
    QSet<QString> membres;
    const docdb::QuerySnapshot membreDocs = services.all(Membre::kCollection);
    for (const docdb::DocumentSnapshot& d : membreDocs.docs())
        membres.insert(d.id());
    EXPECT_EQ(membres.size(), demo.membres);
    const docdb::QuerySnapshot abonnements = services.all(Abonnement::kCollection);
    EXPECT_EQ(abonnements.size(), demo.abonnements);
    for (const docdb::DocumentSnapshot& d : abonnements.docs())
        EXPECT_TRUE(membres.contains(d.get(QStringLiteral("membre.id")).toText())) << d.id().toStdString();
    const docdb::QuerySnapshot presences = services.all(Presence::kCollection);
    EXPECT_EQ(presences.size(), demo.presences);
    for (const docdb::DocumentSnapshot& d : presences.docs())
        EXPECT_TRUE(membres.contains(d.get(QStringLiteral("membre.id")).toText())) << d.id().toStdString();
    EXPECT_EQ(services.all(QStringLiteral("programmes")).size(), demo.programmes);
    for (const QString& email : { demo.caissierEmail, demo.managerEmail }) {
        const std::optional<auth::User> account = testsupport::waitFor(services.authService->findUserByEmail(email));
        ASSERT_TRUE(account) << email.toStdString();
        EXPECT_TRUE(
            testsupport::waitFor(services.db->doc(QStringLiteral("utilisateurs/") + account->uid).get()).exists());
    }
    // Three users: the administrator plus the Caissier and the manager that the demo creates.
    EXPECT_EQ(services.all(QStringLiteral("utilisateurs")).size(), 3);
}

class AdminInterruptedDemo : public AdminTest, public ::testing::WithParamInterface<const char*> { };

TEST_P(AdminInterruptedDemo, LeavesNoHalfClubAndIsFinishedByARerun)
{
    // The club is made first, so only the demo is stopped part-way.
    init();
    admin::DemoOptions small;
    small.membres = 40;
    admin::DemoOptions interrupted = small;
    interrupted.beforeStep = stopAt(QString::fromUtf8(GetParam()));
    EXPECT_THROW(
        testsupport::waitFor(admin::loadDemo(services.db, *services.authService, kPassword, interrupted)), Interrupted);
    // Whatever step was reached, no members, subscriptions or presences stay behind.
    for (const QString& collection : { Membre::kCollection, Abonnement::kCollection, Presence::kCollection })
        EXPECT_TRUE(services.all(collection).empty()) << collection.toStdString();

    // The rerun uses another password. The manager's sign-in with it shows the demo accounts left
    // by the stopped run were taken over with the new password.
    const admin::DemoSummary demo = testsupport::waitFor(
        admin::loadDemo(services.db, *services.authService, QStringLiteral("Autre-secret"), small));
    expectWholeDemo(services, demo);
    testsupport::waitFor(
        services.authService->instance().signInWithEmailAndPassword(demo.managerEmail, QStringLiteral("Autre-secret")));
}

// Stops before the Caissier account, before the manager account, and before the batch of
// documents.
INSTANTIATE_TEST_SUITE_P(Steps, AdminInterruptedDemo, ::testing::Values("caissier", "manager", "batch"));

TEST_F(AdminTest, DemoIsRefusedBeforeAnAccountIsTouchedWhenADemoNumberBelongsToAUser)
{
    admin::ClubOptions options = clubOptions();
    // The administrator takes a number the demo wants for its Caissier, so checkDemo must refuse
    // with alreadyDone.
    options.telephone = QStringLiteral("610000001"); // the demo Caissier's number
    testsupport::waitFor(admin::initClub(services.db, *services.authService, options, kPassword));
    try {
        testsupport::waitFor(admin::checkDemo(services.db, {}));
        FAIL() << "the demo would take the administrator's number";
    } catch (const admin::AdminError& e) {
        EXPECT_EQ(e.exit(), admin::Exit::alreadyDone);
    }
    EXPECT_THROW(
        testsupport::waitFor(admin::loadDemo(services.db, *services.authService, kPassword)), admin::AdminError);
    // No account exists for the other demo number either, so loadDemo refused before creating any
    // account.
    EXPECT_FALSE(testsupport::waitFor(
        services.authService->findUserByEmail(admin::signInAddress(QStringLiteral("224610000002")))));
}

// The line of korvana-admin counts the subscriptions as the hub and the subscriptions page do.
TEST_F(AdminTest, TheDemoLineCountsSubscriptionsAsTheScreensDo)
{
    init();
    const admin::DemoSummary demo
        = testsupport::waitFor(admin::loadDemo(services.db, *services.authService, kPassword));
    // The hub's counts come from the same documents, so the summary must match them exactly, both
    // for active subscriptions and for those ending within seven days.
    const SportAccueilSnapshot hub = testsupport::waitFor(SportStatsService::accueil());
    ASSERT_TRUE(hub.abonnementsActifs && hub.expirent7j);
    EXPECT_EQ(demo.abonnementsActifs, *hub.abonnementsActifs);
    EXPECT_EQ(demo.abonnementsFinissantBientot, *hub.expirent7j);
    // Expired subscriptions are counted through the subscriptions filter.
    EXPECT_EQ(demo.abonnementsExpires,
        testsupport::waitFor(Abonnement::filtre(std::nullopt, Abonnement::kTout, Abonnement::kExpire, {}).count()));
    // Every subscription is either active or expired.
    EXPECT_EQ(demo.abonnementsActifs + demo.abonnementsExpires, demo.abonnements);
    // The summary line must print the same three numbers in this exact wording.
    const QString line = admin::describeDemo(demo);
    EXPECT_TRUE(line.contains(QStringLiteral("(%1 actifs, dont %2 finissant dans les 7 jours, %3 expirés, ")
                                  .arg(*hub.abonnementsActifs)
                                  .arg(*hub.expirent7j)
                                  .arg(demo.abonnementsExpires)))
        << line.toStdString();
}

// The whole path of a fresh machine: init, demo, then the App signs the administrator in and
// its account screen's requests reach the in-process API with the App's own permission rule.
TEST_F(AdminTest, AfterInitAndDemoTheAppSignsInAndReadsEveryDocument)
{
    init();
    const admin::DemoSummary demo
        = testsupport::waitFor(admin::loadDemo(services.db, *services.authService, kPassword));
    // The default demo has 300 members; some but not all have a card, and every kind of
    // subscription and presence is present.
    EXPECT_EQ(demo.membres, 300);
    EXPECT_GT(demo.membresAvecCarte, 0);
    EXPECT_LT(demo.membresAvecCarte, demo.membres);
    EXPECT_GT(demo.abonnementsActifs, 0);
    EXPECT_GT(demo.abonnementsFinissantBientot, 0);
    EXPECT_GT(demo.abonnementsExpires, 0);
    EXPECT_GT(demo.renouvellements, 0);
    EXPECT_GT(demo.presencesAujourdhui, 0);
    EXPECT_GT(demo.presences, demo.presencesAujourdhui);

    // The App's strict readers accept every demo document.
    int renewed = 0;
    // Each subscription must parse with the app's strict reader and start before it ends. Every
    // payment record of a renewed one ends on the subscription's end date, and the renewed ones
    // must number exactly renouvellements.
    const docdb::QuerySnapshot abonnements = services.all(Abonnement::kCollection);
    for (const docdb::DocumentSnapshot& d : abonnements.docs()) {
        const Abonnement a = Abonnement::fromJson(d.id(), d.data());
        EXPECT_LT(a.startDate, a.endDate);
        if (const docdb::Value* records = d.data().find(QStringLiteral("encaissements"))) {
            for (const docdb::Value& record : records->toArray())
                EXPECT_EQ(Encaissement::fromJson(record.toMap()).dateFin, a.endDate);
            ++renewed;
        }
    }
    EXPECT_EQ(renewed, demo.renouvellements);
    EXPECT_EQ(abonnements.size(), demo.abonnements);
    const docdb::QuerySnapshot membres = services.all(Membre::kCollection);
    for (const docdb::DocumentSnapshot& d : membres.docs())
        Membre::fromJson(d.id(), d.data());
    const docdb::QuerySnapshot presences = services.all(Presence::kCollection);
    for (const docdb::DocumentSnapshot& d : presences.docs())
        Presence::fromJson(d.id(), d.data());
    // Duplicates are removed and the list is sorted so the program types compare as a set.
    const QStringList programmeTypes = [&] {
        QStringList types;
        const docdb::QuerySnapshot programmes = services.all(QStringLiteral("programmes"));
        for (const docdb::DocumentSnapshot& d : programmes.docs())
            types << d.get(QStringLiteral("type")).toText();
        types.removeDuplicates();
        types.sort();
        return types;
    }();
    EXPECT_EQ(programmeTypes, (QStringList { "Hebdomadaire", "Journalier", "Mensuel" }));

    // The administrator signs in through the sign-in screen, with the number as typed.
    formtest::TestWindow window { 1280, 800 };
    testsupport::NoticeRecorder notices;
    // The page goes into a test window, and the number is typed without the country code, as a
    // user would type it.
    auto* page = new LoginPage(false);
    window.add(page);
    page->phoneField()->lineEdit()->setText(QStringLiteral("620000001"));
    page->passwordField()->lineEdit()->setText(kPassword);
    QTest::mouseClick(page->connexionButton(), Qt::LeftButton);
    // Waits until either the hub page is on top or a notice was raised, so a refused sign-in ends
    // the wait instead of hanging it.
    ASSERT_TRUE(settleUntil([&] {
        return qobject_cast<SportHubPage*>(window.navigator->top()) != nullptr || !notices.records().isEmpty();
    }));
    // No notice may have been raised.
    EXPECT_TRUE(notices.records().isEmpty()) << notices.messages().join(", ").toStdString();
    EXPECT_TRUE(Utilisateur::auth().isRoot);

    // The account screen's status request, through the App's client and the embedded API.
    services.registry.provide<QNetworkAccessManager>(
        engine::services::kNetwork, deployment::EmbeddedNetworkAccessManager::forRegistry(services.registry));
    // With the embedded network manager in the registry, HttpClient requests reach the in-process
    // API, and the registered policy decides who may manage accounts.
    registerAccountApiPolicy(services.registry);
    const docdb::QuerySnapshot cashiers
        = testsupport::waitFor(services.db->collection(QStringLiteral("utilisateurs"))
                                   .where(QStringLiteral("role"), "==", QStringLiteral("Caissier"))
                                   .get());
    ASSERT_EQ(cashiers.size(), 1);
    const std::string cashierUid = cashiers.docs()[0].id().toStdString();
    // The administrator turns the Caissier's account off and then back on. Both requests must be
    // accepted, and turning it off returns "Compte désactivé".
    ApiResponse off = testsupport::waitFor(HttpClient::functionsApi().post(
        QStringLiteral("user/logout"), { { "user", cashierUid }, { "status", false } }));
    EXPECT_EQ(off.statusCode, 200);
    EXPECT_EQ(off.data.value("message", std::string()), "Compte désactivé");
    ApiResponse on = testsupport::waitFor(
        HttpClient::functionsApi().post(QStringLiteral("user/logout"), { { "user", cashierUid }, { "status", true } }));
    EXPECT_EQ(on.statusCode, 200);

    // The Caissier holds no right to manage users: the same request is refused.
    testsupport::waitFor(services.authService->instance().signInWithEmailAndPassword(demo.caissierEmail, kPassword));
    // Made while the Caissier is the signed-in user, the request is refused with 403.
    ApiResponse refused = testsupport::waitFor(HttpClient::functionsApi().post(
        QStringLiteral("user/logout"), { { "user", cashierUid }, { "status", false } }));
    EXPECT_EQ(refused.statusCode, 403);
}

} // namespace
