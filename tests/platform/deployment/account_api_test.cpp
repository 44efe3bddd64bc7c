#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <optional>

#include <nlohmann/json.hpp>
#include <qcoro/qcoronetworkreply.h>

#include "engine/service_names.h"
#include "engine/service_registry.h"
#include "platform/auth/auth.h"
#include "platform/deployment/account_api.h"
#include "platform/deployment/embedded_network.h"
#include "platform/deployment/permission_policy.h"
#include "platform/docdb/docdb.h"
#include "support/wait_for.h"

namespace {

using nlohmann::json;

const QString kDomain = QStringLiteral("korvana.local");
const QString kBase = QStringLiteral("https://api.korvana.local/api/");
const QString kAdmin = QStringLiteral("224620000001@korvana.local");
const QString kManager = QStringLiteral("224620000002@korvana.local");
const QString kCashier = QStringLiteral("224620000003@korvana.local");
const QString kOrphan = QStringLiteral("224620000009@korvana.local");
const QString kPassword = QStringLiteral("Secret-42");

struct Answer {
    int status = 0;
    json body;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
};

// Stands in for the App's rule: the caller's role decides.
bool managesUsers(const QString&, const docdb::Map& user)
{
    const docdb::Value role = user.value(QStringLiteral("role"));
    return role.isText() && (role.toText() == u"Administrateur" || role.toText() == u"Manager");
}

class AccountApiTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        auth::AuthService::Options cheap;
        cheap.opsLimit = 1;
        cheap.memLimit = 8192;
        m_auth = std::make_shared<auth::AuthService>(m_dir.path(), cheap);
        m_db = docdb::Firestore::open(m_dir.filePath(QStringLiteral("korvana.db")));
        m_registry.provide(engine::services::kAuth, m_auth);
        m_registry.provide(engine::services::kDatabase, m_db);
        m_registry.provide(
            deployment::kPermissionPolicyService, std::make_shared<deployment::PermissionPolicy>(managesUsers));
        m_network = std::make_unique<deployment::EmbeddedNetworkAccessManager>(
            std::make_shared<deployment::AccountApi>(m_registry, kDomain), QStringList { kBase, kBase });

        m_adminUid = addUser(kAdmin, QStringLiteral("Administrateur"), QStringLiteral("111111"), true);
        m_managerUid = addUser(kManager, QStringLiteral("Manager"), QStringLiteral("222222"), false);
        m_cashierUid = addUser(kCashier, QStringLiteral("Caissier"), QStringLiteral("333333"), false);
        testsupport::waitFor(m_auth->createAccount(kOrphan, kPassword)); // no user document
    }

    QString addUser(const QString& email, const QString& role, const QString& code, bool root)
    {
        const auth::User account = testsupport::waitFor(m_auth->createAccount(email, kPassword));
        docdb::Map doc { { "nom", role }, { "email", email }, { "role", role }, { "code", code }, { "is_root", root },
            { "status", true } };
        testsupport::waitFor(m_db->doc(QStringLiteral("utilisateurs/") + account.uid).set(doc));
        return account.uid;
    }

    QString tokenOf(const QString& email)
    {
        auth::Auth& instance = m_auth->instance(email);
        testsupport::waitFor(instance.signInWithEmailAndPassword(email, kPassword));
        return testsupport::waitFor(instance.idToken());
    }

    QCoro::Task<Answer> exchange(QByteArray verb, QString path, std::optional<json> body, QString token)
    {
        QNetworkRequest request(QUrl(kBase + path));
        if (!token.isEmpty())
            request.setRawHeader("Authorization", "Bearer " + token.toLatin1());
        QByteArray payload;
        if (body) {
            payload = QByteArray::fromStdString(body->dump());
            request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json; charset=UTF-8");
        }
        std::unique_ptr<QNetworkReply> reply(verb == "DELETE" ? m_network->deleteResource(request)
                                                              : m_network->sendCustomRequest(request, verb, payload));
        QNetworkReply* raw = reply.get();
        EXPECT_FALSE(raw->isFinished()); // answered on the loop, never inside the call
        co_await raw;
        Answer answer;
        answer.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const QByteArray data = reply->readAll();
        answer.body = json::parse(data.toStdString(), nullptr, false);
        answer.error = reply->error();
        co_return answer;
    }

    Answer send(const char* verb, const QString& path, std::optional<json> body, const QString& token)
    {
        return testsupport::waitFor(exchange(verb, path, std::move(body), token));
    }

    static std::string message(const Answer& a) { return a.body.value("message", std::string()); }

    json resetBody(const QString& email, const QString& code, const QString& password, const QString& confirmation)
    {
        return json { { "email", email.toStdString() }, { "email_2", (code + u'@' + kDomain).toStdString() },
            { "password", password.toStdString() }, { "password_confirmation", confirmation.toStdString() } };
    }

    bool canSignIn(const QString& email, const QString& password)
    {
        try {
            testsupport::waitFor(m_auth->instance(QStringLiteral("check")).signInWithEmailAndPassword(email, password));
            return true;
        } catch (const auth::AuthException&) {
            return false;
        }
    }

    QTemporaryDir m_dir;
    engine::ServiceRegistry m_registry;
    std::shared_ptr<auth::AuthService> m_auth;
    std::shared_ptr<docdb::Firestore> m_db;
    std::unique_ptr<deployment::EmbeddedNetworkAccessManager> m_network;
    QString m_adminUid, m_managerUid, m_cashierUid;
};

