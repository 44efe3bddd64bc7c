/*
 * Opens its own sqlite3 handle on the database file so tests can run SQL directly and inspect the
 * plans of statements built by docdb::sql::select. rows prepares the text, binds parameters by
 * position according to the type each Param holds, and returns one string per row with the columns
 * joined by '|'. plan runs EXPLAIN QUERY PLAN on a built statement through rows. Failures are
 * reported as gtest expectations rather than thrown, and the destructor closes the handle.
 */
#pragma once

#include "platform/docdb/sql_builder.h"

#include <QStringList>
#include <gtest/gtest.h>
#include <sqlite3.h>

namespace docdbtest {

// A second, plain SQLite connection on the same file, as the sqlite3 shell would open it.
class RawConnection {
public:
    explicit RawConnection(const QString& path)
    {
        EXPECT_EQ(sqlite3_open(path.toUtf8().constData(), &m_db), SQLITE_OK);
    }
    ~RawConnection() { sqlite3_close(m_db); }

    QStringList rows(const std::string& sql, const std::vector<docdb::sql::Param>& params = {})
    {
        sqlite3_stmt* s = nullptr;
        QStringList out;
        if (sqlite3_prepare_v2(m_db, sql.c_str(), -1, &s, nullptr) != SQLITE_OK) {
            ADD_FAILURE() << sqlite3_errmsg(m_db) << " in " << sql;
            return out;
        }
        int i = 0;
        // SQLite parameter indexes start at 1, hence the increment before each bind. A Param
        // holding none of the three types is left unbound, which SQLite reads as NULL.
        for (const auto& p : params) {
            ++i;
            if (auto v = std::get_if<qint64>(&p))
                sqlite3_bind_int64(s, i, *v);
            else if (auto d = std::get_if<double>(&p))
                sqlite3_bind_double(s, i, *d);
            else if (auto t = std::get_if<std::string>(&p))
                sqlite3_bind_text(s, i, t->c_str(), -1, SQLITE_TRANSIENT);
        }
        while (sqlite3_step(s) == SQLITE_ROW) {
            QStringList cols;
            for (int c = 0; c < sqlite3_column_count(s); ++c)
                cols << QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(s, c)));
            out << cols.join(u'|');
        }
        // A step that fails rather than finishing also just ends the loop, so only the rows read
        // so far are returned.
        sqlite3_finalize(s);
        return out;
    }
    void exec(const std::string& sql)
    {
        EXPECT_EQ(sqlite3_exec(m_db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    }

    // The plan's detail lines of a query.
    QString plan(const docdb::QuerySpec& spec, bool drive = false)
    {
        // Builds the same statement, with its bound parameters, that select would produce for the
        // spec, so the plan shown is for that exact text.
        const docdb::sql::Statement st = docdb::sql::select(spec, drive);
        return rows("EXPLAIN QUERY PLAN " + st.text, st.params).join(u'\n');
    }

private:
    sqlite3* m_db = nullptr;
};

} // namespace docdbtest
