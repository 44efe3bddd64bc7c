#pragma once

#include "platform/docdb/element_query.h"
#include "platform/docdb/index_catalog.h"
#include "platform/docdb/query_spec.h"
#include "platform/docdb/sync_types.h"
#include "platform/docdb/write.h"

#include <QByteArray>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

struct sqlite3;
struct sqlite3_stmt;

namespace docdb {

namespace sql {
struct Plan;
struct Statement;
} // namespace sql

struct StoredDocument {
    QString id;
    Map data;
};

struct QueryResult {
    std::vector<StoredDocument> docs;
    QByteArray signature; // changes whenever the ids, order or contents of the result change
};

// The fields that live queries read, per collection. A commit reports their values before and
// after each write, so that only the listeners whose answer it can change read again.
struct WatchedFields {
    std::set<QString> collections; // every collection with a listener, document listeners too
    std::map<QString, std::vector<FieldPath>> byCollection;
    quint64 coversBelow = 0; // listener entries with a lower id have their fields here
};

// Values of a collection's watched fields in one version of a document, in the list's order.
using FieldImage = std::vector<std::optional<Value>>;

// One write of a commit, as its listeners see it.
struct CommittedWrite {
    QString collection;
    QString id;
    bool imaged = false; // before and after were taken (the collection has watched fields)
    bool beforeKnown = true; // false when the old copy could not be read
    std::optional<FieldImage> before; // nullopt: no document
    std::optional<FieldImage> after;
};
using ChangeSet = std::vector<CommittedWrite>;

// The SQLite file behind one database. Not thread-safe: used from the worker thread only.
// Layout: docs/storage.md.
class Store {
public:
    // The writer creates the file (mode 0600) and the schema, and builds indexes; readers only
    // read, on connections of their own (WAL lets them run beside the writer).
    enum class Role { Writer, Reader };
    // Throws docdb::Error. The connections of one file share one catalog (a store without one
    // makes its own); each adds what the file holds when it opens.
    explicit Store(const QString& filePath, Role role = Role::Writer, std::shared_ptr<IndexCatalog> catalog = nullptr);
    ~Store();
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    const std::shared_ptr<IndexCatalog>& catalog() const { return m_catalog; }

    // Creates the indexes and side-table rows a query (and its sums) needs, at once (writer only).
    void prepare(const QuerySpec& spec, const std::vector<AggregateField>& fields = {}) { prepareFor(spec, fields); }
    // The same in small steps, so that writes between them wait for one step at most (writer
    // only): one index, or the side-table rows of the next chunk of documents. fillItems answers
    // whether chunks remain; a fill goes on where it stopped, also after the file is reopened.
    // A step checks giveWay as it runs (every few thousand SQLite instructions); once it says a
    // write waits, the step is undone at once: buildIndex then answers false (built later from
    // the start, since SQLite builds an index in one statement), a fill answers true and tries
    // a smaller chunk next time. A fill's chunk also follows how long its steps take.
    using GiveWay = std::function<bool()>;
    bool buildIndex(const IndexDef& index, const GiveWay& giveWay = {});
    // The same a chunk of documents at a time on a large collection (at once on a small one);
    // true while steps remain. The first step creates the index with a term that keeps it to the
    // rows whose mark (docs.built) reaches the index's, so that it starts empty and every write
    // keeps it from then on; each later step marks the next chunk of older rows, which puts them
    // in every index of the collection being built; the last drops the term. Meanwhile queries
    // don't name it, and the planner can't use it (no query has the term). After a restart the
    // steps go on where the marks stand.
    bool fillIndex(const IndexDef& index, const GiveWay& giveWay = {});
    bool fillItems(const QString& collection, const FieldPath& field, const GiveWay& giveWay = {});
    // The same for an array field's ordered rows (registered at the first step).
    bool fillOrderedItems(const QString& collection, const OrderedItems& rows, const GiveWay& giveWay = {});
    // The side tables' look-up indexes (array items by element with the document's row, element
    // rows with every column), which a file of an earlier layout lacks until buildItemsIndex (one
    // step, writer only) has run. Like buildIndex, it gives way
    // (false: nothing of it kept, the earlier index still there) and is then built again later.
    bool itemsIndexPending() const { return m_itemsIndexPending; }
    bool buildItemsIndex(const GiveWay& giveWay = {});
    // The indexes of an earlier layout, each over the rows of every collection (quoted names):
    // queries may still read them until the indexes of one collection each are built; then
    // dropIndex removes them, since every write pays for them (writer only).
    std::vector<std::string> tableWideIndexes();
    // Also one that no query names any more: the catalog forgets it first.
    void dropIndex(const std::string& name);
    // The same for element rows.
    bool fillElementRows(const QString& collection, const ElementRows& rows, const GiveWay& giveWay = {});
    // Side-table fills that an earlier run left unfinished.
    std::vector<std::pair<QString, FieldPath>> unfinishedFills();
    std::vector<std::pair<QString, OrderedItems>> unfinishedOrderedFills();
    std::vector<std::pair<QString, ElementRows>> unfinishedElementFills();
    // The element rows that writes keep for a collection, filled or not.
    std::vector<ElementRows> elementSets(const QString& collection) const;
    // Element rows that no query names any more (an earlier layout of a declared set): no write
    // keeps them from now on (nothing when none are kept), and removeDroppedElementRows removes a
    // chunk of them at each step, true while any are left of a set dropped (also in an earlier run).
    void dropElementRows(const QString& collection, const ElementRows& rows);
    bool removeDroppedElementRows(const GiveWay& giveWay = {});
    bool droppingElementRows() const { return !m_droppedSets.empty(); }

