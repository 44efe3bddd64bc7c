/*
 * Plays a club's server and its desks in one process. Each desk's upstream is a Tier that forwards
 * commits and change pulls to a server database opened as the club's store. All Tiers share one
 * State, which counts and times calls, injects unreachability, queued failures and lost answers,
 * and holds the desks' event callbacks. A commit the server newly applies pushes its sequence to
 * every desk through the event loop. Closing the cache or the server waits on the event loop until
 * every task still holding that database has let it go.
 */
#include "support/docdb/two_tier.h"

#include "support/wait_for.h"

#include "platform/docdb/upstream.h"

#include "engine/clock.h"

#include <QCoreApplication>
#include <deque>

namespace testsupport {

using docdb::Error;

// The server: a store opened as the club's (its journal numbers every commit, the test's own
// writes to server() included), its reachability and the failures the test asks for.
struct TwoTierDatabase::State {
    bool reachable = true;
    // Errors queued per operation by failNext; each call takes the oldest.
    std::map<Operation, std::deque<Error>> failures;
    std::map<Operation, int> calls;
    std::map<Operation, std::vector<qint64>> callTimesUs;
    // Each lost answer makes one commit that the server did apply throw unavailable to the desk.
    int lostAnswers = 0;
    int commits = 0; // batches applied to the server's documents
    std::function<QCoro::Task<>(qint64)> onPage;

    // Null while reopenServer swaps the file, and enter treats that as unreachable.
    std::shared_ptr<docdb::Firestore> server;
    // Callbacks registered by subscribe, one per Tier a desk subscribed with; nothing here removes
    // them.
    std::vector<docdb::Upstream::Events> desks;

    void enter(Operation op)
    {
        // The call is counted and timed before the reachability check, so calls and callTimesUs
        // include failed calls.
        ++calls[op];
        callTimesUs[op].push_back(engine::Clock::instance().nowUs());
        if (!reachable || !server)
            throw Error(docdb::codes::kUnavailable, QStringLiteral("Le serveur est injoignable"));
        auto& queue = failures[op];
        // Queued failures are only consumed while the server is reachable; an unreachable server
        // throws first and leaves the queue as it is.
        if (!queue.empty()) {
            Error e = queue.front();
            queue.pop_front();
            throw e;
        }
    }

    void pushSequence(qint64 seq)
    {
        // Queued on the application object, so desks hear of the sequence after the current call
        // returns rather than inside the commit.
        for (const auto& desk : desks)
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [push = desk.sequence, seq] { push(seq); }, Qt::QueuedConnection);
    }
};

class TwoTierDatabase::Tier final : public docdb::Upstream {
public:
    explicit Tier(std::shared_ptr<State> state) : m_state(std::move(state)) { }

    QCoro::Task<docdb::CommitResult> commitBatch(
        QString batchId, QString /*authorUid*/, std::vector<docdb::Write> writes) override
    {
        // These local copies keep the State and the server database alive across the co_await,
        // which is why closeCache and reopenServer wait for their weak pointers to expire.
        auto state = m_state;
        state->enter(Operation::commit);
        auto server = state->server;
        auto task = server->commitBatch(batchId, std::move(writes));
        const docdb::CommitResult result = co_await task;
        // A batch id the server already applied neither counts nor pushes, so a batch resent after
        // a lost answer counts once.
        if (!result.alreadyApplied) {
            ++state->commits;
            state->pushSequence(result.seq);
        }
        // The answer is lost only after the batch was applied and announced, so the desk resends
        // it and meets alreadyApplied.
        if (state->lostAnswers > 0) {
            --state->lostAnswers;
            throw Error(docdb::codes::kUnavailable, QStringLiteral("La réponse du serveur s'est perdue"));
        }
        co_return result;
    }

