#pragma once

#include "platform/docdb/element_query.h"
#include "platform/docdb/index_catalog.h"
#include "platform/docdb/reference.h"
#include "platform/docdb/upstream.h"
#include "platform/docdb/write_batch.h"

#include <memory>
#include <optional>
#include <set>
#include <string>

namespace docdb {

struct Settings {
    static constexpr qint64 kCacheSizeUnlimited = -1;
    static constexpr qint64 kMinimumCacheSizeBytes = 1 << 20;

    bool persistenceEnabled = true;
    qint64 cacheSizeBytes = 100 * 1024 * 1024;

    bool operator==(const Settings&) const = default;
};

class ListenerHub;
class Worker;

// The document database: one SQLite file, used from the thread that opened it (the event
// loop), with its SQL work on threads of its own (one writer, two readers, two listener readers).
class Firestore : public std::enable_shared_from_this<Firestore> {
public:
    // Opens or creates the database file. Throws docdb::Error, "failed-precondition" when
    // another running process (or another open in this one) holds the file.
    static std::shared_ptr<Firestore> open(const QString& filePath);
    // True while a process (this one included) has the database at filePath open: tells a
    // refused open because Korvana runs from one that failed for another reason.
    static bool isOpenElsewhere(const QString& filePath);
    ~Firestore();
    Firestore(const Firestore&) = delete;
    Firestore& operator=(const Firestore&) = delete;

    CollectionReference collection(const QString& path);
    DocumentReference doc(const QString& path); // "collection/id"
    WriteBatch batch();

    // The network switch. Recorded; with a server tier, off makes server reads fail and default
    // reads answer from the cache, and on sends the writes made while off.
    QCoro::Task<> enableNetwork();
    QCoro::Task<> disableNetwork();
    bool networkEnabled() const { return m_networkEnabled; }

    // Recorded only: the data always stays in the database file ("persistence off" never makes
    // an in-memory store). Throws docdb::Error("invalid-argument") for a cache size that is
    // neither kCacheSizeUnlimited nor at least kMinimumCacheSizeBytes.
    void setSettings(const Settings& settings);
    Settings settings() const { return m_settings; }

    const QString& filePath() const { return m_filePath; }

    // The query shapes the application runs. Their missing indexes and side-table rows are
    // built in the writer's idle time (at once on a new or small file; step by step on a large
    // older one, writes going first); meanwhile such a query answers without them, slower.
    // A query of a shape never declared builds what it needs before its first answer.
    void declare(const std::vector<QueryShape>& shapes);
    // True once everything the shape needs exists.
    bool ready(const QueryShape& shape) const;

    // Installs (or with nullptr removes) a server tier behind this database.
    void setUpstream(std::shared_ptr<Upstream> upstream);
    // False in the embedded deployment, where every read source answers from this file.
    bool hasServerTier() const { return m_upstream != nullptr; }

    // The operations behind the references, for tiers and tools.
    QCoro::Task<DocumentSnapshot> getDocument(QString collection, QString id, Source source);
    QCoro::Task<QuerySnapshot> runQuery(QuerySpec spec, Source source);
    QCoro::Task<AggregateQuerySnapshot> runAggregate(QuerySpec spec, std::vector<AggregateField> fields);
    QCoro::Task<> commit(std::vector<Write> writes);
    // Element rows and grouped aggregates (element_query.h). With a server tier they are asked
    // of it, as aggregates are (unavailable while the network is off).
    QCoro::Task<std::vector<ElementRow>> runElementQuery(ElementQuery query);
    QCoro::Task<GroupedResult> groupElements(ElementQuery query, Grouping grouping);
    QCoro::Task<GroupedResult> groupDocuments(QuerySpec spec, Grouping grouping);
    engine::Subscription listen(QuerySpec spec, QueryListener onNext, ErrorListener onError);
    engine::Subscription listen(QString collection, QString id, DocumentListener onNext, ErrorListener onError);
    // Reads and writes the local database only, whatever the tier (cache refresh, tests).
    QCoro::Task<DocumentSnapshot> getLocal(QString collection, QString id);
    QCoro::Task<QuerySnapshot> runLocal(QuerySpec spec);
    QCoro::Task<AggregateQuerySnapshot> aggregateLocal(QuerySpec spec, std::vector<AggregateField> fields);
    QCoro::Task<> commitLocal(std::vector<Write> writes);
    QCoro::Task<std::vector<ElementRow>> elementsLocal(ElementQuery query);
    QCoro::Task<GroupedResult> groupElementsLocal(ElementQuery query, Grouping grouping);
    QCoro::Task<GroupedResult> groupDocumentsLocal(QuerySpec spec, Grouping grouping);

private:
    struct Lock;
    Firestore(QString filePath, std::unique_ptr<Lock> lock, std::shared_ptr<IndexCatalog> catalog,
        std::unique_ptr<Worker> writer, std::unique_ptr<Worker> readers, std::unique_ptr<Worker> listenerReader);
    QCoro::Task<> prepare(QuerySpec spec, std::vector<AggregateField> fields = {});
    // What an element query needs: its documents' indexes and its element rows.
    QCoro::Task<> prepareElements(ElementQuery query);
    bool declared(const QString& collection, const ShapeNeeds& needs) const;
    void fillInIdleTime(
        const QString& collection, const FieldPath& field, const std::optional<FieldPath>& order = std::nullopt);
    static std::unique_ptr<Lock> acquireLock(const QString& filePath);
    QCoro::Task<> flushPending();
    QCoro::Task<DocumentSnapshot> readLocal(QString collection, QString id, bool fromCache);
    QCoro::Task<QuerySnapshot> queryLocal(QuerySpec spec, bool fromCache);

    QString m_filePath;
    std::unique_ptr<Lock> m_lock;
    std::shared_ptr<IndexCatalog> m_catalog; // what the file holds, shared with the connections
    std::unique_ptr<Worker> m_worker; // writes and index builds: one thread
    std::unique_ptr<Worker> m_readers; // direct reads: two threads, so a long read delays no lookup
    std::unique_ptr<Worker> m_listenerReader; // listener reads, out of the writer's and the lookups' way
    std::set<std::string> m_declaredIndexes; // built, or queued for the writer's idle time
    std::set<std::pair<QString, QString>> m_declaredItems; // collection, array field or ordered rows' key
    std::shared_ptr<ListenerHub> m_listeners;
    std::shared_ptr<Upstream> m_upstream;
    std::vector<Write> m_pendingWrites; // written locally while the server tier was off
    bool m_networkEnabled = true;
    Settings m_settings;
};

} // namespace docdb
