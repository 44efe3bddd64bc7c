#pragma once

#include <QString>
#include <gtest/gtest.h>
#include <sqlite3.h>

namespace testsupport {

// Makes the store itself refuse writes to one collection while it lives, as a store turned
// read-only for it would: every insert, update and deletion of its documents, or only those
// whose row (NEW for an insert, OLD otherwise) also meets `condition`, an SQL expression over
// the docs table's columns.
class StoreRefusal {
public:
    explicit StoreRefusal(const QString& path, const QString& collection = QStringLiteral("programmes"),
        const QString& condition = QString())
    {
        EXPECT_EQ(sqlite3_open(path.toUtf8().constData(), &m_db), SQLITE_OK);
        sqlite3_busy_timeout(m_db, 5000);
        for (const char* event : { "INSERT", "UPDATE", "DELETE" }) {
            const QString row = QLatin1String(event) == QLatin1String("INSERT") ? "NEW" : "OLD";
            QString when = QStringLiteral("%1.collection = '%2'").arg(row, collection);
            if (!condition.isEmpty())
                when += QStringLiteral(" AND (%1)").arg(QString(condition).replace(QStringLiteral("ROW."), row + '.'));
            exec(QStringLiteral("CREATE TRIGGER refuse_%1 BEFORE %1 ON docs WHEN %2 "
                                "BEGIN SELECT RAISE(ABORT, 'attempt to write a readonly database'); END")
                     .arg(QLatin1String(event), when));
        }
    }
    ~StoreRefusal()
    {
        for (const char* event : { "INSERT", "UPDATE", "DELETE" })
            exec(QStringLiteral("DROP TRIGGER refuse_%1").arg(QLatin1String(event)));
        sqlite3_close(m_db);
    }
    StoreRefusal(const StoreRefusal&) = delete;
    StoreRefusal& operator=(const StoreRefusal&) = delete;

private:
    void exec(const QString& sql)
    {
        char* error = nullptr;
        EXPECT_EQ(sqlite3_exec(m_db, sql.toUtf8().constData(), nullptr, nullptr, &error), SQLITE_OK)
            << (error ? error : "");
        sqlite3_free(error);
    }
    sqlite3* m_db = nullptr;
};

} // namespace testsupport
