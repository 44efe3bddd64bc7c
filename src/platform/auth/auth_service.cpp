/*
 * Implements the sign-in service. AuthService owns one Backend and creates named Auth instances on
 * demand. Each Auth keeps its signed-in user, auth time and cached ID token, reads its persisted
 * session asynchronously when created, and tells subscribers about account changes through queued
 * calls on the Qt event loop. Every operation copies what it needs before awaiting the backend,
 * then checks a weak_ptr to its Listeners to learn whether the Auth was destroyed in the meantime.
 * Session-ending errors and administrative changes drop the account from the instances' local
 * state.
 */
#include "platform/auth/auth.h"

#include <QMetaObject>
#include <sodium.h>

#include "engine/clock.h"
#include "platform/auth/backend.h"

namespace auth {

namespace {

// A cached token is renewed when less than this is left of it.
constexpr qint64 kRenewBeforeUs = 5LL * 60 * 1000 * 1000;

qint64 nowUs()
{
    // Every time used here comes from engine::Clock, so backend checks and local expiry
    // comparisons share one source.
    return engine::Clock::instance().nowUs();
}

// Codes after which the store no longer accepts the local session.
bool endsSession(const QString& code)
{
    // Only these two codes drop the local session; a wrong password on reauthentication, for
    // example, leaves the user signed in.
    return code == codes::kUserDisabled || code == codes::kUserTokenExpired;
}

} // namespace

AuthException::AuthException(QString code) : AuthException(code, messageFor(code)) { }

// m_what is built from m_code, which is declared first and so is already set; for weak-password it
// reads auth/weak-password.
AuthException::AuthException(QString code, QString message) :
    m_code(std::move(code)), m_message(std::move(message)), m_what("auth/" + m_code.toStdString())
{
}

QString AuthException::messageFor(const QString& code)
{
    static const std::map<QString, QString> kMessages {
        { codes::kInvalidEmail, QStringLiteral("L'adresse e-mail est mal formée.") },
        { codes::kInvalidCredential, QStringLiteral("L'identifiant ou le mot de passe est incorrect.") },
        { codes::kTooManyRequests, QStringLiteral("Trop de tentatives échouées pour ce compte. Réessayez plus tard.") },
        { codes::kEmailAlreadyInUse, QStringLiteral("Cette adresse e-mail est déjà utilisée par un autre compte.") },
        { codes::kWeakPassword, QStringLiteral("Le mot de passe doit contenir au moins 6 caractères.") },
        { codes::kUserDisabled, QStringLiteral("Ce compte a été désactivé.") },
        { codes::kRequiresRecentLogin,
            QStringLiteral("Cette opération est sensible : reconnectez-vous avant de réessayer.") },
        { codes::kNoCurrentUser, QStringLiteral("Aucun utilisateur n'est connecté.") },
        { codes::kUserMismatch,
            QStringLiteral("Les identifiants fournis ne correspondent pas à l'utilisateur connecté.") },
        { codes::kUserTokenExpired, QStringLiteral("Votre session a expiré. Reconnectez-vous.") },
        { codes::kInvalidIdToken, QStringLiteral("Le jeton d'identification est invalide.") },
        { codes::kIdTokenExpired, QStringLiteral("Le jeton d'identification a expiré.") },
        { codes::kIdTokenRevoked, QStringLiteral("Le jeton d'identification a été révoqué.") },
        { codes::kInternalError, QStringLiteral("Le service d'authentification a rencontré une erreur interne.") },
    };
    const auto it = kMessages.find(code);
    return it != kMessages.end() ? it->second : QString();
}

// Shared only so that weak_ptr copies can outlive the Auth: the Auth holds the one lasting owner,
// so an expired weak_ptr means the Auth is gone.
struct Auth::Listeners {
    // Ids only grow and are never reused, so a delivery queued for a cancelled subscription cannot
    // reach a later listener.
    std::uint64_t nextId = 1;
    std::map<std::uint64_t, std::function<void(const std::optional<User>&)>> byId;
};

// m_context serves only as the receiver of queued calls; when it dies with the Auth, Qt discards
// any deliveries still queued on it.
Auth::Auth(std::shared_ptr<Backend> backend, QString name) :
    m_backend(std::move(backend)),
    m_name(std::move(name)),
    m_listeners(std::make_shared<Listeners>()),
    m_context(std::make_unique<QObject>())
{
}

Auth::~Auth() = default;

void Auth::restore()
{
    std::weak_ptr<Listeners> alive = m_listeners;
    // A capture-free lambda that takes parameters: they are copied into the coroutine frame,
    // whereas the lambda object itself dies when restore returns.
    auto task = [](Auth* self, std::weak_ptr<Listeners> alive) -> QCoro::Task<> {
        std::optional<Session> session;
        try {
            auto backend = self->m_backend;
            session = co_await backend->restoreSession(self->m_name);
        } catch (...) {
            // An unreadable accounts file leaves this instance signed out.
        }
        if (alive.expired())
            co_return;
        // A sign-in or sign-out that finished first wins over the stored session.
        if (self->m_known)
            co_return;
        if (session)
            self->setState(session->user, session->authTimeUs);
        else
            self->markKnown();
    };
    // The task is not awaited; it resumes on its own after its suspension, and alive keeps it from
    // touching self once the Auth is destroyed.
    task(this, alive);
}

void Auth::markKnown()
{
    if (m_known)
        return;
    m_known = true;
    post(m_user);
}

void Auth::setState(std::optional<User> user, qint64 authTimeUs)
{
    // A change means signing in, signing out or a different uid. Signing in again as the same uid
    // is no change: the cached token is kept, and once the state is known no event is posted.
    const bool changed = m_user.has_value() != user.has_value() || (user && m_user->uid != user->uid);
    m_user = std::move(user);
    m_authTimeUs = m_user ? authTimeUs : 0;
    if (changed || !m_user) {
        m_token.clear();
        m_tokenExpiresUs = 0;
    }
    // The first known state is posted even when nobody is signed in, so subscribers learn that the
    // state is now known.
    if (!m_known) {
        m_known = true;
        post(m_user);
    } else if (changed) {
        post(m_user);
    }
}

void Auth::post(const std::optional<User>& user)
{
    // deliverLater only queues, so listeners cannot change byId while this loop runs.
    for (const auto& entry : m_listeners->byId)
        deliverLater(entry.first, user);
}

void Auth::deliverLater(std::uint64_t id, const std::optional<User>& user)
{
    std::weak_ptr<Listeners> weak = m_listeners;
    QMetaObject::invokeMethod(
        m_context.get(),
        [weak, id, user] {
            auto listeners = weak.lock();
            if (!listeners)
                return;
            const auto it = listeners->byId.find(id);
            if (it == listeners->byId.end())
                return;
            auto listener = it->second; // the listener may cancel itself
            listener(user);
        },
        Qt::QueuedConnection);
}

void Auth::dropLocally(const QString& uid)
{
    if (m_user && m_user->uid == uid)
        setState(std::nullopt, 0);
}

engine::Subscription Auth::authStateChanges(std::function<void(const std::optional<User>&)> listener)
{
    const std::uint64_t id = m_listeners->nextId++;
    m_listeners->byId.emplace(id, std::move(listener));
    // A subscriber that arrives after the state is known gets it right away (queued); an earlier
    // one waits for the first post.
    if (m_known)
        deliverLater(id, m_user);
    std::weak_ptr<Listeners> weak = m_listeners;
    return engine::Subscription([weak, id] {
        if (auto listeners = weak.lock())
            listeners->byId.erase(id);
    });
}

QCoro::Task<User> Auth::signInWithEmailAndPassword(QString email, QString password)
{
    // Members are copied into locals before the await, because the Auth may be destroyed while
    // suspended; the backend copy also keeps the backend alive. Backend errors propagate
    // unchanged.
    std::weak_ptr<Listeners> alive = m_listeners;
    const QString name = m_name;
    const qint64 now = nowUs();
    auto backend = m_backend;
    Session session = co_await backend->signIn(name, email, password, now);
    // A destroyed Auth cannot record the session, so the caller gets internal-error instead.
    if (alive.expired())
        throw AuthException(codes::kInternalError);
    setState(session.user, session.authTimeUs);
    co_return session.user;
}

QCoro::Task<User> Auth::createUserWithEmailAndPassword(QString email, QString password)
{
    std::weak_ptr<Listeners> alive = m_listeners;
    // The backend takes an optional instance name; AuthService::createAccount passes none and sets
    // no instance's state.
    const std::optional<QString> name = m_name;
    const qint64 now = nowUs();
    auto backend = m_backend;
    Session session = co_await backend->createAccount(name, email, password, now);
    if (alive.expired())
        throw AuthException(codes::kInternalError);
    setState(session.user, session.authTimeUs);
    co_return session.user;
}

QCoro::Task<> Auth::signOut()
{
    std::weak_ptr<Listeners> alive = m_listeners;
    const QString name = m_name;
    auto backend = m_backend;
    // If deleting the stored session throws, this instance stays signed in.
    co_await backend->deleteSession(name);
    if (alive.expired())
        co_return;
    setState(std::nullopt, 0);
}

QCoro::Task<> Auth::reauthenticateWithCredential(QString email, QString password)
{
    if (!m_user)
        throw AuthException(codes::kNoCurrentUser);
    std::weak_ptr<Listeners> alive = m_listeners;
    const QString name = m_name;
    const QString uid = m_user->uid;
    const qint64 now = nowUs();
    std::exception_ptr error;
    qint64 authTime = 0;
    try {
        auto backend = m_backend;
        authTime = co_await backend->reauthenticate(name, uid, email, password, now);
    } catch (const AuthException& e) {
        if (!alive.expired() && endsSession(e.code()))
            dropLocally(uid);
        throw;
    }
    if (alive.expired())
        throw AuthException(codes::kInternalError);
    // The uid captured before the await keeps this auth time from being applied to an account that
    // signed in meanwhile.
    if (m_user && m_user->uid == uid)
        m_authTimeUs = authTime;
}

QCoro::Task<> Auth::updatePassword(QString newPassword)
{
    // There are three local refusals before the backend is contacted: no user, a weak password, or
    // an auth time older than kRecentLoginUs.
    if (!m_user)
        throw AuthException(codes::kNoCurrentUser);
    if (Store::isWeakPassword(newPassword))
        throw AuthException(codes::kWeakPassword);
    if (nowUs() - m_authTimeUs > kRecentLoginUs)
        throw AuthException(codes::kRequiresRecentLogin);
    std::weak_ptr<Listeners> alive = m_listeners;
    const QString name = m_name;
    const QString uid = m_user->uid;
    try {
        auto backend = m_backend;
        co_await backend->changePassword(name, uid, newPassword);
    } catch (const AuthException& e) {
        if (!alive.expired() && endsSession(e.code()))
            dropLocally(uid);
        throw;
    }
    if (alive.expired())
        co_return;
    // The cached token is of the old generation, which the store now refuses.
    if (m_user && m_user->uid == uid) {
        m_token.clear();
        m_tokenExpiresUs = 0;
    }
    // This instance stays signed in; the callback set by AuthService drops the account from every
    // other instance.
    if (m_signOutElsewhere)
        m_signOutElsewhere(uid);
}

QCoro::Task<QString> Auth::idToken(bool forceRefresh)
{
    if (!m_user)
        throw AuthException(codes::kNoCurrentUser);
    const qint64 now = nowUs();
    // Example: with 10 minutes left the cached token is returned; with 4 minutes left, which is
    // under the 5-minute margin, a new one is issued.
    if (!forceRefresh && !m_token.isEmpty() && m_tokenExpiresUs - now > kRenewBeforeUs)
        co_return QString(m_token); // a copy: co_return of a member would move it out
    std::weak_ptr<Listeners> alive = m_listeners;
    const QString name = m_name;
    const QString uid = m_user->uid;
    IssuedToken issued;
    try {
        auto backend = m_backend;
        issued = co_await backend->issueToken(name, uid, now);
    } catch (const AuthException& e) {
        if (!alive.expired() && endsSession(e.code()))
            dropLocally(uid);
        throw;
    }
    if (alive.expired())
        throw AuthException(codes::kInternalError);
    // The new token is cached only if the same account is still signed in, but the caller receives
    // it either way.
    if (m_user && m_user->uid == uid) {
        m_token = issued.token;
        m_tokenExpiresUs = issued.expiresUs;
    }
    co_return issued.token;
}

AuthService::Options::Options() :
    opsLimit(crypto_pwhash_OPSLIMIT_INTERACTIVE), memLimit(crypto_pwhash_MEMLIMIT_INTERACTIVE)
{
}

AuthService::AuthService(const QString& dataDirectory) : AuthService(dataDirectory, Options()) { }

AuthService::AuthService(const QString& dataDirectory, Options options) :
    m_backend(std::make_shared<LocalBackend>(dataDirectory, options.opsLimit, options.memLimit))
{
    // Fails here, for the host to report, when the accounts file cannot exist at all.
    Store::prepareFile(dataDirectory);
    listenForEndedSessions();
}

AuthService::AuthService(std::shared_ptr<Backend> backend) : m_backend(std::move(backend))
{
    listenForEndedSessions();
}

AuthService::~AuthService()
{
    // Tasks still running may keep the backend a little longer than the service.
    m_backend->setSessionEndedListener(nullptr);
    // Destroying the Auths expires their weak_ptrs, so their running tasks stop before touching
    // them.
    m_instances.clear();
}

void AuthService::listenForEndedSessions()
{
    // The listener captures this, which is why the destructor removes it. Instance names never
    // created here are ignored.
    m_backend->setSessionEndedListener([this](const QString& instance, const QString& uid) {
        const auto it = m_instances.find(instance);
        if (it != m_instances.end())
            it->second->dropLocally(uid);
    });
}

QString AuthService::databasePath() const
{
    return m_backend->path();
}

void AuthService::restrictFiles(const QString& dataDirectory)
{
    Store::restrictFiles(dataDirectory);
}

Auth& AuthService::instance(const QString& name)
{
    auto it = m_instances.find(name);
    if (it == m_instances.end()) {
        // Uses new rather than make_unique because Auth's constructor is private and only
        // AuthService is its friend.
        it = m_instances.emplace(name, std::unique_ptr<Auth>(new Auth(m_backend, name))).first;
        // The instances live no longer than the service.
        it->second->m_signOutElsewhere = [this, name](const QString& uid) {
            for (auto& [other, auth] : m_instances)
                if (other != name)
                    auth->dropLocally(uid);
        };
        it->second->restore();
    }
    return *it->second;
}

void AuthService::dropEverywhere(const QString& uid)
{
    for (auto& [name, auth] : m_instances)
        auth->dropLocally(uid);
}

QCoro::Task<User> AuthService::createAccount(QString email, QString password)
{
    const qint64 now = nowUs();
    // No instance name is given, so no Auth here changes state.
    Session session = co_await m_backend->createAccount(std::nullopt, email, password, now);
    co_return session.user;
}

QCoro::Task<std::optional<User>> AuthService::getUser(QString uid)
{
    co_return co_await m_backend->getUser(uid);
}

QCoro::Task<std::optional<User>> AuthService::findUserByEmail(QString email)
{
    co_return co_await m_backend->findUserByEmail(email);
}

QCoro::Task<bool> AuthService::setDisabled(QString uid, bool disabled)
{
    const bool found = co_await m_backend->setDisabled(uid, disabled);
    // Only disabling drops local sessions; re-enabling signs nobody back in.
    if (found && disabled)
        dropEverywhere(uid);
    co_return found;
}

QCoro::Task<bool> AuthService::setPassword(QString uid, QString newPassword)
{
    const bool found = co_await m_backend->setPassword(uid, newPassword);
    // Unlike updatePassword, a reset drops the account from every instance, including any where it
    // is signed in.
    if (found)
        dropEverywhere(uid);
    co_return found;
}

QCoro::Task<bool> AuthService::removeUserByEmail(QString email)
{
    // The backend reports the removed uid, which the local drop needs because only the email was
    // given.
    const std::optional<QString> uid = co_await m_backend->removeUserByEmail(email);
    if (uid)
        dropEverywhere(*uid);
    co_return uid.has_value();
}

QCoro::Task<QString> AuthService::verifyIdToken(QString token)
{
    const qint64 now = nowUs();
    co_return co_await m_backend->verifyIdToken(token, now);
}

} // namespace auth
