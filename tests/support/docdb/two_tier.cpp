#include "support/docdb/two_tier.h"

#include "support/wait_for.h"

#include "engine/clock.h"
#include "platform/docdb/async_mutex.h"
#include "platform/docdb/codec.h"
#include "platform/docdb/upstream.h"

#include <QCoreApplication>
#include <QUuid>
#include <deque>
#include <sqlite3.h>

namespace testsupport {

using docdb::Error;

// The server's journal: every change of the server's documents gets the next number, found by
// comparing the documents with what was numbered before (so that the test's own writes to the
// server are numbered too).
struct TwoTierDatabase::State {
    struct Entry {
        qint64 seq = 0;
        std::optional<std::string> json; // none: a tombstone
        docdb::Timestamp time;
    };
    using Key = std::pair<QString, QString>;

    bool reachable = true;
    std::map<Operation, std::deque<Error>> failures;
    std::map<Operation, int> calls;
    int lostAnswers = 0;

    std::shared_ptr<docdb::Firestore> server;
    sqlite3* scan = nullptr; // a reader of the server's file
    qint64 seq = 0;
    QString epoch = QUuid::createUuid().toString(QUuid::WithoutBraces);
    qint64 oldestKept = 0;
    std::map<Key, Entry> entries;
    std::map<QString, qint64> batches;
    int commits = 0; // batches applied to the server's documents
    docdb::AsyncMutex committing; // the server's single writer
    std::vector<docdb::Upstream::Events> desks;

    ~State()
    {
        if (scan)
            sqlite3_close(scan);
    }

    void enter(Operation op)
    {
        ++calls[op];
        if (!reachable)
            throw Error(docdb::codes::kUnavailable, QStringLiteral("Le serveur est injoignable"));
        auto& queue = failures[op];
        if (!queue.empty()) {
            Error e = queue.front();
            queue.pop_front();
            throw e;
        }
    }

    void renumber()
    {
        std::map<Key, std::string> now;
        sqlite3_stmt* stmt = nullptr;
        sqlite3_prepare_v2(scan, "SELECT collection, id, data FROM docs ORDER BY collection, id", -1, &stmt, nullptr);
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            const auto text = [&](int col) {
                return std::string(reinterpret_cast<const char*>(sqlite3_column_text(stmt, col)),
                    std::size_t(sqlite3_column_bytes(stmt, col)));
            };
            now.emplace(Key { QString::fromStdString(text(0)), QString::fromStdString(text(1)) }, text(2));
        }
        sqlite3_finalize(stmt);
        const docdb::Timestamp time = docdb::Timestamp::fromMicros(engine::Clock::instance().nowUs());
        for (auto& [key, json] : now) {
            auto it = entries.find(key);
            if (it != entries.end() && it->second.json == json)
                continue;
            entries[key] = Entry { ++seq, json, time };
        }
        for (auto& [key, entry] : entries)
            if (entry.json && !now.count(key))
                entry = Entry { ++seq, std::nullopt, time };
    }

    void pushSequence()
    {
        for (const auto& desk : desks)
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [push = desk.sequence, n = seq] { push(n); }, Qt::QueuedConnection);
    }
};

class TwoTierDatabase::Tier final : public docdb::Upstream {
public:
    explicit Tier(std::shared_ptr<State> state) : m_state(std::move(state)) { }

    QCoro::Task<docdb::CommitResult> commitBatch(
        QString batchId, QString /*authorUid*/, std::vector<docdb::Write> writes) override
    {
        auto state = m_state;
        state->enter(Operation::commit);
        auto guard = co_await state->committing.lock();
        docdb::CommitResult result;
        if (auto it = state->batches.find(batchId); it != state->batches.end()) {
            result = { it->second, true };
        } else {
            state->renumber(); // the test's own writes come first
            auto task = state->server->commit(std::move(writes));
            co_await task;
            ++state->commits;
            state->renumber();
            state->batches[batchId] = state->seq;
            result = { state->seq, false };
            state->pushSequence();
        }
        if (state->lostAnswers > 0) {
            --state->lostAnswers;
            throw Error(docdb::codes::kUnavailable, QStringLiteral("La réponse du serveur s'est perdue"));
        }
        co_return result;
    }

