#pragma once

#include <QByteArray>
#include <QString>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <string>

namespace testsupport {

// How a stored row is damaged, as a disk or an earlier version could leave it.
enum class Damage {
    truncated, // the row cut in the middle: not JSON any more
    integerOutOfRange, // valid JSON holding an integer one past the largest 64-bit one
};

inline const char* damageName(Damage damage)
{
    return damage == Damage::truncated ? "truncated row" : "integer out of range";
}

inline constexpr Damage kEveryDamage[] = { Damage::truncated, Damage::integerOutOfRange };

// The damages as test parameters, named for the test's full name.
inline const auto kDamages = ::testing::ValuesIn(kEveryDamage);
inline std::string damageTestName(Damage damage)
{
    return damage == Damage::truncated ? "Truncated" : "IntegerOutOfRange";
}
inline std::string damageParamName(const ::testing::TestParamInfo<Damage>& info)
{
    return damageTestName(info.param);
}

// Damages the stored row of one document in the database file, from a plain SQLite connection
// of its own as the sqlite3 shell would (the store's checks on write never see it).
inline void damageDocument(const QString& databasePath, const QString& collection, const QString& id, Damage damage)
{
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(databasePath.toUtf8().constData(), &db), SQLITE_OK);
    sqlite3_busy_timeout(db, 5000);
    const char* sql = damage == Damage::truncated
        ? "UPDATE docs SET data = substr(data, 1, length(data) / 2) WHERE collection = ?1 AND id = ?2"
        : "UPDATE docs SET data = '{\"damage\":9223372036854775808,' || substr(data, 2) "
          "WHERE collection = ?1 AND id = ?2";
    sqlite3_stmt* stmt = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    const QByteArray c = collection.toUtf8();
    const QByteArray i = id.toUtf8();
    sqlite3_bind_text(stmt, 1, c.constData(), int(c.size()), SQLITE_TRANSIENT);
    sqlite3_bind_text(stmt, 2, i.constData(), int(i.size()), SQLITE_TRANSIENT);
    EXPECT_EQ(sqlite3_step(stmt), SQLITE_DONE) << sqlite3_errmsg(db);
    EXPECT_EQ(sqlite3_changes(db), 1) << collection.toStdString() << '/' << id.toStdString();
    sqlite3_finalize(stmt);
    sqlite3_close(db);
}

} // namespace testsupport
