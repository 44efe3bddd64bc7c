/*
 * Store::Statement gives the Store's implementation files one way to run SQL. It takes a statement
 * from Store::prepare, binds parameters in call order, steps it and reads columns. The constructor
 * and destructor keep Store::m_inUse counting the live wrappers, and the destructor resets the
 * statement and clears its bindings so that the next wrapper for the same SQL starts clean. A
 * failing bind or step goes to Store::fail.
 */
#pragma once

// The Store's prepared statements, for the files that implement the Store.

#include "platform/docdb/sql_builder.h"
#include "platform/docdb/store.h"

#include <sqlite3.h>

namespace docdb {

// Binds, steps and resets a cached prepared statement.
class Store::Statement {
public:
    Statement(Store& store, const std::string& sql) : m_store(store), m_stmt(store.prepare(sql)) { ++store.m_inUse; }
    ~Statement()
    {
        --m_store.m_inUse;
        sqlite3_reset(m_stmt);
        sqlite3_clear_bindings(m_stmt);
    }

    Statement& bind(const sql::Param& p)
    {
        // m_index starts at 0 and is raised first, so the first bind is parameter 1, as SQLite
        // counts them.
        const int i = ++m_index;
        int rc = SQLITE_OK;
        if (std::holds_alternative<std::monostate>(p))
            rc = sqlite3_bind_null(m_stmt, i);
        else if (auto v = std::get_if<qint64>(&p))
            rc = sqlite3_bind_int64(m_stmt, i, *v);
        else if (auto d = std::get_if<double>(&p))
            rc = sqlite3_bind_double(m_stmt, i, *d);
        else {
            const std::string& s = std::get<std::string>(p);
            // SQLITE_TRANSIENT makes SQLite copy the text, because bind(QString) passes a
            // temporary that is gone before the step.
            rc = sqlite3_bind_text(m_stmt, i, s.data(), int(s.size()), SQLITE_TRANSIENT);
        }
        if (rc != SQLITE_OK)
            m_store.fail(rc, QStringLiteral("bind"));
        return *this;
    }
    Statement& bind(const QString& s) { return bind(sql::Param(s.toStdString())); }
    Statement& bindAll(const std::vector<sql::Param>& params)
    {
        for (const auto& p : params)
            bind(p);
        return *this;
    }

    // True while a row is available.
    bool step(const QString& collection = {})
    {
        const int rc = sqlite3_step(m_stmt);
        if (rc == SQLITE_ROW)
            return true;
        if (rc == SQLITE_DONE)
            return false;
        m_store.fail(rc, QStringLiteral("step"), collection);
    }

    sqlite3_stmt* get() const { return m_stmt; }
    QString text(int col) const
    {
        return QString::fromUtf8(
            reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, col)), sqlite3_column_bytes(m_stmt, col));
    }
    std::string bytes(int col) const
    {
        const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, col));
        return std::string(p ? p : "", std::size_t(sqlite3_column_bytes(m_stmt, col)));
    }

private:
    Store& m_store;
    sqlite3_stmt* m_stmt;
    int m_index = 0;
};

} // namespace docdb
