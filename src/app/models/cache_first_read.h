#pragma once

#include <functional>
#include <qcoro/qcorotask.h>

#include "platform/docdb/firestore.h"

namespace modelsupport {

// The card look-ups' read: the local cache's answer when usable accepts it (the cache is then
// refreshed from the server without waiting), otherwise the default read. In the embedded
// deployment the cache is the server's own file, so its answer is final and nothing is read twice.
QCoro::Task<docdb::QuerySnapshot> cacheFirst(
    docdb::Query query, std::function<bool(const docdb::QuerySnapshot&)> usable);

} // namespace modelsupport
