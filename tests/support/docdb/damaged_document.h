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
    nestedTooDeep, // valid JSON nested deeper than a document may be
    tenMegabytes, // valid JSON of ten megabytes, as any writer of an earlier version could store
};

// What each damage is called, what the store says of it and how it is made, as an SQL expression
// over the stored row (`data`).
struct DamageKind {
    Damage damage;
    const char* name;
    const char* testName;
    const char* reason;
    std::string damagedData;
};

inline const DamageKind& damageKind(Damage damage)
{
    static const DamageKind kinds[] = {
        { Damage::truncated, "truncated row", "Truncated", "son texte n'est pas du JSON",
            "substr(data, 1, length(data) / 2)" },
        { Damage::integerOutOfRange, "integer out of range", "IntegerOutOfRange", "un entier ne tient pas sur 64 bits",
            "'{\"damage\":9223372036854775808,' || substr(data, 2)" },
        { Damage::nestedTooDeep, "nested too deep", "NestedTooDeep",
            "ses valeurs sont imbriquées sur plus de 20 niveaux",
            "'{\"damage\":" + std::string(30, '[') + std::string(30, ']') + ",' || substr(data, 2)" },
        { Damage::tenMegabytes, "ten megabytes", "TenMegabytes", "il dépasse la taille maximale d'un document (1 Mio)",
            "'{\"damage\":\"' || hex(zeroblob(5242880)) || '\",' || substr(data, 2)" },
    };
    return kinds[int(damage)];
}

inline const char* damageName(Damage damage)
{
    return damageKind(damage).name;
}

// The one line that names an unreadable document, as screens and tools show it.
inline QString unreadableLine(const QString& collection, const QString& id, Damage damage)
{
    return QStringLiteral("Document illisible (%1/%2) : %3.")
        .arg(collection, id, QString::fromUtf8(damageKind(damage).reason));
}

// The damages any reader meets first; the tests that run every reader over each use these.
inline constexpr Damage kEveryDamage[] = { Damage::truncated, Damage::integerOutOfRange };

// The damages as test parameters, named for the test's full name.
inline const auto kDamages = ::testing::ValuesIn(kEveryDamage);
inline std::string damageTestName(Damage damage)
{
    return damageKind(damage).testName;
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
    const std::string sql
        = "UPDATE docs SET data = " + damageKind(damage).damagedData + " WHERE collection = ?1 AND id = ?2";
    sqlite3_stmt* stmt = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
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