    QCoro::Task<docdb::ChangePage> changesAfter(qint64 after, int limit, Pull why) override
    {
        // Reads by id, queries and aggregates all reach the server as change pulls; the reason
        // chooses which counter and failure queue apply.
        static const std::map<Pull, Operation> kOperations
            = { { Pull::follow, Operation::pull }, { Pull::document, Operation::getDocument },
                  { Pull::query, Operation::runQuery }, { Pull::aggregate, Operation::aggregate } };
        auto state = m_state;
        state->enter(kOperations.at(why));
        auto server = state->server;
        auto task = server->changesAfter(after, limit);
        docdb::ChangePage page = co_await task;
        // The hook runs after the page was read but before it is returned, so a commit made in the
        // hook lands after that page's changes.
        if (auto hook = state->onPage) {
            auto held = hook(after);
            co_await held;
        }
        co_return page;
    }

    void subscribe(Events events) override { m_state->desks.push_back(std::move(events)); }

private:
    std::shared_ptr<State> m_state;
};

TwoTierDatabase::TwoTierDatabase() : m_state(std::make_shared<State>())
{
    m_server = docdb::Firestore::open(serverPath(), { .serverStore = true });
    m_state->server = m_server;
    // The cache is opened only once the State holds the server, since openDesk syncs through it.
    m_cache = openDesk(cachePath());
}

TwoTierDatabase::~TwoTierDatabase()
{
    // A desk whose send or pull is still under way outlives this: from now on it finds the
    // server unreachable, and is told so at once (it plans no try of its outbox on a clock
    // that may be gone by then).
    m_state->reachable = false;
    // Called at once rather than queued: the event loop may not run again before the desks outlive
    // the fixture.
    for (const auto& desk : m_state->desks)
        desk.reachable(false);
    m_desks.clear();
    m_cache.reset();
    m_state->server.reset();
    m_server.reset();
}

std::shared_ptr<docdb::Firestore> TwoTierDatabase::openDesk(const QString& path)
{
    auto desk = docdb::Firestore::open(path);
    desk->setUpstream(std::make_shared<Tier>(m_state));
    // An unreachable server leaves the desk open but not caught up; any other sync error
    // propagates.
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
    // Files are numbered from 2: the first added desk is desk2.sqlite.
    const QString path = m_dir.filePath(QStringLiteral("desk%1.sqlite").arg(m_desks.size() + 2));
    m_desks.push_back(openDesk(path));
    return m_desks.back();
}

void TwoTierDatabase::restartCache()
{
    closeCache();
    m_cache = openDesk(cachePath());
}

void TwoTierDatabase::closeCache()
{
    std::weak_ptr<docdb::Firestore> old = m_cache;
    m_cache.reset();
    // A send or a pull under way holds the database until it ends.
    while (!old.expired())
        QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void TwoTierDatabase::setServerReachable(bool reachable)
{
    m_state->reachable = reachable;
    // Queued like sequence pushes, while enter sees the new reachability at once.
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
    // With times of zero or less, nothing is queued.
    for (int i = 0; i < times; ++i)
        m_state->failures[op].push_back(error);
}

void TwoTierDatabase::loseNextAnswer()
{
    ++m_state->lostAnswers;
}

void TwoTierDatabase::onPage(std::function<QCoro::Task<>(qint64 after)> hook)
{
    m_state->onPage = std::move(hook);
}

int TwoTierDatabase::calls(Operation op) const
{
    auto it = m_state->calls.find(op);
    return it == m_state->calls.end() ? 0 : it->second;
}

std::vector<qint64> TwoTierDatabase::callTimesUs(Operation op) const
{
    auto it = m_state->callTimesUs.find(op);
    return it == m_state->callTimesUs.end() ? std::vector<qint64>() : it->second;
}

int TwoTierDatabase::batchesApplied() const
{
    return m_state->commits;
}

void TwoTierDatabase::restoreServer()
{
    // After the new epoch, the current sequence is pushed so that desks learn of it without
    // waiting for a commit.
    testsupport::waitFor(m_server->newEpoch());
    m_state->pushSequence(m_server->currentSequence());
}

void TwoTierDatabase::reopenServer()
{
    std::weak_ptr<docdb::Firestore> old = m_server;
    m_state->server.reset();
    m_server.reset();
    // Tasks that still hold the old server keep it open, so the loop runs until they end before
    // the same file is opened again.
    while (!old.expired())
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    m_server = docdb::Firestore::open(serverPath(), { .serverStore = true });
    m_state->server = m_server;
}

} // namespace testsupport