TEST_F(AccountApiTest, StatusDisablesAndEnablesTheAccount)
{
    const QString token = tokenOf(kAdmin);
    Answer off
        = send("POST", "user/logout", json { { "user", m_cashierUid.toStdString() }, { "status", false } }, token);
    EXPECT_EQ(off.status, 200);
    EXPECT_EQ(message(off), "Compte désactivé");
    EXPECT_TRUE(testsupport::waitFor(m_auth->getUser(m_cashierUid))->disabled);
    EXPECT_FALSE(canSignIn(kCashier, kPassword));

    Answer on = send("POST", "user/logout", json { { "user", m_cashierUid.toStdString() }, { "status", true } }, token);
    EXPECT_EQ(on.status, 200);
    EXPECT_EQ(message(on), "Compte activé");
    EXPECT_TRUE(canSignIn(kCashier, kPassword));
}

TEST_F(AccountApiTest, EveryEndpointRefusesAMissingOrInvalidTokenAndACallerWithoutTheRight)
{
    const json status { { "user", m_cashierUid.toStdString() }, { "status", false } };
    const json reset
        = resetBody(kCashier, QStringLiteral("333333"), QStringLiteral("Nouveau-1"), QStringLiteral("Nouveau-1"));
    struct Call {
        const char* verb;
        QString path;
        std::optional<json> body;
    };
    const Call calls[] = {
        { "POST", QStringLiteral("user/logout"), status }, { "POST", QStringLiteral("user/reset-password"), reset },
        { "DELETE", QStringLiteral("user/") + kOrphan, std::nullopt },
        { "DELETE", QStringLiteral("/user/") + kOrphan, std::nullopt }, // the web API's join
    };
    const QString cashierToken = tokenOf(kCashier);
    for (const Call& call : calls) {
        SCOPED_TRACE(call.path.toStdString());
        Answer none = send(call.verb, call.path, call.body, QString());
        EXPECT_EQ(none.status, 401);
        EXPECT_EQ(none.error, QNetworkReply::AuthenticationRequiredError);
        EXPECT_FALSE(message(none).empty());
        EXPECT_EQ(send(call.verb, call.path, call.body, QStringLiteral("forged.token")).status, 401);
        Answer cashier = send(call.verb, call.path, call.body, cashierToken);
        EXPECT_EQ(cashier.status, 403);
        EXPECT_EQ(message(cashier), "Vous n'avez pas le droit de gérer les utilisateurs.");
    }
    // Nothing was done by any of them.
    EXPECT_FALSE(testsupport::waitFor(m_auth->getUser(m_cashierUid))->disabled);
    EXPECT_TRUE(testsupport::waitFor(m_auth->findUserByEmail(kOrphan)).has_value());
    EXPECT_TRUE(canSignIn(kCashier, kPassword));
}

TEST_F(AccountApiTest, WithoutARegisteredPolicyEveryRequestIsRefused)
{
    m_registry.remove(deployment::kPermissionPolicyService);
    Answer a = send(
        "POST", "user/logout", json { { "user", m_cashierUid.toStdString() }, { "status", false } }, tokenOf(kAdmin));
    EXPECT_EQ(a.status, 403);
    EXPECT_FALSE(testsupport::waitFor(m_auth->getUser(m_cashierUid))->disabled);
}

