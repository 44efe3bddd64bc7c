#include "platform/docdb/firestore.h"

#include "platform/docdb/apply_write.h"
#include "platform/docdb/element_sql.h"
#include "platform/docdb/error.h"
#include "platform/docdb/listener_hub.h"
#include "platform/docdb/sql_builder.h"
#include "platform/docdb/store.h"
#include "platform/docdb/sync_tables.h"
#include "platform/docdb/worker.h"

#include "engine/clock.h"

#include <QCoreApplication>
#include <QFile>
#include <QUuid>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace docdb {

// An exclusive lock on "<file>.lock", held while the database is open, so that a second
// running Korvana can't write the same file.
struct Firestore::Lock {
    int fd = -1;
    ~Lock()
    {
        if (fd >= 0)
            ::close(fd); // releases the flock
    }
};

namespace {

constexpr int kReaderThreads = 2;
constexpr int kListenerThreads = 2;
// Changes asked for in one pull: a page's documents are applied in one transaction.
constexpr int kPullPage = 1000;

bool isUnavailable(const Error& e)
{
    return e.code() == codes::kUnavailable;
}

QuerySnapshot toSnapshot(const QString& collection, QueryResult&& r, bool fromCache)
{
    std::vector<DocumentSnapshot> docs;
    docs.reserve(r.docs.size());
    for (auto& d : r.docs)
        docs.emplace_back(collection, std::move(d.id), std::move(d.data), fromCache);
    return QuerySnapshot(std::move(docs), fromCache);
}

AggregateQuerySnapshot toAggregate(std::vector<AggregateField> fields, std::vector<Value> values)
{
    const qint64 count = values.empty() ? 0 : values.front().toInteger();
    if (!values.empty())
        values.erase(values.begin());
    AggregateQuerySnapshot snap(std::move(fields), std::move(values));
    snap.setCount(count);
    return snap;
}

// What a build step checks as it runs: it gives way to any job posted to the writer.
Store::GiveWay giveWayTo(const Worker* worker)
{
    return [worker] { return worker->jobWaiting(); };
}

// The keys of the idle build steps, for hurrying them.
std::string fillKey(const QString& collection, const QString& rows)
{
    return (collection + u'\x1f' + rows).toStdString();
}
std::string fillKey(const QString& collection, const FieldPath& field, const std::optional<FieldPath>& order)
{
    return fillKey(collection, order ? orderedItemsKey({ field, *order }) : field.toString());
}

// Indexes that no query names any more.
void dropIndexes(Store& s, const std::vector<std::string>& names)
{
    for (const auto& name : names) {
        try {
            s.dropIndex(name);
        } catch (const Error& e) {
            qWarning("docdb: an index no query names could not be dropped: %s", qPrintable(e.message()));
        }
    }
}

// One step of a side-table fill (with an order: of the ordered rows; with elements: of those
// element rows), then the next one, each when the writer has nothing else to do. A fill that has
// begun goes on before the other idle steps: its steps always move it on, where an index that
// gave way to a write starts again.
// replaced: indexes that the filled rows take the place of, dropped once they are complete.
void postFill(Worker* worker, const QString& collection, const FieldPath& field, const std::optional<FieldPath>& order,
    bool begun = false, const std::optional<ElementRows>& elements = std::nullopt,
    std::vector<std::string> replaced = {})
{
    worker->postIdle(
        [worker, collection, field, order, elements, replaced](Store& s) {
            bool more = false;
            try {
                more = elements ? s.fillElementRows(collection, *elements, giveWayTo(worker))
                    : order     ? s.fillOrderedItems(collection, { field, *order }, giveWayTo(worker))
                                : s.fillItems(collection, field, giveWayTo(worker));
            } catch (const Error& e) {
                // The field's queries keep testing the documents themselves (and report what can't be read).
                qWarning("docdb: the array rows of %s.%s could not be filled: %s", qPrintable(collection),
                    qPrintable(field.toString()), qPrintable(e.message()));
                return;
            }
            if (more)
                postFill(worker, collection, field, order, true, elements, replaced);
            else
                dropIndexes(s, replaced);
        },
        elements ? fillKey(collection, elementRowsKey(*elements)) : fillKey(collection, field, order), begun);
}

// An index, a step at a time when the writer has nothing else to do (Store::fillIndex). Each
// next step queues behind the other idle ones, so that the indexes of a collection are all begun
// before its rows are marked into them: each row is then marked once for all of them. A step that
// gave way is tried again (an index built in one step, from the start). `building` counts the
// declared builds not over yet (built, or failed).
void postIndex(Worker* worker, const IndexDef& index, std::shared_ptr<std::atomic<int>> building = {})
{
    worker->postIdle(
        [worker, index, building](Store& s) {
            try {
                if (s.fillIndex(index, giveWayTo(worker))) {
                    postIndex(worker, index, building);
                    return;
                }
            } catch (const Error& e) {
                // Queries of the shape keep answering without it.
                qWarning("docdb: an index could not be built: %s", qPrintable(e.message()));
            }
            if (building)
                --*building;
        },
        index.name);
}

// The indexes of an earlier layout, over every collection, once the declared builds are over:
// queries read them until then. While builds remain, their steps are queued too, so this step
// waits behind them rather than runs alone.
void postTableWideDrop(Worker* worker, std::vector<std::string> names, std::shared_ptr<std::atomic<int>> building)
{
    worker->postIdle([worker, names = std::move(names), building](Store& s) {
        if (*building > 0) {
            postTableWideDrop(worker, names, building);
            return;
        }
        for (const auto& name : names) {
            try {
                s.dropIndex(name);
            } catch (const Error& e) {
                qWarning("docdb: an index of the earlier layout could not be dropped: %s", qPrintable(e.message()));
            }
        }
    });
}

// The side table's look-up index of a file of an earlier layout, the same way.
void postItemsIndex(Worker* worker)
{
    worker->postIdle([worker](Store& s) {
        try {
            if (!s.buildItemsIndex(giveWayTo(worker)))
                postItemsIndex(worker);
        } catch (const Error& e) {
            // Searches keep reading the side table through the earlier index.
            qWarning("docdb: the side table's look-up index could not be built: %s", qPrintable(e.message()));
        }
    });
}

// Whether rows are an earlier layout of declared ones: the same array and keys, fewer of the
// document's fields kept beside them.
bool earlierLayout(const ElementRows& rows, const std::vector<ElementRows>& declared)
{
    if (std::find(declared.begin(), declared.end(), rows) != declared.end())
        return false;
    return std::any_of(declared.begin(), declared.end(), [&](const ElementRows& d) {
        return d.field == rows.field && d.keys == rows.keys
            && std::all_of(rows.documentKeys.begin(), rows.documentKeys.end(), [&](const FieldPath& k) {
                   return std::find(d.documentKeys.begin(), d.documentKeys.end(), k) != d.documentKeys.end();
               });
    });
}

// Element rows that no query of this version names (earlier layouts of the collection's declared
// rows, and those an earlier run left half removed): no write keeps them from the first step, the
// next ones remove them a chunk at a time.
void postDrop(Worker* worker, QString collection = {}, std::vector<ElementRows> declared = {})
{
    worker->postIdle([worker, collection = std::move(collection), declared = std::move(declared)](Store& s) {
        try {
            if (!declared.empty())
                for (const auto& rows : s.elementSets(collection))
                    if (earlierLayout(rows, declared))
                        s.dropElementRows(collection, rows);
            if (s.removeDroppedElementRows(giveWayTo(worker)))
                postDrop(worker);
        } catch (const Error& e) {
            qWarning("docdb: element rows of an earlier layout could not be removed: %s", qPrintable(e.message()));
        }
    });
}

} // namespace

