#pragma once

#include <memory>

#include <qcoro/qcorotask.h>

#include "platform/docdb/firestore.h"

namespace modelsupport {

// Writes gathered into batches of at most `size`: a full batch is committed, and the commit waited
// for, before the next write is taken; flush() commits the rest. Batches committed before a failure
// stay written.
class BatchedWrites {
public:
    static constexpr qsizetype kDefaultSize = 400;

    explicit BatchedWrites(std::shared_ptr<docdb::Firestore> db, qsizetype size = kDefaultSize);

    QCoro::Task<> update(const docdb::DocumentReference& ref, docdb::Map fields);
    QCoro::Task<> remove(const docdb::DocumentReference& ref);
    QCoro::Task<> flush();

private:
    QCoro::Task<> commitWhenFull();

    docdb::WriteBatch m_batch;
    qsizetype m_size;
};

} // namespace modelsupport
