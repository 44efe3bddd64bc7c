#include <QFile>
#include <functional>
#include <sqlite3.h>
#include <sys/stat.h>

#include "auth_fixture.h"

using namespace authtest;

namespace {

void execSql(const QString& path, const char* sql)
{
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(QFile::encodeName(path).constData(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
}

void removeDatabase(const QString& path)
{
    for (const QString& file : { path, path + "-wal", path + "-shm" })
        QFile::remove(file);
}

void replaceWithGarbage(const QString& path)
{
    removeDatabase(path);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(QByteArray(4096, 'x'));
}

// An accounts file that can't be opened fully leaves a store that refuses every call with
// internal-error (no token signed with a bad key, no quick answer for unknown addresses) and
// opens again on the next call once the file is sound.
TEST_F(AuthTest, AStoreThatDidNotOpenFullyFailsEveryCallThenOpensWhenRepaired)
{
    const struct {
        const char* name;
        std::function<void(const QString&)> damage;
        std::function<void(const QString&)> repair;
    } cases[] = {
        { "shortened token key",
            [](const QString& db) {
                execSql(db, "UPDATE meta SET value = substr(value, 1, 16) WHERE key = 'token_key'");
            },
            [](const QString& db) { execSql(db, "DELETE FROM meta WHERE key = 'token_key'"); } },
        { "empty token key",
            [](const QString& db) { execSql(db, "UPDATE meta SET value = x'' WHERE key = 'token_key'"); },
            [](const QString& db) { execSql(db, "DELETE FROM meta WHERE key = 'token_key'"); } },
        { "not a database", replaceWithGarbage, removeDatabase },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString dbPath = m_service->databasePath();
        const auth::User admin = createAccount(kAdmin);
        wait(defaultAuth().signInWithEmailAndPassword(kAdmin, kPassword));
        const QString token = wait(defaultAuth().idToken());
        m_service.reset();
        c.damage(dbPath);
        restart();

        EXPECT_FALSE(knownUser(defaultAuth())); // the session could not be read
        for (int attempt = 0; attempt < 2; ++attempt) {
            EXPECT_EQ(codeOf(defaultAuth().signInWithEmailAndPassword(kAdmin, kPassword)), "internal-error");
            EXPECT_EQ(codeOf(defaultAuth().signInWithEmailAndPassword(kCashier, kPassword)), "internal-error");
            EXPECT_EQ(codeOf(m_service->createAccount(kCashier, kPassword)), "internal-error");
            EXPECT_EQ(codeOf(m_service->verifyIdToken(token)), "internal-error");
            EXPECT_EQ(codeOf(m_service->getUser(admin.uid)), "internal-error");
            EXPECT_EQ(codeOf(m_service->setPassword(admin.uid, "Autre-Pass-1")), "internal-error");
            EXPECT_EQ(codeOf(defaultAuth().idToken()), "no-current-user");
        }

        c.repair(dbPath);
        if (!wait(m_service->findUserByEmail(kAdmin)))
            createAccount(kAdmin);
        const auth::User back = wait(defaultAuth().signInWithEmailAndPassword(kAdmin, kPassword));
        const QString fresh = wait(defaultAuth().idToken());
        EXPECT_EQ(wait(m_service->verifyIdToken(fresh)), back.uid);
        EXPECT_EQ(codeOf(m_service->verifyIdToken(token)), "invalid-id-token"); // signed with the old key

        wait(defaultAuth().signOut());
        m_service.reset();
        removeDatabase(dbPath);
        restart();
    }
}

unsigned modeOf(const QString& path)
{
    struct stat st { };
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return 0;
    return st.st_mode & 0777;
}

// An earlier run (or another program) left the accounts file and SQLite's companions readable
// by others: whoever opens the directory's store, or only restricts its files, brings every one
// of them back to the user alone, and creates none that is missing.
TEST_F(AuthTest, TheAccountsFilesLeftReadableByOthersAreRestrictedAgain)
{
    const QString db = m_service->databasePath();
    const QString data = m_dir.path() + "/data";
    const QStringList files { db, db + "-wal", db + "-shm" };
    const struct {
        const char* name;
        std::function<void()> before; // runs before the files are made readable
        std::function<void()> open;
    } cases[] = {
        { "the service starts", [&] { m_service.reset(); }, [&] { restart(); } },
        { "its store opens on first use", [&] { restart(); }, [&] { createAccount(kCashier); } },
        { "only the files are restricted", [&] { m_service.reset(); },
            [&] { auth::AuthService::restrictFiles(data); } },
    };
    createAccount(kAdmin);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_service.reset();
        // A connection of its own keeps the -wal and -shm beside the file.
        sqlite3* holder = nullptr;
        ASSERT_EQ(sqlite3_open(QFile::encodeName(db).constData(), &holder), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(holder, "SELECT count(*) FROM accounts", nullptr, nullptr, nullptr), SQLITE_OK);
        c.before();
        for (const QString& file : files)
            ASSERT_EQ(::chmod(QFile::encodeName(file).constData(), 0644), 0) << file.toStdString();
        c.open();
        for (const QString& file : files)
            EXPECT_EQ(modeOf(file), 0600u) << file.toStdString();
        sqlite3_close(holder);
    }

    const QTemporaryDir empty;
    auth::AuthService::restrictFiles(empty.path());
    EXPECT_TRUE(QDir(empty.path()).isEmpty());
}

} // namespace
