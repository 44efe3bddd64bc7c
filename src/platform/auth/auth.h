#pragma once

#include <QObject>
#include <QString>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "engine/subscription.h"

namespace auth {

inline const QString kDefaultInstance = QStringLiteral("[DEFAULT]");
inline const QString kCreateUserInstance = QStringLiteral("createUser");

// Error codes raised by the service.
namespace codes {
inline const QString kInvalidEmail = QStringLiteral("invalid-email");
inline const QString kInvalidCredential = QStringLiteral("invalid-credential");
inline const QString kTooManyRequests = QStringLiteral("too-many-requests");
inline const QString kEmailAlreadyInUse = QStringLiteral("email-already-in-use");
inline const QString kWeakPassword = QStringLiteral("weak-password");
inline const QString kUserDisabled = QStringLiteral("user-disabled");
inline const QString kRequiresRecentLogin = QStringLiteral("requires-recent-login");
inline const QString kNoCurrentUser = QStringLiteral("no-current-user");
inline const QString kUserMismatch = QStringLiteral("user-mismatch");
inline const QString kUserTokenExpired = QStringLiteral("user-token-expired");
inline const QString kInvalidIdToken = QStringLiteral("invalid-id-token");
inline const QString kIdTokenExpired = QStringLiteral("id-token-expired");
inline const QString kIdTokenRevoked = QStringLiteral("id-token-revoked");
inline const QString kInternalError = QStringLiteral("internal-error");
} // namespace codes

struct User {
    QString uid;
    QString email;
    bool disabled = false;

    bool operator==(const User&) const = default;
};

// A refusal or failure of the sign-in service: a stable code and a French message.
class AuthException : public std::exception {
public:
    // The message is the service's own text for the code.
    explicit AuthException(QString code);
    AuthException(QString code, QString message);

    const QString& code() const { return m_code; }
    const QString& message() const { return m_message; }
    const char* what() const noexcept override { return m_what.c_str(); }

    static QString messageFor(const QString& code);

private:
    QString m_code;
    QString m_message;
    std::string m_what;
};

class Backend;
class AuthService;

// One named sign-in instance: its own signed-in account and its own persisted session.
class Auth {
public:
    ~Auth();
    Auth(const Auth&) = delete;
    Auth& operator=(const Auth&) = delete;

    const QString& name() const { return m_name; }
    // Empty until the persisted session has been read, and while nobody is signed in.
    std::optional<User> currentUser() const { return m_user; }

    QCoro::Task<User> signInWithEmailAndPassword(QString email, QString password);
    QCoro::Task<User> createUserWithEmailAndPassword(QString email, QString password);
    QCoro::Task<> signOut();
    QCoro::Task<> reauthenticateWithCredential(QString email, QString password);
    // Keeps this instance signed in (its next token is of the new generation); signs the
    // account's other sessions out and refuses its older tokens.
    QCoro::Task<> updatePassword(QString newPassword);
    // Cached while it has more than a few minutes left; renewed otherwise.
    QCoro::Task<QString> idToken(bool forceRefresh = false);

    // The first event (the current state) comes on the event loop once the state is known,
    // then one event per change of the signed-in account.
    engine::Subscription authStateChanges(std::function<void(const std::optional<User>&)> listener);

private:
    friend class AuthService;
    struct Listeners;
    Auth(std::shared_ptr<Backend> backend, QString name);

    void restore();
    // Applies a new signed-in state and tells the listeners when the account changed.
    void setState(std::optional<User> user, qint64 authTimeUs);
    void markKnown();
    void post(const std::optional<User>& user);
    // Calls one listener with the state on the event loop, if it is still subscribed then.
    void deliverLater(std::uint64_t id, const std::optional<User>& user);
    // Drops the local state of an account that the store no longer accepts.
    void dropLocally(const QString& uid);

    std::shared_ptr<Backend> m_backend;
    QString m_name;
    std::optional<User> m_user;
    qint64 m_authTimeUs = 0;
    QString m_token;
    qint64 m_tokenExpiresUs = 0;
    bool m_known = false;
    std::shared_ptr<Listeners> m_listeners;
    std::unique_ptr<QObject> m_context; // receiver of queued deliveries
    // Drops the account from the service's other instances after a password change here.
    std::function<void(const QString& uid)> m_signOutElsewhere;
};

// The sign-in accounts of one data directory and their named instances.
class AuthService {
public:
    struct Options {
        // Argon2id cost; the defaults are libsodium's interactive limits.
        unsigned long long opsLimit;
        std::size_t memLimit;
        Options();
    };

    // The accounts file of this machine, in dataDirectory.
    explicit AuthService(const QString& dataDirectory);
    AuthService(const QString& dataDirectory, Options options);
    // Accounts kept elsewhere: a desk of a club server signs in through the server (RemoteBackend).
    explicit AuthService(std::shared_ptr<Backend> backend);
    ~AuthService();
    AuthService(const AuthService&) = delete;
    AuthService& operator=(const AuthService&) = delete;

    // Created on first use and kept for the life of the service.
    Auth& instance(const QString& name = kDefaultInstance);

    // Administrative operations of the account API.
    QCoro::Task<User> createAccount(QString email, QString password);
    QCoro::Task<std::optional<User>> getUser(QString uid);
    QCoro::Task<std::optional<User>> findUserByEmail(QString email);
    // Disabling ends the account's sessions and refuses the tokens issued so far. False when
    // there is no such account.
    QCoro::Task<bool> setDisabled(QString uid, bool disabled);
    // A reset ends every session of the account and refuses its tokens issued so far.
    QCoro::Task<bool> setPassword(QString uid, QString newPassword);
    QCoro::Task<bool> removeUserByEmail(QString email);
    // The uid of a valid token of an enabled account; AuthException otherwise.
    QCoro::Task<QString> verifyIdToken(QString token);

    QString databasePath() const;

    // Sets the accounts files of the data directory (the database and SQLite's -wal and -shm)
    // to mode 0600, those that exist, without opening them; the service does so itself when it
    // opens them.
    static void restrictFiles(const QString& dataDirectory);

private:
    friend class SignInOps;
    void dropEverywhere(const QString& uid);
    void listenForEndedSessions();

    std::shared_ptr<Backend> m_backend;
    std::map<QString, std::unique_ptr<Auth>> m_instances;
};

} // namespace auth
