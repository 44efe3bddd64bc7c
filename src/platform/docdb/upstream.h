#pragma once

#include "platform/docdb/element_query.h"
#include "platform/docdb/query_spec.h"
#include "platform/docdb/snapshot.h"
#include "platform/docdb/write.h"

#include <qcoro/qcorotask.h>

namespace docdb {

// A server tier behind the local database. The embedded deployment has none: the local
// database is the server. A cache/server arrangement (tests/support/docdb) installs one with
// Firestore::setUpstream; its failures are docdb::Error, "unavailable" when it can't be reached.
class Upstream {
public:
    virtual ~Upstream() = default;
    virtual QCoro::Task<DocumentSnapshot> getDocument(QString collection, QString id) = 0;
    virtual QCoro::Task<QuerySnapshot> runQuery(QuerySpec spec) = 0;
    virtual QCoro::Task<AggregateQuerySnapshot> runAggregate(QuerySpec spec, std::vector<AggregateField> fields) = 0;
    virtual QCoro::Task<> commit(std::vector<Write> writes) = 0;
    virtual QCoro::Task<std::vector<ElementRow>> runElementQuery(ElementQuery query) = 0;
    virtual QCoro::Task<GroupedResult> groupElements(ElementQuery query, Grouping grouping) = 0;
    virtual QCoro::Task<GroupedResult> groupDocuments(QuerySpec spec, Grouping grouping) = 0;
};

} // namespace docdb
