#include "platform/docdb/element_sql.h"

#include "platform/docdb/error.h"

#include <algorithm>

namespace docdb::sql {

namespace {

Error invalid(const QString& message)
{
    return Error(codes::kInvalidArgument, message);
}

std::string column(const char* prefix, std::size_t i)
{
    return std::string("er.") + prefix + std::to_string(i);
}

std::string allColumns()
{
    std::string s;
    for (std::size_t i = 0; i < ElementRows::kMaxKeys; ++i)
        s += ", r" + std::to_string(i) + ", v" + std::to_string(i);
    return s;
}

// Elements that are maps (a timestamp is stored as a tagged map).
const char* const kMapElement = "je.type = 'object' AND json_type(je.value, '$.\"$ts\"') IS NOT 'integer'";

std::string validJson(const std::string& text)
{
    return "(CASE WHEN json_valid(" + text + ") THEN " + text + " ELSE '{}' END)";
}

// Checks how many keys the rows keep.
std::size_t keyCount(const ElementRows& rows)
{
    const std::size_t n = rows.keys.size() + rows.documentKeys.size();
    if (n == 0 || n > ElementRows::kMaxKeys || (!rows.wholeDocument() && rows.keys.empty()))
        throw invalid(QStringLiteral("Element rows keep from 1 to %1 keys").arg(ElementRows::kMaxKeys));
    if (rows.wholeDocument() && !rows.documentKeys.empty())
        throw invalid(QStringLiteral("A document's own rows keep its fields as keys"));
    return n;
}

// The rank and value of each kept key of an element whose JSON is the column `data`; a
// document's key is the column of that name (documentRows).
std::string keyColumns(const ElementRows& rows, bool named)
{
    keyCount(rows);
    std::string s;
    for (std::size_t i = 0; i < ElementRows::kMaxKeys; ++i) {
        const std::string n = std::to_string(i);
        std::string rank = "NULL";
        std::string value = "NULL";
        if (i < rows.keys.size()) {
            rank = rankExpr(rows.keys[i]);
            value = valueExpr(rows.keys[i]);
        } else if (i < rows.keys.size() + rows.documentKeys.size()) {
            rank = "dr" + n;
            value = "dv" + n;
        }
        s += ", " + rank + (named ? " AS r" + n : std::string()) + ", " + value + (named ? " AS v" + n : std::string());
    }
    return s;
}

// The rows of the documents `docs` (a statement's columns doc, doc_id and data, their JSON valid
// or '{}'): doc, doc_id, pos and the kept keys, named r0, v0, ... `path` is the parameter of the
// array's JSON path, written twice after those of docs. once: the documents (a fill's chunk, one
// document) are read once into a temporary table, so that their keys are computed once each and
// not again for each element, nor their JSON parsed again for each expression that names it.
std::string rowsOf(const ElementRows& rows, const std::string& docs, const std::string& path, bool once)
{
    // The document's keys, computed over its JSON, then carried beside each of its elements.
    std::string documentKeys;
    std::string carried;
    for (std::size_t j = 0; j < rows.documentKeys.size(); ++j) {
        const std::string n = std::to_string(rows.keys.size() + j);
        documentKeys += ", " + rankExpr(rows.documentKeys[j]) + " AS dr" + n + ", " + valueExpr(rows.documentKeys[j])
            + " AS dv" + n;
        carried += ", d.dr" + n + " AS dr" + n + ", d.dv" + n + " AS dv" + n;
    }
    const std::string read = "SELECT doc, doc_id, data" + documentKeys + " FROM (" + docs + ")";
    const std::string with = once ? "WITH d AS MATERIALIZED (" + read + ") " : std::string();
    const std::string from = once ? "d" : "(" + read + ") AS d";
    if (rows.wholeDocument())
        return with + "SELECT doc, doc_id, 0 AS pos" + keyColumns(rows, true) + " FROM " + from;
    return with + "SELECT doc, doc_id, pos" + keyColumns(rows, true)
        + " FROM (SELECT d.doc AS doc, d.doc_id AS doc_id, je.key AS pos, je.value AS data" + carried + " FROM " + from
        + ", json_each(d.data, " + path + ") AS je WHERE json_type(d.data, " + path + ") = 'array' AND " + kMapElement
        + ")";
}

// The column of a kept key: an element's, or with document set a document's.
std::size_t keyIndex(const ElementRows& rows, const FieldPath& key, bool document = false)
{
    const std::vector<FieldPath>& keys = document ? rows.documentKeys : rows.keys;
    const auto it = std::find(keys.begin(), keys.end(), key);
    if (it == keys.end())
        throw invalid(QStringLiteral("The key %1 is not kept in the element rows").arg(key.toString()));
    return std::size_t(it - keys.begin()) + (document ? rows.keys.size() : 0);
}

// Whether the element rows answer the documents' conditions themselves: each on a kept key of
// the document, compared as a query compares it.
bool documentsKept(const ElementRows& rows, const QuerySpec& documents)
{
    return std::all_of(documents.filters.begin(), documents.filters.end(), [&](const Filter& f) {
        const auto& keys = rows.wholeDocument() ? rows.keys : rows.documentKeys;
        return f.op != Operator::ArrayContains && std::find(keys.begin(), keys.end(), f.field) != keys.end();
    });
}

const char* cmp(Operator op)
{
    switch (op) {
    case Operator::Less:
        return "<";
    case Operator::LessOrEqual:
        return "<=";
    case Operator::Greater:
        return ">";
    case Operator::GreaterOrEqual:
        return ">=";
    default:
        return "=";
    }
}

// How a statement reads the keys of its rows: columns of element rows, or expressions over
// documents.
struct Keys {
    std::function<std::string(const FieldPath&)> rank;
    std::function<std::string(const FieldPath&)> value;
    std::string id; // the document's id
};

Keys elementKeys(const ElementRows& rows, bool document = false)
{
    const bool kept = document && !rows.wholeDocument(); // a document's own rows keep its fields as keys
    return { [rows, kept](const FieldPath& k) { return column("r", keyIndex(rows, k, kept)); },
        [rows, kept](const FieldPath& k) { return column("v", keyIndex(rows, k, kept)); }, "er.doc_id" };
}

Keys documentKeys()
{
    return { [](const FieldPath& f) { return rankExpr(f); }, [](const FieldPath& f) { return valueExpr(f); }, "docs.id" };
}

void addCondition(Statement& s, const Keys& keys, const Filter& f)
{
    if (f.op == Operator::ArrayContains)
        throw invalid(QStringLiteral("Element rows can't be filtered by array-contains"));
    const Operand o = operand(f.value);
    if (o.rank == 0) {
        if (f.op != Operator::Equal)
            throw invalid(QStringLiteral("Null can only be compared for equality"));
        s.text += " AND " + keys.rank(f.field) + " = 0";
        return;
    }
    if (f.op != Operator::Equal && (o.rank == 5 || o.rank == 6))
        throw invalid(QStringLiteral("Arrays and maps can only be compared for equality"));
    s.text += " AND " + keys.rank(f.field) + " = ? AND " + keys.value(f.field) + " " + cmp(f.op) + " ?";
    s.params.emplace_back(std::in_place_type<qint64>, o.rank);
    s.params.push_back(o.value);
}

void append(Statement& s, const Statement& more)
{
    s.text += more.text;
    s.params.insert(s.params.end(), more.params.begin(), more.params.end());
}

// SELECT columns FROM the element rows of the query's documents WHERE its conditions hold.
// The ranks other than the operand's, null aside.
std::string otherRanks(qint64 rank)
{
    std::string s;
    for (qint64 r = 1; r <= 6; ++r)
        if (r != rank)
            s += (s.empty() ? "" : ", ") + std::to_string(r);
    return s;
}

// Rows whose keys under the conditions hold a value of another kind than the conditions' (null
// aside): what Grouping::otherKindsLeftOut leaves out.
void addOtherKinds(Statement& s, const Keys& keys, const std::vector<Filter>& filters)
{
    // One test per key (a range has two conditions of one kind), so that a key's index reads
    // the ranks it lists and not every row.
    std::vector<std::pair<std::string, std::string>> tests; // rank column, other ranks
    for (const auto& f : filters) {
        const qint64 rank = operand(f.value).rank;
        if (rank == 0)
            continue;
        const std::string column = keys.rank(f.field);
        const std::string ranks = otherRanks(rank);
        const auto same = std::find_if(tests.begin(), tests.end(), [&](const auto& t) { return t.first == column; });
        if (same == tests.end())
            tests.emplace_back(column, ranks);
        else if (same->second != ranks)
            same->second = "1, 2, 3, 4, 5, 6"; // conditions of two kinds: every kind is another's
    }
    std::string any;
    for (const auto& [column, ranks] : tests)
        any += (any.empty() ? "" : " OR ") + column + " IN (" + ranks + ")";
    s.text += " AND (" + (any.empty() ? std::string("0") : any) + ")";
}

// otherKinds: the rows of addOtherKinds instead of those that match the conditions.
Statement elementsWhere(
    const ElementQuery& q, const std::string& columns, const Plan& plan, bool ready, bool otherKinds = false)
{
    if (!q.documents.orders.empty() || q.documents.limit || q.documents.startAfter)
        throw invalid(QStringLiteral("The documents of an element query have no order, limit or cursor"));
    Statement s;
    const std::string join = q.withDocuments ? " JOIN docs AS pd ON pd.rid = er.doc" : "";
    if (ready) {
        s.text = "SELECT " + columns + " FROM element_rows AS er" + join
            + " WHERE er.set_id = (SELECT set_id FROM element_sets WHERE collection = ? AND field = ? AND keys = ?)";
        s.params.push_back(q.documents.collection.toStdString());
        s.params.push_back(q.rows.field.toString().toStdString());
        s.params.push_back(elementRowsKey(q.rows).toStdString());
        if (documentsKept(q.rows, q.documents)) {
            // The rows keep what the conditions read: the documents stay unread.
            const Keys keys = elementKeys(q.rows, true);
            for (const auto& f : q.documents.filters)
                addCondition(s, keys, f);
        } else if (!q.documents.filters.empty()) {
            // With a condition on the indexed key, its range drives and the documents are a list to
            // look in (the planner, without statistics, would walk every row of each document).
            const bool onFirst = std::any_of(
                q.filters.begin(), q.filters.end(), [&](const Filter& f) { return f.field == q.rows.keys.front(); });
            s.text += onFirst && !otherKinds ? " AND +er.doc IN (" : " AND er.doc IN (";
            append(s, documentsWhere(q.documents, "docs.rid", plan));
            s.text += ")";
        }
    } else {
        const Statement docs = documentsWhere(
            q.documents, "docs.rid AS doc, docs.id AS doc_id, " + validJson("docs.data") + " AS data", plan);
        s.text
            = "SELECT " + columns + " FROM (" + rowsOf(q.rows, docs.text, "?", false) + ") AS er" + join + " WHERE 1";
        s.params = docs.params;
        if (!q.rows.wholeDocument()) {
            const std::string path = q.rows.field.jsonPath().toStdString();
            s.params.push_back(path);
            s.params.push_back(path);
        }
    }
    const Keys keys = elementKeys(q.rows);
    if (otherKinds)
        addOtherKinds(s, keys, q.filters);
    else
        for (const auto& f : q.filters)
            addCondition(s, keys, f);
    return s;
}

// The query's documents from their own rows: its conditions, and its orders' fields present.
Statement documentRowsWhere(
    const QuerySpec& spec, const ElementRows& rows, const std::string& columns, const Plan& plan)
{
    ElementQuery q;
    q.documents.collection = spec.collection;
    q.documents.filters = spec.filters;
    q.rows = rows;
    Statement s = elementsWhere(q, columns, plan, true);
    const Keys keys = elementKeys(rows);
    for (const auto& o : spec.orders)
        s.text += " AND " + keys.rank(o.field) + " IS NOT NULL";
    return s;
}

using Where = std::function<Statement(const std::string&)>;

// The rows a grouping counts (GroupRows reads them): a rank and a value per grouping key, for
// the day key, per summed key, per positives key and per order, then the id and the position.
Statement grouped(const Where& where, const Keys& keys, const Grouping& g, const std::vector<OrderBy>& orders,
    const std::string& position)
{
    std::string columns;
    const auto add = [&](const FieldPath& k) { columns += keys.rank(k) + ", " + keys.value(k) + ", "; };
    for (const auto& k : g.groupBy)
        add(k);
    if (g.day)
        add(g.day->field);
    for (const auto& sum : g.sums)
        add(sum.field);
    for (const auto& k : g.positives)
        add(k);
    for (const auto& o : orders)
        add(o.field);
    return where(columns + keys.id + ", " + position);
}

Where otherKindsWhere(const ElementQuery& q, const Grouping& grouping, const Plan& plan, bool ready)
{
    if (!grouping.otherKindsLeftOut)
        return {};
    return [q, plan, ready](const std::string& columns) { return elementsWhere(q, columns, plan, ready, true); };
}

} // namespace

std::optional<Statement> otherKindsIds(const ElementQuery& q, const Grouping& grouping, const Plan& plan, bool ready)
{
    const Where other = otherKindsWhere(q, grouping, plan, ready);
    if (!other)
        return std::nullopt;
    return other("DISTINCT er.doc_id");
}

std::string insertElementRows(const ElementRows& rows, bool chunk)
{
    const std::string docs = chunk ? "SELECT d.rid AS doc, d.id AS doc_id, " + validJson("d.data")
            + " AS data FROM docs AS d WHERE d.collection = ?3 AND d.id > ?4 AND d.id <= ?5"
              // By the document: the covering index would walk every row of the set for each one.
              " AND NOT EXISTS (SELECT 1 FROM element_rows AS mine INDEXED BY element_rows_doc"
              " WHERE mine.doc = d.rid AND mine.set_id = ?1)"
                                   : std::string("SELECT ?3 AS doc, ?4 AS doc_id, ?5 AS data");
    return "INSERT INTO element_rows (set_id, doc, doc_id, pos" + allColumns() + ") SELECT ?1, doc, doc_id, pos"
        + allColumns() + " FROM (" + rowsOf(rows, docs, "?2", true) + ")";
}

const char* deleteElementRows()
{
    // By the document: the covering index would walk every row of the set.
    return "DELETE FROM element_rows INDEXED BY element_rows_doc WHERE doc = ?1 AND set_id = ?2";
}

Statement selectElements(const ElementQuery& q, const Plan& plan, bool ready)
{
    std::string columns = "er.doc_id, er.pos";
    for (std::size_t i = 0; i < ElementRows::kMaxKeys; ++i)
        columns += ", " + column("r", i) + ", " + column("v", i);
    if (q.withDocuments)
        columns += ", pd.data";
    Statement s = elementsWhere(q, columns, plan, ready);
    const Keys keys = elementKeys(q.rows);
    const bool descending = q.order && q.order->descending;
    std::vector<std::pair<std::string, Param>> after; // the cursor's components, in order
    if (q.order) {
        s.text += " AND " + keys.rank(q.order->field) + " IS NOT NULL";
        if (q.startAfter) {
            if (!q.startAfter->value)
                throw invalid(QStringLiteral("The cursor of an ordered element query needs the order's value"));
            const Operand o = operand(*q.startAfter->value, true);
            after.emplace_back(keys.rank(q.order->field), o.rank);
            after.emplace_back(keys.value(q.order->field), o.value);
        }
    }
    if (q.startAfter) {
        after.emplace_back("er.doc_id", q.startAfter->documentId.toStdString());
        after.emplace_back("er.pos", q.startAfter->position);
    }
    if (!after.empty()) {
        // Strictly after: (c1 > a1) OR (c1 = a1 AND c2 > a2) OR ...
        std::string cond;
        for (std::size_t i = 0; i < after.size(); ++i) {
            cond += i ? " OR (" : "(";
            for (std::size_t j = 0; j < i; ++j) {
                cond += after[j].first + " IS ? AND ";
                s.params.push_back(after[j].second);
            }
            cond += after[i].first + (descending ? " < ?" : " > ?") + ")";
            s.params.push_back(after[i].second);
        }
        s.text += " AND (" + cond + ")";
    }
    const char* dir = descending ? " DESC" : "";
    s.text += " ORDER BY ";
    if (q.order)
        s.text += keys.rank(q.order->field) + dir + ", " + keys.value(q.order->field) + dir + ", ";
    s.text += std::string("er.doc_id") + dir + ", er.pos" + dir;
    if (q.limit) {
        s.text += " LIMIT ?";
        s.params.emplace_back(std::in_place_type<qint64>, *q.limit);
    }
    return s;
}

Statement groupElements(const ElementQuery& q, const Grouping& grouping, const Plan& plan, bool ready)
{
    if (q.order || q.limit || q.startAfter || q.withDocuments)
        throw invalid(QStringLiteral("A grouped aggregate of element rows has no order, limit, cursor or documents"));
    const auto where = [&](const std::string& columns) { return elementsWhere(q, columns, plan, ready); };
    return grouped(where, elementKeys(q.rows), grouping, {}, "er.pos");
}

Statement groupDocuments(
    const QuerySpec& spec, const Grouping& grouping, const Plan& plan, const std::optional<ElementRows>& rows)
{
    if (grouping.otherKindsLeftOut)
        throw invalid(QStringLiteral("Documents whose conditions' fields hold another kind never match"));
    if (spec.orders.size() > 1)
        throw invalid(QStringLiteral("A grouped aggregate of documents has one order at most"));
    if (rows) {
        const auto where = [&](const std::string& columns) { return documentRowsWhere(spec, *rows, columns, plan); };
        return grouped(where, elementKeys(*rows), grouping, spec.orders, "0");
    }
    const std::string index = groupingIndex(spec, grouping).name;
    const auto where = [&](const std::string& columns) { return documentsWhere(spec, columns, plan, index); };
    return grouped(where, documentKeys(), grouping, spec.orders, "0");
}

namespace {

// What a grouping reads of a document beside its conditions' fields.
std::vector<FieldPath> groupingReads(const Grouping& grouping)
{
    std::vector<FieldPath> read = grouping.groupBy;
    if (grouping.day)
        read.push_back(grouping.day->field);
    for (const auto& sum : grouping.sums)
        read.push_back(sum.field);
    read.insert(read.end(), grouping.positives.begin(), grouping.positives.end());
    return read;
}

} // namespace

std::optional<ElementRows> documentRows(const QuerySpec& spec, const Grouping& grouping)
{
    // The first condition's field first: its range reads the rows in order.
    std::vector<FieldPath> keys;
    const auto add = [&](const FieldPath& f) {
        if (std::find(keys.begin(), keys.end(), f) == keys.end())
            keys.push_back(f);
    };
    for (const auto& f : spec.filters) {
        if (f.op == Operator::ArrayContains)
            return std::nullopt;
        add(f.field);
    }
    for (const auto& o : spec.orders)
        add(o.field);
    for (const auto& f : groupingReads(grouping))
        add(f);
    if (keys.empty() || keys.size() > ElementRows::kMaxKeys)
        return std::nullopt;
    return ElementRows { FieldPath(), std::move(keys) };
}

IndexDef groupingIndex(const QuerySpec& spec, const Grouping& grouping)
{
    std::vector<std::string> cols = conditionColumns(spec, groupingReads(grouping));
    cols.push_back("id");
    return documentIndex(spec.collection, cols);
}

} // namespace docdb::sql