    QCoro::Task<docdb::ChangePage> changesAfter(qint64 after, int limit, Pull why) override
    {
        static const std::map<Pull, Operation> kOperations
            = { { Pull::follow, Operation::pull }, { Pull::document, Operation::getDocument },
                  { Pull::query, Operation::runQuery }, { Pull::aggregate, Operation::aggregate } };
        auto state = m_state;
        state->enter(kOperations.at(why));
        state->renumber();
        std::vector<std::pair<qint64, const State::Key*>> newer;
        for (const auto& [key, entry] : state->entries)
            if (entry.seq > after)
                newer.emplace_back(entry.seq, &key);
        std::sort(newer.begin(), newer.end());
        docdb::ChangePage page;
        page.current = state->seq;
        page.epoch = state->epoch;
        page.oldestKept = state->oldestKept;
        page.more = int(newer.size()) > limit;
        if (page.more)
            newer.resize(std::size_t(limit));
        for (const auto& [seq, key] : newer) {
            const State::Entry& entry = state->entries.at(*key);
            docdb::Change c;
            c.seq = seq;
            c.collection = key->first;
            c.id = key->second;
            if (entry.json)
                c.data = docdb::codec::decode(*entry.json);
            c.updateTime = entry.time;
            page.changes.push_back(std::move(c));
        }
        co_return page;
    }

    void subscribe(Events events) override { m_state->desks.push_back(std::move(events)); }

private:
    std::shared_ptr<State> m_state;
};

TwoTierDatabase::TwoTierDatabase() : m_state(std::make_shared<State>())
{
    const QString serverPath = m_dir.filePath(QStringLiteral("server.sqlite"));
    m_server = docdb::Firestore::open(serverPath);
    m_state->server = m_server;
    sqlite3_open_v2(QFile::encodeName(serverPath).constData(), &m_state->scan, SQLITE_OPEN_READONLY, nullptr);
    m_cache = openDesk(cachePath());
}

TwoTierDatabase::~TwoTierDatabase()
{
    // A desk whose send or pull is still under way outlives this: from now on it finds the
    // server unreachable.
    m_state->reachable = false;
    m_desks.clear();
    m_cache.reset();
    m_state->server.reset();
    m_server.reset();
}

std::shared_ptr<docdb::Firestore> TwoTierDatabase::openDesk(const QString& path)
{
    auto desk = docdb::Firestore::open(path);
    desk->setUpstream(std::make_shared<Tier>(m_state));
    try {
        testsupport::waitFor(desk->sync());
    } catch (const Error& e) {
        if (e.code() != docdb::codes::kUnavailable)
            throw;
    }
    return desk;
}

std::shared_ptr<docdb::Firestore> TwoTierDatabase::addDesk()
{
    const QString path = m_dir.filePath(QStringLiteral("desk%1.sqlite").arg(m_desks.size() + 2));
    m_desks.push_back(openDesk(path));
    return m_desks.back();
}

void TwoTierDatabase::restartCache()
{
    std::weak_ptr<docdb::Firestore> old = m_cache;
    m_cache.reset();
    // A send or a pull under way holds the database until it ends.
    while (!old.expired())
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    m_cache = openDesk(cachePath());
}

void TwoTierDatabase::setServerReachable(bool reachable)
{
    m_state->reachable = reachable;
    for (const auto& desk : m_state->desks)
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [push = desk.reachable, reachable] { push(reachable); },
            Qt::QueuedConnection);
}

bool TwoTierDatabase::serverReachable() const
{
    return m_state->reachable;
}

void TwoTierDatabase::failNext(Operation op, docdb::Error error, int times)
{
    for (int i = 0; i < times; ++i)
        m_state->failures[op].push_back(error);
}

void TwoTierDatabase::loseNextAnswer()
{
    ++m_state->lostAnswers;
}

int TwoTierDatabase::calls(Operation op) const
{
    auto it = m_state->calls.find(op);
    return it == m_state->calls.end() ? 0 : it->second;
}

int TwoTierDatabase::batchesApplied() const
{
    return m_state->commits;
}

void TwoTierDatabase::restoreServer()
{
    m_state->entries.clear();
    m_state->seq = 0;
    m_state->oldestKept = 0;
    m_state->epoch = QUuid::createUuid().toString(QUuid::WithoutBraces);
    m_state->renumber();
    m_state->pushSequence();
}

void TwoTierDatabase::forgetDeletions()
{
    m_state->renumber(); // the test's own deletions leave tombstones first
    std::erase_if(m_state->entries, [&](const auto& e) {
        if (e.second.json)
            return false;
        m_state->oldestKept = std::max(m_state->oldestKept, e.second.seq);
        return true;
    });
}

} // namespace testsupport
