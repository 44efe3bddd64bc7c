#include <QSignalSpy>
#include <algorithm>
#include <functional>

#include "../auth/auth_fixture.h"
#include "account_api_fixture.h"
#include "server_upstream_fixture.h"

#include "platform/auth/remote_backend.h"
#include "platform/auth/sign_in_wire.h"
#include "platform/deployment/server_network.h"

using namespace accountapitest;
using namespace upstreamtest;
using testsupport::waitUntil;

namespace {

// A desk as the App sees it: its database, its sign-in on the server's accounts and its network
// manager.
struct PeopleDesk {
    Desk desk;
    std::unique_ptr<auth::AuthService> auth;
    std::shared_ptr<QNetworkAccessManager> network;
};

// Two desks of a club server on loopback, whose people are the server's: an administrator, a
// manager and a cashier with their user documents, and an account without one.
class DeskAccountApiTest : public ServerUpstreamTest {
protected:
    void SetUp() override
    {
        ServerUpstreamTest::SetUp();
        m_adminUid = addUser(kAdmin, QStringLiteral("Administrateur"), QStringLiteral("111111"), true);
        m_managerUid = addUser(kManager, QStringLiteral("Manager"), QStringLiteral("222222"), false);
        m_cashierUid = addUser(kCashier, QStringLiteral("Caissier"), QStringLiteral("333333"), false);
        testsupport::waitFor(m_server->accounts().createAccount(kOrphan, kPassword));
        m_a = openPeopleDesk(QStringLiteral("a"), m_tokenA);
        m_b = openPeopleDesk(QStringLiteral("b"), m_tokenB);
    }

    void TearDown() override
    {
        m_a = {};
        m_b = {};
        ServerUpstreamTest::TearDown();
    }

    QString addUser(const QString& email, const QString& role, const QString& code, bool root)
    {
        const auth::User account = testsupport::waitFor(m_server->accounts().createAccount(email, kPassword));
        testsupport::waitFor(m_server->db()
                                 ->doc(QStringLiteral("utilisateurs/") + account.uid)
                                 .set(userDocument(email, role, code, root)));
        return account.uid;
    }

    PeopleDesk openPeopleDesk(const QString& name, const QString& token)
    {
        PeopleDesk desk;
        desk.desk = reachableDesk(name, token);
        desk.auth = std::make_unique<auth::AuthService>(
            auth::RemoteBackend::create(desk.desk.upstream->channel(), m_dir.filePath(name + QStringLiteral("-data"))));
        desk.network = deployment::serverNetworkAccessManager(desk.desk.upstream->sharedChannel());
        return desk;
    }

    // The ID token of a person signed in at the desk (its instance named after the address).
    static QString tokenAt(PeopleDesk& desk, const QString& email)
    {
        auth::Auth& instance = desk.auth->instance(email);
        testsupport::waitFor(instance.signInWithEmailAndPassword(email, kPassword));
        return testsupport::waitFor(instance.idToken());
    }

    // The App's request through the desk's network manager, under the deployment's base address
    // (the functions API's, or the web API's).
    static Answer send(PeopleDesk& desk, const char* verb, const QString& path, std::optional<QByteArray> payload,
        const QString& token, bool webApi = false)
    {
        const QStringList bases = deployment::EmbeddedNetworkAccessManager::deploymentBaseUrls();
        const QUrl url(bases.at(webApi ? 0 : 1) + path);
        return testsupport::waitFor(exchange(*desk.network, verb, url, std::move(payload), token));
    }

    static QByteArray body(const json& value) { return QByteArray::fromStdString(value.dump()); }

    bool signsInAt(PeopleDesk& desk, const QString& email, const QString& password)
    {
        try {
            testsupport::waitFor(
                desk.auth->instance(QStringLiteral("check")).signInWithEmailAndPassword(email, password));
            testsupport::waitFor(desk.auth->instance(QStringLiteral("check")).signOut());
            return true;
        } catch (const auth::AuthException&) {
            return false;
        }
    }

