#pragma once

#include <functional>
#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>

#include "platform/docdb/firestore.h"

namespace modelsupport {

// A query read one chunk at a time, so that a whole collection is never in memory at once: the
// query's limit is the chunk size, and each chunk starts after the last document of the previous
// one (without a limit the first chunk holds everything). next() answers false once every
// document was seen; a failed read reaches the caller.
class QueryChunks {
public:
    explicit QueryChunks(docdb::Query query);
    // first is the read of the first chunk, already running.
    QueryChunks(docdb::Query query, QCoro::Task<docdb::QuerySnapshot> first);

    QCoro::Task<bool> next();
    const std::vector<docdb::DocumentSnapshot>& docs() const { return m_docs; }

private:
    docdb::Query m_query;
    qint64 m_chunk;
    std::optional<QCoro::Task<docdb::QuerySnapshot>> m_first;
    std::vector<docdb::DocumentSnapshot> m_docs;
    bool m_done = false;
};

using DocumentVisitor = std::function<void(const docdb::DocumentSnapshot&)>;

// Hands every document of the query to visit, chunk after chunk (see QueryChunks). A failed read,
// or an exception out of visit, ends the walk and reaches the caller.
QCoro::Task<> forEachDocument(docdb::Query query, QCoro::Task<docdb::QuerySnapshot> first, DocumentVisitor visit);
// The same, starting the first read itself.
QCoro::Task<> forEachDocument(docdb::Query query, DocumentVisitor visit);

} // namespace modelsupport
