#include <QFile>
#include <functional>
#include <sqlite3.h>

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

} // namespace
