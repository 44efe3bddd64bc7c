/*
 * Keeps a deployment's sign-in accounts in one SQLite file: accounts with Argon2id password
 * hashes, sessions keyed by an instance string, per-address failure counts for the lockout, and an
 * HMAC key that signs ID tokens. The sign-in, account and token operations begin with open(),
 * directly or through checkCredential, which opens the file lazily and all or nothing. Each change
 * is written inside a BEGIN IMMEDIATE transaction so several processes can share the file.
 * Refusals are thrown as AuthException codes, and any SQLite or libsodium failure becomes the
 * internal-error code. A password change, reset or disabling raises the account's token generation
 * and deletes sessions, so issued tokens and kept sessions stop answering.
 */
#include "platform/auth/store.h"

#include <QByteArray>
#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <sodium.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include "engine/private_file.h"

namespace auth {

namespace {

// Run through sqlite3_exec rather than Statement, because a prepared statement compiles only the
// first of these several statements; IF NOT EXISTS makes every open repeat it harmlessly.
const char* const kSchema = R"sql(
CREATE TABLE IF NOT EXISTS meta(key TEXT PRIMARY KEY, value BLOB NOT NULL);
CREATE TABLE IF NOT EXISTS accounts(
    uid TEXT PRIMARY KEY,
    email TEXT NOT NULL UNIQUE,
    password_hash TEXT NOT NULL,
    disabled INTEGER NOT NULL DEFAULT 0,
    token_generation INTEGER NOT NULL DEFAULT 0,
    created_us INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS sessions(
    instance TEXT PRIMARY KEY,
    uid TEXT NOT NULL REFERENCES accounts(uid) ON DELETE CASCADE,
    auth_time_us INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS sign_in_failures(
    email TEXT PRIMARY KEY,
    failures INTEGER NOT NULL,
    last_failure_us INTEGER NOT NULL,
    locked_until_us INTEGER NOT NULL);
)sql";

const char* const kTokenIssuer = "korvana-auth";
const QString kFileName = QStringLiteral("auth.sqlite3");

// Every SQLite or libsodium failure in this file ends here, so a caller sees one code, with no
// detail, for any storage fault.
[[noreturn]] void internalError()
{
    throw AuthException(codes::kInternalError);
}

// Owns one prepared statement; every failed prepare, bind or step throws the internal error, so
// callers never test return codes.
class Statement {
public:
    Statement(sqlite3* db, const char* sql)
    {
        // Length -1 makes SQLite read the SQL up to its terminating NUL.
        if (sqlite3_prepare_v2(db, sql, -1, &m_stmt, nullptr) != SQLITE_OK)
            internalError();
    }
    ~Statement() { sqlite3_finalize(m_stmt); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    // SQLITE_TRANSIENT makes SQLite copy the bytes, which is needed because utf8 is destroyed when
    // this call returns.
    Statement& bind(int index, const QString& text)
    {
        const QByteArray utf8 = text.toUtf8();
        check(sqlite3_bind_text(m_stmt, index, utf8.constData(), utf8.size(), SQLITE_TRANSIENT));
        return *this;
    }
    Statement& bind(int index, const QByteArray& blob)
    {
        check(sqlite3_bind_blob(m_stmt, index, blob.constData(), blob.size(), SQLITE_TRANSIENT));
        return *this;
    }
    Statement& bind(int index, qint64 value)
    {
        check(sqlite3_bind_int64(m_stmt, index, value));
        return *this;
    }
    // True while a row is available.
    bool step()
    {
        const int rc = sqlite3_step(m_stmt);
        if (rc == SQLITE_ROW)
            return true;
        if (rc == SQLITE_DONE)
            return false;
        internalError();
    }
    void run()
    {
        while (step()) { }
    }
    QString text(int column) const
    {
        // The text pointer is taken before the byte count, the order SQLite expects; a NULL column
        // gives a null pointer and zero bytes, which read as an empty QString.
        const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, column));
        return QString::fromUtf8(data, sqlite3_column_bytes(m_stmt, column));
    }
    QByteArray blob(int column) const
    {
        const auto* data = static_cast<const char*>(sqlite3_column_blob(m_stmt, column));
        return QByteArray(data, sqlite3_column_bytes(m_stmt, column));
    }
    qint64 integer(int column) const { return sqlite3_column_int64(m_stmt, column); }

private:
    void check(int rc)
    {
        if (rc != SQLITE_OK)
            internalError();
    }
    sqlite3_stmt* m_stmt = nullptr;
};

// One write transaction; rolled back unless committed.
class Transaction {
public:
    // IMMEDIATE takes the write lock at BEGIN, so two processes cannot both read and then fail
    // when upgrading to write; a busy lock is waited on up to the connection's busy timeout.
    explicit Transaction(sqlite3* db) : m_db(db)
    {
        if (sqlite3_exec(m_db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK)
            internalError();
    }
    // Reached without commit when an exception leaves the scope, so a refusal thrown mid-operation
    // undoes the writes already made.
    ~Transaction()
    {
        if (!m_done)
            sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    void commit()
    {
        if (sqlite3_exec(m_db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK)
            internalError();
        m_done = true;
    }

private:
    sqlite3* m_db;
    bool m_done = false;
};

QByteArray base64Url(const QByteArray& data)
{
    return data.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

QString newUid()
{
    // sizeof(kAlphabet) - 1 leaves out the terminating NUL, so randombytes_uniform picks evenly
    // among the 62 letters and digits; 28 picks make each uid.
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    QString uid;
    for (int i = 0; i < 28; ++i)
        uid.append(QLatin1Char(kAlphabet[randombytes_uniform(sizeof(kAlphabet) - 1)]));
    return uid;
}

QString lockoutMessage(qint64 remainingUs)
{
    // Rounds up to whole seconds with a floor of 1: 90,500,000 µs gives 91 seconds ("91
    // secondes"), while 150,000,000 µs gives 150 seconds, shown as (150 + 59) / 60 = 3 minutes.
    const qint64 seconds = std::max<qint64>(1, (remainingUs + 999999) / 1000000);
    QString wait;
    if (seconds < 120)
        wait = QStringLiteral("%1 secondes").arg(seconds);
    else
        wait = QStringLiteral("%1 minutes").arg((seconds + 59) / 60);
    return QStringLiteral("Trop de tentatives échouées pour ce compte. Réessayez dans %1.").arg(wait);
}

bool isAtext(QChar c)
{
    // Anything above ASCII is refused first, so isLetterOrNumber below only admits ASCII letters
    // and digits.
    if (c.unicode() > 0x7e)
        return false;
    if (c.isLetterOrNumber())
        return true;
    return QStringLiteral("!#$%&'*+/=?^_`{|}~-").contains(c);
}

} // namespace

// opsLimit and memLimit are the Argon2id cost used for new hashes, for deciding on a rehash and
// for the dummy hash.
Store::Store(QString directory, unsigned long long opsLimit, std::size_t memLimit) :
    m_directory(std::move(directory)),
    m_path(QDir(m_directory).filePath(kFileName)),
    m_opsLimit(opsLimit),
    m_memLimit(memLimit)
{
}

Store::~Store()
{
    // sqlite3_close_v2 lets the close finish once any remaining statements are finalized; the
    // token key is wiped from memory either way.
    if (m_db)
        sqlite3_close_v2(m_db);
    sodium_memzero(m_key.data(), m_key.size());
}

void Store::open()
{
    // A non-null handle means openFully completed, because the catch below resets it on any
    // failure.
    if (m_db)
        return;
    // All or nothing: a store left half-open would sign tokens with a missing key and check
    // passwords against a missing dummy hash. Without a handle, the next call tries again.
    try {
        openFully();
    } catch (...) {
        if (m_db)
            sqlite3_close_v2(m_db);
        m_db = nullptr;
        sodium_memzero(m_key.data(), m_key.size());
        m_key.clear();
        m_dummyHash.clear();
        throw;
    }
}

void Store::openFully()
{
    // sodium_init must succeed before any libsodium call below, including the key generation and
    // random salts.
    if (sodium_init() < 0)
        internalError();
    const QByteArray file = QFile::encodeName(prepareFile(m_directory));

    sqlite3* db = nullptr;
    // No SQLITE_OPEN_CREATE: prepareFile has just created the file with its owner-only mode, so
    // SQLite never creates it with another. NOMUTEX leaves locking across threads to the caller.
    if (sqlite3_open_v2(file.constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
        sqlite3_close_v2(db);
        internalError();
    }
    m_db = db;
    // Waits up to five seconds for another process's lock instead of failing at once with
    // SQLITE_BUSY.
    sqlite3_busy_timeout(m_db, 5000);
    exec("PRAGMA journal_mode=WAL");
    exec("PRAGMA synchronous=FULL");
    // Foreign keys are off per connection by default in SQLite; without this the ON DELETE CASCADE
    // from sessions to accounts would not run.
    exec("PRAGMA foreign_keys=ON");
    exec(kSchema);

    {
        // A key of this deployment's own, made on first use; INSERT OR IGNORE keeps the first one
        // when two processes start together.
        QByteArray key(crypto_auth_hmacsha256_KEYBYTES, Qt::Uninitialized);
        crypto_auth_hmacsha256_keygen(reinterpret_cast<unsigned char*>(key.data()));
        // Whatever key won the first insert is read back below, so every process on this file
        // signs and checks tokens with the same key.
        Statement(m_db, "INSERT OR IGNORE INTO meta(key, value) VALUES('token_key', ?1)").bind(1, key).run();
        sodium_memzero(key.data(), key.size());
        Statement read(m_db, "SELECT value FROM meta WHERE key = 'token_key'");
        if (!read.step())
            internalError();
        QByteArray stored = read.blob(0);
        // A damaged key is never used, not even in part.
        if (stored.size() != crypto_auth_hmacsha256_KEYBYTES)
            internalError();
        m_key = std::move(stored);
    }

    // Made on each open, so verify() can always run one full Argon2id check even for an unknown
    // address.
    m_dummyHash = unmatchableHash(m_opsLimit, m_memLimit);
}

QByteArray Store::unmatchableHash(unsigned long long opsLimit, std::size_t memLimit)
{
    // What crypto_pwhash_str writes, with a random salt and digest instead of a hashed password:
    // checking a password against it costs one Argon2id of this cost, as an account's hash does,
    // without hashing anything (64 MB at the interactive cost) when the store opens.
    constexpr std::size_t kDigestBytes = 32; // crypto_pwhash_str's
    // The encoded string has the shape $argon2id$v=19$m=<KiB>,t=<ops>,p=1$<salt>$<digest>; m is in
    // KiB, so a memLimit of 67,108,864 bytes writes m=65536.
    unsigned char salt[crypto_pwhash_SALTBYTES];
    unsigned char digest[kDigestBytes];
    randombytes_buf(salt, sizeof salt);
    randombytes_buf(digest, sizeof digest);
    const auto base64 = [](const unsigned char* bytes, std::size_t size) {
        // sodium_base64_ENCODED_LEN counts the trailing NUL; copying from constData() stops at
        // that NUL so it is not kept in the string.
        QByteArray text(int(sodium_base64_ENCODED_LEN(size, sodium_base64_VARIANT_ORIGINAL_NO_PADDING)), '\0');
        sodium_bin2base64(text.data(), text.size(), bytes, size, sodium_base64_VARIANT_ORIGINAL_NO_PADDING);
        return QByteArray(text.constData());
    };
    return QByteArray(crypto_pwhash_argon2id_STRPREFIX) + "v=19$m=" + QByteArray::number(quint64(memLimit / 1024))
        + ",t=" + QByteArray::number(opsLimit) + ",p=1$" + base64(salt, sizeof salt) + '$'
        + base64(digest, sizeof digest);
}

QString Store::prepareFile(const QString& directory)
{
    const QByteArray dir = QFile::encodeName(directory);
    // mkdir makes the directory owner-only when its parent exists; mkpath is the fallback that
    // also builds missing parents.
    if (!QDir(directory).exists() && ::mkdir(dir.constData(), 0700) != 0 && !QDir().mkpath(directory))
        internalError();
    // Created with its final mode before SQLite opens it; the journal files take the same mode.
    const QString path = QDir(directory).filePath(kFileName);
    // O_CREAT with 0600 makes a new file owner-only; fchmod also narrows a file that already
    // existed with a wider mode.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        internalError();
    ::fchmod(fd, 0600);
    ::close(fd);
    restrictFiles(directory);
    return path;
}

void Store::restrictFiles(const QString& directory)
{
    const QString path = QDir(directory).filePath(kFileName);
    // Covers the main file and the WAL and shared-memory files that WAL mode uses beside it.
    for (const char* suffix : { "", "-wal", "-shm" })
        engine::restrictToOwner(path + QLatin1String(suffix));
}

void Store::exec(const char* sql)
{
    if (sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
        internalError();
}

QString Store::normalizeEmail(const QString& email)
{
    return email.toLower();
}

bool Store::isValidEmail(const QString& email)
{
    const qsizetype at = email.indexOf(QLatin1Char('@'));
    if (at <= 0 || at != email.lastIndexOf(QLatin1Char('@')) || email.size() > 254)
        return false;
    const QString local = email.left(at);
    const QString domain = email.mid(at + 1);
    if (local.startsWith(QLatin1Char('.')) || local.endsWith(QLatin1Char('.')) || local.contains(QStringLiteral("..")))
        return false;
    for (QChar c : local) {
        if (c != QLatin1Char('.') && !isAtext(c))
            return false;
    }
    // Each dot-separated label must be 1 to 63 ASCII letters, digits or hyphens, not starting or
    // ending with a hyphen; "a@x..org" fails on its empty label, while a single label such as
    // "a@localhost" passes.
    const QStringList labels = domain.split(QLatin1Char('.'));
    for (const QString& label : labels) {
        if (label.isEmpty() || label.size() > 63 || label.startsWith(QLatin1Char('-'))
            || label.endsWith(QLatin1Char('-')))
            return false;
        for (QChar c : label) {
            if (c.unicode() > 0x7e || !(c.isLetterOrNumber() || c == QLatin1Char('-')))
                return false;
        }
    }
    return true;
}

bool Store::isWeakPassword(const QString& password)
{
    // Counts code points, not UTF-16 units: five emoji are five characters and weak, though their
    // UTF-16 length is ten.
    return password.toUcs4().size() < 6;
}

std::optional<Store::Account> Store::accountByEmail(const QString& email)
{
    // The address is normalized before lookup, matching the lowercased form createAccount stores.
    Statement q(m_db, "SELECT uid, email, password_hash, disabled, token_generation FROM accounts WHERE email = ?1");
    q.bind(1, normalizeEmail(email));
    if (!q.step())
        return std::nullopt;
    return Account { q.text(0), q.text(1), q.blob(2), q.integer(3) != 0, q.integer(4) };
}

std::optional<Store::Account> Store::accountByUid(const QString& uid)
{
    Statement q(m_db, "SELECT uid, email, password_hash, disabled, token_generation FROM accounts WHERE uid = ?1");
    q.bind(1, uid);
    if (!q.step())
        return std::nullopt;
    return Account { q.text(0), q.text(1), q.blob(2), q.integer(3) != 0, q.integer(4) };
}

void Store::checkLockout(const QString& email, qint64 nowUs)
{
    // Checked before the password, so during a lockout even the right password is refused and no
    // Argon2id cost is spent.
    Statement q(m_db, "SELECT locked_until_us FROM sign_in_failures WHERE email = ?1");
    q.bind(1, normalizeEmail(email));
    if (q.step() && q.integer(0) > nowUs)
        throw AuthException(codes::kTooManyRequests, lockoutMessage(q.integer(0) - nowUs));
}

void Store::recordFailure(const QString& email, qint64 nowUs)
{
    // The count is read and rewritten in one write transaction so concurrent failures from several
    // processes are all counted.
    Transaction tx(m_db);
    qint64 failures = 0;
    {
        Statement q(m_db, "SELECT failures, last_failure_us FROM sign_in_failures WHERE email = ?1");
        q.bind(1, normalizeEmail(email));
        // A previous failure older than kFailureMemoryUs is forgotten and the count restarts at 1.
        if (q.step() && nowUs - q.integer(1) < kFailureMemoryUs)
            failures = q.integer(0);
    }
    ++failures;
    // Zero below the threshold: checkLockout only refuses while locked_until_us is later than now.
    qint64 lockedUntil = 0;
    if (failures >= kLockoutThreshold) {
        // Each failure past the threshold doubles the wait.
        const qint64 doublings = std::min<qint64>(failures - kLockoutThreshold, 20);
        lockedUntil = nowUs + std::min(kFirstLockoutUs << doublings, kLongestLockoutUs);
    }
    Statement(m_db,
        "INSERT INTO sign_in_failures(email, failures, last_failure_us, locked_until_us) "
        "VALUES(?1, ?2, ?3, ?4) ON CONFLICT(email) DO UPDATE SET failures = excluded.failures, "
        "last_failure_us = excluded.last_failure_us, locked_until_us = excluded.locked_until_us")
        .bind(1, normalizeEmail(email))
        .bind(2, failures)
        .bind(3, nowUs)
        .bind(4, lockedUntil)
        .run();
    tx.commit();
}

void Store::clearFailures(const QString& email)
{
    Statement(m_db, "DELETE FROM sign_in_failures WHERE email = ?1").bind(1, normalizeEmail(email)).run();
}

QByteArray Store::hashPassword(const QString& password)
{
    QByteArray utf8 = password.toUtf8();
    // crypto_pwhash_str writes a NUL-terminated string, and QByteArray(out) copies up to that NUL.
    char out[crypto_pwhash_STRBYTES];
    const int rc = crypto_pwhash_str(out, utf8.constData(), utf8.size(), m_opsLimit, m_memLimit);
    // The plaintext copy is wiped whether or not hashing succeeded.
    sodium_memzero(utf8.data(), utf8.size());
    if (rc != 0)
        internalError();
    return QByteArray(out);
}

bool Store::verify(const std::optional<Account>& account, const QString& password)
{
    QByteArray utf8 = password.toUtf8();
    // An unknown address is checked against the dummy hash, so it costs the same Argon2id work as
    // a wrong password and both give the same refusal.
    const QByteArray& hash = account ? account->hash : m_dummyHash;
    const bool ok = crypto_pwhash_str_verify(hash.constData(), utf8.constData(), utf8.size()) == 0;
    sodium_memzero(utf8.data(), utf8.size());
    // A match alone is not enough: the dummy hash can never belong to an account, and an empty
    // password is always refused.
    return ok && account.has_value() && !password.isEmpty();
}

void Store::writeSession(const QString& instance, const QString& uid, qint64 authTimeUs)
{
    // Upsert: signing in again from the same instance replaces its uid and auth time rather than
    // failing on the primary key.
    Statement(m_db,
        "INSERT INTO sessions(instance, uid, auth_time_us) VALUES(?1, ?2, ?3) "
        "ON CONFLICT(instance) DO UPDATE SET uid = excluded.uid, auth_time_us = excluded.auth_time_us")
        .bind(1, instance)
        .bind(2, uid)
        .bind(3, authTimeUs)
        .run();
}

// Returns only with an account present, since verify() fails without one; callers rely on this
// when they dereference the result.
std::optional<Store::Account> Store::checkCredential(const QString& email, const QString& password, qint64 nowUs)
{
    open();
    if (!isValidEmail(email))
        throw AuthException(codes::kInvalidEmail);
    checkLockout(email, nowUs);
    auto account = accountByEmail(email);
    if (!verify(account, password)) {
        // An unknown address is counted like a wrong password, so the lockout does not reveal
        // which addresses exist.
        recordFailure(email, nowUs);
        throw AuthException(codes::kInvalidCredential);
    }
    return account;
}

Session Store::signIn(const QString& instance, const QString& email, const QString& password, qint64 nowUs)
{
    const std::optional<Account> account = checkCredential(email, password, nowUs);
    // The password was right, so the failure count is cleared before the disabled refusal.
    if (account->disabled) {
        clearFailures(email);
        throw AuthException(codes::kUserDisabled);
    }
    QByteArray rehashed;
    // A stored hash made at another cost is rehashed at the current cost; hashing happens before
    // the transaction so the slow Argon2id does not hold the write lock.
    if (crypto_pwhash_str_needs_rehash(account->hash.constData(), m_opsLimit, m_memLimit) != 0)
        rehashed = hashPassword(password);
    Transaction tx(m_db);
    clearFailures(email);
    if (!rehashed.isEmpty())
        Statement(m_db, "UPDATE accounts SET password_hash = ?1 WHERE uid = ?2")
            .bind(1, rehashed)
            .bind(2, account->uid)
            .run();
    writeSession(instance, account->uid, nowUs);
    tx.commit();
    return Session { User { account->uid, account->email, false }, nowUs };
}

Session Store::createAccount(
    const std::optional<QString>& instance, const QString& email, const QString& password, qint64 nowUs)
{
    open();
    if (!isValidEmail(email))
        throw AuthException(codes::kInvalidEmail);
    if (isWeakPassword(password))
        throw AuthException(codes::kWeakPassword);
    // Checked before hashing so a taken address is refused without the Argon2id cost.
    if (accountByEmail(email))
        throw AuthException(codes::kEmailAlreadyInUse);
    const QByteArray hash = hashPassword(password);
    const User user { newUid(), normalizeEmail(email), false };
    Transaction tx(m_db);
    // Checked again inside the transaction: another process may have taken the address meanwhile.
    if (accountByEmail(email))
        throw AuthException(codes::kEmailAlreadyInUse);
    Statement(m_db, "INSERT INTO accounts(uid, email, password_hash, created_us) VALUES(?1, ?2, ?3, ?4)")
        .bind(1, user.uid)
        .bind(2, user.email)
        .bind(3, hash)
        .bind(4, nowUs)
        .run();
    // Without an instance the account is created but no session is kept for it.
    if (instance)
        writeSession(*instance, user.uid, nowUs);
    tx.commit();
    return Session { user, nowUs };
}

qint64 Store::reauthenticate(
    const QString& instance, const QString& uid, const QString& email, const QString& password, qint64 nowUs)
{
    const std::optional<Account> account = checkCredential(email, password, nowUs);
    clearFailures(email);
    // The failure count is already cleared because the password matched, even when the address
    // belongs to another account.
    if (account->uid != uid)
        throw AuthException(codes::kUserMismatch);
    if (account->disabled)
        throw AuthException(codes::kUserDisabled);
    Transaction tx(m_db);
    // The instance must still hold a session for this uid; an ended session reads as an expired
    // token.
    Statement check(m_db, "SELECT 1 FROM sessions WHERE instance = ?1 AND uid = ?2");
    check.bind(1, instance).bind(2, uid);
    if (!check.step())
        throw AuthException(codes::kUserTokenExpired);
    Statement(m_db, "UPDATE sessions SET auth_time_us = ?1 WHERE instance = ?2").bind(1, nowUs).bind(2, instance).run();
    tx.commit();
    return nowUs;
}

void Store::changePassword(const QString& instance, const QString& uid, const QString& newPassword)
{
    open();
    if (isWeakPassword(newPassword))
        throw AuthException(codes::kWeakPassword);
    // Unlike the sign-in paths, this takes no current password; it relies on the instance's live
    // session checked below.
    const auto account = accountByUid(uid);
    if (!account)
        throw AuthException(codes::kUserTokenExpired);
    if (account->disabled)
        throw AuthException(codes::kUserDisabled);
    // Hashed before the transaction for the same reason as in signIn.
    const QByteArray hash = hashPassword(newPassword);
    Transaction tx(m_db);
    Statement check(m_db, "SELECT 1 FROM sessions WHERE instance = ?1 AND uid = ?2");
    check.bind(1, instance).bind(2, uid);
    if (!check.step())
        throw AuthException(codes::kUserTokenExpired);
    replacePassword(uid, hash);
    // Whoever knew the old password is out; the instance that changed it stays signed in.
    Statement(m_db, "DELETE FROM sessions WHERE uid = ?1 AND instance <> ?2").bind(1, uid).bind(2, instance).run();
    tx.commit();
}

void Store::replacePassword(const QString& uid, const QByteArray& hash)
{
    // A new generation refuses every token issued before.
    Statement(m_db, "UPDATE accounts SET password_hash = ?1, token_generation = token_generation + 1 WHERE uid = ?2")
        .bind(1, hash)
        .bind(2, uid)
        .run();
}

void Store::deleteSession(const QString& instance)
{
    open();
    // Deleting an instance with no session is not an error.
    Statement(m_db, "DELETE FROM sessions WHERE instance = ?1").bind(1, instance).run();
}

std::optional<Session> Store::restoreSession(const QString& instance)
{
    open();
    QString uid;
    QString email;
    qint64 authTime = 0;
    bool disabled = false;
    {
        // LEFT JOIN keeps a session whose account row is gone, so it can be found and deleted
        // below.
        Statement q(m_db,
            "SELECT s.uid, s.auth_time_us, a.email, a.disabled FROM sessions s "
            "LEFT JOIN accounts a ON a.uid = s.uid WHERE s.instance = ?1");
        q.bind(1, instance);
        if (!q.step())
            return std::nullopt;
        uid = q.text(0);
        authTime = q.integer(1);
        email = q.text(2);
        disabled = q.integer(3) != 0;
    }
    // No account row (removed meanwhile) reads as an empty address.
    if (email.isEmpty() || disabled) {
        deleteSession(instance);
        return std::nullopt;
    }
    return Session { User { uid, email, false }, authTime };
}

IssuedToken Store::issueToken(const QString& instance, const QString& uid, qint64 nowUs)
{
    open();
    // The inner JOIN requires both a session for this instance and uid and an existing account;
    // otherwise the token is refused as expired.
    Statement q(m_db,
        "SELECT s.auth_time_us, a.email, a.disabled, a.token_generation FROM sessions s "
        "JOIN accounts a ON a.uid = s.uid WHERE s.instance = ?1 AND s.uid = ?2");
    q.bind(1, instance).bind(2, uid);
    if (!q.step())
        throw AuthException(codes::kUserTokenExpired);
    // A disabled account's session is dropped here as well, so the instance's next restore finds
    // nothing.
    if (q.integer(2) != 0) {
        deleteSession(instance);
        throw AuthException(codes::kUserDisabled);
    }
    // Claims are in whole seconds: nowUs 10,500,000 gives iat 10; with a one-hour lifetime exp is
    // 3610 and the returned expiry 3,610,000,000 µs.
    const qint64 iat = nowUs / 1000000;
    const qint64 exp = iat + kTokenLifetimeUs / 1000000;
    QJsonObject payload {
        { QStringLiteral("iss"), QString::fromLatin1(kTokenIssuer) },
        { QStringLiteral("sub"), uid },
        { QStringLiteral("email"), q.text(1) },
        { QStringLiteral("iat"), iat },
        { QStringLiteral("exp"), exp },
        { QStringLiteral("auth_time"), q.integer(0) / 1000000 },
        { QStringLiteral("gen"), q.integer(3) },
    };
    return IssuedToken { signToken(QJsonDocument(payload).toJson(QJsonDocument::Compact)), exp * 1000000 };
}

QString Store::signToken(const QByteArray& payload) const
{
    // Compact JWT form: base64url header and payload without padding, joined by '.', followed by
    // the HMAC-SHA256 of that text under the store's key.
    const QByteArray header = base64Url(R"({"alg":"HS256","typ":"JWT"})");
    const QByteArray signingInput = header + '.' + base64Url(payload);
    QByteArray mac(crypto_auth_hmacsha256_BYTES, Qt::Uninitialized);
    crypto_auth_hmacsha256(reinterpret_cast<unsigned char*>(mac.data()),
        reinterpret_cast<const unsigned char*>(signingInput.constData()), signingInput.size(),
        reinterpret_cast<const unsigned char*>(m_key.constData()));
    // Base64url output is plain ASCII, so Latin-1 conversion keeps it exactly.
    return QString::fromLatin1(signingInput + '.' + base64Url(mac));
}

QString Store::verifyIdToken(const QString& token, qint64 nowUs)
{
    open();
    const QByteArray raw = token.toLatin1();
    const QList<QByteArray> parts = raw.split('.');
    // Checks run in order: shape, signature, issuer, subject, expiry, generation, then disabled;
    // the payload is parsed only after its signature matches.
    if (parts.size() != 3)
        throw AuthException(codes::kInvalidIdToken);
    const QByteArray signingInput = parts[0] + '.' + parts[1];
    const auto decode = [](const QByteArray& part) {
        auto result = QByteArray::fromBase64Encoding(part,
            QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals | QByteArray::AbortOnBase64DecodingErrors);
        // AbortOnBase64DecodingErrors yields an empty result on any bad character, refused as an
        // invalid token.
        if (!result)
            throw AuthException(codes::kInvalidIdToken);
        return *result;
    };
    const QByteArray mac = decode(parts[2]);
    // The size is checked first because crypto_auth_hmacsha256_verify reads a fixed number of MAC
    // bytes.
    if (mac.size() != crypto_auth_hmacsha256_BYTES
        || crypto_auth_hmacsha256_verify(reinterpret_cast<const unsigned char*>(mac.constData()),
               reinterpret_cast<const unsigned char*>(signingInput.constData()), signingInput.size(),
               reinterpret_cast<const unsigned char*>(m_key.constData()))
            != 0)
        throw AuthException(codes::kInvalidIdToken);
    // Text that is not a JSON object gives an empty object, which then fails the issuer check.
    const QJsonObject payload = QJsonDocument::fromJson(decode(parts[1])).object();
    if (payload.value(QStringLiteral("iss")).toString() != QLatin1String(kTokenIssuer))
        throw AuthException(codes::kInvalidIdToken);
    const QString uid = payload.value(QStringLiteral("sub")).toString();
    const qint64 exp = payload.value(QStringLiteral("exp")).toInteger(0);
    if (uid.isEmpty())
        throw AuthException(codes::kInvalidIdToken);
    // A missing "exp" reads as 0, so such a token is always expired.
    if (nowUs / 1000000 >= exp)
        throw AuthException(codes::kIdTokenExpired);
    const auto account = accountByUid(uid);
    // A missing "gen" reads as -1, which no stored generation matches, since generations start at
    // 0 and only grow.
    if (!account || account->generation != payload.value(QStringLiteral("gen")).toInteger(-1))
        throw AuthException(codes::kIdTokenRevoked);
    if (account->disabled)
        throw AuthException(codes::kUserDisabled);
    return uid;
}

std::optional<User> Store::getUser(const QString& uid)
{
    open();
    // Unlike the sessions returned elsewhere, these users carry the account's real disabled flag.
    if (auto account = accountByUid(uid))
        return User { account->uid, account->email, account->disabled };
    return std::nullopt;
}

std::optional<User> Store::findUserByEmail(const QString& email)
{
    open();
    if (auto account = accountByEmail(email))
        return User { account->uid, account->email, account->disabled };
    return std::nullopt;
}

bool Store::setDisabled(const QString& uid, bool disabled)
{
    open();
    // The account is read inside the transaction; returning false leaves the destructor to roll it
    // back.
    Transaction tx(m_db);
    const auto account = accountByUid(uid);
    if (!account)
        return false;
    if (disabled) {
        // Ends its sessions and refuses every token issued so far.
        Statement(m_db, "UPDATE accounts SET disabled = 1, token_generation = token_generation + 1 WHERE uid = ?1")
            .bind(1, uid)
            .run();
        Statement(m_db, "DELETE FROM sessions WHERE uid = ?1").bind(1, uid).run();
    } else {
        // Enabling again restores neither the ended sessions nor the old generation: earlier
        // tokens stay refused.
        Statement(m_db, "UPDATE accounts SET disabled = 0 WHERE uid = ?1").bind(1, uid).run();
    }
    tx.commit();
    return true;
}

bool Store::setPassword(const QString& uid, const QString& newPassword)
{
    open();
    if (isWeakPassword(newPassword))
        throw AuthException(codes::kWeakPassword);
    if (!accountByUid(uid))
        return false;
    const QByteArray hash = hashPassword(newPassword);
    Transaction tx(m_db);
    replacePassword(uid, hash);
    // sqlite3_changes reports the last statement, the UPDATE in replacePassword, so it must be
    // read before the DELETE below; it is false if the account vanished after the check above.
    const bool changed = sqlite3_changes(m_db) > 0;
    // A reset ends every session of the account, the caller's own included.
    Statement(m_db, "DELETE FROM sessions WHERE uid = ?1").bind(1, uid).run();
    tx.commit();
    return changed;
}

std::optional<QString> Store::removeUserByEmail(const QString& email)
{
    open();
    Transaction tx(m_db);
    const auto account = accountByEmail(email);
    if (!account)
        return std::nullopt;
    // The explicit delete ends the sessions even where the foreign-key cascade is not in force;
    // the failure record goes too, so a new account at this address starts with no count.
    Statement(m_db, "DELETE FROM sessions WHERE uid = ?1").bind(1, account->uid).run();
    Statement(m_db, "DELETE FROM accounts WHERE uid = ?1").bind(1, account->uid).run();
    clearFailures(email);
    tx.commit();
    return account->uid;
}

} // namespace auth
