#pragma once

#include <QString>
#include <gtest/gtest.h>
#include <memory>
#include <sqlite3.h>

namespace testsupport {

namespace detail {

// A connection of the test's own to a store's file, next to the App's.
class StoreConnection {
public:
    explicit StoreConnection(const QString& path)
    {
        EXPECT_EQ(sqlite3_open(path.toUtf8().constData(), &m_db), SQLITE_OK);
        sqlite3_busy_timeout(m_db, 5000);
    }
    ~StoreConnection() { sqlite3_close(m_db); }
    StoreConnection(const StoreConnection&) = delete;
    StoreConnection& operator=(const StoreConnection&) = delete;

    void exec(const QString& sql)
    {
        char* error = nullptr;
        EXPECT_EQ(sqlite3_exec(m_db, sql.toUtf8().constData(), nullptr, nullptr, &error), SQLITE_OK)
            << (error ? error : "");
        sqlite3_free(error);
    }

private:
    sqlite3* m_db = nullptr;
};

} // namespace detail

// Makes the store itself refuse writes to one collection while it lives, as a store turned
// read-only for it would: every insert, update and deletion of its documents, or only those
// whose row (NEW for an insert, OLD otherwise) also meets `condition`, an SQL expression over
// the docs table's columns.
class StoreRefusal {
public:
    explicit StoreRefusal(const QString& path, const QString& collection = QStringLiteral("programmes"),
        const QString& condition = QString()) :
        m_connection(path)
    {
        for (const char* event : { "INSERT", "UPDATE", "DELETE" }) {
            const QString row = QLatin1String(event) == QLatin1String("INSERT") ? "NEW" : "OLD";
            QString when = QStringLiteral("%1.collection = '%2'").arg(row, collection);
            if (!condition.isEmpty())
                when += QStringLiteral(" AND (%1)").arg(QString(condition).replace(QStringLiteral("ROW."), row + '.'));
            m_connection.exec(QStringLiteral("CREATE TRIGGER refuse_%1 BEFORE %1 ON docs WHEN %2 "
                                             "BEGIN SELECT RAISE(ABORT, 'attempt to write a readonly database'); END")
                                  .arg(QLatin1String(event), when));
        }
    }
    ~StoreRefusal()
    {
        for (const char* event : { "INSERT", "UPDATE", "DELETE" })
            m_connection.exec(QStringLiteral("DROP TRIGGER refuse_%1").arg(QLatin1String(event)));
    }
    StoreRefusal(const StoreRefusal&) = delete;
    StoreRefusal& operator=(const StoreRefusal&) = delete;

private:
    detail::StoreConnection m_connection;
};

// Holds the store's writes until release(), as a slow store would: the test's connection keeps
// the write lock, so every commit of the App waits for it (reads go on). The App's connections
// wait at most their busy timeout (5 s): release soon after the step that had to come first.
class StoreWriteHold {
public:
    explicit StoreWriteHold(const QString& path) : m_connection(std::make_unique<detail::StoreConnection>(path))
    {
        m_connection->exec(QStringLiteral("BEGIN IMMEDIATE"));
    }
    ~StoreWriteHold() { release(); }
    void release()
    {
        if (!m_connection)
            return;
        m_connection->exec(QStringLiteral("ROLLBACK"));
        m_connection.reset();
    }

private:
    std::unique_ptr<detail::StoreConnection> m_connection;
};

} // namespace testsupport
