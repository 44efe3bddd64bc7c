// The Store's element rows and grouped aggregates (element_query.h, docs/storage.md).
#include "platform/docdb/codec.h"
#include "platform/docdb/element_sql.h"
#include "platform/docdb/error.h"
#include "platform/docdb/group_rows.h"
#include "platform/docdb/store_statement.h"

#include <algorithm>
#include <set>

namespace docdb {

namespace {

// A kept value from its rank and value columns.
Value columnValue(sqlite3_stmt* s, int rankCol, int valueCol)
{
    const qint64 rank = sqlite3_column_int64(s, rankCol);
    const auto text = [&] {
        return QString::fromUtf8(
            reinterpret_cast<const char*>(sqlite3_column_text(s, valueCol)), sqlite3_column_bytes(s, valueCol));
    };
    // The rank says how the value column is stored: 1 is a boolean as an integer, 2 a number, 3
    // microseconds for a Timestamp, 4 UTF-8 text, and 5 and 6 text for codec::decodeValue. Any
    // other rank, including a NULL one read as 0, gives an empty Value.
    switch (rank) {
    case 1:
        return Value(sqlite3_column_int64(s, valueCol) != 0);
    case 2:
        // An integer column comes back as qint64, so large integers are not rounded through a
        // double.
        if (sqlite3_column_type(s, valueCol) == SQLITE_INTEGER)
            return Value(qint64(sqlite3_column_int64(s, valueCol)));
        return Value(sqlite3_column_double(s, valueCol));
    case 3:
        return Value(Timestamp::fromMicros(sqlite3_column_int64(s, valueCol)));
    case 4:
        return Value(text());
    case 5:
    case 6: {
        const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s, valueCol));
        return codec::decodeValue(std::string(p ? p : "", std::size_t(sqlite3_column_bytes(s, valueCol))));
    }
    default:
        return Value();
    }
}

} // namespace

// Runs one step of a fill and returns true while the caller should call again: after a chunk with
// more to come, or after giving way. It returns false when the catalog already lists the rows,
// when this layout was dropped earlier, or on the finishing step, which records the rows in the
// catalog.
bool Store::fillElementRows(const QString& collection, const ElementRows& rows, const GiveWay& giveWay)
{
    if (m_catalog->hasElementRows(collection, rows))
        return false;
    auto& known = m_elementRows[collection];
    auto it = std::find_if(known.begin(), known.end(), [&](const ElementEntry& e) { return e.rows == rows; });
    // This is -1 until registerRows stores the set id; addChunk and finish capture set by
    // reference, so they bind whatever id it holds when fillStep calls them.
    qint64 set = it == known.end() ? -1 : it->set;
    const QString key = elementRowsKey(rows);
    if (it == known.end() && m_droppedRows.count({ collection, key }))
        return false; // an earlier layout: its queries read the documents (a fill begun before, dropped)
    const auto registerRows = [&] {
        {
            // A conflicting insert is skipped; either way the SELECT below finds the set by
            // collection, field and keys.
            Statement s(
                *this, "INSERT OR IGNORE INTO element_sets (collection, field, keys, filling) VALUES (?, ?, ?, 1)");
            s.bind(collection).bind(rows.field.toString()).bind(key);
            s.step();
        }
        Statement s(*this, "SELECT set_id FROM element_sets WHERE collection = ? AND field = ? AND keys = ?");
        s.bind(collection).bind(rows.field.toString()).bind(key);
        if (!s.step())
            throw Error(codes::kInternal, QStringLiteral("Element rows were not registered"));
        set = sqlite3_column_int64(s.get(), 0);
    };
    const auto addChunk = [&](const QString& after, const QString& last) {
        Statement s(*this, sql::insertElementRows(rows, true));
        s.bind(sql::Param(set)).bind(rows.field.jsonPath()).bind(collection).bind(after).bind(last);
        s.step(collection);
    };
    const auto finish = [&] {
        Statement s(*this, "UPDATE element_sets SET filling = 0 WHERE set_id = ?");
        s.bind(sql::Param(set));
        s.step();
    };
    const Step step = fillStep(collection, key, it != known.end(), registerRows, addChunk, finish, giveWay);
    if (step == Step::gaveWay)
        return true; // its registration is undone too
    // The entry joins m_elementRows only on a step that did not give way, so a first step that
    // yielded leaves nothing in memory.
    if (it == known.end())
        known.push_back({ set, rows });
    if (step == Step::finished)
        m_catalog->addElementRows(collection, rows);
    return step == Step::more;
}

