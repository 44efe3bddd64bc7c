/*
 * Walks a query's results one chunk at a time, handing each document to the visitor and reading
 * the next chunk after the previous one's last document.
 */
#include "models/chunked_read.h"

namespace modelsupport {

QCoro::Task<> forEachDocument(docdb::Query query, QCoro::Task<docdb::QuerySnapshot> first, DocumentVisitor visit)
{
    const qint64 chunk = query.spec().limit.value_or(0);
    docdb::QuerySnapshot snapshot = co_await std::move(first);
    while (true) {
        for (const docdb::DocumentSnapshot& doc : snapshot.docs())
            visit(doc);
        // A short chunk is the last; without a limit the first read held everything.
        if (chunk <= 0 || snapshot.size() < chunk)
            co_return;
        // With limit 50, a chunk of 50 asks for more and a chunk of 49 ends the walk. An empty
        // chunk returns before back() is reached.
        const docdb::DocumentSnapshot last = snapshot.docs().back();
        snapshot = co_await query.startAfter(last).get();
    }
}

QCoro::Task<> forEachDocument(docdb::Query query, DocumentVisitor visit)
{
    QCoro::Task<docdb::QuerySnapshot> first = query.get();
    co_await forEachDocument(std::move(query), std::move(first), std::move(visit));
}

} // namespace modelsupport
