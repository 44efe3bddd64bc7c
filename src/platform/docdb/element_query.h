#pragma once

#include "platform/docdb/field_path.h"
#include "platform/docdb/index_catalog.h"
#include "platform/docdb/query_spec.h"
#include "platform/docdb/value.h"

#include <optional>
#include <vector>

namespace docdb {

// Where a page of element rows starts after: the order key's value, the document id and the
// element's position in its array, taken from the last row of the previous page.
struct ElementCursor {
    std::optional<Value> value; // none when the query has no order
    QString documentId;
    qint64 position = 0;
};

// Element rows of the documents that match `documents` (its collection and conditions; no order,
// limit or cursor), filtered by conditions on kept keys, in the order of one kept key (a row
// without that key is left out, as a query leaves a document out), then document id and position
// in the direction of that order; without an order by document id, then position.
struct ElementQuery {
    QuerySpec documents;
    ElementRows rows;
    std::vector<Filter> filters; // on kept keys; no array-contains
    std::optional<OrderBy> order;
    std::optional<qint64> limit;
    std::optional<ElementCursor> startAfter;
    bool withDocuments = false; // each row also gives its document's data
};

struct ElementRow {
    QString documentId;
    qint64 position = 0; // in the array
    Map element; // the kept keys the element holds, by key path (dotted)
    std::optional<Map> document; // withDocuments only
};

// One group. Its first row is the one met first when the rows are read in their sequence: for
// element rows by document id, then position; for documents in the query's order (at most one,
// on a timestamp or integer field), then id in the order's direction; without an order by id.
struct AggregateGroup {
    std::vector<std::optional<Value>> keys; // per groupBy: the text or null, none when absent
    std::optional<qint64> day; // with a DayGrouping: days since 1970-01-01
    qint64 count = 0;
    std::vector<qint64> sums; // per SummedKey
    std::vector<qint64> positives; // per positives key
    QString firstDocumentId;
    qint64 firstPosition = 0; // the element's position, or the order field's value (micros for a timestamp)
};

struct GroupedResult {
    std::vector<AggregateGroup> groups; // in no particular order
    std::vector<QString> leftOut; // ids of the documents left out, sorted
};

} // namespace docdb
