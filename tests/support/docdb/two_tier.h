#pragma once

#include "platform/docdb/docdb.h"

#include <QTemporaryDir>
#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace testsupport {

// Desks of one club for tests of the cache and the outbox: cache() is the database the code
// under test uses (a desk holding the whole club, with the club's server behind it); server()
// is a second database playing the club's server, which the test can fill with other data, cut
// off, or make fail per operation. More desks of the same club come with addDesk().
//
// The server is a store opened as the club's: its journal numbers every commit (the test's own
// writes to server() too), keeps a tombstone for each deletion and remembers the batch ids it
// applied; it pushes its number to the desks after each of their batches (not after the test's
// own writes, which a desk sees when it next catches up).
// A desk sends its batches through its outbox and follows the server by number; its server and
// default reads send the outbox and catch up first, then answer from its own file (offline,
// server reads and aggregates fail "unavailable" and default reads answer from the cache).
// Listeners follow the desk's file.
class TwoTierDatabase {
public:
    // What the server is asked: a batch (commit), or the changes after a number for a read by
    // id, a query or an aggregate the Parts send to the server, or to follow the server (pull).
    enum class Operation { getDocument, runQuery, aggregate, commit, pull };

    TwoTierDatabase();
    ~TwoTierDatabase();

    const std::shared_ptr<docdb::Firestore>& cache() const { return m_cache; }
    const std::shared_ptr<docdb::Firestore>& server() const { return m_server; }
    // The cache tier's file: a store there that refuses a write refuses the batch before it
    // reaches the outbox, unlike failNext, whose refusal comes from the server.
    QString cachePath() const { return m_dir.filePath(QStringLiteral("cache.sqlite")); }
    QString serverPath() const { return m_dir.filePath(QStringLiteral("server.sqlite")); }
    // Another desk of the club, with its own file, caught up with the server.
    std::shared_ptr<docdb::Firestore> addDesk();
    // Closes the cache tier's file and opens it again, as a restart of the desk (caught up when
    // the server can be reached).
    void restartCache();
    // Closes the cache tier's file only, as a desk that quits: cache() is null until restartCache().
    void closeCache();

    // Pushed to the desks, which send their outboxes and catch up when it comes back.
    void setServerReachable(bool reachable);
    bool serverReachable() const;
    // The next `times` calls of op on the server fail with error.
    void failNext(Operation op, docdb::Error error, int times = 1);
    // The server applies the next batch sent to it, and its answer is lost ("unavailable").
    void loseNextAnswer();
    // Runs on each page of changes the server answers, before the page reaches the desk that
    // asked (after: the number it asked from); for a commit made while a desk reads the club.
    void onPage(std::function<QCoro::Task<>(qint64 after)> hook);
    // How many times the server was asked for op (failed calls included).
    int calls(Operation op) const;
    // When it was asked (engine::Clock microseconds), oldest first.
    std::vector<qint64> callTimesUs(Operation op) const;
    // Batches the server applied (a batch sent again counts once).
    int batchesApplied() const;
    // As after a restore from a backup: the server sets a new epoch (and pushes its number).
    void restoreServer();
    // Closes the server's file and opens it again (its journal forgets the tombstones older than
    // their lifetime at opening).
    void reopenServer();

private:
    struct State;
    class Tier;
    std::shared_ptr<docdb::Firestore> openDesk(const QString& path);
    QTemporaryDir m_dir;
    std::shared_ptr<State> m_state;
    std::shared_ptr<docdb::Firestore> m_server;
    std::shared_ptr<docdb::Firestore> m_cache;
    std::vector<std::shared_ptr<docdb::Firestore>> m_desks;
};

} // namespace testsupport
