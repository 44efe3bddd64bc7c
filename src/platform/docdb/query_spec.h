#pragma once

#include "platform/docdb/field_path.h"
#include "platform/docdb/value.h"

#include <optional>
#include <vector>

namespace docdb {

enum class Operator { Equal, Less, LessOrEqual, Greater, GreaterOrEqual, ArrayContains };

struct Filter {
    FieldPath field;
    Operator op;
    Value value;
};

struct OrderBy {
    FieldPath field;
    bool descending = false;
};

// Start-after position: the values of the ordered fields, in order, and the document id when
// the cursor comes from a snapshot (it then breaks ties between equal values).
struct Cursor {
    std::vector<Value> values;
    std::optional<QString> documentId;
};

// Everything that defines a query; plain data, so it can travel to the worker or another tier.
struct QuerySpec {
    QString collection;
    std::vector<Filter> filters;
    std::vector<OrderBy> orders;
    std::optional<qint64> limit;
    std::optional<Cursor> startAfter;
};

// One aggregate of an aggregate query.
struct AggregateField {
    enum class Type { Count, Sum };
    Type type = Type::Count;
    std::optional<FieldPath> field; // Sum only

    static AggregateField count() { return { Type::Count, std::nullopt }; }
    static AggregateField sum(const QString& field) { return { Type::Sum, FieldPath::parse(field) }; }
};

// A query that the application runs, with the aggregates it asks of it: what decides the
// indexes it needs (the values of its conditions, its limit's size and its cursor do not).
struct QueryShape {
    QuerySpec spec;
    std::vector<AggregateField> aggregates;
    // Keep the array-contains field's elements with the (single) order's value beside them: for an
    // order that groups an element's documents (a name prefix ordered by name), where an ordered
    // scan would read every document before the group. One more row per element, kept by writes.
    bool orderedItems = false;
};

} // namespace docdb
