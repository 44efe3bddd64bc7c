#include "support/docdb/two_tier.h"

#include <deque>

namespace testsupport {

using docdb::Error;

struct TwoTierDatabase::State {
    bool reachable = true;
    std::map<Operation, std::deque<Error>> failures;
    std::map<Operation, int> calls;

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
};

class TwoTierDatabase::Tier final : public docdb::Upstream {
public:
    Tier(std::shared_ptr<State> state, std::shared_ptr<docdb::Firestore> server) :
        m_state(std::move(state)), m_server(std::move(server))
    {
    }

    QCoro::Task<docdb::DocumentSnapshot> getDocument(QString collection, QString id) override
    {
        auto state = m_state;
        auto server = m_server;
        state->enter(Operation::getDocument);
        auto task = server->getDocument(collection, id, docdb::Source::server);
        docdb::DocumentSnapshot snap = co_await task;
        co_return snap;
    }

    QCoro::Task<docdb::QuerySnapshot> runQuery(docdb::QuerySpec spec) override
    {
        auto state = m_state;
        auto server = m_server;
        state->enter(Operation::runQuery);
        auto task = server->runQuery(std::move(spec), docdb::Source::server);
        docdb::QuerySnapshot snap = co_await task;
        co_return snap;
    }

    QCoro::Task<docdb::AggregateQuerySnapshot> runAggregate(
        docdb::QuerySpec spec, std::vector<docdb::AggregateField> fields) override
    {
        auto state = m_state;
        auto server = m_server;
        state->enter(Operation::aggregate);
        auto task = server->runAggregate(std::move(spec), std::move(fields));
        docdb::AggregateQuerySnapshot snap = co_await task;
        co_return snap;
    }

    QCoro::Task<> commit(std::vector<docdb::Write> writes) override
    {
        auto state = m_state;
        auto server = m_server;
        state->enter(Operation::commit);
        auto task = server->commit(std::move(writes));
        co_await task;
    }

    QCoro::Task<std::vector<docdb::ElementRow>> runElementQuery(docdb::ElementQuery query) override
    {
        auto state = m_state;
        auto server = m_server;
        state->enter(Operation::aggregate);
        auto task = server->runElementQuery(std::move(query));
        std::vector<docdb::ElementRow> rows = co_await task;
        co_return rows;
    }

    QCoro::Task<docdb::GroupedResult> groupElements(docdb::ElementQuery query, docdb::Grouping grouping) override
    {
        auto state = m_state;
        auto server = m_server;
        state->enter(Operation::aggregate);
        auto task = server->groupElements(std::move(query), std::move(grouping));
        docdb::GroupedResult result = co_await task;
        co_return result;
    }

    QCoro::Task<docdb::GroupedResult> groupDocuments(docdb::QuerySpec spec, docdb::Grouping grouping) override
    {
        auto state = m_state;
        auto server = m_server;
        state->enter(Operation::aggregate);
        auto task = server->groupDocuments(std::move(spec), std::move(grouping));
        docdb::GroupedResult result = co_await task;
        co_return result;
    }

private:
    std::shared_ptr<State> m_state;
    std::shared_ptr<docdb::Firestore> m_server;
};

TwoTierDatabase::TwoTierDatabase() : m_state(std::make_shared<State>())
{
    m_server = docdb::Firestore::open(m_dir.filePath(QStringLiteral("server.sqlite")));
    m_cache = docdb::Firestore::open(cachePath());
    m_cache->setUpstream(std::make_shared<Tier>(m_state, m_server));
}

TwoTierDatabase::~TwoTierDatabase()
{
    m_cache.reset();
    m_server.reset();
}

void TwoTierDatabase::setServerReachable(bool reachable)
{
    m_state->reachable = reachable;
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

int TwoTierDatabase::calls(Operation op) const
{
    auto it = m_state->calls.find(op);
    return it == m_state->calls.end() ? 0 : it->second;
}

} // namespace testsupport
