/*
 * Answers the account API. handle wraps route and turns any thrown failure into a 500. route
 * matches the method and path to one of three endpoints, finds the auth and database services,
 * verifies the bearer ID token, reads the caller's user document and asks the registered
 * PermissionPolicy. Only then does it run setStatus, resetPassword or removeAccount, passing a
 * Caller that holds the uid, the root flag and both services. Each handler reads the target's user
 * document through readUser before changing anything, and refuses with a 409 when that row can't
 * be read.
 */
#include "platform/deployment/account_api.h"

#include <QStringList>
#include <QUrl>
#include <optional>

#include "engine/service_names.h"
#include "engine/service_registry.h"
#include "platform/auth/auth.h"
#include "platform/auth/password_rule.h"
#include "platform/deployment/permission_policy.h"
#include "platform/docdb/error.h"
#include "platform/docdb/field_path.h"
#include "platform/docdb/firestore.h"

namespace deployment {

namespace {

const QString kUsers = QStringLiteral("utilisateurs");

ApiAnswer answer(int status, const QString& message)
{
    // Every answer body is an object with a single "message" string, as ApiAnswer promises.
    return ApiAnswer { status, nlohmann::json { { "message", message.toStdString() } } };
}

std::optional<QString> textField(const nlohmann::json& body, const char* key)
{
    // A key that is missing or is not a string reads as absent, so {"user": 5} fails exactly as a
    // body without "user" does.
    auto it = body.find(key);
    if (it == body.end() || !it->is_string())
        return std::nullopt;
    return QString::fromStdString(it->get<std::string>());
}

// A uid goes into a document path: only a valid document id names a user.
bool isUserId(const QString& uid)
{
    // The validation reports failure by throwing docdb::Error; other exceptions pass through.
    try {
        docdb::validateDocumentId(uid);
        return true;
    } catch (const docdb::Error&) {
        return false;
    }
}

bool isRootDocument(const docdb::Map& data)
{
    const docdb::Value* root = data.find(QStringLiteral("is_root"));
    // Only a boolean true makes a root document; the text "true" or the number 1 does not.
    return root && root->isBool() && root->toBool();
}

// The stored code as the account form writes it (text), tolerating a number.
QString codeOf(const docdb::Map& data)
{
    const docdb::Value* code = data.find(QStringLiteral("code"));
    if (!code)
        return {};
    if (code->isText())
        return code->toText();
    // A code stored as the integer 1234 reads as "1234". Any other type, or a missing field, gives
    // an empty string, which resetPassword refuses.
    if (code->isInteger())
        return QString::number(code->toInteger());
    return {};
}

const QString kRootOnly = QStringLiteral("Seul un administrateur peut modifier un compte administrateur.");
const QString kNotFound = QStringLiteral("Compte introuvable.");
const QString kForbidden = QStringLiteral("Vous n'avez pas le droit de gérer les utilisateurs.");
const QString kUnreadableTarget = QStringLiteral("Le document de ce compte est illisible.");

// The user document of the uid; none when its stored row can't be read ("data-loss"). Other
// failures of the database reach the caller.
QCoro::Task<std::optional<docdb::DocumentSnapshot>> readUser(std::shared_ptr<docdb::Firestore> db, QString uid)
{
    try {
        // The path is built from the uid inside the try, so a failure there is handled like a
        // failed read.
        auto read = db->doc(kUsers + u'/' + uid).get();
        docdb::DocumentSnapshot snapshot = co_await read;
        co_return snapshot;
    } catch (const docdb::Error& e) {
        // Only data-loss becomes none; every other database error propagates.
        if (e.code() != docdb::codes::kDataLoss)
            throw;
    }
    // Reached only after a data-loss failure. A snapshot of a document that doesn't exist is
    // returned above, not as none.
    co_return std::nullopt;
}

} // namespace

struct AccountApi::Caller {
    QString uid;
    bool isRoot = false;
    std::shared_ptr<auth::AuthService> auth;
    std::shared_ptr<docdb::Firestore> db;
};

AccountApi::AccountApi(engine::ServiceRegistry& registry, QString emailDomain) :
    m_registry(registry), m_emailDomain(std::move(emailDomain))
{
}

QCoro::Task<ApiAnswer> AccountApi::handle(ApiRequest request)
{
    // Catches everything, not only auth or database errors, which keeps the promise that handle
    // never throws.
    try {
        auto task = route(std::move(request));
        ApiAnswer result = co_await task;
        co_return result;
    } catch (...) {
        // The reason is not sent: it may name internals of the store.
        co_return answer(500, QStringLiteral("Erreur interne du serveur."));
    }
}

QCoro::Task<ApiAnswer> AccountApi::route(ApiRequest request)
{
    enum class Endpoint { logout, resetPassword, remove };
    // "user/logout" splits into ["user", "logout"]. A leading or extra slash changes the count,
    // and the answer is 404.
    const QStringList segments = request.path.split(QLatin1Char('/'));
    std::optional<Endpoint> endpoint;
    QString address;
    if (segments.size() == 2 && segments[0] == QLatin1String("user")) {
        if (request.method == "POST" && segments[1] == QLatin1String("logout"))
            endpoint = Endpoint::logout;
        else if (request.method == "POST" && segments[1] == QLatin1String("reset-password"))
            endpoint = Endpoint::resetPassword;
        else if (request.method == "DELETE" && !segments[1].isEmpty()) {
            endpoint = Endpoint::remove;
            address = QUrl::fromPercentEncoding(segments[1].toUtf8());
        }
    }
    if (!endpoint)
        co_return answer(404, QStringLiteral("Ressource introuvable."));

    Caller caller;
    caller.auth = m_registry.find<auth::AuthService>(engine::services::kAuth);
    caller.db = m_registry.find<docdb::Firestore>(engine::services::kDatabase);
    // A missing service answers 503 before any token is looked at.
    if (!caller.auth || !caller.db)
        co_return answer(503, QStringLiteral("Service indisponible."));

    static const QByteArray kBearer = QByteArrayLiteral("Bearer ");
    // The prefix match is case-sensitive, and "Bearer " with nothing after it is refused.
    if (!request.authorization.startsWith(kBearer) || request.authorization.size() == kBearer.size())
        co_return answer(401, QStringLiteral("Authentification requise."));
    // The rest of the header is trimmed: "Bearer  abc " gives the token "abc".
    const QString token = QString::fromLatin1(request.authorization.mid(kBearer.size()).trimmed());
    std::optional<QString> uid;
    try {
        auto verify = caller.auth->verifyIdToken(token);
        uid = co_await verify;
    } catch (const auth::AuthException&) {
        // A token the service refuses is treated like no token at all: 401.
        uid.reset();
    }
    if (!uid)
        co_return answer(401, QStringLiteral("Session invalide ou expirée. Reconnectez-vous."));
    caller.uid = *uid;

    // A user document that can't be read grants nothing, like one the policy refuses.
    auto readCaller = readUser(caller.db, caller.uid);
    const std::optional<docdb::DocumentSnapshot> callerDoc = co_await readCaller;
    bool allowed = false;
    // A caller document that is missing or unreadable leaves allowed false, so the answer is 403.
    if (callerDoc && callerDoc->exists()) {
        auto policy = m_registry.find<PermissionPolicy>(kPermissionPolicyService);
        try {
            // Requires that the policy is registered, that the function is set, and that it
            // returns true for this uid and document data.
            allowed = policy && *policy && (*policy)(caller.uid, callerDoc->data());
        } catch (...) {
            allowed = false; // a document the policy can't read grants nothing either
        }
    }
    if (!allowed)
        co_return answer(403, kForbidden);
    // callerDoc holds an existing document here, since allowed becomes true only inside that
    // branch.
    caller.isRoot = isRootDocument(callerDoc->data());

    // Dispatched before the body is parsed, so removal needs no JSON body.
    if (*endpoint == Endpoint::remove) {
        auto task = removeAccount(std::move(caller), address);
        ApiAnswer result = co_await task;
        co_return result;
    }
    // Parsing without exceptions turns malformed JSON into a discarded value instead of a throw.
    nlohmann::json body = nlohmann::json::parse(
        request.body.constData(), request.body.constData() + request.body.size(), nullptr, false);
    // Arrays and scalars are refused too: the handlers look up keys.
    if (body.is_discarded() || !body.is_object())
        co_return answer(400, QStringLiteral("Requête invalide."));
    if (*endpoint == Endpoint::logout) {
        auto task = setStatus(std::move(caller), std::move(body));
        ApiAnswer result = co_await task;
        co_return result;
    }
    auto task = resetPassword(std::move(caller), std::move(body));
    ApiAnswer result = co_await task;
    co_return result;
}

QCoro::Task<ApiAnswer> AccountApi::setStatus(Caller caller, nlohmann::json body)
{
    const std::optional<QString> uid = textField(body, "user");
    auto status = body.find("status");
    // status must be a JSON boolean; the text "true" or the number 1 is refused.
    if (!uid || uid->isEmpty() || status == body.end() || !status->is_boolean())
        co_return answer(400, QStringLiteral("Requête invalide."));
    // The uid becomes part of a document path, so only a valid document id gets through.
    if (!isUserId(*uid))
        co_return answer(400, QStringLiteral("Identifiant d'utilisateur invalide."));
    const bool active = status->get<bool>();

    auto readTarget = readUser(caller.db, *uid);
    const std::optional<docdb::DocumentSnapshot> target = co_await readTarget;
    // The target's root flag can't be known, so the request is refused rather than treated as
    // non-root.
    if (!target)
        co_return answer(409, kUnreadableTarget); // root or not, nobody can tell
    if (!caller.isRoot && isRootDocument(target->data()))
        co_return answer(403, kRootOnly);
    // status true means active, so the disabled flag is its negation.
    auto change = caller.auth->setDisabled(*uid, !active);
    const bool found = co_await change;
    if (!found)
        co_return answer(404, kNotFound);
    co_return answer(200, active ? QStringLiteral("Compte activé") : QStringLiteral("Compte désactivé"));
}

QCoro::Task<ApiAnswer> AccountApi::resetPassword(Caller caller, nlohmann::json body)
{
    const std::optional<QString> email = textField(body, "email");
    const std::optional<QString> email2 = textField(body, "email_2");
    const std::optional<QString> password = textField(body, "password");
    const std::optional<QString> confirmation = textField(body, "password_confirmation");
    if (!email || !email2 || !password || !confirmation)
        co_return answer(400, QStringLiteral("Requête invalide."));
    // Both entries are normalized before they are compared, and the normalized form is the one
    // checked and stored.
    const QString newPassword = auth::normalizedPassword(*password);
    if (newPassword != auth::normalizedPassword(*confirmation))
        co_return answer(400, QStringLiteral("Les mots de passe ne correspondent pas."));
    // passwordProblem gives the message to show the user, and none when the password passes.
    if (const std::optional<QString> problem = auth::passwordProblem(newPassword))
        co_return answer(400, *problem);

    auto lookup = caller.auth->findUserByEmail(*email);
    const std::optional<auth::User> account = co_await lookup;
    // An unknown address answers 400 here, while removeAccount answers 404.
    if (!account)
        co_return answer(400, kNotFound);
    auto readTarget = readUser(caller.db, account->uid);
    const std::optional<docdb::DocumentSnapshot> target = co_await readTarget;
    if (!target)
        co_return answer(409, kUnreadableTarget);
    const QString code = codeOf(target->data());
    // The code proves that the caller names the user it sees, not just any address.
    if (!target->exists() || code.isEmpty() || email2->compare(code + u'@' + m_emailDomain, Qt::CaseInsensitive) != 0)
        co_return answer(400, QStringLiteral("Le code ne correspond pas à ce compte."));
    // Non-root callers can't touch root accounts; a root caller may reset any account.
    if (!caller.isRoot && isRootDocument(target->data()))
        co_return answer(403, kRootOnly);
    auto change = caller.auth->setPassword(account->uid, newPassword);
    const bool done = co_await change;
    // A false result from setPassword is answered as account not found.
    if (!done)
        co_return answer(400, kNotFound);
    co_return answer(200, QStringLiteral("Mot de passe réinitialisé"));
}

QCoro::Task<ApiAnswer> AccountApi::removeAccount(Caller caller, QString email)
{
    auto lookup = caller.auth->findUserByEmail(email);
    const std::optional<auth::User> account = co_await lookup;
    if (!account)
        co_return answer(404, kNotFound);
    // Refused even when the caller's account would otherwise qualify as an orphan.
    if (account->uid == caller.uid)
        co_return answer(409, QStringLiteral("Vous ne pouvez pas supprimer votre propre compte."));
    // Only the orphan left by a deleted user goes: an account in use stays with its user.
    auto readTarget = readUser(caller.db, account->uid);
    const std::optional<docdb::DocumentSnapshot> target = co_await readTarget;
    if (!target)
        co_return answer(409, kUnreadableTarget);
    // An existing user document means the account is in use, so only an account with no document
    // is removed.
    if (target->exists())
        co_return answer(409, QStringLiteral("Ce compte est encore utilisé par un utilisateur."));
    // Removal goes by the address again, not by the uid found above.
    auto removal = caller.auth->removeUserByEmail(email);
    const bool removed = co_await removal;
    // A false result means nothing was removed, answered as 404.
    if (!removed)
        co_return answer(404, kNotFound);
    co_return answer(200, QStringLiteral("Compte supprimé"));
}

} // namespace deployment
