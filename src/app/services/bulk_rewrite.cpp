/*
 * CollectionChunks pages through a collection by cursor: each next() query starts after the last
 * document of the previous chunk, and reading stops once a chunk comes back smaller than the chunk
 * size. BatchedUpdates queues updates in one WriteBatch, commits whenever it reaches kBatchLimit,
 * and flush() commits the rest.
 */
#include "services/bulk_rewrite.h"

namespace bulk {

CollectionChunks::CollectionChunks(docdb::CollectionReference collection, qint64 chunkSize) :
    m_collection(std::move(collection)), m_chunkSize(chunkSize)
{
}

QCoro::Task<bool> CollectionChunks::next()
{
    if (m_done)
        co_return false;
    docdb::Query query = m_collection.limit(m_chunkSize);
    if (!m_docs.empty())
        query = query.startAfter(m_docs.back());
    const docdb::QuerySnapshot snapshot = co_await query.get();
    m_docs = snapshot.docs();
    // A short chunk ends the reading. A last chunk of exactly 500 costs one more query that
    // returns nothing.
    m_done = qint64(m_docs.size()) < m_chunkSize;
    co_return !m_docs.empty();
}

BatchedUpdates::BatchedUpdates(std::shared_ptr<docdb::Firestore> db) : m_batch(std::move(db)) { }

QCoro::Task<> BatchedUpdates::update(const docdb::DocumentReference& ref, docdb::Map fields)
{
    m_batch.update(ref, std::move(fields));
    if (m_batch.size() >= kBatchLimit)
        co_await m_batch.commit();
}

QCoro::Task<> BatchedUpdates::flush()
{
    if (m_batch.size() > 0)
        co_await m_batch.commit();
}

} // namespace bulk
