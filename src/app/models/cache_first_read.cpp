/*
 * Reads a query from the local cache first and keeps that answer when usable accepts it.
 * Otherwise, or when the cache read fails, it falls back to the default read.
 */
#include "models/cache_first_read.h"

#include "models/async_tools.h"

namespace modelsupport {

QCoro::Task<docdb::QuerySnapshot> cacheFirst(
    docdb::Query query, std::function<bool(const docdb::QuerySnapshot&)> usable)
{
    std::optional<docdb::QuerySnapshot> cached;
    try {
        auto task = query.get(docdb::Source::cache);
        cached = co_await task;
    } catch (...) {
    }
    if (cached) {
        bool accepted = false;
        try {
            accepted = usable(*cached);
        } catch (...) {
        }
        // With no server tier the cache is the only store, so its answer is returned even when
        // usable rejects it or throws.
        const bool cacheIsServer = !query.firestore()->hasServerTier();
        if (accepted && !cacheIsServer)
            asynctools::detach(query.get(docdb::Source::server));
        if (accepted || cacheIsServer)
            co_return *cached;
    }
    auto task = query.get();
    docdb::QuerySnapshot snapshot = co_await task;
    co_return snapshot;
}

} // namespace modelsupport
