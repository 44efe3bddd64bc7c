#pragma once

#include "support/docdb/temp_database.h"

#include <QStringList>
#include <gtest/gtest.h>

namespace docdbtest {

using testsupport::await;

class DocdbTest : public ::testing::Test {
protected:
    docdb::Firestore& db() { return *m_temp.db(); }
    testsupport::TempDatabase& temp() { return m_temp; }

    void put(const QString& collection, const QString& id, docdb::Map data)
    {
        await(db().collection(collection).doc(id).set(std::move(data)));
    }
    static QStringList ids(const docdb::QuerySnapshot& snap)
    {
        QStringList out;
        for (const auto& d : snap.docs())
            out << d.id();
        return out;
    }
    QStringList ids(const docdb::Query& query) { return ids(await(query.get())); }

private:
    testsupport::TempDatabase m_temp;
};

} // namespace docdbtest

inline void PrintTo(const QString& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << '"';
}
inline void PrintTo(const QStringList& l, std::ostream* os)
{
    *os << '[' << l.join(QStringLiteral(", ")).toStdString() << ']';
}
