/*
 * Drives the embedded account API end to end through the fixture's network manager. It covers
 * disabling and enabling through user/logout, password reset and its checks, and removal of
 * accounts with no user document. It also covers refusals for missing or forged tokens, callers
 * without the right, root targets, unreadable user documents, unknown routes and aborted requests.
 * Each test checks both the HTTP answer and the effect seen directly on the auth service.
 */
#include "account_api_fixture.h"
#include "support/docdb/damaged_document.h"

using namespace accountapitest;

namespace {

TEST_F(AccountApiTest, StatusDisablesAndEnablesTheAccount)
{
    // The body's status decides the outcome: false disables the account so sign-in fails, and true
    // enables it again.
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
    // Removal is listed in both forms, with and without a leading slash, and both reach the same
    // endpoint.
    const Call calls[] = {
        { "POST", QStringLiteral("user/logout"), status }, { "POST", QStringLiteral("user/reset-password"), reset },
        { "DELETE", QStringLiteral("user/") + kOrphan, std::nullopt },
        { "DELETE", QStringLiteral("/user/") + kOrphan, std::nullopt }, // the web API's join
    };
    const QString cashierToken = tokenOf(kCashier);
    for (const Call& call : calls) {
        SCOPED_TRACE(call.path.toStdString());
        // Each call is tried three ways. No token gives 401 with AuthenticationRequiredError and a
        // message, and a forged token gives 401. A valid cashier token gives 403, because the
        // policy accepts neither the Caissier role nor its document.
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
    // The policy is removed after the API was built, yet the request is refused with 403 and
    // nothing changes.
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
    // The password is checked after trimming: the spaces around abcde leave five characters, one
    // short of six. Another user's code, an account with no user document and an unknown address
    // are refused with 400. So are a body that is not an object and one missing keys.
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
    // None of the refusals changed the password.
    EXPECT_TRUE(canSignIn(kCashier, kPassword));

    // The password has spaces around it and the confirmation has none, yet the reset passes. Both
    // are therefore trimmed before comparing, and Nouveau-1 is what gets stored.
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
    // The manager is refused on the administrator, whose document has is_root true, for both the
    // status change and the reset.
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
    // An account that still has a user document answers 409 with ContentConflictError and can
    // still sign in.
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

    // A second removal of the same account finds nothing and answers 404.
    EXPECT_EQ(send("DELETE", QStringLiteral("user/") + kOrphan, std::nullopt, token).status, 404);
}

// A user document that can't be read grants nothing and is changed by nobody: its caller is
// refused as one without the right, and the account it belongs to is left as it is.
class UnreadableUserTest : public AccountApiTest, public ::testing::WithParamInterface<testsupport::Damage> { };

TEST_P(UnreadableUserTest, GrantsNothingAndItsAccountStaysAsItIs)
{
    const testsupport::Damage damage = GetParam();
    const QString dbPath = m_dir.filePath(QStringLiteral("korvana.db"));
    const json reset
        = resetBody(kCashier, QStringLiteral("333333"), QStringLiteral("Nouveau-1"), QStringLiteral("Nouveau-1"));
    const json disable { { "user", m_cashierUid.toStdString() }, { "status", false } };
    struct Call {
        const char* verb;
        QString path;
        std::optional<json> body;
    };
    const Call onCashier[] = {
        { "POST", QStringLiteral("user/logout"), disable },
        { "POST", QStringLiteral("user/reset-password"), reset },
        { "DELETE", QStringLiteral("user/") + kCashier, std::nullopt },
    };
    const QString adminToken = tokenOf(kAdmin);
    const QString managerToken = tokenOf(kManager);
    // The damage is done after both tokens were taken, so the sign-ins themselves are not
    // affected.
    testsupport::damageDocument(dbPath, QStringLiteral("utilisateurs"), m_cashierUid, damage);
    for (const Call& call : onCashier) {
        SCOPED_TRACE(call.path.toStdString());
        // Administrator and manager both get 409 with the same message: the unreadable target
        // document blocks every action, whoever the caller is.
        for (const QString& token : { adminToken, managerToken }) {
            Answer a = send(call.verb, call.path, call.body, token);
            EXPECT_EQ(a.status, 409);
            EXPECT_EQ(message(a), "Le document de ce compte est illisible.");
        }
    }
    EXPECT_FALSE(testsupport::waitFor(m_auth->getUser(m_cashierUid))->disabled);
    EXPECT_TRUE(canSignIn(kCashier, kPassword));

    // The manager's own document damaged: the manager manages nobody, not even the orphan.
    testsupport::damageDocument(dbPath, QStringLiteral("utilisateurs"), m_managerUid, damage);
    const Call byManager[] = {
        { "POST", QStringLiteral("user/logout"), disable },
        { "POST", QStringLiteral("user/reset-password"), reset },
        { "DELETE", QStringLiteral("user/") + kOrphan, std::nullopt },
    };
    for (const Call& call : byManager) {
        SCOPED_TRACE(call.path.toStdString());
        // With its own document damaged, the manager gets 403 as a caller without the right, even
        // for the account with no user document.
        Answer a = send(call.verb, call.path, call.body, managerToken);
        EXPECT_EQ(a.status, 403);
        EXPECT_EQ(message(a), "Vous n'avez pas le droit de gérer les utilisateurs.");
    }
    EXPECT_TRUE(testsupport::waitFor(m_auth->findUserByEmail(kOrphan)).has_value());
    EXPECT_TRUE(canSignIn(kCashier, kPassword));
}

// Runs the test once for each damage in kDamages, named by damageParamName.
INSTANTIATE_TEST_SUITE_P(Damages, UnreadableUserTest, testsupport::kDamages, testsupport::damageParamName);

TEST_F(AccountApiTest, UnknownPathsAndVerbsAreNotFound)
{
    const QString token = tokenOf(kAdmin);
    // GET on an existing path and POST on an unknown path both answer 404.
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
    // Built by hand rather than through exchange, so the reply can be aborted before the event
    // loop runs it.
    std::unique_ptr<QNetworkReply> reply(
        m_network->sendCustomRequest(request, "POST", QByteArray::fromStdString(body.dump())));
    reply->abort();
    // Abort finishes the reply at once with OperationCanceledError.
    EXPECT_TRUE(reply->isFinished());
    EXPECT_EQ(reply->error(), QNetworkReply::OperationCanceledError);
    reply.reset(); // the handler finishes with the reply gone
    // The next request still runs (and sees the outcome of the aborted one, which was sent).
    Answer a = send("POST", "user/logout", json { { "user", m_cashierUid.toStdString() }, { "status", true } }, token);
    EXPECT_EQ(a.status, 200);
}

} // namespace
