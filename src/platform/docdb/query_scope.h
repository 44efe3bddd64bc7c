#pragma once

#include "platform/docdb/query_spec.h"

#include <optional>
#include <vector>

namespace docdb {

// Where a document stands in a query's order: the values of the ordered fields, then its id.
struct QueryPosition {
    std::vector<Value> values;
    QString id;
};

// Answers, from the values of the fields a query reads, whether a document version can be part
// of its answer and where it stands in its order, with the same rules as its SQL. When the SQL
// order of two values is not known here (arrays, maps), the answers lean to "may be part of it".
class QueryScope {
public:
    explicit QueryScope(const QuerySpec& spec);

    // The fields the query reads (filters, then orders), each once.
    const std::vector<FieldPath>& fields() const { return m_fields; }

    // values holds one entry per fields(), nullptr where the document has no such field. False
    // only when the version certainly fails a filter, lies at or before the start-after cursor,
    // or lacks an ordered field.
    bool mayMatch(const std::vector<const Value*>& values, const QString& id) const;
    // Negative: before bound in the query's order; 0: at it; positive: after it; nullopt: unknown.
    std::optional<int> compare(
        const std::vector<const Value*>& values, const QString& id, const QueryPosition& bound) const;
    // The position of a document of the answer (it has every ordered field).
    QueryPosition positionOf(const Map& data, const QString& id) const;

private:
    int slotOf(const FieldPath& field);

    QuerySpec m_spec;
    std::vector<FieldPath> m_fields;
    std::vector<int> m_filterSlots;
    std::vector<int> m_orderSlots;
};

} // namespace docdb