// Pairs each collection with every layout known in memory whose rows the catalog does not list
// yet.
std::vector<std::pair<QString, ElementRows>> Store::unfinishedElementFills()
{
    std::vector<std::pair<QString, ElementRows>> out;
    for (const auto& [collection, entries] : m_elementRows)
        for (const auto& e : entries)
            if (!m_catalog->hasElementRows(collection, e.rows))
                out.emplace_back(collection, e.rows);
    return out;
}

std::vector<ElementRows> Store::elementSets(const QString& collection) const
{
    std::vector<ElementRows> out;
    // Uses find rather than operator[], so an unknown collection yields an empty vector without
    // inserting an entry.
    if (const auto it = m_elementRows.find(collection); it != m_elementRows.end())
        for (const auto& e : it->second)
            out.push_back(e.rows);
    return out;
}

void Store::dropElementRows(const QString& collection, const ElementRows& rows)
{
    auto& known = m_elementRows[collection];
    const auto it = std::find_if(known.begin(), known.end(), [&](const ElementEntry& e) { return e.rows == rows; });
    if (it == known.end())
        return;
    // Renamed, so that the same rows declared again are a set of their own.
    Statement s(*this, "UPDATE element_sets SET filling = ?, keys = keys || x'1f' || set_id WHERE set_id = ?");
    // filling takes the kDroppedSet marker; the rows stay in element_rows until
    // removeDroppedElementRows deletes them.
    s.bind(sql::Param(qint64(kDroppedSet))).bind(sql::Param(it->set));
    s.step();
    m_catalog->removeElementRows(collection, rows);
    m_droppedSets.push_back(it->set);
    // The layout is remembered as dropped, so fillElementRows refuses it, and its fill cursor and
    // chunk state are forgotten.
    m_droppedRows.insert({ collection, elementRowsKey(rows) });
    m_fillCursors.erase({ collection, elementRowsKey(rows) });
    m_fillChunks.erase({ collection, elementRowsKey(rows) });
    known.erase(it);
}

// Deletes the rows of the oldest dropped set, at most 2000 per call, and returns true while work
// remains. With 4500 rows, the calls remove 2000, 2000 and 500 rows; a fourth call then removes
// none, deletes the element_sets row and takes the set off the queue.
bool Store::removeDroppedElementRows(const GiveWay& giveWay)
{
    if (m_droppedSets.empty())
        return false;
    const qint64 set = m_droppedSets.front();
    int removed = 0;
    const bool ran = stepUnlessGivingWay(giveWay, [&] {
        Statement s(*this,
            "DELETE FROM element_rows WHERE rowid IN (SELECT rowid FROM element_rows WHERE set_id = ? LIMIT 2000)");
        s.bind(sql::Param(set));
        s.step();
        removed = sqlite3_changes(m_db);
        if (removed == 0) {
            Statement d(*this, "DELETE FROM element_sets WHERE set_id = ?");
            d.bind(sql::Param(set));
            d.step();
        }
    });
    if (!ran)
        return true;
    if (removed == 0)
        m_droppedSets.erase(m_droppedSets.begin());
    return !m_droppedSets.empty();
}

void Store::writeElementRows(const ElementEntry& entry, const QString& id, qint64 rowid, const std::string& json)
{
    // Set, JSON path, rowid, id and JSON are bound in this order, matching the placeholders that
    // sql::insertElementRows builds for one document.
    Statement s(*this, sql::insertElementRows(entry.rows, false));
    s.bind(sql::Param(entry.set))
        .bind(entry.rows.field.jsonPath())
        .bind(sql::Param(rowid))
        .bind(id)
        .bind(sql::Param(json));
    s.step();
}

