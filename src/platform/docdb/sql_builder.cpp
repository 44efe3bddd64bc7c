#include "platform/docdb/sql_builder.h"

#include "platform/docdb/codec.h"
#include "platform/docdb/element_sql.h"
#include "platform/docdb/error.h"

#include <QCryptographicHash>
#include <algorithm>
#include <cmath>

namespace docdb::sql {

namespace {

std::string quoteLiteral(const QString& text)
{
    std::string out = "'";
    for (char c : text.toStdString()) {
        out += c;
        if (c == '\'')
            out += '\'';
    }
    out += '\'';
    return out;
}

// An escaped NUL in stored JSON text, as an SQL literal.
const char* const kEscapedNul = "'\\u0000'";

// The whole text of the JSON string literal `raw` (SQLite's JSON functions end a text at NUL):
// escaped backslashes are set aside as \x01 (a valid JSON text holds no raw control character),
// each escaped NUL that is left becomes a lone low surrogate, which no text written here holds,
// the literal is decoded, and that surrogate's bytes become NUL. The result compares by bytes
// like any other text, NUL included.
std::string exactText(const std::string& raw)
{
    return "replace(json_extract(replace(replace(replace(" + raw + ", '\\\\', char(1)), " + kEscapedNul
        + ", '\\udfff'), char(1), '\\\\'), '$'), char(57343), char(0))";
}

std::string timestampPathLiteral(const FieldPath& field)
{
    return quoteLiteral(field.jsonPath() + QStringLiteral(".\"$ts\""));
}

const char* cmp(Operator op, bool descending = false)
{
    switch (op) {
    case Operator::Equal:
        return "=";
    case Operator::Less:
        return descending ? ">" : "<";
    case Operator::LessOrEqual:
        return descending ? ">=" : "<=";
    case Operator::Greater:
        return descending ? "<" : ">";
    case Operator::GreaterOrEqual:
        return descending ? "<=" : ">=";
    case Operator::ArrayContains:
        break;
    }
    return "=";
}

struct Builder {
    std::string where;
    std::vector<Param> params;

