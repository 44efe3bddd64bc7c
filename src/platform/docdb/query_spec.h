#pragma once

#include "platform/docdb/field_path.h"
#include "platform/docdb/index_catalog.h"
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
    std::vector<Filter> filters {};
    std::vector<OrderBy> orders {};
    std::optional<qint64> limit {};
    std::optional<Cursor> startAfter {};
};

// One aggregate of an aggregate query.
struct AggregateField {
    enum class Type { Count, Sum };
    Type type = Type::Count;
    std::optional<FieldPath> field; // Sum only

    static AggregateField count() { return { Type::Count, std::nullopt }; }
    static AggregateField sum(const QString& field) { return { Type::Sum, FieldPath::parse(field) }; }
};

// The local calendar day of a timestamp key: the offset of local time from UTC in effect from
// each instant, in the order of time (the first one also before its instant). A day of a change
// then has 23 or 25 hours. Days are counted from 1970-01-01.
struct DayGrouping {
    struct Offset {
        qint64 fromMicros = 0;
        qint64 offsetSeconds = 0;

        bool operator==(const Offset&) const = default;
    };
    FieldPath field;
    std::vector<Offset> offsets; // at least one

    bool operator==(const DayGrouping&) const = default;
};

// A sum of a key's integers. Absent or null counts 0, or leaves the row out when absentIsZero is
// false.
struct SummedKey {
    FieldPath field;
    bool absentIsZero = true;

    bool operator==(const SummedKey&) const = default;
};

// Counts and sums grouped by the values of some keys and by day. An aggregate reads only plain
// values: for a grouping key a text, null or absence; for a summed key an integer from 0 to
// kMaxPlainInteger (or absence and null, see SummedKey); for the day key a timestamp. A document
// with a row that holds anything else is left out whole, and named, so that the caller reads it
// itself. Keys are element keys for element rows, fields of the document otherwise.
struct Grouping {
    static constexpr qint64 kMaxPlainInteger = qint64(1) << 50;
    std::vector<FieldPath> groupBy {};
    std::optional<DayGrouping> day {};
    std::vector<SummedKey> sums {};
    std::vector<FieldPath> positives {}; // counts of rows whose key is an integer above 0
    // A row whose key under a condition holds a value of another kind than the condition's (null
    // and absence aside) leaves its document out, where it would simply not match.
    bool otherKindsLeftOut = false;

    bool operator==(const Grouping&) const = default;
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
    // Element rows of an array-of-maps field of the collection (see ElementRows).
    std::optional<ElementRows> elementRows {};
    // A grouped aggregate of the documents of spec: read from an index of the conditions' fields
    // and the grouping's keys, the documents unread. Kept by every write.
    std::optional<Grouping> grouping {};
};

} // namespace docdb
