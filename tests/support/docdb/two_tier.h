#pragma once

#include "platform/docdb/docdb.h"

#include <QTemporaryDir>
#include <map>
#include <memory>

namespace testsupport {

// The cloud client's two tiers for tests of the cache-first rules: cache() is the database the
// code under test uses (a local database with a server tier behind it); server() is a second
// database standing for the cloud, which the test can fill with other data, cut off, or make
// fail per operation.
//
// With the server reachable and the network on, server and default reads ask the server and
// refresh the cache with its answer; cache reads stay local. With the server cut off (or the
// network disabled), server reads and aggregates fail "unavailable" and default reads answer
// from the cache. Writes go to the cache at once and to the server when it can be reached
// (kept in order and sent at the next write or enableNetwork() otherwise). A server answer
// refreshes the cached copies of the documents it holds; a document deleted on the server
// leaves the cache only when it is read by id. Listeners follow the cache.
class TwoTierDatabase {
public:
    enum class Operation { getDocument, runQuery, aggregate, commit, elementQuery, groupedAggregate };

    TwoTierDatabase();
    ~TwoTierDatabase();

    const std::shared_ptr<docdb::Firestore>& cache() const { return m_cache; }
    const std::shared_ptr<docdb::Firestore>& server() const { return m_server; }
    // The cache tier's file: a store there that refuses a write refuses it for good, unlike
    // failNext, whose refused commit stays in the cache and is sent again.
    QString cachePath() const { return m_dir.filePath(QStringLiteral("cache.sqlite")); }

    void setServerReachable(bool reachable);
    bool serverReachable() const;
    // The next `times` calls of op on the server fail with error.
    void failNext(Operation op, docdb::Error error, int times = 1);
    // How many times the server was asked for op (failed calls included).
    int calls(Operation op) const;

private:
    struct State;
    class Tier;
    QTemporaryDir m_dir;
    std::shared_ptr<State> m_state;
    std::shared_ptr<docdb::Firestore> m_server;
    std::shared_ptr<docdb::Firestore> m_cache;
};

} // namespace testsupport