    // Throws data-loss naming the document when its row is not a document or is longer than a
    // document may be (measured before it is read).
    std::optional<Map> get(const QString& collection, const QString& id);
    // The same, with the stored JSON text.
    std::optional<Map> get(const QString& collection, const QString& id, std::string& stored);
    QueryResult query(const QuerySpec& spec);
    // The count, then one value per aggregate field, in order.
    std::vector<Value> aggregate(const QuerySpec& spec, const std::vector<AggregateField>& fields);
    // Element rows and grouped aggregates (element_query.h). Throw as query() does for a row of
    // the documents' collection that is not JSON.
    std::vector<ElementRow> elements(const ElementQuery& query);
    GroupedResult groupElements(const ElementQuery& query, const Grouping& grouping);
    GroupedResult groupDocuments(const QuerySpec& spec, const Grouping& grouping);
    // All or nothing, in one transaction that has reached the disk when this returns. With a
    // journal every commit takes the next number (result->seq); one with the id of a batch
    // already applied writes nothing and answers that batch's number (result->alreadyApplied).
    // alsoInTransaction runs in the transaction after the writes (what must reach the disk with
    // them: a desk's outbox and sync state); it runs also for a batch without writes.
    // beforeWrites runs in the transaction once the batch id is known to be new, before the
    // writes: what it reads is what the writes meet, and its exception undoes the commit (no
    // number used, the batch id not recorded).
    ChangeSet commit(const std::vector<Write>& writes, qint64 nowUs, const WatchedFields& watched = {},
        const QString& batchId = {}, CommitResult* result = nullptr,
        const std::function<void()>& alsoInTransaction = {}, const std::function<void()>& beforeWrites = {});
    // The writer's connection, for the tables kept beside the documents (docdb/sync_tables).
    sqlite3* connection() const { return m_db; }
    // Raw JSON text of a document, as stored (tests, tools).
    std::optional<std::string> rawDocument(const QString& collection, const QString& id);

