/*
 * Serves the server's "auth." channel operations. handle passes each request to answer, which
 * reads the arguments, turns the desk's session handle into a store instance, and calls the
 * backend; an AuthException becomes a channel error for the desk. A sign-in or account creation
 * makes a fresh random handle, whose instance is "desk:" followed by the SHA-256 of the handle in
 * hex, so the store holds only the digest. uidOfSession resolves a presented handle to its account
 * the same way.
 */
#include "platform/auth/sign_in_ops.h"

#include <QCryptographicHash>
#include <sodium.h>

#include "engine/clock.h"
#include "platform/auth/backend.h"
#include "platform/auth/sign_in_wire.h"

namespace auth {

namespace {

const QString kSession = QStringLiteral("session");

qint64 nowUs()
{
    // The server's clock stamps and judges every session, whatever the desk's clock says.
    return engine::Clock::instance().nowUs();
}

[[noreturn]] void malformed()
{
    throw docdb::Error(docdb::codes::kInvalidArgument, QStringLiteral("La demande de connexion est mal formée."));
}

QString text(const QJsonObject& args, const char* name)
{
    const QJsonValue value = args.value(QLatin1String(name));
    // A missing or non-string field fails invalid-argument before the backend is called.
    if (!value.isString())
        malformed();
    return value.toString();
}

// A new handle for a desk's session: what the desk keeps, and presents with every request.
QString newHandle()
{
    QByteArray bytes(32, Qt::Uninitialized);
    randombytes_buf(bytes.data(), bytes.size());
    // 32 random bytes give 43 base64url characters without padding.
    const QString handle
        = QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
    // The raw bytes are cleared once encoded.
    sodium_memzero(bytes.data(), bytes.size());
    return handle;
}

// The store's instance of a desk's session. Only a digest of the handle is stored, so the accounts
// file does not hold what a desk could sign in with.
QString instanceOf(const QString& handle)
{
    // A handle shorter than 32 characters fails like an unknown session, without a store lookup;
    // one from newHandle, 43 characters long, passes.
    if (handle.size() < 32)
        throw AuthException(codes::kUserTokenExpired);
    return QStringLiteral("desk:")
        + QString::fromLatin1(QCryptographicHash::hash(handle.toLatin1(), QCryptographicHash::Sha256).toHex());
}

QString sessionInstance(const QJsonObject& args)
{
    return instanceOf(text(args, "session"));
}

QJsonObject newSession(const QString& handle, const Session& session)
{
    QJsonObject answer = wire::sessionFields(session);
    answer.insert(kSession, handle);
    return answer;
}

} // namespace

const QString SignInOps::kSessionsEnded = wire::kSessionsEnded;

// Shares the backend of the given AuthService.
SignInOps::SignInOps(AuthService& accounts) : m_backend(accounts.m_backend) { }

bool SignInOps::handles(const QString& op)
{
    return op.startsWith(wire::kOpPrefix);
}

QCoro::Task<QJsonObject> SignInOps::handle(QString op, QJsonObject args)
{
    try {
        // Only store refusals are converted; a docdb::Error, such as a malformed request, passes
        // as it is.
        co_return co_await answer(std::move(op), std::move(args));
    } catch (const AuthException& e) {
        throw wire::toChannelError(e);
    }
}

QCoro::Task<std::optional<QString>> SignInOps::uidOfSession(QString handle)
{
    // The copy keeps the backend alive across the await.
    auto backend = m_backend;
    QString instance;
    try {
        instance = instanceOf(handle);
    } catch (const AuthException&) {
        // A handle too short to be one gives no account instead of an error.
        co_return std::nullopt;
    }
    const std::optional<Session> session = co_await backend->restoreSession(instance);
    if (!session)
        co_return std::nullopt;
    co_return session->user.uid;
}

QCoro::Task<QJsonObject> SignInOps::answer(QString op, QJsonObject args)
{
    auto backend = m_backend;
    if (op == wire::kSignIn || op == wire::kCreateUser) {
        const QString email = text(args, "email");
        const QString password = text(args, "password");
        // Each sign-in gets a new handle and so a new instance in the store.
        const QString handle = newHandle();
        const QString instance = instanceOf(handle);
        Session session;
        if (op == wire::kSignIn)
            session = co_await backend->signIn(instance, email, password, nowUs());
        else
            session = co_await backend->createAccount(instance, email, password, nowUs());
        // The only answer that carries the handle back to the desk.
        co_return newSession(handle, session);
    }
    if (op == wire::kRestore) {
        const std::optional<Session> session = co_await backend->restoreSession(sessionInstance(args));
        // An empty object tells the desk the session is unknown.
        co_return session ? wire::sessionFields(*session) : QJsonObject();
    }
    if (op == wire::kIdToken) {
        const QString instance = sessionInstance(args);
        const IssuedToken issued = co_await backend->issueToken(instance, text(args, "uid"), nowUs());
        co_return QJsonObject {
            { QStringLiteral("token"), issued.token },
            { QStringLiteral("expiresUs"), issued.expiresUs },
        };
    }
    if (op == wire::kReauthenticate) {
        const QString instance = sessionInstance(args);
        const qint64 authTime = co_await backend->reauthenticate(
            instance, text(args, "uid"), text(args, "email"), text(args, "password"), nowUs());
        co_return QJsonObject { { QStringLiteral("authTimeUs"), authTime } };
    }
    if (op == wire::kChangePassword) {
        const QString instance = sessionInstance(args);
        const QString uid = text(args, "uid");
        const QString newPassword = text(args, "newPassword");
        // The desk checks that the sign-in is recent; the server does too, on its own clock.
        const std::optional<Session> session = co_await backend->restoreSession(instance);
        if (!session || session->user.uid != uid)
            throw AuthException(codes::kUserTokenExpired);
        // Example: an auth time older than kRecentLoginUs before now fails requires-recent-login,
        // even if the desk allowed it.
        if (nowUs() - session->authTimeUs > kRecentLoginUs)
            throw AuthException(codes::kRequiresRecentLogin);
        co_await backend->changePassword(instance, uid, newPassword);
        co_return QJsonObject();
    }
    if (op == wire::kSignOut) {
        co_await backend->deleteSession(sessionInstance(args));
        co_return QJsonObject();
    }
    // Any other operation under the prefix is malformed.
    malformed();
}

} // namespace auth
