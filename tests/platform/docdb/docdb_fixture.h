#pragma once

#include "network_desk.h"
#include "support/docdb/temp_database.h"
#include "support/docdb/two_tier.h"
#include "support/value_print.h"

#include <QStringList>
#include <cstdlib>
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

// The ids of a snapshot's documents, in order.
inline QStringList idsOf(const docdb::QuerySnapshot& snap)
{
    QStringList out;
    for (const auto& d : snap.docs())
        out << d.id();
    return out;
}

// The engine's own behaviour. With KORVANA_DOCDB_BEHIND_SERVER set, db() is a desk with the club's
// server behind it (its writes go through the outbox, its reads catch up first), which must
// answer as the engine does; with KORVANA_DOCDB_OVER_NETWORK, the same with the real channel to a
// club's server in between. temp() is then another database, so the cases on the file itself
// are left out of those runs (tests/platform/docdb/CMakeLists.txt).
class DocdbTest : public ::testing::Test {
protected:
    DocdbTest()
    {
        if (std::getenv("KORVANA_DOCDB_OVER_NETWORK"))
            m_network = std::make_unique<NetworkDesk>();
        else if (std::getenv("KORVANA_DOCDB_BEHIND_SERVER"))
            m_tiers = std::make_unique<testsupport::TwoTierDatabase>();
    }
    docdb::Firestore& db()
    {
        if (m_network)
            return *m_network->db();
        return m_tiers ? *m_tiers->cache() : *m_temp.db();
    }
    testsupport::TempDatabase& temp() { return m_temp; }

    void put(const QString& collection, const QString& id, docdb::Map data)
    {
        await(db().collection(collection).doc(id).set(std::move(data)));
    }
    static QStringList ids(const docdb::QuerySnapshot& snap) { return idsOf(snap); }
    QStringList ids(const docdb::Query& query) { return ids(await(query.get())); }

private:
    testsupport::TempDatabase m_temp;
    std::unique_ptr<testsupport::TwoTierDatabase> m_tiers;
    std::unique_ptr<NetworkDesk> m_network;
};

} // namespace docdbtest
