/*
 * Collects writes, one Write per set, update or remove call, each naming its document by
 * collection path and id; commit hands the whole list to m_db in one call and leaves the batch
 * empty.
 */
#include "platform/docdb/write_batch.h"

#include "platform/docdb/firestore.h"

namespace docdb {

WriteBatch& WriteBatch::set(const DocumentReference& ref, Map data, bool merge)
{
    Write w;
    w.type = Write::Type::Set;
    w.collection = ref.collectionPath();
    w.id = ref.id();
    w.data = std::move(data);
    w.merge = merge;
    m_writes.push_back(std::move(w));
    return *this;
}

WriteBatch& WriteBatch::update(const DocumentReference& ref, Map fields)
{
    Write w;
    w.type = Write::Type::Update;
    w.collection = ref.collectionPath();
    w.id = ref.id();
    w.fields = updateFields(fields);
    m_writes.push_back(std::move(w));
    return *this;
}

WriteBatch& WriteBatch::remove(const DocumentReference& ref)
{
    Write w;
    w.type = Write::Type::Delete;
    w.collection = ref.collectionPath();
    w.id = ref.id();
    m_writes.push_back(std::move(w));
    return *this;
}

QCoro::Task<> WriteBatch::commit()
{
    // Taking the list out before handing it on means writes added while the commit runs start a
    // new batch; clear then leaves the moved-from vector empty for certain.
    std::vector<Write> writes = std::move(m_writes);
    m_writes.clear();
    return m_db->commit(std::move(writes));
}

} // namespace docdb
