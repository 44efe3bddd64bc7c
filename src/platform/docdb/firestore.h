#pragma once

#include "platform/docdb/element_query.h"
#include "platform/docdb/error.h"
#include "platform/docdb/index_catalog.h"
#include "platform/docdb/reference.h"
#include "platform/docdb/sync_state.h"
#include "platform/docdb/sync_types.h"
#include "platform/docdb/upstream.h"
#include "platform/docdb/write_batch.h"

#include "engine/async_mutex.h"
#include "engine/clock.h"
#include "engine/listener_list.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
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

// How a database file is opened.
struct OpenOptions {
    // The club's server store: its commits are numbered without gaps, deletions leave
    // tombstones, it has an epoch and remembers the batch ids it applied (docs/storage.md,
    // "Journal"). A file that has that journal keeps it whatever this says.
    bool serverStore = false;
};

class ListenerHub;
class Store;
class Worker;
struct WatchedFields;
struct CommittedWrite;
using ChangeSet = std::vector<CommittedWrite>;

// A batch of this desk that the club's server refused: it has left the outbox and its
// documents show the server's copies again.
struct BatchRefusal {
    QString batchId;
    QString authorUid;
    Error error;
};

// The document database: one SQLite file, used from the thread that opened it (the event
// loop), with its SQL work on threads of its own (one writer, two readers, two listener readers).
class Firestore : public std::enable_shared_from_this<Firestore> {
public:
    // Opens or creates the database file. Throws docdb::Error, "failed-precondition" when
    // another running process (or another open in this one) holds the file.
    static std::shared_ptr<Firestore> open(const QString& filePath, const OpenOptions& options = {});
    // True while a process (this one included) has the database at filePath open: tells a
    // refused open because Korvana runs from one that failed for another reason.
    static bool isOpenElsewhere(const QString& filePath);
    ~Firestore();
    Firestore(const Firestore&) = delete;
    Firestore& operator=(const Firestore&) = delete;

    CollectionReference collection(const QString& path);
    DocumentReference doc(const QString& path); // "collection/id"
    WriteBatch batch();

    // The network switch. With a server tier, off makes server reads fail and default reads
    // answer from the cache, and keeps the batches in the outbox; on sends them and catches up.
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

    // Installs (or with nullptr removes) the club's server behind this database, which then
    // holds the whole club: every batch goes through the outbox kept in this file and is sent
    // in order; the documents follow the server's commits (pulled on each number the server
    // pushes and on each reconnection). Starts sending and pulling at once. A send the server
    // answers "unavailable" while it stays reachable is tried again by itself, after 0.5 s
    // doubling up to 10 s.
    void setUpstream(std::shared_ptr<Upstream> upstream);
    // False in the embedded deployment, where every read source answers from this file.
    bool hasServerTier() const { return m_upstream != nullptr; }
    // The uid written on the batches from now on as their author (the signed-in user; empty
    // while nobody is).
    void setAuthor(QString uid) { m_author = std::move(uid); }
    // Told of each batch the server refuses that no commit() waits for (a commit online hears
    // its own refusal as its error), on the event loop. The outbox is sent from the moment the
    // upstream is installed: what is refused while no handler is installed waits for the next
    // one (at most kMaxUnheardRefusals, the newest).
    void onRefusal(std::function<void(const BatchRefusal&)> handler);
    static constexpr std::size_t kMaxUnheardRefusals = 100;
    // Sends the outbox and catches up with the server's newest commit. Throws docdb::Error,
    // "unavailable" when the server can't be reached or the network is off.
    QCoro::Task<> sync();
    // Batches of the outbox not yet answered by the server.
    QCoro::Task<int> outboxSize();
    // Whether the outbox holds a batch written with this author (false without a server tier).
    QCoro::Task<bool> outboxHolds(QString author);
    // Called on the event loop with the author of each batch that has left the outbox, applied
    // or refused by the server.
    engine::Subscription onSent(std::function<void(const QString& author)> listener);

    // The operations behind the references, for tiers and tools.
    QCoro::Task<DocumentSnapshot> getDocument(QString collection, QString id, Source source);
    QCoro::Task<QuerySnapshot> runQuery(QuerySpec spec, Source source);
    QCoro::Task<AggregateQuerySnapshot> runAggregate(QuerySpec spec, std::vector<AggregateField> fields);
    QCoro::Task<> commit(std::vector<Write> writes);
    // Element rows and grouped aggregates (element_query.h). With a server tier the desk catches
    // up first, as for aggregates (unavailable while the network is off).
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