std::unique_ptr<Firestore::Lock> Firestore::acquireLock(const QString& filePath)
{
    auto lock = std::make_unique<Lock>();
    const QByteArray path = QFile::encodeName(filePath + QStringLiteral(".lock"));
    lock->fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock->fd < 0)
        throw Error(codes::kFailedPrecondition,
            QStringLiteral("Impossible d'ouvrir la base de données %1 : %2").arg(filePath, qt_error_string(errno)));
    ::fchmod(lock->fd, 0600); // also when an earlier run left it readable by others
    if (::flock(lock->fd, LOCK_EX | LOCK_NB) != 0)
        throw Error(codes::kFailedPrecondition,
            QStringLiteral("La base de données est déjà utilisée par une autre instance de Korvana."));
    return lock;
}

bool Firestore::isOpenElsewhere(const QString& filePath)
{
    const QByteArray path = QFile::encodeName(filePath + QStringLiteral(".lock"));
    const int fd = ::open(path.constData(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd); // releases the lock if it was taken here
    return held;
}

std::shared_ptr<Firestore> Firestore::open(const QString& filePath, const OpenOptions& options)
{
    auto lock = acquireLock(filePath);
    auto catalog = std::make_shared<IndexCatalog>();
    auto writerStore = std::make_unique<Store>(filePath, Store::Role::Writer, catalog);
    const qint64 openedUs = engine::Clock::instance().nowUs();
    const bool serverStore = writerStore->openJournal(options.serverStore, openedUs);
    const QString epoch = serverStore ? writerStore->journalEpoch() : QString();
    const qint64 sequence = serverStore ? writerStore->currentSequence() : 0;
    const auto unfinished = writerStore->unfinishedFills();
    const auto unfinishedOrdered = writerStore->unfinishedOrderedFills();
    const auto unfinishedElements = writerStore->unfinishedElementFills();
    const bool itemsIndexPending = writerStore->itemsIndexPending();
    const bool dropping = writerStore->droppingElementRows();
    auto tableWide = writerStore->tableWideIndexes();
    auto writer = std::make_unique<Worker>(std::move(writerStore));
    std::vector<std::unique_ptr<Store>> readers;
    for (int i = 0; i < kReaderThreads; ++i)
        readers.push_back(std::make_unique<Store>(filePath, Store::Role::Reader, catalog));
    auto readerPool = std::make_unique<Worker>(std::move(readers));
    // Two, so that a long listener read (a whole filtered set) does not hold up a page's.
    std::vector<std::unique_ptr<Store>> listenerStores;
    for (int i = 0; i < kListenerThreads; ++i)
        listenerStores.push_back(std::make_unique<Store>(filePath, Store::Role::Reader, catalog));
    auto listenerReader = std::make_unique<Worker>(std::move(listenerStores));
    std::shared_ptr<Firestore> db(new Firestore(filePath, std::move(lock), std::move(catalog), std::move(writer),
        std::move(readerPool), std::move(listenerReader)));
    db->m_serverStore = serverStore;
    db->m_epoch = epoch;
    db->m_sequence = sequence;
    db->m_purgedAtUs = openedUs;
    db->m_tableWideIndexes = std::move(tableWide);
    if (itemsIndexPending)
        postItemsIndex(db->m_worker.get());
    if (dropping)
        postDrop(db->m_worker.get());
    for (const auto& [collection, field] : unfinished) {
        db->m_declaredItems.insert({ collection, field.toString() });
        db->fillInIdleTime(collection, field);
    }
    for (const auto& [collection, rows] : unfinishedOrdered) {
        db->m_declaredItems.insert({ collection, orderedItemsKey(rows) });
        db->fillInIdleTime(collection, rows.field, rows.order);
    }
    for (const auto& [collection, rows] : unfinishedElements) {
        db->m_declaredItems.insert({ collection, elementRowsKey(rows) });
        postFill(db->m_worker.get(), collection, rows.field, std::nullopt, false, rows);
    }
    return db;
}

Firestore::Firestore(QString filePath, std::unique_ptr<Lock> lock, std::shared_ptr<IndexCatalog> catalog,
    std::unique_ptr<Worker> writer, std::unique_ptr<Worker> readers, std::unique_ptr<Worker> listenerReader) :
    m_filePath(std::move(filePath)),
    m_lock(std::move(lock)),
    m_catalog(std::move(catalog)),
    m_worker(std::move(writer)),
    m_readers(std::move(readers)),
    m_listenerReader(std::move(listenerReader)),
    m_listeners(std::make_shared<ListenerHub>(
        m_listenerReader.get(), [this](QuerySpec spec) { return prepare(std::move(spec)); }))
{
}

Firestore::~Firestore()
{
    m_retry.reset();
    m_listeners->detach();
    m_listenerReader.reset();
    m_readers.reset();
    m_worker.reset(); // finishes the posted work, closes the file
    m_lock.reset();
}

CollectionReference Firestore::collection(const QString& path)
{
    return CollectionReference(shared_from_this(), path);
}

DocumentReference Firestore::doc(const QString& path)
{
    const qsizetype slash = path.lastIndexOf(u'/');
    if (slash <= 0)
        throw Error(codes::kInvalidArgument, QStringLiteral("\"%1\" is not a document path").arg(path));
    return DocumentReference(shared_from_this(), path.left(slash), path.mid(slash + 1));
}

WriteBatch Firestore::batch()
{
    return WriteBatch(shared_from_this());
}

QCoro::Task<> Firestore::enableNetwork()
{
    auto self = shared_from_this();
    m_networkEnabled = true;
    if (!m_upstream)
        co_return;
    try {
        auto caught = catchUp(Upstream::Pull::follow);
        co_await caught;
    } catch (const Error& e) {
        // The outbox waits for the server; refusals went to their authors.
        if (!isUnavailable(e))
            qWarning("docdb: the desk could not catch up with the server: %s", qPrintable(e.message()));
    }
}

QCoro::Task<> Firestore::disableNetwork()
{
    m_networkEnabled = false;
    m_retry.reset();
    m_retryPending = false;
    co_return;
}

void Firestore::setSettings(const Settings& settings)
{
    if (settings.cacheSizeBytes != Settings::kCacheSizeUnlimited
        && settings.cacheSizeBytes < Settings::kMinimumCacheSizeBytes)
        throw Error(codes::kInvalidArgument,
            QStringLiteral("Cache size must be kCacheSizeUnlimited or at least 1 MB, not %1")
                .arg(settings.cacheSizeBytes));
    m_settings = settings;
}

void Firestore::setUpstream(std::shared_ptr<Upstream> upstream)
{
    m_upstream = std::move(upstream);
    m_retry.reset();
    m_retryPending = false;
    m_retryDelay = kFirstRetryDelay;
    m_upstreamReachable = true;
    if (!m_upstream)
        return;
    m_worker->post([](Store& s) { sync::createTables(s); });
    // Subscribed before the first pull, so that no commit between the two goes unheard.
    std::weak_ptr<Firestore> weak = weak_from_this();
    m_upstream->subscribe({ [weak](qint64 seq) {
                               if (auto db = weak.lock())
                                   db->heardSequence(seq);
                           },
        [weak](bool reachable) {
            if (auto db = weak.lock())
                db->heardReachable(reachable);
        } });
    syncInBackground(true);
}

QCoro::Task<int> Firestore::outboxSize()
{
    auto self = shared_from_this();
    if (!m_upstream)
        co_return 0;
    auto job = m_worker->run<int>([](Store& s) { return sync::outboxSize(s); });
    const int n = co_await job;
    co_return n;
}

QCoro::Task<bool> Firestore::outboxHolds(QString author)
{
    auto self = shared_from_this();
    if (!m_upstream)
        co_return false;
    auto job = m_worker->run<bool>([author](Store& s) { return sync::holdsBatchesOf(s, author); });
    const bool holds = co_await job;
    co_return holds;
}

engine::Subscription Firestore::onSent(std::function<void(const QString& author)> listener)
{
    return m_sent.add([listener = std::move(listener)](const QString& author) { listener(author); });
}

QCoro::Task<> Firestore::sync()
{
    auto self = shared_from_this();
    if (!m_upstream)
        co_return;
    if (!m_networkEnabled)
        throw Error(codes::kUnavailable, QStringLiteral("Le réseau est désactivé"));
    auto caught = catchUp(Upstream::Pull::follow);
    co_await caught;
}

void Firestore::syncInBackground(bool sendFirst)
{
    if (!m_upstream || !m_networkEnabled)
        return;
    if (!sendFirst && m_following) {
        m_followAgain = true; // the pull under way may have asked before this number
        return;
    }
    [](std::shared_ptr<Firestore> self, bool sendFirst) -> QCoro::Task<> {
        const bool following = !sendFirst;
        if (following)
            self->m_following = true;
        do {
            self->m_followAgain = false;
            try {
                auto caught = sendFirst ? self->catchUp(Upstream::Pull::follow) : self->pull(Upstream::Pull::follow);
                co_await caught;
            } catch (const Error& e) {
                if (!isUnavailable(e))
                    qWarning("docdb: the desk could not follow the server: %s", qPrintable(e.message()));
            }
        } while (following && self->m_followAgain);
        if (following)
            self->m_following = false;
    }(shared_from_this(), sendFirst);
}

void Firestore::heardSequence(qint64 seq)
{
    if (seq > m_held)
        syncInBackground(false);
}

void Firestore::heardReachable(bool reachable)
{
    m_upstreamReachable = reachable;
    if (reachable) {
        syncInBackground(true);
        return;
    }
    // Sent again on the reconnection instead.
    m_retry.reset();
    m_retryPending = false;
}

void Firestore::retrySendLater()
{
    if (!m_networkEnabled || !m_upstreamReachable || m_retryPending)
        return;
    m_retryPending = true;
    const std::chrono::milliseconds delay = m_retryDelay;
    m_retryDelay = std::min(delay * 2, kLongestRetryDelay);
    std::weak_ptr<Firestore> weak = weak_from_this();
    const quint64 planned = ++m_retryPlanned;
    m_retry = engine::Clock::instance().callAfter(delay, [weak, planned] {
        // Out of the timer's own callback before its handle is released.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [weak, planned] {
                auto db = weak.lock();
                if (!db || !db->m_retryPending || db->m_retryPlanned != planned)
                    return; // cancelled meanwhile
                db->m_retry.reset();
                db->m_retryPending = false;
                db->syncInBackground(true);
            },
            Qt::QueuedConnection);
    });
}