std::vector<ElementRow> Store::elements(const ElementQuery& query)
{
    checkReadable(query.documents);
    const bool ready = m_catalog->hasElementRows(query.documents.collection, query.rows);
    const sql::Statement stmt = sql::selectElements(query, planFor(query.documents), ready);
    Statement s(*this, stmt.text);
    s.bindAll(stmt.params);
    std::vector<ElementRow> out;
    // Columns: 0 is the document id, 1 the position, then a rank and value pair per key from
    // column 2 (key 0 at 2 and 3, key 1 at 4 and 5), and after kMaxKeys pairs the encoded
    // document.
    const int documentCol = 2 + 2 * int(ElementRows::kMaxKeys);
    while (s.step(query.documents.collection)) {
        ElementRow row;
        row.documentId = s.text(0);
        row.position = sqlite3_column_int64(s.get(), 1);
        for (std::size_t i = 0; i < query.rows.keys.size(); ++i) {
            const int rankCol = 2 + 2 * int(i);
            // A NULL rank means the element lacks that key, so the key is left out.
            if (sqlite3_column_type(s.get(), rankCol) != SQLITE_NULL)
                row.element.insert(query.rows.keys[i].toString(), columnValue(s.get(), rankCol, rankCol + 1));
        }
        if (query.withDocuments) {
            const auto bytes = std::size_t(sqlite3_column_bytes(s.get(), documentCol));
            const QString path = query.documents.collection + u'/' + row.documentId;
            // The size is checked before decoding; a too-large document and a decoding error both
            // surface as unreadable at collection/id.
            if (bytes > codec::kMaxDocumentBytes)
                throw Error::unreadable(path, codec::tooLargeToRead(bytes));
            try {
                row.document = codec::decode(s.bytes(documentCol));
            } catch (const Error& e) {
                throw Error::unreadable(path, e);
            }
        }
        out.push_back(std::move(row));
    }
    return out;
}

// Counts the rows into groups. If a document had a row that is not plain, or the otherKinds query
// names it, everything is counted again with those documents skipped, and their ids are listed in
// out.leftOut.
GroupedResult Store::grouped(const sql::Statement& rows, const std::optional<sql::Statement>& otherKinds,
    const QString& collection, const Grouping& grouping, bool elements, const std::optional<OrderBy>& order)
{
    // The documents with a row that is not plain are left out whole: named, and counted in no group.
    const int idCol = 2
            * int(grouping.groupBy.size() + (grouping.day ? 1 : 0) + grouping.sums.size() + grouping.positives.size()
                + (order ? 1 : 0));
    // count reads the id at idCol, after two columns for each group key, the day, each sum, each
    // positive and the order: two group keys, a day and one sum, with no positives or order, give
    // 2 * (2 + 1 + 1) = 8.
    const auto count = [&](const std::set<std::string>& skipped, std::set<std::string>* notPlain) {
        GroupRows groups(grouping, elements, order);
        Statement s(*this, rows.text);
        s.bindAll(rows.params);
        while (s.step(collection)) {
            sqlite3_stmt* row = s.get();
            if (!skipped.empty() && skipped.count(s.bytes(idCol)))
                continue;
            if (!groups.add(row) && notPlain)
                notPlain->insert(s.bytes(idCol));
        }
        return groups.take();
    };
    // A std::set of raw id bytes, so ids are deduplicated and out.leftOut comes out in byte order.
    std::set<std::string> leftOut;
    GroupedResult out;
    out.groups = count({}, &leftOut);
    if (otherKinds) {
        Statement s(*this, otherKinds->text);
        s.bindAll(otherKinds->params);
        while (s.step(collection))
            leftOut.insert(s.bytes(0));
    }
    if (leftOut.empty())
        return out;
    // The second pass skips every row of those documents, so their plain rows are not counted
    // either.
    out.groups = count(leftOut, nullptr);
    for (const std::string& id : leftOut)
        out.leftOut.push_back(QString::fromStdString(id));
    return out;
}

GroupedResult Store::groupElements(const ElementQuery& query, const Grouping& grouping)
{
    checkReadable(query.documents);
    const bool ready = m_catalog->hasElementRows(query.documents.collection, query.rows);
    const sql::Plan plan = planFor(query.documents);
    return grouped(sql::groupElements(query, grouping, plan, ready), sql::otherKindsIds(query, grouping, plan, ready),
        query.documents.collection, grouping, true, std::nullopt);
}

GroupedResult Store::groupDocuments(const QuerySpec& spec, const Grouping& grouping)
{
    checkReadable(spec);
    const sql::Plan plan = planFor(spec);
    std::optional<ElementRows> rows = sql::documentRows(spec, grouping);
    if (rows && !m_catalog->hasElementRows(spec.collection, *rows))
        rows.reset(); // until they are filled, the documents are read
    // Only the first of the spec's orders reaches the grouping.
    const std::optional<OrderBy> order
        = spec.orders.empty() ? std::nullopt : std::optional<OrderBy>(spec.orders.front());
    return grouped(sql::groupDocuments(spec, grouping, plan, rows), std::nullopt, spec.collection, grouping, false, order);
}

} // namespace docdb