    // The journal of the club's server store (store_journal.cpp; docs/storage.md, "Journal").
    // openJournal (writer only) makes it when `create` and the file has none; a file that has
    // one keeps it on every open. It numbers the documents written without it, purges what is
    // older than kTombstoneLifetimeUs and answers whether the journal is on.
    static constexpr qint64 kTombstoneLifetimeUs = 90LL * 24 * 3600 * 1000 * 1000;
    bool openJournal(bool create, qint64 nowUs);
    QString journalEpoch();
    qint64 currentSequence();
    // Sets a new epoch (a restore) and answers it (writer only).
    QString newEpoch();
    // Forgets tombstones and batch ids older than kTombstoneLifetimeUs (writer only).
    void purgeJournal(qint64 nowUs);
    // The documents written and deleted after number `after`, read in one read transaction, in
    // pages that end at a commit's end (any connection; the file must have a journal).
    ChangePage changesAfter(qint64 after, int limit);

private:
    class Statement;
    // element_sets.filling of a set whose rows are being removed (0: complete, 1: being filled).
    static constexpr int kDroppedSet = 2;
    struct ElementEntry {
        qint64 set; // element_sets.set_id
        ElementRows rows;
    };
    struct OrderedEntry {
        qint64 pair; // array_orders.pair
        OrderedItems rows;
    };
    sqlite3_stmt* prepare(const std::string& sql);
    void exec(const std::string& sql);
    [[noreturn]] void fail(int rc, const QString& what, const QString& collection = {});
    void prepareFor(const QuerySpec& spec, const std::vector<AggregateField>& fields);
    void dropStaleIndexes();
    bool hasSqlIndex(const char* name);
    void loadCatalog();
    // Throws data-loss naming a row of the queried collection that is not JSON.
    void checkReadable(const QuerySpec& spec);
    // The SQL plan with what exists now; for an aggregate, given its fields.
    sql::Plan planFor(const QuerySpec& spec, const std::vector<AggregateField>* aggregates = nullptr);
    bool driveFromArrayItems(const QuerySpec& spec, const sql::Plan& plan, bool covered);
    // checked: one pass that also looks for a row of the collection that is not JSON.
    std::vector<Value> aggregateWith(const QuerySpec& spec, const std::vector<AggregateField>& fields, bool asDouble,
        const sql::Plan& plan, bool checked);
    void registerArrayField(const QString& collection, const FieldPath& field);
    void writeArrayItems(const QString& collection, const FieldPath& field, qint64 rowid, const std::string& json);
    void writeElementRows(const ElementEntry& entry, const QString& id, qint64 rowid, const std::string& json);
    // Counts the rows of a grouped aggregate, and again without the documents it can't read
    // plainly (a row not plain, or of another kind under a condition: otherKinds' ids).
    GroupedResult grouped(const sql::Statement& rows, const std::optional<sql::Statement>& otherKinds,
        const QString& collection, const Grouping& grouping, bool elements, const std::optional<OrderBy>& order);
    void writeOrderedItems(const OrderedEntry& entry, const QString& id, qint64 rowid, const std::string& json);
    // One step of a fill in one transaction: registers the rows on the first step, adds those of
    // the next chunk of documents (after the last one filled, up to the chunk's last id), or
    // finishes when no document is left (pending: a condition on docs that the chunk's documents
    // meet, the others are passed over). Nothing of a step that gave way is kept.
    enum class Step { finished, more, gaveWay };
    Step fillStep(const QString& collection, const QString& key, bool registered,
        const std::function<void()>& registerRows,
        const std::function<void(const QString& after, const QString& last)>& addChunk,
        const std::function<void()>& finish, const GiveWay& giveWay, const std::string& pending = {});
    // Runs work with giveWay checked as SQLite runs it; false when it gave way (work's exception
    // is then dropped: SQLite has undone the statement).
    bool unlessGivingWay(const GiveWay& giveWay, const std::function<void()>& work);
    // The same in a transaction of its own, committed unless it gave way.
    bool stepUnlessGivingWay(const GiveWay& giveWay, const std::function<void()>& work);
    // The journal's part of a commit, inside its transaction.
    std::optional<qint64> journalBatch(const QString& batchId);
    qint64 journalNext();
    void journalWritten(
        qint64 rowid, bool inserted, const QString& collection, const QString& id, qint64 seq, qint64 nowUs);
    void journalDeleted(qint64 rowid, const QString& collection, const QString& id, qint64 seq, qint64 nowUs);
    void journalCommitted(const QString& batchId, qint64 seq, qint64 nowUs);

    sqlite3* m_db = nullptr;
    Role m_role;
    std::map<std::string, sqlite3_stmt*> m_statements;
    int m_inUse = 0; // Statement objects alive
    std::shared_ptr<IndexCatalog> m_catalog;
    std::map<QString, std::vector<FieldPath>> m_arrayFields; // maintained on every write, filled or not
    std::map<QString, std::vector<OrderedEntry>> m_orderedItems; // maintained on every write, filled or not
    std::map<QString, std::vector<ElementEntry>> m_elementRows; // maintained on every write, filled or not
    std::vector<qint64> m_droppedSets; // element sets whose rows are being removed
    std::set<std::pair<QString, QString>> m_droppedRows; // collection, key: dropped in this run, not filled again
    std::map<std::pair<QString, QString>, QString> m_fillCursors; // last document id filled
    std::map<std::pair<QString, QString>, qint64> m_fillChunks; // documents in a fill's next step
    const GiveWay* m_giveWay = nullptr; // checked by the progress handler while a step runs
    bool m_gaveWay = false;
    bool m_itemsIndexPending = false;
    bool m_tableWide = false; // the file had indexes of an earlier layout when opened
    qint64 m_mark = 0; // the newest index mark: what a new row is given (index_marks)
    struct IndexFill {
        qint64 mark = 0;
        QString collection;
    };
    std::map<std::string, IndexFill> m_indexFills; // indexes being built a chunk at a time, by quoted name
    std::map<QString, qint64> m_markLaps; // by collection: the newest build's mark when its lap of marks began
    bool m_journal = false; // the club's server store: commits numbered, tombstones, batch ids
};

} // namespace docdb