    PeopleDesk m_a;
    PeopleDesk m_b;
    QString m_adminUid, m_managerUid, m_cashierUid;
};

// The three requests from a desk, answered by the server as on one machine: the same statuses,
// network errors and French messages, the caller being whoever the ID token names.
TEST_F(DeskAccountApiTest, TheAccountRequestsOfADeskAreAnsweredByTheServerAsOnOneMachine)
{
    const QString admin = tokenAt(m_a, kAdmin);
    const QString cashier = tokenAt(m_a, kCashier);
    const QByteArray disable = body(json { { "user", m_cashierUid.toStdString() }, { "status", false } });
    const QByteArray enable = body(json { { "user", m_cashierUid.toStdString() }, { "status", true } });
    struct Case {
        const char* what;
        const char* verb;
        QString path;
        std::optional<QByteArray> payload;
        QString token;
        int status;
        const char* message;
        QNetworkReply::NetworkError error = QNetworkReply::NoError;
        bool webApi = false;
    };
    const Case cases[] = {
        { "no token", "POST", "user/logout", disable, {}, 401, "Authentification requise.",
            QNetworkReply::AuthenticationRequiredError },
        { "forged token", "POST", "user/logout", disable, QStringLiteral("forged.token"), 401,
            "Session invalide ou expirée. Reconnectez-vous.", QNetworkReply::AuthenticationRequiredError },
        { "caller without the right", "POST", "user/logout", disable, cashier, 403,
            "Vous n'avez pas le droit de gérer les utilisateurs.", QNetworkReply::ContentAccessDenied },
        { "caller without the right, removal", "DELETE", "user/" + kOrphan, std::nullopt, cashier, 403,
            "Vous n'avez pas le droit de gérer les utilisateurs.", QNetworkReply::ContentAccessDenied },
        { "body that is no JSON", "POST", "user/logout", QByteArray("{\"user\": \xff"), admin, 400, "Requête invalide.",
            QNetworkReply::ProtocolInvalidOperationError },
        { "uid that is no document id", "POST", "user/logout", body(json { { "user", "a/b" }, { "status", false } }),
            admin, 400, "Identifiant d'utilisateur invalide.", QNetworkReply::ProtocolInvalidOperationError },
        { "disabling", "POST", "user/logout", disable, admin, 200, "Compte désactivé" },
        { "enabling", "POST", "user/logout", enable, admin, 200, "Compte activé" },
        { "reset with another user's code", "POST", "user/reset-password",
            body(resetBody(
                kManager, QStringLiteral("333333"), QStringLiteral("Nouveau-1"), QStringLiteral("Nouveau-1"))),
            admin, 400, "Le code ne correspond pas à ce compte.", QNetworkReply::ProtocolInvalidOperationError },
        { "reset", "POST", "user/reset-password",
            body(resetBody(
                kManager, QStringLiteral("222222"), QStringLiteral(" Nouveau-1 "), QStringLiteral(" Nouveau-1 "))),
            admin, 200, "Mot de passe réinitialisé" },
        { "removal of an account in use", "DELETE", "user/" + kCashier, std::nullopt, admin, 409,
            "Ce compte est encore utilisé par un utilisateur.", QNetworkReply::ContentConflictError },
        { "removal of an orphan, web API", "DELETE", "/user/" + kOrphan, std::nullopt, admin, 200, "Compte supprimé",
            QNetworkReply::NoError, true },
        { "removal of a removed account", "DELETE", "user/" + kOrphan, std::nullopt, admin, 404, "Compte introuvable.",
            QNetworkReply::ContentNotFoundError },
        { "unknown resource", "GET", "user/logout", std::nullopt, admin, 404, "Ressource introuvable.",
            QNetworkReply::ContentNotFoundError },
    };
    for (const Case& c : cases) {
        const Answer answer = send(m_a, c.verb, c.path, c.payload, c.token, c.webApi);
        EXPECT_EQ(answer.status, c.status) << c.what;
        EXPECT_EQ(message(answer), c.message) << c.what;
        EXPECT_EQ(answer.error, c.error) << c.what;
    }

    // Done on the server's accounts, seen from the other desk.
    EXPECT_FALSE(testsupport::waitFor(m_server->accounts().getUser(m_cashierUid))->disabled);
    EXPECT_FALSE(testsupport::waitFor(m_server->accounts().findUserByEmail(kOrphan)).has_value());
    EXPECT_FALSE(signsInAt(m_b, kManager, kPassword));
    EXPECT_TRUE(signsInAt(m_b, kManager, QStringLiteral("Nouveau-1")));
    EXPECT_TRUE(signsInAt(m_b, kCashier, kPassword));
}

// The right to manage users is the club's: a Manager role of its own without it refuses, on the
// server, what the built-in Manager role would grant.
TEST_F(DeskAccountApiTest, TheServerDecidesTheRightWithTheClubsRolesAsStored)
{
    const QString manager = tokenAt(m_a, kManager);
    const QByteArray disable = body(json { { "user", m_cashierUid.toStdString() }, { "status", false } });
    const QByteArray enable = body(json { { "user", m_cashierUid.toStdString() }, { "status", true } });
    EXPECT_EQ(send(m_a, "POST", "user/logout", disable, manager).status, 200) << "the built-in Manager role";
    testsupport::waitFor(m_server->db()
                             ->doc(QStringLiteral("roles/r1"))
                             .set({ { "nom", "Manager" },
                                 { "permissions", docdb::Array { docdb::Value(QStringLiteral("controleAcces")) } } }));

    const Answer refused = send(m_a, "POST", "user/logout", enable, manager);
    EXPECT_EQ(refused.status, 403);
    EXPECT_EQ(message(refused), "Vous n'avez pas le droit de gérer les utilisateurs.");
    EXPECT_TRUE(testsupport::waitFor(m_server->accounts().getUser(m_cashierUid))->disabled);
}

// A reset, a disabling or a password change at desk A ends the account's session at desk B at
// once: the server tells every desk, B checks its kept sessions and signs the person out, and
// stays online.
TEST_F(DeskAccountApiTest, AResetADisablingOrAPasswordChangeAtOneDeskSignsThePersonOutAtTheOther)
{
    const QString admin = tokenAt(m_a, kAdmin);
    auto request = [&](const char* path, QByteArray payload) {
        EXPECT_EQ(send(m_a, "POST", path, std::move(payload), admin).status, 200) << path;
    };
    struct Case {
        const char* what;
        QString password; // the cashier's, before the case
        std::function<void()> atA;
    };
    const Case cases[] = {
        { "reset", kPassword,
            [&] {
                request("user/reset-password",
                    body(resetBody(
                        kCashier, QStringLiteral("333333"), QStringLiteral("Nouveau-1"), QStringLiteral("Nouveau-1"))));
            } },
        { "password change by the person", QStringLiteral("Nouveau-1"),
            [&] {
                auth::Auth& self = m_a.auth->instance(QStringLiteral("self"));
                testsupport::waitFor(self.signInWithEmailAndPassword(kCashier, QStringLiteral("Nouveau-1")));
                testsupport::waitFor(self.updatePassword(QStringLiteral("Nouveau-2")));
                EXPECT_TRUE(self.currentUser()) << "the changing session stays";
            } },
        { "disabling", QStringLiteral("Nouveau-2"),
            [&] {
                request("user/logout", body(json { { "user", m_cashierUid.toStdString() }, { "status", false } }));
            } },
    };
    for (const Case& c : cases) {
        auth::Auth& atB = m_b.auth->instance();
        testsupport::waitFor(atB.signInWithEmailAndPassword(kCashier, c.password));
        authtest::StateRecorder recorder(atB);
        recorder.waitForEvents(1);
        QSignalSpy pushes(&m_b.desk.upstream->channel(), &net::ChannelClient::pushed);

        c.atA();
        // A request of B's after the answer at A comes back after anything the server sent B
        // before that answer.
        testsupport::waitFor(m_b.desk.upstream->channel().request(
            QStringLiteral("pull"), { { "after", double(m_server->db()->currentSequence()) }, { "limit", 1 } }));
        const bool told = std::any_of(pushes.begin(), pushes.end(),
            [](const QList<QVariant>& args) { return args.at(0).toString() == auth::wire::kSessionsEnded; });
        ASSERT_TRUE(told) << c.what << ": desk B was not told";
        waitUntil([&] { return recorder.events.size() == 2; });
        EXPECT_EQ(recorder.events.back(), std::nullopt) << c.what;
        EXPECT_FALSE(atB.currentUser()) << c.what;
        EXPECT_TRUE(m_b.desk.upstream->isReachable()) << c.what << ": an ended session is not an offline desk";
    }
    EXPECT_EQ(m_a.auth->instance(kAdmin).currentUser()->uid, m_adminUid) << "the caller's own session stays";
}

// A request that is not one is refused before the API sees it: nothing of it is taken for a
// caller or a body.
TEST_F(DeskAccountApiTest, AMalformedRequestOverTheChannelIsRefused)
{
    const QJsonObject good { { "method", "DELETE" }, { "path", "user/" + kOrphan },
        { "authorization", "Bearer " + tokenAt(m_a, kAdmin) }, { "body", "" } };
    struct Case {
        const char* what;
        const char* key;
        QJsonValue value;
    };
    const Case cases[] = {
        { "no path", "path", QJsonValue() },
        { "a number for the method", "method", 7 },
        { "a body that is no base64", "body", "%%%" },
        { "no authorization", "authorization", QJsonValue() },
    };
    for (const Case& c : cases) {
        QJsonObject args = good;
        if (c.value.isNull())
            args.remove(QLatin1String(c.key));
        else
            args.insert(QLatin1String(c.key), c.value);
        try {
            testsupport::waitFor(m_a.desk.upstream->channel().request(QStringLiteral("api"), args));
            ADD_FAILURE() << c.what << ": answered";
        } catch (const docdb::Error& e) {
            EXPECT_EQ(e.code(), docdb::codes::kInvalidArgument) << c.what;
        }
    }
    EXPECT_TRUE(testsupport::waitFor(m_server->accounts().findUserByEmail(kOrphan)).has_value());
    const QJsonObject answer = testsupport::waitFor(m_a.desk.upstream->channel().request(QStringLiteral("api"), good));
    EXPECT_EQ(answer.value("status").toInt(), 200) << "the well-formed one is answered";
}

// The account form's creation at desk A goes through the server's accounts: the new account
// signs in at desk B, and A's signed-in administrator stays signed in.
TEST_F(DeskAccountApiTest, AnAccountCreatedAtOneDeskSignsInAtTheOther)
{
    auth::Auth& atA = m_a.auth->instance();
    testsupport::waitFor(atA.signInWithEmailAndPassword(kAdmin, kPassword));
    const QString email = QStringLiteral("224620000004@korvana.local");
    const auth::User created = testsupport::waitFor(
        m_a.auth->instance(auth::kCreateUserInstance).createUserWithEmailAndPassword(email, kPassword));
    EXPECT_EQ(atA.currentUser()->uid, m_adminUid);

    const auth::User atB = testsupport::waitFor(m_b.auth->instance().signInWithEmailAndPassword(email, kPassword));
    EXPECT_EQ(atB.uid, created.uid);
    EXPECT_EQ(testsupport::waitFor(m_server->accounts().findUserByEmail(email))->uid, created.uid);
}

// Without the server the request fails as a refused connection, with no status: what the
// screens do for an unreachable API.
TEST_F(DeskAccountApiTest, WhileTheServerIsDownARequestFailsAsARefusedConnection)
{
    const QString admin = tokenAt(m_a, kAdmin);
    stopServer();
    waitUntil([&] { return !m_a.desk.upstream->channel().isConnected(); });
    const Answer answer = send(m_a, "DELETE", "user/" + kOrphan, std::nullopt, admin);
    EXPECT_EQ(answer.status, 0);
    EXPECT_EQ(answer.error, QNetworkReply::ConnectionRefusedError);
}

} // namespace