QCoro::Task<DocumentSnapshot> Firestore::getLocal(QString collection, QString id)
{
    return readLocal(std::move(collection), std::move(id), true);
}

QCoro::Task<QuerySnapshot> Firestore::runLocal(QuerySpec spec)
{
    return queryLocal(std::move(spec), true);
}

QCoro::Task<DocumentSnapshot> Firestore::readLocal(QString collection, QString id, bool fromCache)
{
    auto self = shared_from_this();
    validateCollectionPath(collection);
    validateDocumentId(id);
    auto job = m_readers->run<DocumentSnapshot>([collection, id, fromCache](Store& s) {
        return DocumentSnapshot(collection, id, s.get(collection, id), fromCache);
    });
    DocumentSnapshot snap = co_await job;
    co_return snap;
}

QCoro::Task<QuerySnapshot> Firestore::queryLocal(QuerySpec spec, bool fromCache)
{
    auto self = shared_from_this();
    validateCollectionPath(spec.collection);
    auto prepared = prepare(spec);
    co_await prepared;
    auto job = m_readers->run<QuerySnapshot>(
        [spec, fromCache](Store& s) { return toSnapshot(spec.collection, s.query(spec), fromCache); });
    QuerySnapshot snap = co_await job;
    co_return snap;
}

QCoro::Task<AggregateQuerySnapshot> Firestore::aggregateLocal(QuerySpec spec, std::vector<AggregateField> fields)
{
    auto self = shared_from_this();
    validateCollectionPath(spec.collection);
    auto prepared = prepare(spec, fields);
    co_await prepared;
    auto job = m_readers->run<std::vector<Value>>([spec, fields](Store& s) { return s.aggregate(spec, fields); });
    std::vector<Value> values = co_await job;
    co_return toAggregate(std::move(fields), std::move(values));
}