    void add(const std::string& cond)
    {
        where += " AND ";
        where += cond;
    }
};

// An array-contains tested on the document's own JSON: for a field whose side-table rows are
// still being filled.
std::string arrayContainsInDocument(Builder& b, const Filter& f, const Operand& o)
{
    const std::string p = pathLiteral(f.field);
    std::string cond = "(json_type(docs.data, " + p + ") = 'array' AND EXISTS (SELECT 1 FROM json_each(docs.data, " + p
        + ") WHERE " + arrayItemRankExpr() + " = ?";
    b.params.emplace_back(std::in_place_type<qint64>, o.rank);
    if (o.rank != 0) {
        cond += " AND " + arrayItemValueExpr() + " = ?";
        b.params.push_back(o.value);
    }
    return cond + "))";
}

// probeArrays: test array-contains per document read (an ordered scan that stops at its limit)
// instead of collecting every match first, which the planner would then fetch and sort.
void addFilters(Builder& b, const QuerySpec& spec, const Filter* driving, bool probeArrays, const Plan& plan)
{
    for (const auto& f : spec.filters) {
        if (&f == driving)
            continue;
        const Operand o = operand(f.value);
        if (f.op == Operator::ArrayContains && !plan.itemsReady(f.field)) {
            b.add(arrayContainsInDocument(b, f, o));
            continue;
        }
        if (f.op == Operator::ArrayContains) {
            std::string cond = probeArrays
                ? "EXISTS (SELECT 1 FROM array_items INDEXED BY array_items_doc WHERE doc = docs.rid AND collection = ?"
                  " AND field = ? AND rank = ?"
                : "docs.rid IN (SELECT doc FROM array_items WHERE collection = ? AND field = ? AND rank = ?";
            b.params.push_back(spec.collection.toStdString());
            b.params.push_back(f.field.toString().toStdString());
            b.params.emplace_back(std::in_place_type<qint64>, o.rank);
            if (o.rank != 0) {
                cond += " AND value = ?";
                b.params.push_back(o.value);
            }
            b.add(cond + ")");
            continue;
        }
        if (o.rank == 0) {
            if (f.op != Operator::Equal)
                throw Error(codes::kInvalidArgument, QStringLiteral("Null can only be compared for equality"));
            b.add(rankExpr(f.field) + " = 0");
            continue;
        }
        if (f.op != Operator::Equal && (o.rank == 5 || o.rank == 6))
            throw Error(codes::kInvalidArgument, QStringLiteral("Arrays and maps can only be compared for equality"));
        b.add(rankExpr(f.field) + " = ?");
        b.params.emplace_back(std::in_place_type<qint64>, o.rank);
        b.add(valueExpr(f.field) + " " + cmp(f.op) + " ?");
        b.params.push_back(o.value);
    }
    for (const auto& o : spec.orders)
        b.add(rankExpr(o.field) + " IS NOT NULL");
}

// How a statement reads the ordered values: from the document, or from the columns of the
// ordered rows (one order).
struct OrderTerms {
    bool fromRows = false;
    std::string rank(const OrderBy& o) const { return fromRows ? "ao.order_rank" : rankExpr(o.field); }
    std::string value(const OrderBy& o) const { return fromRows ? "ao.order_value" : valueExpr(o.field); }
    std::string id() const { return fromRows ? "ao.doc_id" : "id"; }
};

struct Component {
    std::string expr;
    bool descending;
    Param value;
    bool isNull;
};

void addCursor(Builder& b, const QuerySpec& spec, const OrderTerms& terms)
{
    if (!spec.startAfter)
        return;
    const Cursor& c = *spec.startAfter;
    if (c.values.size() > spec.orders.size())
        throw Error(codes::kInvalidArgument, QStringLiteral("The cursor has more values than the query has orders"));
    std::vector<Component> comps;
    // A cursor taken from a document may hold a text with NUL that an earlier version stored:
    // the expressions compare it whole, so the next page starts right after it.
    const bool fromDocument = c.documentId.has_value();
    for (std::size_t i = 0; i < c.values.size(); ++i) {
        const OrderBy& o = spec.orders[i];
        const Operand op = operand(c.values[i], fromDocument);
        comps.push_back({ terms.rank(o), o.descending, op.rank, false });
        comps.push_back({ terms.value(o), o.descending, op.value, std::holds_alternative<std::monostate>(op.value) });
    }
    if (c.documentId && c.values.size() == spec.orders.size()) {
        const bool desc = !spec.orders.empty() && spec.orders.back().descending;
        comps.push_back({ terms.id(), desc, c.documentId->toStdString(), false });
    }
    if (comps.empty())
        return;
    // Strictly after: (c1 > a1) OR (c1 = a1 AND c2 > a2) OR ...
    std::string cond = "(";
    for (std::size_t i = 0; i < comps.size(); ++i) {
        if (i)
            cond += " OR ";
        cond += "(";
        for (std::size_t j = 0; j < i; ++j) {
            cond += comps[j].expr + " IS ? AND ";
            b.params.push_back(comps[j].value);
        }
        cond += comps[i].expr + (comps[i].descending ? " < ?" : " > ?");
        b.params.push_back(comps[i].value);
        cond += ")";
    }
    cond += ")";
    b.add(cond);
    // Redundant bound on the first ordered field so that the index range starts at the cursor.
    if (comps.size() >= 2 && comps[0].expr != terms.id() && !comps[1].isNull) {
        b.add("(" + comps[0].expr + ", " + comps[1].expr + (comps[0].descending ? ") <= (?, ?)" : ") >= (?, ?)"));
        b.params.push_back(comps[0].value);
        b.params.push_back(comps[1].value);
    }
}

// A condition on a field fixes its kind rank; leaving that constant out of ORDER BY lets SQLite
// read the order straight from the index instead of sorting the matches.
bool rankFixed(const QuerySpec& spec, const FieldPath& field)
{
    for (const auto& f : spec.filters)
        if (f.op != Operator::ArrayContains && f.field == field)
            return true;
    return false;
}

std::string orderClause(const QuerySpec& spec, const OrderTerms& terms)
{
    std::string out = " ORDER BY ";
    for (const auto& o : spec.orders) {
        const char* dir = o.descending ? " DESC" : "";
        if (terms.fromRows || !rankFixed(spec, o.field))
            out += terms.rank(o) + dir + ", ";
        out += terms.value(o) + dir + ", ";
    }
    out += terms.id() + ((!spec.orders.empty() && spec.orders.back().descending) ? " DESC" : "");
    return out;
}

std::string indexColumns(const std::vector<std::string>& columns)
{
    std::string cols = "collection";
    for (const auto& c : columns)
        cols += ", " + c;
    return cols;
}

// An index holds the rows of one collection: its build evaluates the expressions of that
// collection's documents only, and a write pays only for its own collection's indexes.
std::string collectionTerm(const QString& collection)
{
    return "collection = " + quoteLiteral(collection);
}

std::string indexName(const QString& collection, const std::vector<std::string>& columns)
{
    const QByteArray hash = QCryptographicHash::hash(
        QByteArray::fromStdString(indexColumns(columns) + " WHERE " + collectionTerm(collection)),
        QCryptographicHash::Sha1);
    return "\"docs_" + hash.toHex().left(16).toStdString() + "\"";
}

std::string indexStatement(const QString& collection, const std::vector<std::string>& columns)
{
    return "CREATE INDEX IF NOT EXISTS " + indexName(collection, columns) + " ON docs(" + indexColumns(columns)
        + ") WHERE " + collectionTerm(collection);
}

// The index columns that serve a query's order: its equality fields, then its ordered fields
// with their directions and the id. Empty without an order.
std::vector<std::string> orderIndexColumns(const QuerySpec& spec)
{
    std::vector<std::string> cols;
    if (spec.orders.empty())
        return cols;
    for (const auto& f : spec.filters) {
        if (f.op == Operator::Equal) {
            cols.push_back(rankExpr(f.field));
            cols.push_back(valueExpr(f.field));
        }
    }
    for (const auto& o : spec.orders) {
        const char* dir = o.descending ? " DESC" : "";
        cols.push_back(rankExpr(o.field) + dir);
        cols.push_back(valueExpr(o.field) + dir);
    }
    cols.push_back(spec.orders.back().descending ? "id DESC" : "id");
    return cols;
}

bool orderIndexServes(const QuerySpec& spec)
{
    if (spec.orders.empty())
        return false;
    for (const auto& f : spec.filters)
        if (f.op != Operator::Equal && f.op != Operator::ArrayContains && !(f.field == spec.orders.front().field))
            return false;
    return true;
}

const Filter* firstArrayContains(const QuerySpec& spec)
{
    for (const auto& f : spec.filters)
        if (f.op == Operator::ArrayContains)
            return &f;
    return nullptr;
}

// The driving element and the conditions on the ordered field, on the ordered rows' columns, so
// that the walk covers only their range (the documents are tested again, which costs little).
void addOrderedBounds(std::string& from, Builder& b, const QuerySpec& spec, const OrderedItems& rows)
{
    const Filter* first = firstArrayContains(spec);
    const Operand element = operand(first->value);
    from += " AND ao.rank = ?";
    b.params.emplace_back(std::in_place_type<qint64>, element.rank);
    if (element.rank != 0) {
        from += " AND ao.value = ?";
        b.params.push_back(element.value);
    }
    for (const auto& f : spec.filters) {
        if (f.op == Operator::ArrayContains || !(f.field == rows.order))
            continue;
        const Operand o = operand(f.value);
        from += " AND ao.order_rank = ?";
        b.params.emplace_back(std::in_place_type<qint64>, o.rank);
        if (o.rank != 0) {
            from += std::string(" AND ao.order_value ") + cmp(f.op) + " ?";
            b.params.push_back(o.value);
        }
    }
}

// The columns of an index that answers an aggregate from the index alone: the conditions' fields

// (equalities first), the ordered fields, then the summed values.
std::vector<std::string> coveringColumns(const QuerySpec& spec, const std::vector<AggregateField>& fields)
{
    std::vector<std::string> cols = conditionColumns(spec, {});
    for (const auto& f : fields)
        if (f.type == AggregateField::Type::Sum)
            cols.push_back(summedExpr(*f.field));
    return cols;
}

// The index columns that answer a count from the index alone: the conditions' fields, then the id.
// With the conditions on one field, this is that field's own index.
std::vector<std::string> countColumns(const QuerySpec& spec)
{
    std::vector<std::string> cols = coveringColumns(spec, {});
    if (!cols.empty())
        cols.push_back("id");
    return cols;
}

bool sums(const std::vector<AggregateField>& fields)
{
    for (const auto& f : fields)
        if (f.type == AggregateField::Type::Sum)
            return true;
    return false;
}

Statement filtered(const QuerySpec& spec, const std::string& columns, bool ordered, const Plan& plan,
    const std::optional<std::string>& covering = std::nullopt)
{
    Builder b;
    const Filter* first = firstArrayContains(spec);
    const std::optional<OrderedItems> rows = ordered && spec.limit ? orderedItemsFor(spec) : std::nullopt;
    const OrderTerms terms { rows && plan.orderedReady(*rows) };
    const Filter* driving = terms.fromRows || (plan.drive && first && plan.itemsReady(first->field)) ? first : nullptr;
    // Written out, not bound, so that the planner sees which collection's indexes serve.
    const std::string inCollection = " docs." + collectionTerm(spec.collection);
    std::string from = "docs WHERE" + inCollection;
    if (terms.fromRows) {
        // The element's documents in the order's sequence: a page reads its limit and stops.
        from
            = "array_order_items AS ao INDEXED BY array_order_items_lookup CROSS JOIN docs ON docs.rid = ao.doc"
              " WHERE ao.pair = (SELECT pair FROM array_orders WHERE collection = ? AND field = ? AND order_field = ?)";
        b.params.push_back(spec.collection.toStdString());
        b.params.push_back(rows->field.toString().toStdString());
        b.params.push_back(rows->order.toString().toStdString());
        addOrderedBounds(from, b, spec, *rows);
        from += " AND" + inCollection;
    } else if (driving) {
        // Few matching elements: walk them and fetch their documents, rather than let the
        // planner scan the collection in order.
        const Operand o = operand(driving->value);
        from = "array_items AS ai CROSS JOIN docs ON docs.rid = ai.doc WHERE ai.collection = ? AND ai.field = ?"
               " AND ai.rank = ?";
        b.params.push_back(spec.collection.toStdString());
        b.params.push_back(driving->field.toString().toStdString());
        b.params.emplace_back(std::in_place_type<qint64>, o.rank);
        if (o.rank != 0) {
            from += " AND ai.value = ?";
            b.params.push_back(o.value);
        }
        from += " AND" + inCollection;
    }
    // A page: read the order's index and stop at the limit. The planner, with or without the
    // statistics of PRAGMA optimize, may prefer another index and sort every match, so the index
    // is named when it serves every condition (equalities, a range on the first ordered field,
    // array-contains tested per document).
    const bool scanInOrder = ordered && spec.limit && !driving && orderIndexServes(spec)
        && plan.indexReady(indexName(spec.collection, orderIndexColumns(spec)));
    if (scanInOrder)
        from = "docs INDEXED BY " + indexName(spec.collection, orderIndexColumns(spec)) + " WHERE" + inCollection;
    else if (covering && !driving && plan.indexReady(*covering))
        from = "docs INDEXED BY " + *covering + " WHERE" + inCollection;
    addFilters(b, spec, driving, scanInOrder || terms.fromRows, plan);
    addCursor(b, spec, terms);
    Statement s;
    s.text = "SELECT " + columns + " FROM " + from + b.where;
    s.params = std::move(b.params);
    if (ordered)
        s.text += orderClause(spec, terms);
    if (spec.limit) {
        s.text += " LIMIT ?";
        s.params.emplace_back(std::in_place_type<qint64>, *spec.limit);
    }
    return s;
}

} // namespace

// The rank and value of each condition's field (equalities first), of each ordered field, then of
// each further field, every field once.
std::vector<std::string> conditionColumns(const QuerySpec& spec, const std::vector<FieldPath>& further)
{
    std::vector<std::string> cols;
    const auto add = [&](const FieldPath& field) {
        const std::string rank = rankExpr(field);
        if (std::find(cols.begin(), cols.end(), rank) != cols.end())
            return;
        cols.push_back(rank);
        cols.push_back(valueExpr(field));
    };
    for (const auto& f : spec.filters)
        if (f.op == Operator::Equal)
            add(f.field);
    for (const auto& f : spec.filters)
        if (f.op != Operator::Equal && f.op != Operator::ArrayContains)
            add(f.field);
    for (const auto& o : spec.orders)
        add(o.field);
    for (const auto& field : further)
        add(field);
    return cols;
}

std::string pathLiteral(const FieldPath& field)
{
    return quoteLiteral(field.jsonPath());
}

std::string rankExpr(const FieldPath& field)
{
    const std::string p = pathLiteral(field);
    const std::string t = timestampPathLiteral(field);
    return "(CASE WHEN NOT json_valid(data) THEN " + std::to_string(kUnreadableRank) + " ELSE (CASE json_type(data, "
        + p
        + ") WHEN 'null' THEN 0 WHEN 'true' THEN 1 WHEN 'false' THEN 1 WHEN 'integer' THEN 2 WHEN 'real' THEN 2"
          " WHEN 'text' THEN 4 WHEN 'array' THEN 5 WHEN 'object' THEN (CASE json_type(data, "
        + t + ") WHEN 'integer' THEN 3 ELSE 6 END) END) END)";
}

std::string valueExpr(const FieldPath& field, Texts texts)
{
    const std::string p = pathLiteral(field);
    const std::string t = timestampPathLiteral(field);
    std::string e = "(CASE WHEN NOT json_valid(data) THEN NULL WHEN json_type(data, " + t
        + ") = 'integer' THEN json_extract(data, " + t + ")";
    if (texts == Texts::checked)
        e += " WHEN instr(data, " + std::string(kEscapedNul) + ") AND json_type(data, " + p + ") = 'text' THEN "
            + exactText("data -> " + p);
    return e + " ELSE json_extract(data, " + p + ") END)";
}

namespace {

// The field whose index the probe for a row that is not JSON reads: the first condition's (an
// array-contains aside), else the first order's.
const FieldPath* probedField(const QuerySpec& spec)
{
    for (const auto& f : spec.filters)
        if (f.op != Operator::ArrayContains)
            return &f.field;
    return spec.orders.empty() ? nullptr : &spec.orders.front().field;
}

} // namespace

std::optional<Statement> unreadableProbe(const QuerySpec& spec)
{
    const FieldPath* field = probedField(spec);
    if (!field)
        return std::nullopt;
    Statement s;
    s.text
        = "SELECT id FROM docs WHERE " + collectionTerm(spec.collection) + " AND " + rankExpr(*field) + " = ? LIMIT 1";
    s.params.emplace_back(std::in_place_type<qint64>, kUnreadableRank);
    return s;
}

std::string arrayItemRankExpr()
{
    return "(CASE type WHEN 'null' THEN 0 WHEN 'true' THEN 1 WHEN 'false' THEN 1 WHEN 'integer' THEN 2"
           " WHEN 'real' THEN 2 WHEN 'text' THEN 4 WHEN 'array' THEN 5 WHEN 'object' THEN"
           " (CASE json_type(value, '$.\"$ts\"') WHEN 'integer' THEN 3 ELSE 6 END) END)";
}

std::string arrayItemValueExpr(Texts texts)
{
    std::string e = "(CASE WHEN type = 'object' AND json_type(value, '$.\"$ts\"') = 'integer'"
                    " THEN json_extract(value, '$.\"$ts\"')";
    // json_each's hidden column json is the whole document, fullkey the element's path in it.
    if (texts == Texts::checked)
        e += " WHEN type = 'text' AND instr(json, " + std::string(kEscapedNul) + ") THEN "
            + exactText("json -> fullkey");
    return e + " ELSE value END)";
}

const char* escapedNul()
{
    return kEscapedNul;
}

Operand operand(const Value& v, bool storedText)
{
    switch (v.kind()) {
    case Kind::Null:
        return { 0, std::monostate {} };
    case Kind::Boolean:
        return { 1, qint64(v.toBool() ? 1 : 0) };
    case Kind::Integer:
        return { 2, v.toInteger() };
    case Kind::Double:
        if (!std::isfinite(v.toDouble()))
            throw Error(codes::kInvalidArgument, QStringLiteral("NaN and infinities can't be queried"));
        return { 2, v.toDouble() };
    case Kind::Timestamp:
        return { 3, v.toTimestamp().micros() };
    case Kind::Text:
        if (!storedText && v.toText().contains(QChar(0)))
            throw Error(codes::kInvalidArgument, QStringLiteral("A text with a NUL character can't be queried"));
        // Its UTF-8 form would hold '?' instead, and match texts that do.
        if (!v.toText().isValidUtf16())
            throw Error(codes::kInvalidArgument, QStringLiteral("A text that is not valid Unicode can't be queried"));
        return { 4, v.toText().toStdString() };
    case Kind::Array:
        return { 5, codec::encodeValue(v) };
    case Kind::Map:
        return { 6, codec::encodeValue(v) };
    case Kind::Sentinel:
        break;
    }
    throw Error(codes::kInvalidArgument, QStringLiteral("Write sentinels can't be used in queries"));
}

std::string summedExpr(const FieldPath& field)
{
    const std::string p = pathLiteral(field);
    return "(CASE WHEN NOT json_valid(data) THEN NULL WHEN json_type(data, " + p
        + ") IN ('integer', 'real') THEN json_extract(data, " + p + ") END)";
}

Statement select(const QuerySpec& spec, bool drive)
{
    Plan plan;
    plan.drive = drive;
    return select(spec, plan);
}

Statement select(const QuerySpec& spec, const Plan& plan)
{
    return filtered(spec, "id, data", true, plan);
}

Statement aggregate(const QuerySpec& spec, const std::vector<AggregateField>& fields, bool asDouble, bool drive)
{
    Plan plan;
    plan.drive = drive;
    return aggregate(spec, fields, asDouble, plan);
}

namespace {

// count(*), then one SUM per sum field, in order (total() for integer sums beyond 64 bits).
std::string aggregateColumns(const std::vector<AggregateField>& fields, bool asDouble)
{
    std::string columns = "count(*)";
    for (const auto& f : fields)
        if (f.type == AggregateField::Type::Sum)
            columns += std::string(asDouble ? ", total" : ", sum") + "(" + summedExpr(*f.field) + ")";
    return columns;
}

} // namespace

Statement aggregate(const QuerySpec& spec, const std::vector<AggregateField>& fields, bool asDouble, const Plan& plan)
{
    const std::string columns = aggregateColumns(fields, asDouble);
    if (!spec.limit)
        return filtered(spec, columns, false, plan, coveringIndex(spec, fields));
    Statement inner = filtered(spec, "data", true, plan);
    inner.text = "SELECT " + columns + " FROM (" + inner.text + ")";
    return inner;
}

bool probeReadsIndex(const QuerySpec& spec, const Plan& plan)
{
    const FieldPath* field = probedField(spec);
    if (!field)
        return true;
    // A condition's field has an index of its own; an order's is led by it in the order's index.
    for (const auto& f : spec.filters)
        if (&f.field == field)
            return plan.indexReady(indexName(spec.collection, { rankExpr(*field), valueExpr(*field), "id" }));
    QuerySpec orderOnly;
    orderOnly.orders = spec.orders;
    return plan.indexReady(indexName(spec.collection, orderIndexColumns(orderOnly)));
}

Statement checkedAggregate(
    const QuerySpec& spec, const std::vector<AggregateField>& fields, bool asDouble, const Plan& plan)
{
    Builder b;
    addFilters(b, spec, nullptr, false, plan);
    addCursor(b, spec, OrderTerms {});
    const std::string columns = aggregateColumns(fields, asDouble);
    // Such a row matches no condition (its ranks are kUnreadableRank): it is let through only to
    // be named, and the answer is then a failure, never its count.
    Statement s;
    s.text = "SELECT " + columns + ", min(CASE WHEN NOT json_valid(data) THEN id END) FROM docs WHERE docs."
        + collectionTerm(spec.collection);
    if (!b.where.empty())
        s.text += " AND (NOT json_valid(data) OR (" + b.where.substr(std::string(" AND ").size()) + "))";
    s.params = std::move(b.params);
    return s;
}

ShapeNeeds needsOf(const QuerySpec& spec, const std::vector<AggregateField>& fields)
{
    ShapeNeeds out;
    auto add = [&](const std::vector<std::string>& columns) {
        out.indexes.push_back({ indexName(spec.collection, columns), indexStatement(spec.collection, columns) });
    };
    bool equalities = false;
    for (const auto& f : spec.filters) {
        if (f.op == Operator::ArrayContains) {
            if (std::find(out.arrays.begin(), out.arrays.end(), f.field) == out.arrays.end())
                out.arrays.push_back(f.field);
            continue;
        }
        add({ rankExpr(f.field), valueExpr(f.field), "id" });
        equalities = equalities || f.op == Operator::Equal;
    }
    if (!spec.orders.empty()) {
        QuerySpec orderOnly;
        orderOnly.orders = spec.orders;
        add(orderIndexColumns(orderOnly));
        if (equalities)
            add(orderIndexColumns(spec));
    }
    if (sums(fields) && !spec.limit)
        add(coveringColumns(spec, fields));
    // A count whose conditions span several fields (one field's index covers its own).
    if (!fields.empty() && !sums(fields) && !spec.limit)
        if (const auto cols = countColumns(spec); !cols.empty()) {
            const std::string name = indexName(spec.collection, cols);
            if (std::none_of(out.indexes.begin(), out.indexes.end(), [&](const IndexDef& i) { return i.name == name; }))
                add(cols);
        }
    return out;
}

ShapeNeeds needsOf(const QueryShape& shape)
{
    ShapeNeeds out = needsOf(shape.spec, shape.aggregates);
    if (shape.orderedItems)
        if (auto rows = orderedItemsFor(shape.spec))
            out.ordered.push_back(std::move(*rows));
    if (shape.elementRows)
        out.elements.push_back(*shape.elementRows);
    if (shape.grouping) {
        // The documents' own rows keep what the grouping reads; an index of its expressions would
        // still read each document (SQLite 3.40 reads the row of an expression over data).
        if (auto rows = documentRows(shape.spec, *shape.grouping))
            out.elements.push_back(std::move(*rows));
        else
            out.indexes.push_back(groupingIndex(shape.spec, *shape.grouping));
    }
    return out;
}

std::optional<std::string> coveringIndex(const QuerySpec& spec, const std::vector<AggregateField>& fields)
{
    if (spec.limit)
        return std::nullopt;
    if (sums(fields))
        return indexName(spec.collection, coveringColumns(spec, fields));
    if (const auto cols = countColumns(spec); !cols.empty())
        return indexName(spec.collection, cols);
    return std::nullopt;
}

std::optional<OrderedItems> orderedItemsFor(const QuerySpec& spec)
{
    const Filter* first = firstArrayContains(spec);
    if (!first || spec.orders.size() != 1 || spec.orders.front().field == first->field)
        return std::nullopt;
    return OrderedItems { first->field, spec.orders.front().field };
}

std::optional<Statement> arrayContainsCount(const QuerySpec& spec, qint64 cap)
{
    const Filter* f = firstArrayContains(spec);
    if (!f)
        return std::nullopt;
    const Operand o = operand(f->value);
    Statement s;
    s.text = "SELECT count(*) FROM (SELECT 1 FROM array_items WHERE collection = ? AND field = ? AND rank = ?";
    s.params.push_back(spec.collection.toStdString());
    s.params.push_back(f->field.toString().toStdString());
    s.params.emplace_back(std::in_place_type<qint64>, o.rank);
    if (o.rank != 0) {
        s.text += " AND value = ?";
        s.params.push_back(o.value);
    }
    s.text += " LIMIT ?)";
    s.params.emplace_back(std::in_place_type<qint64>, cap);
    return s;
}

Statement documentsWhere(
    const QuerySpec& spec, const std::string& columns, const Plan& plan, const std::optional<std::string>& index)
{
    QuerySpec unbounded = spec;
    unbounded.limit.reset();
    unbounded.startAfter.reset();
    return filtered(unbounded, columns, false, plan, index);
}

IndexDef documentIndex(const QString& collection, const std::vector<std::string>& columns)
{
    return { indexName(collection, columns), indexStatement(collection, columns) };
}

const FieldPath* firstArrayField(const QuerySpec& spec)
{
    const Filter* f = firstArrayContains(spec);
    return f ? &f->field : nullptr;
}

} // namespace docdb::sql
