#pragma once

#include <vector>

#include <qcoro/qcorotask.h>

#include "platform/docdb/docdb.h"

// Tools of the bulk rewrites: a whole collection read once, in chunks in id order, and updates
// committed in batches of at most kBatchLimit writes, each commit awaited.
namespace bulk {

inline constexpr qsizetype kBatchLimit = 400;
inline constexpr qint64 kChunkSize = 500;

// Reads the collection chunk after chunk: next() answers false once every document was seen.
class CollectionChunks {
public:
    explicit CollectionChunks(docdb::CollectionReference collection, qint64 chunkSize = kChunkSize);

    QCoro::Task<bool> next();
    const std::vector<docdb::DocumentSnapshot>& docs() const { return m_docs; }

private:
    docdb::CollectionReference m_collection;
    qint64 m_chunkSize;
    std::vector<docdb::DocumentSnapshot> m_docs;
    bool m_done = false;
};

// A write batch that commits itself when it holds kBatchLimit updates.
class BatchedUpdates {
public:
    explicit BatchedUpdates(std::shared_ptr<docdb::Firestore> db);

    QCoro::Task<> update(const docdb::DocumentReference& ref, docdb::Map fields);
    // Commits what is left.
    QCoro::Task<> flush();

private:
    docdb::WriteBatch m_batch;
};

} // namespace bulk
