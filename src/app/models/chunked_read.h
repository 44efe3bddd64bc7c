#pragma once

#include <functional>

#include <qcoro/qcorotask.h>

#include "platform/docdb/firestore.h"

namespace modelsupport {

using DocumentVisitor = std::function<void(const docdb::DocumentSnapshot&)>;

// Hands every document of the query to visit, one chunk at a time (the query's limit is the
// chunk size; the next chunk starts after the last document of the previous one), so that a whole
// collection is never in memory at once. first is the read of the first chunk, already running.
// A failed read, or an exception out of visit, ends the walk and reaches the caller.
QCoro::Task<> forEachDocument(docdb::Query query, QCoro::Task<docdb::QuerySnapshot> first, DocumentVisitor visit);
// The same, starting the first read itself.
QCoro::Task<> forEachDocument(docdb::Query query, DocumentVisitor visit);

} // namespace modelsupport