TEST_F(AccountApiTest, ResetChecksPasswordsAndCodeThenSetsTheTrimmedPassword)
{
    const QString token = tokenOf(kAdmin);
    struct Refusal {
        const char* what;
        json body;
        const char* message;
    };
    const Refusal refusals[] = {
        { "mismatch", resetBody(kCashier, "333333", "Nouveau-1", "Nouveau-2"),
            "Les mots de passe ne correspondent pas." },
        { "short once trimmed", resetBody(kCashier, "333333", "  abcde  ", "  abcde  "),
            "Le mot de passe doit contenir au moins 6 caractères." },
        { "another user's code", resetBody(kCashier, "222222", "Nouveau-1", "Nouveau-1"),
            "Le code ne correspond pas à ce compte." },
        { "account without user", resetBody(kOrphan, "", "Nouveau-1", "Nouveau-1"),
            "Le code ne correspond pas à ce compte." },
        { "unknown address", resetBody("224699999999@korvana.local", "333333", "Nouveau-1", "Nouveau-1"),
            "Compte introuvable." },
        { "not an object", json::array({ 1, 2 }), "Requête invalide." },
        { "missing key", json { { "email", kCashier.toStdString() } }, "Requête invalide." },
    };
    for (const Refusal& r : refusals) {
        Answer a = send("POST", "user/reset-password", r.body, token);
        EXPECT_EQ(a.status, 400) << r.what;
        EXPECT_EQ(message(a), r.message) << r.what;
    }
    EXPECT_TRUE(canSignIn(kCashier, kPassword));

    Answer done = send("POST", "user/reset-password",
        resetBody(kCashier, QStringLiteral("333333"), QStringLiteral("  Nouveau-1 "), QStringLiteral("Nouveau-1")),
        token);
    EXPECT_EQ(done.status, 200);
    EXPECT_FALSE(canSignIn(kCashier, kPassword));
    EXPECT_TRUE(canSignIn(kCashier, QStringLiteral("Nouveau-1")));
}

TEST_F(AccountApiTest, OnlyARootCallerChangesARootAccount)
{
    const QString managerToken = tokenOf(kManager);
    Answer status
        = send("POST", "user/logout", json { { "user", m_adminUid.toStdString() }, { "status", false } }, managerToken);
    EXPECT_EQ(status.status, 403);
    Answer reset = send("POST", "user/reset-password",
        resetBody(kAdmin, QStringLiteral("111111"), QStringLiteral("Pris-1234"), QStringLiteral("Pris-1234")),
        managerToken);
    EXPECT_EQ(reset.status, 403);
    EXPECT_TRUE(canSignIn(kAdmin, kPassword));

    // A manager still manages the cashier.
    EXPECT_EQ(
        send("POST", "user/logout", json { { "user", m_cashierUid.toStdString() }, { "status", false } }, managerToken)
            .status,
        200);
}

TEST_F(AccountApiTest, RemovalTakesOnlyAnOrphanAccount)
{
    const QString token = tokenOf(kAdmin);
    Answer inUse = send("DELETE", QStringLiteral("user/") + kCashier, std::nullopt, token);
    EXPECT_EQ(inUse.status, 409);
    EXPECT_EQ(inUse.error, QNetworkReply::ContentConflictError);
    EXPECT_TRUE(canSignIn(kCashier, kPassword));

    // The caller's own account has a user document, and is refused even so.
    EXPECT_EQ(send("DELETE", QStringLiteral("user/") + kAdmin, std::nullopt, token).status, 409);

    Answer orphan = send("DELETE", QStringLiteral("/user/") + kOrphan, std::nullopt, token);
    EXPECT_EQ(orphan.status, 200);
    EXPECT_EQ(message(orphan), "Compte supprimé");
    EXPECT_FALSE(testsupport::waitFor(m_auth->findUserByEmail(kOrphan)).has_value());

    EXPECT_EQ(send("DELETE", QStringLiteral("user/") + kOrphan, std::nullopt, token).status, 404);
}

TEST_F(AccountApiTest, UnknownPathsAndVerbsAreNotFound)
{
    const QString token = tokenOf(kAdmin);
    EXPECT_EQ(send("GET", "user/logout", std::nullopt, token).status, 404);
    EXPECT_EQ(send("POST", "user/other", json::object(), token).status, 404);
    // An encoded slash stays inside the address: no other resource is reached.
    EXPECT_EQ(send("DELETE", QStringLiteral("user/a%2Fb@korvana.local"), std::nullopt, token).status, 404);
}

TEST_F(AccountApiTest, AnAbortedRequestEndsCancelledAndChangesNothingAfterwards)
{
    const QString token = tokenOf(kAdmin);
    QNetworkRequest request(QUrl(kBase + QStringLiteral("user/logout")));
    request.setRawHeader("Authorization", "Bearer " + token.toLatin1());
    const json body { { "user", m_cashierUid.toStdString() }, { "status", false } };
    std::unique_ptr<QNetworkReply> reply(
        m_network->sendCustomRequest(request, "POST", QByteArray::fromStdString(body.dump())));
    reply->abort();
    EXPECT_TRUE(reply->isFinished());
    EXPECT_EQ(reply->error(), QNetworkReply::OperationCanceledError);
    reply.reset(); // the handler finishes with the reply gone
    // The next request still runs (and sees the outcome of the aborted one, which was sent).
    Answer a = send("POST", "user/logout", json { { "user", m_cashierUid.toStdString() }, { "status", true } }, token);
    EXPECT_EQ(a.status, 200);
}

} // namespace