    // The club's server store. Every commit there takes the next number, also one made with
    // commit(); the calls below throw docdb::Error("failed-precondition") on any other store.
    bool isServerStore() const { return m_serverStore; }
    // One batch of a desk, with the checks and errors of commit() and the server's time for
    // its server timestamps. A batch id already applied writes nothing and answers the
    // number it had, alreadyApplied; a refused batch uses no number. Throws
    // "invalid-argument" for an empty id. `check` decides on the batch on the writer, in its
    // transaction, once its id is known to be new: it reads the store as the writes will meet
    // it, and a refusal it answers is thrown with nothing written and no number used.
    using BatchCheck
        = std::function<std::optional<Error>(Store& store, const std::vector<Write>& writes, qint64 nowUs)>;
    QCoro::Task<CommitResult> commitBatch(QString batchId, std::vector<Write> writes, BatchCheck check = {});
    // The documents written and deleted after number `after` (0: the whole club), at most about
    // `limit` of them (a page ends at a commit's end), read beside the writer.
    QCoro::Task<ChangePage> changesAfter(qint64 after, int limit);
    // As of the last commit this event loop has heard of.
    QString epoch() const;
    qint64 currentSequence() const;
    // Sets a new epoch (after a restore: every desk reads the club again) and answers it.
    QCoro::Task<QString> newEpoch();
    // Called on the event loop with the number of each commit, in order, once it is on disk.
    engine::Subscription onCommitted(std::function<void(qint64 seq)> listener);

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
    // What a job on the writer changed, told to the listeners.
    QCoro::Task<> write(std::function<ChangeSet(Store&, const WatchedFields&, qint64 nowUs)> job);
    QCoro::Task<> send(); // the outbox, in order, until it is empty; throws "unavailable"
    QCoro::Task<> pull(Upstream::Pull why); // catches up; throws "unavailable"
    QCoro::Task<qint64> applyPage(ChangePage page, qint64 after, bool rereading);
    // The number a desk holds once it has applied the page it asked for after `after`.
    static qint64 heldAfter(const ChangePage& page, qint64 after);
    QCoro::Task<> reread(Upstream::Pull why, QString epoch, qint64 oldestKept);
    QCoro::Task<> catchUp(Upstream::Pull why); // sends, then pulls
    QCoro::Task<> catchUpForRead(Upstream::Pull why); // the same for a read the Parts send to the server
    void syncInBackground(bool sendFirst);
    void heardSequence(qint64 seq);
    void heardReachable(bool reachable);
    // After a send the server answered "unavailable" while it stays reachable (a rate limit, a
    // transient failure): the outbox is tried again later by itself.
    void retrySendLater();
    void tellRefusal(BatchRefusal refusal);
    QCoro::Task<CommitResult> commitOnWriter(std::vector<Write> writes, QString batchId, BatchCheck check = {});
    void requireServerStore() const;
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
    std::map<QString, std::vector<ElementRows>> m_declaredRows; // by collection, every declaration's
    std::shared_ptr<std::atomic<int>> m_declaredBuilds = std::make_shared<std::atomic<int>>(0); // not over yet
    std::vector<std::string> m_tableWideIndexes; // of an earlier layout, dropped after the declared builds
    std::shared_ptr<ListenerHub> m_listeners;
    std::shared_ptr<Upstream> m_upstream;
    QString m_author;
    std::function<void(const BatchRefusal&)> m_onRefusal;
    std::vector<BatchRefusal> m_unheardRefusals; // refused while no handler was installed
    engine::AsyncMutex m_syncing; // one sender
    engine::AsyncMutex m_rereading; // one whole read of the club
    bool m_outboxEmpty = false; // as the sender last found it, no batch recorded since
    bool m_following = false; // a pull for a pushed number is under way
    bool m_followAgain = false; // and another number came meanwhile
    qint64 m_held = 0; // the number the documents follow, as last stored
    std::optional<sync::State> m_known; // the sync state, once read from the file
    std::set<QString> m_awaited; // batch ids whose commit() waits for the server's answer
    std::map<QString, Error> m_refused; // their refusals, by batch id
    bool m_networkEnabled = true;
    bool m_upstreamReachable = true; // as the upstream last said
    std::unique_ptr<engine::TimerHandle> m_retry; // the next try of the outbox, while pending
    bool m_retryPending = false;
    quint64 m_retryPlanned = 0; // which try the pending one is
    std::chrono::milliseconds m_retryDelay = kFirstRetryDelay;
    static constexpr std::chrono::milliseconds kFirstRetryDelay { 500 };
    static constexpr std::chrono::milliseconds kLongestRetryDelay { 10000 };
    Settings m_settings;
    bool m_serverStore = false;
    QString m_epoch;
    qint64 m_sequence = 0;
    qint64 m_purgedAtUs = 0; // when the journal was last purged
    engine::ListenerList<qint64> m_committed;
    engine::ListenerList<QString> m_sent;
};

} // namespace docdb
