#pragma once

#include "platform/docdb/query_spec.h"

#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace docdb::sql {

// A bound parameter: SQL NULL, INTEGER, REAL or TEXT (UTF-8).
using Param = std::variant<std::monostate, qint64, double, std::string>;

struct Statement {
    std::string text;
    std::vector<Param> params;
};

// The SQL expressions over the stored JSON of a field: its kind rank in the cloud order
// (0 null, 1 booleans, 2 numbers, 3 timestamps, 4 texts, 5 arrays, 6 maps; NULL when absent)
// and its comparable value. Built only from validated field paths. A row that is not JSON
// has rank kUnreadableRank and no value, so that an index over the whole table can always
// be built and kept: one damaged row never blocks the other collections.
constexpr qint64 kUnreadableRank = -1;
std::string rankExpr(const FieldPath& field);
std::string valueExpr(const FieldPath& field);
// SQL string literal of a JSON path.
std::string pathLiteral(const FieldPath& field);

// The rank and comparable value of a query operand. Throws docdb::Error("invalid-argument")
// for operands that can't be compared (sentinels, NaN).
struct Operand {
    qint64 rank;
    Param value;
};
Operand operand(const Value& v);

// Rank/value expressions over the columns "type" and "value" of json_each, for the
// array-contains side table.
std::string arrayItemRankExpr();
std::string arrayItemValueExpr();

// SELECT id, data of the documents that match, in order. With drive, the first
// array-contains condition drives the query from the side table (for terms with few matches).
Statement select(const QuerySpec& spec, bool drive = false);
// SELECT count(*) and one SUM per sum field (in the order given), over the matching documents.
// asDouble sums with total(), for integer sums that overflow 64 bits.
Statement aggregate(
    const QuerySpec& spec, const std::vector<AggregateField>& fields, bool asDouble = false, bool drive = false);

// CREATE INDEX statements that serve the query (idempotent).
std::vector<std::string> indexesFor(const QuerySpec& spec);
// Looks up, through the index of the query's first field, a row of the collection that is not
// JSON: the query can't answer without it. None for queries that evaluate no field of docs.
std::optional<Statement> unreadableProbe(const QuerySpec& spec);
// Counts the side-table rows of the first array-contains condition, if any, up to cap.
std::optional<Statement> arrayContainsCount(const QuerySpec& spec, qint64 cap);
// Array fields queried with array-contains.
std::vector<FieldPath> arrayContainsFields(const QuerySpec& spec);

} // namespace docdb::sql
