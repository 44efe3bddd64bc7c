#include "models/chunked_read.h"

namespace modelsupport {

QueryChunks::QueryChunks(docdb::Query query) : m_query(std::move(query)), m_chunk(m_query.spec().limit.value_or(0)) { }

QueryChunks::QueryChunks(docdb::Query query, QCoro::Task<docdb::QuerySnapshot> first) : QueryChunks(std::move(query))
{
    m_first.emplace(std::move(first));
}

QCoro::Task<bool> QueryChunks::next()
{
    if (m_done)
        co_return false;
    docdb::QuerySnapshot snapshot;
    if (m_first) {
        QCoro::Task<docdb::QuerySnapshot> first = std::move(*m_first);
        m_first.reset();
        snapshot = co_await std::move(first);
    } else if (m_docs.empty()) {
        snapshot = co_await m_query.get();
    } else {
        const docdb::DocumentSnapshot last = m_docs.back();
        snapshot = co_await m_query.startAfter(last).get();
    }
    m_docs = snapshot.docs();
    // A short chunk is the last; without a limit the first read held everything.
    m_done = m_chunk <= 0 || qint64(m_docs.size()) < m_chunk;
    co_return !m_docs.empty();
}

QCoro::Task<> forEachDocument(docdb::Query query, QCoro::Task<docdb::QuerySnapshot> first, DocumentVisitor visit)
{
    QueryChunks chunks(std::move(query), std::move(first));
    while (co_await chunks.next()) {
        for (const docdb::DocumentSnapshot& doc : chunks.docs())
            visit(doc);
    }
}

QCoro::Task<> forEachDocument(docdb::Query query, DocumentVisitor visit)
{
    QCoro::Task<docdb::QuerySnapshot> first = query.get();
    co_await forEachDocument(std::move(query), std::move(first), std::move(visit));
}

} // namespace modelsupport