QCoro::Task<> Firestore::prepare(QuerySpec spec, std::vector<AggregateField> fields)
{
    auto self = shared_from_this();
    const ShapeNeeds needs = sql::needsOf(spec, fields);
    if (needs.empty() || m_catalog->has(spec.collection, needs))
        co_return;
    // A declared shape never waits for its build: the readers plan without what is missing, and
    // what it misses is built next, so that the next time it is asked it reads what is built.
    if (declared(spec.collection, needs)) {
        for (const auto& index : needs.indexes)
            if (!m_catalog->hasIndex(index.name))
                m_worker->hurryIdle(index.name);
        for (const auto& field : needs.arrays)
            if (!m_catalog->hasItems(spec.collection, field))
                m_worker->hurryIdle(fillKey(spec.collection, field.toString()));
        for (const auto& rows : needs.ordered)
            if (!m_catalog->hasOrderedItems(spec.collection, rows))
                m_worker->hurryIdle(fillKey(spec.collection, orderedItemsKey(rows)));
        for (const auto& rows : needs.elements)
            if (!m_catalog->hasElementRows(spec.collection, rows))
                m_worker->hurryIdle(fillKey(spec.collection, elementRowsKey(rows)));
        co_return;
    }
    // Any other shape gets what its conditions and order need before it answers; an index that
    // covers sums costs every write, so it is built for declared shapes only.
    const ShapeNeeds conditions = fields.empty() ? needs : sql::needsOf(spec);
    if (conditions.empty() || m_catalog->has(spec.collection, conditions))
        co_return;
    auto job = m_worker->run<bool>([spec](Store& s) {
        s.prepare(spec);
        return true;
    });
    co_await job;
}

QCoro::Task<> Firestore::prepareElements(ElementQuery query)
{
    auto self = shared_from_this();
    auto prepared = prepare(query.documents);
    co_await prepared;
    const QString& collection = query.documents.collection;
    if (m_catalog->hasElementRows(collection, query.rows))
        co_return;
    if (m_declaredItems.count({ collection, elementRowsKey(query.rows) })) {
        m_worker->hurryIdle(fillKey(collection, elementRowsKey(query.rows)));
        co_return;
    }
    // Rows never declared are made before the first answer, as another query's needs are.
    auto job = m_worker->run<bool>([collection, rows = query.rows](Store& s) {
        while (s.fillElementRows(collection, rows)) { }
        return true;
    });
    co_await job;
}

QCoro::Task<std::vector<ElementRow>> Firestore::runElementQuery(ElementQuery query)
{
    auto self = shared_from_this();
    auto caught = catchUpForRead(Upstream::Pull::query);
    co_await caught;
    validateCollectionPath(query.documents.collection);
    auto prepared = prepareElements(query);
    co_await prepared;
    auto job = m_readers->run<std::vector<ElementRow>>([query](Store& s) { return s.elements(query); });
    std::vector<ElementRow> rows = co_await job;
    co_return rows;
}

