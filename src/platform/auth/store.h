#pragma once

#include <QString>
#include <optional>

#include "platform/auth/auth.h"

struct sqlite3;

namespace auth {

// How long a sign-in counts as recent for sensitive changes, and how long a token lives.
inline constexpr qint64 kRecentLoginUs = 5LL * 60 * 1000 * 1000;
inline constexpr qint64 kTokenLifetimeUs = 60LL * 60 * 1000 * 1000;
// Consecutive failures on one address before it is locked, first lock, longest lock.
inline constexpr int kLockoutThreshold = 5;
inline constexpr qint64 kFirstLockoutUs = 30LL * 1000 * 1000;
inline constexpr qint64 kLongestLockoutUs = 60LL * 60 * 1000 * 1000;
// Failures older than this are forgotten.
inline constexpr qint64 kFailureMemoryUs = 24LL * 60 * 60 * 1000 * 1000;

struct Session {
    User user;
    qint64 authTimeUs = 0;
};

struct IssuedToken {
    QString token;
    qint64 expiresUs = 0;
};

// The accounts file. Every call blocks (disk, Argon2id), so it runs on the service's worker
// thread only; each write is one transaction with synchronous=FULL. Failures are AuthException.
class Store {
public:
    Store(QString directory, unsigned long long opsLimit, std::size_t memLimit);
    ~Store();
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    QString path() const { return m_path; }

    Session signIn(const QString& instance, const QString& email, const QString& password, qint64 nowUs);
    // Signs the new account in on instance when one is given.
    Session createAccount(
        const std::optional<QString>& instance, const QString& email, const QString& password, qint64 nowUs);
    // Returns the new authentication time.
    qint64 reauthenticate(
        const QString& instance, const QString& uid, const QString& email, const QString& password, qint64 nowUs);
    // Ends the account's other sessions and refuses its tokens issued so far.
    void changePassword(const QString& instance, const QString& uid, const QString& newPassword);
    void deleteSession(const QString& instance);
    // Empty (and the session forgotten) when the account is gone or disabled.
    std::optional<Session> restoreSession(const QString& instance);
    IssuedToken issueToken(const QString& instance, const QString& uid, qint64 nowUs);

    std::optional<User> getUser(const QString& uid);
    std::optional<User> findUserByEmail(const QString& email);
    bool setDisabled(const QString& uid, bool disabled);
    // Ends every session of the account and refuses its tokens issued so far.
    bool setPassword(const QString& uid, const QString& newPassword);
    std::optional<QString> removeUserByEmail(const QString& email);
    QString verifyIdToken(const QString& token, qint64 nowUs);

    // Creates the directory and the accounts file (mode 0600) if they are missing, and brings
    // the files that exist back to mode 0600 (restrictFiles).
    static QString prepareFile(const QString& directory);
    // Sets the accounts file and SQLite's -wal and -shm beside it to mode 0600, those that exist:
    // SQLite gives new companions the file's mode, but an earlier run may have left them readable.
    static void restrictFiles(const QString& directory);

    // A well-formed Argon2id hash of that cost that no password matches: what an unknown
    // address's password is checked against, so that it costs what a known one does.
    static QByteArray unmatchableHash(unsigned long long opsLimit, std::size_t memLimit);

    static QString normalizeEmail(const QString& email);
    static bool isValidEmail(const QString& email);
    static bool isWeakPassword(const QString& password);

private:
    struct Account {
        QString uid;
        QString email;
        QByteArray hash;
        bool disabled = false;
        qint64 generation = 0;
    };

    // Opens the file, its schema, key and dummy hash on first use; throws internal-error and
    // keeps nothing when a step fails.
    void open();
    void openFully();
    void exec(const char* sql);
    std::optional<Account> accountByEmail(const QString& email);
    std::optional<Account> accountByUid(const QString& uid);
    void checkLockout(const QString& email, qint64 nowUs);
    void recordFailure(const QString& email, qint64 nowUs);
    void clearFailures(const QString& email);
    // Checks the password against the account, spending the same work when there is none.
    bool verify(const std::optional<Account>& account, const QString& password);
    // The account of a valid address and its right password (always present); else throws
    // "invalid-email", the lockout, or "invalid-credential" after recording the failure.
    std::optional<Account> checkCredential(const QString& email, const QString& password, qint64 nowUs);
    QByteArray hashPassword(const QString& password);
    void writeSession(const QString& instance, const QString& uid, qint64 authTimeUs);
    // Inside a transaction: the new hash and a new token generation.
    void replacePassword(const QString& uid, const QByteArray& hash);
    QString signToken(const QByteArray& payload) const;

    QString m_directory;
    QString m_path;
    unsigned long long m_opsLimit;
    std::size_t m_memLimit;
    sqlite3* m_db = nullptr;
    QByteArray m_key;
    QByteArray m_dummyHash;
};

} // namespace auth
