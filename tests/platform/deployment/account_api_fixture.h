/*
 * Shared fixture for the embedded account API tests. A service registry holds an auth service, a
 * document database and a permission policy, and an embedded network manager sends requests under
 * kBase to an AccountApi built on that registry. SetUp creates three users with user documents and
 * one account without a document. Tests get ID tokens with tokenOf and call endpoints with send,
 * which serialises an optional JSON body, runs exchange and waits for its Answer.
 */
#pragma once

#include <QNetworkAccessManager>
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

namespace accountapitest {

using nlohmann::json;

const QString kDomain = QStringLiteral("korvana.local");
const QString kBase = QStringLiteral("https://api.korvana.local/api/");
const QString kAdmin = QStringLiteral("224620000001@korvana.local");
const QString kManager = QStringLiteral("224620000002@korvana.local");
const QString kCashier = QStringLiteral("224620000003@korvana.local");
const QString kOrphan = QStringLiteral("224620000009@korvana.local");
const QString kPassword = QStringLiteral("Secret-42");

// status stays 0 when the reply has no HTTP status. body holds JSON's discarded value when the
// data is not JSON, because parse is called with exceptions off.
struct Answer {
    int status = 0;
    json body;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
};

inline std::string message(const Answer& a)
{
    // Returns an empty string when the body is not an object or has no message key.
    return a.body.is_object() ? a.body.value("message", std::string()) : std::string();
}

// One request of the App's HTTP client through the network manager; its answer once finished.
inline QCoro::Task<Answer> exchange(
    QNetworkAccessManager& network, QByteArray verb, QUrl url, std::optional<QByteArray> payload, QString token)
{
    QNetworkRequest request(url);
    if (!token.isEmpty())
        request.setRawHeader("Authorization", "Bearer " + token.toLatin1());
    if (payload)
        request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json; charset=UTF-8");
    // DELETE has its own call on the manager; every other verb, GET and POST included, goes
    // through sendCustomRequest with the payload or an empty body. The unique_ptr deletes the
    // reply when the coroutine ends.
    std::unique_ptr<QNetworkReply> reply(verb == "DELETE"
            ? network.deleteResource(request)
            : network.sendCustomRequest(request, verb, payload.value_or(QByteArray())));
    QNetworkReply* raw = reply.get();
    EXPECT_FALSE(raw->isFinished()); // answered on the loop, never inside the call
    // Suspends until the reply finishes; status, body and error are read only after that.
    co_await raw;
    Answer answer;
    answer.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QByteArray data = reply->readAll();
    answer.body = json::parse(data.toStdString(), nullptr, false);
    answer.error = reply->error();
    co_return answer;
}

// A user's document as the account form writes the keys that the API reads.
inline docdb::Map userDocument(const QString& email, const QString& role, const QString& code, bool root)
{
    // The nom key takes the role string as well.
    return { { "nom", role }, { "email", email }, { "role", role }, { "code", code }, { "is_root", root },
        { "status", true } };
}

// The body of a password reset: the address, the code's address and the password typed twice.
inline json resetBody(const QString& email, const QString& code, const QString& password, const QString& confirmation)
{
    // email_2 joins the code to the domain, so code 333333 gives 333333@ followed by kDomain. The
    // reset tests show that a code belonging to another user is refused.
    return json { { "email", email.toStdString() }, { "email_2", (code + u'@' + kDomain).toStdString() },
        { "password", password.toStdString() }, { "password_confirmation", confirmation.toStdString() } };
}

// Stands in for the App's rule: the caller's role decides.
inline bool managesUsers(const QString&, const docdb::Map& user)
{
    // Grants the right only for a text role equal to Administrateur or Manager. A missing or
    // non-text role refuses, and the first argument is ignored.
    const docdb::Value role = user.value(QStringLiteral("role"));
    return role.isText() && (role.toText() == u"Administrateur" || role.toText() == u"Manager");
}

class AccountApiTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        // Low operation and memory limits keep every account creation and sign-in in these tests
        // cheap.
        auth::AuthService::Options cheap;
        cheap.opsLimit = 1;
        cheap.memLimit = 8192;
        m_auth = std::make_shared<auth::AuthService>(m_dir.path(), cheap);
        m_db = docdb::Firestore::open(m_dir.filePath(QStringLiteral("korvana.db")));
        m_registry.provide(engine::services::kAuth, m_auth);
        m_registry.provide(engine::services::kDatabase, m_db);
        m_registry.provide(
            deployment::kPermissionPolicyService, std::make_shared<deployment::PermissionPolicy>(managesUsers));
        // Both base URLs are kBase. The API reads the registry after construction: removing the
        // policy in a test still takes effect.
        m_network = std::make_unique<deployment::EmbeddedNetworkAccessManager>(
            std::make_shared<deployment::AccountApi>(m_registry, kDomain), QStringList { kBase, kBase });

        m_adminUid = addUser(kAdmin, QStringLiteral("Administrateur"), QStringLiteral("111111"), true);
        m_managerUid = addUser(kManager, QStringLiteral("Manager"), QStringLiteral("222222"), false);
        m_cashierUid = addUser(kCashier, QStringLiteral("Caissier"), QStringLiteral("333333"), false);
        // The one account with no user document, and the only one that a removal may take.
        testsupport::waitFor(m_auth->createAccount(kOrphan, kPassword)); // no user document
    }

    QString addUser(const QString& email, const QString& role, const QString& code, bool root)
    {
        const auth::User account = testsupport::waitFor(m_auth->createAccount(email, kPassword));
        testsupport::waitFor(
            m_db->doc(QStringLiteral("utilisateurs/") + account.uid).set(userDocument(email, role, code, root)));
        return account.uid;
    }

    QString tokenOf(const QString& email)
    {
        // Each address gets its own instance, so several people's sessions stay apart.
        auth::Auth& instance = m_auth->instance(email);
        testsupport::waitFor(instance.signInWithEmailAndPassword(email, kPassword));
        return testsupport::waitFor(instance.idToken());
    }

    Answer send(const char* verb, const QString& path, std::optional<json> body, const QString& token)
    {
        std::optional<QByteArray> payload;
        if (body)
            payload = QByteArray::fromStdString(body->dump());
        return testsupport::waitFor(exchange(*m_network, verb, QUrl(kBase + path), std::move(payload), token));
    }

    // A separate instance named check is used, so probing a password leaves the people's instances
    // untouched. Any AuthException counts as a refused sign-in.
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

} // namespace accountapitest