QCoro::Task<GroupedResult> Firestore::groupElements(ElementQuery query, Grouping grouping)
{
    auto self = shared_from_this();
    auto caught = catchUpForRead(Upstream::Pull::aggregate);
    co_await caught;
    validateCollectionPath(query.documents.collection);
    auto prepared = prepareElements(query);
    co_await prepared;
    auto job = m_readers->run<GroupedResult>([query, grouping](Store& s) { return s.groupElements(query, grouping); });
    GroupedResult result = co_await job;
    co_return result;
}

QCoro::Task<GroupedResult> Firestore::groupDocuments(QuerySpec spec, Grouping grouping)
{
    auto self = shared_from_this();
    auto caught = catchUpForRead(Upstream::Pull::aggregate);
    co_await caught;
    validateCollectionPath(spec.collection);
    auto prepared = prepare(spec);
    co_await prepared;
    // Its rows (or its index) are kept for declared shapes only (they cost every write);
    // meanwhile the documents are read.
    if (const auto rows = sql::documentRows(spec, grouping)) {
        const QString key = elementRowsKey(*rows);
        if (m_declaredItems.count({ spec.collection, key }) && !m_catalog->hasElementRows(spec.collection, *rows))
            m_worker->hurryIdle(fillKey(spec.collection, key));
    } else if (const IndexDef index = sql::groupingIndex(spec, grouping);
               m_declaredIndexes.count(index.name) && !m_catalog->hasIndex(index.name))
        m_worker->hurryIdle(index.name);
    auto job = m_readers->run<GroupedResult>([spec, grouping](Store& s) { return s.groupDocuments(spec, grouping); });
    GroupedResult result = co_await job;
    co_return result;
}

bool Firestore::declared(const QString& collection, const ShapeNeeds& needs) const
{
    for (const auto& index : needs.indexes)
        if (!m_declaredIndexes.count(index.name))
            return false;
    for (const auto& field : needs.arrays)
        if (!m_declaredItems.count({ collection, field.toString() }))
            return false;
    for (const auto& rows : needs.ordered)
        if (!m_declaredItems.count({ collection, orderedItemsKey(rows) }))
            return false;
    for (const auto& rows : needs.elements)
        if (!m_declaredItems.count({ collection, elementRowsKey(rows) }))
            return false;
    return true;
}

void Firestore::declare(const std::vector<QueryShape>& shapes)
{
    std::set<QString> withRows; // the collections of this call's element rows
    std::vector<ShapeNeeds> allNeeds;
    std::set<std::string> indexes; // this call's
    for (const auto& shape : shapes) {
        validateCollectionPath(shape.spec.collection);
        allNeeds.push_back(sql::needsOf(shape));
        for (const auto& index : allNeeds.back().indexes)
            indexes.insert(index.name);
    }
    for (std::size_t i = 0; i < shapes.size(); ++i) {
        const QueryShape& shape = shapes[i];
        const QString& collection = shape.spec.collection;
        const ShapeNeeds& needs = allNeeds[i];
        for (const auto& index : needs.indexes) {
            if (!m_declaredIndexes.insert(index.name).second || m_catalog->hasIndex(index.name))
                continue;
            ++*m_declaredBuilds;
            postIndex(m_worker.get(), index, m_declaredBuilds);
        }
        for (const auto& field : needs.arrays) {
            if (m_declaredItems.insert({ collection, field.toString() }).second
                && !m_catalog->hasItems(collection, field))
                fillInIdleTime(collection, field);
        }
        for (const auto& rows : needs.ordered) {
            if (m_declaredItems.insert({ collection, orderedItemsKey(rows) }).second
                && !m_catalog->hasOrderedItems(collection, rows))
                fillInIdleTime(collection, rows.field, rows.order);
        }
        // A grouping's index of an earlier version, which its rows replace once complete.
        std::vector<std::string> replaced;
        if (shape.grouping && !needs.elements.empty())
            if (const IndexDef index = sql::groupingIndex(shape.spec, *shape.grouping);
                !indexes.count(index.name) && !m_declaredIndexes.count(index.name) && m_catalog->hasIndex(index.name))
                replaced.push_back(index.name);
        for (const auto& rows : needs.elements) {
            withRows.insert(collection);
            if (!m_declaredItems.insert({ collection, elementRowsKey(rows) }).second)
                continue;
            m_declaredRows[collection].push_back(rows);
            if (!m_catalog->hasElementRows(collection, rows))
                postFill(m_worker.get(), collection, rows.field, std::nullopt, false, rows, std::move(replaced));
            else if (!replaced.empty())
                m_worker->postIdle([replaced = std::move(replaced)](Store& s) { dropIndexes(s, replaced); });
        }
    }
    for (const QString& collection : withRows)
        postDrop(m_worker.get(), collection, m_declaredRows[collection]);
    if (!m_tableWideIndexes.empty())
        postTableWideDrop(m_worker.get(), std::exchange(m_tableWideIndexes, {}), m_declaredBuilds);
}

bool Firestore::ready(const QueryShape& shape) const
{
    return m_catalog->has(shape.spec.collection, sql::needsOf(shape));
}

void Firestore::fillInIdleTime(const QString& collection, const FieldPath& field, const std::optional<FieldPath>& order)
{
    postFill(m_worker.get(), collection, field, order);
}

QCoro::Task<> Firestore::write(std::function<ChangeSet(Store&, const WatchedFields&, qint64 nowUs)> job)
{
    auto self = shared_from_this();
    const qint64 nowUs = engine::Clock::instance().nowUs();
    auto watched = m_listeners->watched();
    using Outcome = std::pair<ChangeSet, std::set<QString>>;
    auto run = m_worker->run<Outcome>([job = std::move(job), watched, nowUs](Store& s) {
        ChangeSet changes = job(s, *watched, nowUs);
        // What no listener followed stays here: the event loop gets only what it must look at,
        // and the names of the other collections for listeners added meanwhile.
        std::set<QString> unreported;
        std::erase_if(changes, [&](const CommittedWrite& c) {
            if (watched->collections.count(c.collection))
                return false;
            unreported.insert(c.collection);
            return true;
        });
        return Outcome { std::move(changes), std::move(unreported) };
    });
    Outcome outcome = co_await run;
    m_listeners->changed(outcome.first, outcome.second, *watched);
}

