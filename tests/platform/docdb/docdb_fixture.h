#pragma once

#include "support/docdb/temp_database.h"
#include "support/value_print.h"

#include <QStringList>
#include <functional>
#include <gtest/gtest.h>
#include <string>

namespace docdbtest {

using testsupport::await;

// Runs action and expects it to fail with code, naming `naming` in its message when given.
inline void expectFailure(
    const std::string& what, const QString& code, const std::function<void()>& action, const QString& naming = {})
{
    try {
        action();
        ADD_FAILURE() << what << ": no failure";
    } catch (const docdb::Error& e) {
        EXPECT_EQ(e.code(), code) << what << ": " << e.message().toStdString();
        EXPECT_TRUE(e.message().contains(naming)) << what << ": " << e.message().toStdString();
    }
}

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
