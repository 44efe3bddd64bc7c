#pragma once

#include "platform/docdb/index_catalog.h"
#include "platform/docdb/query_spec.h"

#include <functional>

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
// SQLite's JSON functions end a text at NUL. Rows written before NUL was refused may hold one
// (escaped, "\u0000"): `checked` expressions read such a text whole, `plain` ones are for rows
// known to hold no escaped NUL, and give the same values for them at less cost.
enum class Texts { checked, plain };
std::string valueExpr(const FieldPath& field, Texts texts = Texts::checked);
// The SQL literal of an escaped NUL, for instr(data, …) tests of a whole row.
const char* escapedNul();
// SQL string literal of a JSON path.
std::string pathLiteral(const FieldPath& field);

// The rank and comparable value of a query operand. Throws docdb::Error("invalid-argument")
// for operands that can't be compared (sentinels, NaN, texts with NUL unless storedText: a value
// read from a stored document, which may hold one).
struct Operand {
    qint64 rank;
    Param value;
};
Operand operand(const Value& v, bool storedText = false);

// Rank/value expressions over the columns "type" and "value" of json_each, for the
// array-contains side table.
std::string arrayItemRankExpr();
std::string arrayItemValueExpr(Texts texts = Texts::checked);

// The summed value of a field: its number, NULL for any other kind.
std::string summedExpr(const FieldPath& field);

// What a statement may rely on. Without the functions, every index and side-table row exists.
struct Plan {
    bool drive = false; // the first array-contains condition drives the query (few matches)
    std::function<bool(const std::string& indexName)> hasIndex;
    std::function<bool(const FieldPath& arrayField)> hasItems; // its side-table rows are complete
    // Its ordered rows are complete. Used only when given: no function, no ordered rows.
    std::function<bool(const OrderedItems&)> hasOrderedItems;

    bool indexReady(const std::string& name) const { return !hasIndex || hasIndex(name); }
    bool itemsReady(const FieldPath& field) const { return !hasItems || hasItems(field); }
    bool orderedReady(const OrderedItems& rows) const { return hasOrderedItems && hasOrderedItems(rows); }
};

// SELECT id, data of the documents that match, in order. With drive, the first
// array-contains condition drives the query from the side table (for terms with few matches).
// An index that does not exist yet is never named, and an array field whose side-table rows are
// incomplete is tested on the document itself: the answer is the same, only slower.
Statement select(const QuerySpec& spec, bool drive = false);
Statement select(const QuerySpec& spec, const Plan& plan);
// SELECT count(*) and one SUM per sum field (in the order given), over the matching documents.
// asDouble sums with total(), for integer sums that overflow 64 bits. Sums, and counts whose
// conditions are not all on one field, are read from the covering index of needsOf(spec, fields)
// when it exists; a count on one field's conditions from that field's index.
Statement aggregate(
    const QuerySpec& spec, const std::vector<AggregateField>& fields, bool asDouble = false, bool drive = false);
Statement aggregate(const QuerySpec& spec, const std::vector<AggregateField>& fields, bool asDouble, const Plan& plan);

// The indexes (CREATE INDEX statements, idempotent) and side-table fields that serve the query
// and, for an aggregate, its sums. Values in the query do not matter.
ShapeNeeds needsOf(const QuerySpec& spec, const std::vector<AggregateField>& fields = {});
// The same for a declared shape, its ordered rows included.
ShapeNeeds needsOf(const QueryShape& shape);
// The index that answers an aggregate (without limit) from its entries alone, the documents
// unread: the conditions' fields, then the summed values (a count: then the id).
std::optional<std::string> coveringIndex(const QuerySpec& spec, const std::vector<AggregateField>& fields);
// The ordered rows that could serve the query: its first array-contains field with its only order.
std::optional<OrderedItems> orderedItemsFor(const QuerySpec& spec);
// Looks up, through the index of the query's first field, a row of the collection that is not
// JSON: the query can't answer without it. None for queries that evaluate no field of docs.
std::optional<Statement> unreadableProbe(const QuerySpec& spec);
// Whether unreadableProbe reads the index of its field, which exists (else, without an index of an
// earlier layout, it reads the whole collection).
bool probeReadsIndex(const QuerySpec& spec, const Plan& plan);
// An aggregate without limit, as aggregate() counts and sums it, read in one pass over the
// collection that also names a row of it that is not JSON (its last column; NULL when none): for
// a query whose probe would read the whole collection, so that it is read once, not twice.
Statement checkedAggregate(
    const QuerySpec& spec, const std::vector<AggregateField>& fields, bool asDouble, const Plan& plan);
// Counts the side-table rows of the first array-contains condition, if any, up to cap.
std::optional<Statement> arrayContainsCount(const QuerySpec& spec, qint64 cap);
// SELECT columns FROM the documents that match spec's conditions (orders: their fields present),
// unordered and without limit or cursor; read from `index` when it exists.
Statement documentsWhere(const QuerySpec& spec, const std::string& columns, const Plan& plan,
    const std::optional<std::string>& index = std::nullopt);
// The rank and value of each condition's field (equalities first), of each ordered field, then of
// each further field, every field once: the leading columns of an index that serves the query.
std::vector<std::string> conditionColumns(const QuerySpec& spec, const std::vector<FieldPath>& further);
// The index of one collection's documents on these expressions.
IndexDef documentIndex(const QString& collection, const std::vector<std::string>& columns);
// The first array-contains condition's field, if any.
const FieldPath* firstArrayField(const QuerySpec& spec);

} // namespace docdb::sql