namespace {

void checkWrites(const std::vector<Write>& writes)
{
    for (const auto& w : writes) {
        validateCollectionPath(w.collection);
        validateDocumentId(w.id);
        checkNesting(w);
    }
}

} // namespace

QCoro::Task<CommitResult> Firestore::commitOnWriter(std::vector<Write> writes, QString batchId, BatchCheck check)
{
    auto self = shared_from_this();
    // A batch of thousands of writes is checked and freed on the writer, not on the event loop.
    auto batch = std::make_shared<std::vector<Write>>(std::move(writes));
    auto result = std::make_shared<CommitResult>();
    auto job = write(
        [batch, batchId, result, check = std::move(check)](Store& s, const WatchedFields& watched, qint64 nowUs) {
            const std::vector<Write> mine = std::move(*batch);
            checkWrites(mine);
            std::function<void()> decide;
            if (check)
                decide = [&] {
                    if (std::optional<Error> refusal = check(s, mine, nowUs))
                        throw *refusal;
                };
            return s.commit(mine, nowUs, watched, batchId, result.get(), {}, decide);
        });
    co_await job;
    const CommitResult outcome = *result;
    if (m_serverStore && !outcome.alreadyApplied && outcome.seq > m_sequence) {
        m_sequence = outcome.seq;
        m_committed.callAll(m_sequence);
        // Tombstones and batch ids past their lifetime go once a day, when the writer is idle.
        constexpr qint64 kPurgeEveryUs = 24LL * 3600 * 1000 * 1000;
        const qint64 nowUs = engine::Clock::instance().nowUs();
        if (nowUs - m_purgedAtUs >= kPurgeEveryUs) {
            m_purgedAtUs = nowUs;
            m_worker->postIdle([nowUs](Store& s) {
                try {
                    s.purgeJournal(nowUs);
                } catch (const Error& e) {
                    qWarning("docdb: the journal could not be purged: %s", qPrintable(e.message()));
                }
            });
        }
    }
    co_return outcome;
}

void Firestore::requireServerStore() const
{
    if (!m_serverStore)
        throw Error(codes::kFailedPrecondition, QStringLiteral("Cette base de données n'est pas celle d'un serveur."));
}

QCoro::Task<CommitResult> Firestore::commitBatch(QString batchId, std::vector<Write> writes, BatchCheck check)
{
    auto self = shared_from_this();
    requireServerStore();
    if (batchId.isEmpty())
        throw Error(codes::kInvalidArgument, QStringLiteral("Un lot d'écritures doit avoir un identifiant."));
    auto commit = commitOnWriter(std::move(writes), std::move(batchId), std::move(check));
    CommitResult result = co_await commit;
    co_return result;
}

QCoro::Task<ChangePage> Firestore::changesAfter(qint64 after, int limit)
{
    auto self = shared_from_this();
    requireServerStore();
    auto job = m_readers->run<ChangePage>([after, limit](Store& s) { return s.changesAfter(after, limit); });
    ChangePage page = co_await job;
    co_return page;
}

QString Firestore::epoch() const
{
    requireServerStore();
    return m_epoch;
}

qint64 Firestore::currentSequence() const
{
    requireServerStore();
    return m_sequence;
}

QCoro::Task<QString> Firestore::newEpoch()
{
    auto self = shared_from_this();
    requireServerStore();
    auto job = m_worker->run<QString>([](Store& s) { return s.newEpoch(); });
    QString epoch = co_await job;
    m_epoch = epoch;
    co_return epoch;
}

engine::Subscription Firestore::onCommitted(std::function<void(qint64 seq)> listener)
{
    return m_committed.add([listener = std::move(listener)](const qint64& seq) { listener(seq); });
}

QCoro::Task<> Firestore::commitLocal(std::vector<Write> writes)
{
    auto self = shared_from_this();
    auto commit = commitOnWriter(std::move(writes), QString());
    co_await commit;
}

QCoro::Task<DocumentSnapshot> Firestore::getDocument(QString collection, QString id, Source source)
{
    auto self = shared_from_this();
    if (!m_upstream || source == Source::cache) {
        auto local = readLocal(collection, id, m_upstream != nullptr);
        DocumentSnapshot snap = co_await local;
        co_return snap;
    }
    if (m_networkEnabled) {
        try {
            auto caught = catchUp(Upstream::Pull::document);
            co_await caught;
            auto local = readLocal(collection, id, false);
            DocumentSnapshot snap = co_await local;
            co_return snap;
        } catch (const Error& e) {
            if (source == Source::server || !isUnavailable(e))
                throw;
        }
    } else if (source == Source::server) {
        throw Error(codes::kUnavailable, QStringLiteral("Le réseau est désactivé"));
    }
    auto local = getLocal(collection, id);
    DocumentSnapshot snap = co_await local;
    co_return snap;
}

QCoro::Task<QuerySnapshot> Firestore::runQuery(QuerySpec spec, Source source)
{
    auto self = shared_from_this();
    if (!m_upstream || source == Source::cache) {
        auto local = queryLocal(std::move(spec), m_upstream != nullptr);
        QuerySnapshot snap = co_await local;
        co_return snap;
    }
    if (m_networkEnabled) {
        try {
            auto caught = catchUp(Upstream::Pull::query);
            co_await caught;
            auto local = queryLocal(spec, false);
            QuerySnapshot snap = co_await local;
            co_return snap;
        } catch (const Error& e) {
            if (source == Source::server || !isUnavailable(e))
                throw;
        }
    } else if (source == Source::server) {
        throw Error(codes::kUnavailable, QStringLiteral("Le réseau est désactivé"));
    }
    auto local = runLocal(spec);
    QuerySnapshot snap = co_await local;
    co_return snap;
}

