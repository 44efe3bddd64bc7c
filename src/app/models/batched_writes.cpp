/*
 * Wraps one write batch and commits it whenever it reaches the size limit, so callers can queue
 * any number of updates and removals. flush() sends whatever remains.
 */
#include "models/batched_writes.h"

namespace modelsupport {

BatchedWrites::BatchedWrites(std::shared_ptr<docdb::Firestore> db, qsizetype size) :
    m_batch(std::move(db)), m_size(size)
{
}

QCoro::Task<> BatchedWrites::update(const docdb::DocumentReference& ref, docdb::Map fields)
{
    m_batch.update(ref, std::move(fields));
    co_await commitWhenFull();
}

QCoro::Task<> BatchedWrites::remove(const docdb::DocumentReference& ref)
{
    m_batch.remove(ref);
    co_await commitWhenFull();
}

QCoro::Task<> BatchedWrites::flush()
{
    if (m_batch.size() > 0)
        co_await m_batch.commit();
}

QCoro::Task<> BatchedWrites::commitWhenFull()
{
    // The check is size >= m_size: with 400, the 400th queued write triggers the commit before its
    // call returns.
    if (m_batch.size() >= m_size)
        co_await m_batch.commit();
}

} // namespace modelsupport
