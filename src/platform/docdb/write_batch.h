#pragma once

#include "platform/docdb/reference.h"
#include "platform/docdb/write.h"

namespace docdb {

// Writes committed together: all of them or none, also across a crash. No fixed size limit.
class WriteBatch {
public:
    explicit WriteBatch(std::shared_ptr<Firestore> db) : m_db(std::move(db)) { }

    WriteBatch& set(const DocumentReference& ref, Map data, bool merge = false);
    WriteBatch& update(const DocumentReference& ref, Map fields);
    WriteBatch& remove(const DocumentReference& ref);

    qsizetype size() const { return qsizetype(m_writes.size()); }
    // Once committed, the batch is empty again.
    QCoro::Task<> commit();

private:
    std::shared_ptr<Firestore> m_db;
    std::vector<Write> m_writes;
};

} // namespace docdb