QCoro::Task<AggregateQuerySnapshot> Firestore::runAggregate(QuerySpec spec, std::vector<AggregateField> fields)
{
    auto self = shared_from_this();
    // The Parts count on the server: offline, an aggregate fails.
    auto caught = catchUpForRead(Upstream::Pull::aggregate);
    co_await caught;
    auto local = aggregateLocal(std::move(spec), std::move(fields));
    AggregateQuerySnapshot snap = co_await local;
    co_return snap;
}

// The desk's engine answers element reads too, once caught up with the server; offline they
// fail as aggregates do.
QCoro::Task<> Firestore::catchUpForRead(Upstream::Pull why)
{
    auto self = shared_from_this();
    if (!m_upstream)
        co_return;
    if (!m_networkEnabled)
        throw Error(codes::kUnavailable, QStringLiteral("Le réseau est désactivé"));
    auto caught = catchUp(why);
    co_await caught;
}

QCoro::Task<> Firestore::commit(std::vector<Write> writes)
{
    auto self = shared_from_this();
    if (!m_upstream) {
        auto local = commitLocal(std::move(writes));
        co_await local;
        co_return;
    }
    // Applied here and recorded in the outbox in one transaction; the listeners hear it at once.
    const QString batchId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    auto batch = std::make_shared<std::vector<Write>>(std::move(writes));
    auto recorded = write([batch, batchId, author = m_author](Store& s, const WatchedFields& watched, qint64 nowUs) {
        const std::vector<Write> mine = std::move(*batch);
        checkWrites(mine);
        return sync::recordBatch(s, mine, nowUs, watched, batchId, author);
    });
    co_await recorded;
    m_outboxEmpty = false;
    if (!m_networkEnabled)
        co_return;
    // Online, the commit waits for the server's answer: a refusal is its error.
    m_awaited.insert(batchId);
    try {
        auto sent = send();
        co_await sent;
    } catch (const Error& e) {
        if (!isUnavailable(e)) {
            m_awaited.erase(batchId);
            throw;
        }
        // Kept in the outbox, sent when the server answers again.
    }
    m_awaited.erase(batchId);
    if (auto it = m_refused.find(batchId); it != m_refused.end()) {
        const Error refusal = it->second;
        m_refused.erase(it);
        throw refusal;
    }
}

QCoro::Task<> Firestore::catchUp(Upstream::Pull why)
{
    auto self = shared_from_this();
    if (!m_outboxEmpty || m_syncing.locked()) {
        auto sent = send();
        co_await sent;
    }
    auto pulled = pull(why);
    co_await pulled;
}

QCoro::Task<> Firestore::send()
{
    auto self = shared_from_this();
    auto upstream = m_upstream;
    auto guard = co_await m_syncing.lock();
    while (upstream && m_networkEnabled) {
        auto next = m_worker->run<std::optional<sync::OutboxBatch>>([](Store& s) { return sync::head(s); });
        std::optional<sync::OutboxBatch> batch = co_await next;
        if (!batch) {
            m_outboxEmpty = true;
            m_retry.reset(); // nothing left to try
            m_retryPending = false;
            co_return;
        }
        std::optional<Error> refusal;
        if (!batch->readable) {
            refusal = Error(codes::kDataLoss, QStringLiteral("Un lot d'écritures enregistré est illisible."));
        } else {
            try {
                auto remote = upstream->commitBatch(batch->batchId, batch->author, batch->writes);
                co_await remote; // already applied (its answer was lost) counts as sent
            } catch (const Error& e) {
                if (isUnavailable(e)) {
                    retrySendLater();
                    throw;
                }
                refusal = e;
            }
        }
        if (!refusal) {
            m_retryDelay = kFirstRetryDelay;
            auto done = m_worker->run<bool>([b = *batch](Store& s) {
                sync::acknowledge(s, b);
                return true;
            });
            co_await done;
            m_sent.callAll(batch->author);
            continue;
        }
        // Never sent again, and never in the way of the batches after it; its documents show the
        // copies the desk holds of the server's again, and are then pulled anew.
        qWarning("docdb: the server refused batch %s of %s: %s %s", qPrintable(batch->batchId),
            qPrintable(batch->author.isEmpty() ? QStringLiteral("(nobody signed in)") : batch->author),
            qPrintable(refusal->code()), qPrintable(refusal->message()));
        auto b = std::make_shared<sync::OutboxBatch>(*batch);
        auto undone = write(
            [b](Store& s, const WatchedFields& watched, qint64 nowUs) { return sync::refuse(s, *b, nowUs, watched); });
        co_await undone;
        syncInBackground(false);
        if (m_awaited.count(batch->batchId))
            m_refused.insert_or_assign(batch->batchId, *refusal);
        else
            tellRefusal(BatchRefusal { batch->batchId, batch->author, *refusal });
        m_sent.callAll(batch->author);
    }
    if (upstream && !m_networkEnabled)
        throw Error(codes::kUnavailable, QStringLiteral("Le réseau est désactivé"));
}

void Firestore::tellRefusal(BatchRefusal refusal)
{
    if (m_onRefusal) {
        m_onRefusal(refusal);
        return;
    }
    m_unheardRefusals.push_back(std::move(refusal));
    if (m_unheardRefusals.size() > kMaxUnheardRefusals)
        m_unheardRefusals.erase(m_unheardRefusals.begin());
}

void Firestore::onRefusal(std::function<void(const BatchRefusal&)> handler)
{
    m_onRefusal = std::move(handler);
    if (!m_onRefusal || m_unheardRefusals.empty() || !QCoreApplication::instance())
        return;
    // Later, on the event loop, as the refusals that come while it is installed.
    std::weak_ptr<Firestore> weak = weak_from_this();
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [weak] {
            auto self = weak.lock();
            if (!self)
                return;
            std::vector<BatchRefusal> unheard = std::exchange(self->m_unheardRefusals, {});
            for (BatchRefusal& refusal : unheard)
                self->tellRefusal(std::move(refusal)); // kept again if the handler was removed meanwhile
        },
        Qt::QueuedConnection);
}

QCoro::Task<> Firestore::pull(Upstream::Pull why)
{
    auto self = shared_from_this();
    auto upstream = m_upstream;
    if (!upstream)
        co_return;
    if (!m_networkEnabled)
        throw Error(codes::kUnavailable, QStringLiteral("Le réseau est désactivé"));
    // Pulls run side by side (each page applies only what is newer than the copies held), so
    // that the reads the Parts start together ask the server together.
    if (!m_known) {
        auto read = m_worker->run<sync::State>([](Store& s) { return sync::state(s); });
        m_known = co_await read;
    }
    sync::State state = *m_known;
    if (state.rereading) {
        auto again = reread(why, state.epoch, 0); // one cut short
        co_await again;
        state = *m_known;
    }
    // After a reread (this pull's or another's), on from the number it held: the number that
    // started this pull may have come from a commit made after the read's last page.
    qint64 after = state.held;
    std::optional<QCoro::Task<ChangePage>> next;
    for (;;) {
        auto asked = next ? std::move(*next) : upstream->changesAfter(after, kPullPage, why);
        next.reset();
        ChangePage page = co_await asked;
        // Another epoch (a restore), or deletions the server no longer keeps: the whole club again.
        if (page.epoch != state.epoch || after < page.oldestKept) {
            auto again = reread(why, page.epoch, page.oldestKept);
            co_await again;
            state = *m_known;
            after = state.held;
            continue;
        }
        const bool more = page.more;
        // The next page is asked for while this one is applied: the server's read and the way
        // there and back overlap with the desk's transaction.
        if (more)
            next.emplace(upstream->changesAfter(heldAfter(page, after), kPullPage, why));
        auto applied = applyPage(std::move(page), after, false);
        after = co_await applied;
        if (!more)
            co_return;
    }
}

qint64 Firestore::heldAfter(const ChangePage& page, qint64 after)
{
    qint64 held = page.current;
    if (page.more)
        held = page.changes.empty() ? after : page.changes.back().seq;
    else if (!page.changes.empty())
        held = std::max(held, page.changes.back().seq);
    return held;
}

QCoro::Task<qint64> Firestore::applyPage(ChangePage page, qint64 after, bool rereading)
{
    auto self = shared_from_this();
    const qint64 held = heldAfter(page, after);
    auto shared = std::make_shared<ChangePage>(std::move(page));
    auto applied = write([shared, held, rereading](Store& s, const WatchedFields& watched, qint64 nowUs) {
        return sync::applyPage(s, *shared, held, rereading, nowUs, watched);
    });
    co_await applied;
    m_held = std::max(m_held, held);
    if (m_known && (rereading || !m_known->rereading)) {
        m_known->held = std::max(m_known->held, held);
        m_known->epoch = shared->epoch;
    }
    co_return std::max(after, held);
}

QCoro::Task<> Firestore::reread(Upstream::Pull why, QString epoch, qint64 oldestKept)
{
    auto self = shared_from_this();
    auto upstream = m_upstream;
    auto guard = co_await m_rereading.lock();
    auto read = m_worker->run<sync::State>([](Store& s) { return sync::state(s); });
    sync::State state = co_await read;
    if (!state.rereading && state.epoch == epoch && state.held >= oldestKept)
        co_return; // another pull read the club meanwhile
    qint64 after = state.rereading ? state.held : 0;
    bool begin = !state.rereading;
    std::optional<QCoro::Task<ChangePage>> next;
    for (;;) {
        if (begin) {
            auto begun = m_worker->run<bool>([epoch](Store& s) {
                sync::beginReread(s, epoch);
                return true;
            });
            co_await begun;
            m_known = sync::State { 0, epoch, true };
            after = 0;
        }
        auto asked = next ? std::move(*next) : upstream->changesAfter(after, kPullPage, why);
        next.reset();
        ChangePage page = co_await asked;
        if (page.epoch != epoch) {
            epoch = page.epoch; // restored again meanwhile
            begin = true;
            continue;
        }
        begin = false;
        const bool more = page.more;
        if (more) // asked for while this page is applied, as in pull()
            next.emplace(upstream->changesAfter(heldAfter(page, after), kPullPage, why));
        auto applied = applyPage(std::move(page), after, true);
        after = co_await applied;
        if (!more)
            break;
    }
    auto finished = write(
        [](Store& s, const WatchedFields& watched, qint64 nowUs) { return sync::finishReread(s, nowUs, watched); });
    co_await finished;
    if (m_known)
        m_known->rereading = false;
}

engine::Subscription Firestore::listen(QuerySpec spec, QueryListener onNext, ErrorListener onError)
{
    validateCollectionPath(spec.collection);
    return m_listeners->addQuery(std::move(spec), std::move(onNext), std::move(onError));
}

engine::Subscription Firestore::listen(QString collection, QString id, DocumentListener onNext, ErrorListener onError)
{
    validateCollectionPath(collection);
    validateDocumentId(id);
    return m_listeners->addDocument(std::move(collection), std::move(id), std::move(onNext), std::move(onError));
}

} // namespace docdb
