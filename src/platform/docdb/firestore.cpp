#include "platform/docdb/firestore.h"

#include "platform/docdb/apply_write.h"
#include "platform/docdb/element_sql.h"
#include "platform/docdb/error.h"
#include "platform/docdb/listener_hub.h"
#include "platform/docdb/sql_builder.h"
#include "platform/docdb/store.h"
#include "platform/docdb/worker.h"

#include "engine/clock.h"

#include <QFile>
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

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

// One step of a side-table fill (with an order: of the ordered rows; with elements: of those
// element rows), then the next one, each when the writer has nothing else to do. A fill that has
// begun goes on before the other idle steps: its steps always move it on, where an index that
// gave way to a write starts again.
void postFill(Worker* worker, const QString& collection, const FieldPath& field, const std::optional<FieldPath>& order,
    bool begun = false, const std::optional<ElementRows>& elements = std::nullopt)
{
    worker->postIdle(
        [worker, collection, field, order, elements](Store& s) {
            bool more = false;
            try {
                more = elements ? s.fillElementRows(collection, *elements, giveWayTo(worker))
                    : order     ? s.fillOrderedItems(collection, { field, *order }, giveWayTo(worker))
                                : s.fillItems(collection, field, giveWayTo(worker));
            } catch (const Error& e) {
                // The field's queries keep testing the documents themselves (and report what can't be read).
                qWarning("docdb: the array rows of %s.%s could not be filled: %s", qPrintable(collection),
                    qPrintable(field.toString()), qPrintable(e.message()));
            }
            if (more)
                postFill(worker, collection, field, order, true, elements);
        },
        elements ? fillKey(collection, elementRowsKey(*elements)) : fillKey(collection, field, order), begun);
}

// An index, when the writer has nothing else to do; built again from the start after it gave
// way to a write.
void postIndex(Worker* worker, const IndexDef& index)
{
    worker->postIdle(
        [worker, index](Store& s) {
            try {
                if (!s.buildIndex(index, giveWayTo(worker)))
                    postIndex(worker, index);
            } catch (const Error& e) {
                // Queries of the shape keep answering without it.
                qWarning("docdb: an index could not be built: %s", qPrintable(e.message()));
            }
        },
        index.name);
}

std::vector<Write> cacheRefresh(const QuerySnapshot& snap)
{
    std::vector<Write> writes;
    for (const auto& d : snap.docs()) {
        Write w;
        w.collection = d.collection();
        w.id = d.id();
        if (d.exists()) {
            w.type = Write::Type::Set;
            w.data = d.data();
        } else {
            w.type = Write::Type::Delete;
        }
        writes.push_back(std::move(w));
    }
    return writes;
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

std::shared_ptr<Firestore> Firestore::open(const QString& filePath)
{
    auto lock = acquireLock(filePath);
    auto catalog = std::make_shared<IndexCatalog>();
    auto writerStore = std::make_unique<Store>(filePath, Store::Role::Writer, catalog);
    const auto unfinished = writerStore->unfinishedFills();
    const auto unfinishedOrdered = writerStore->unfinishedOrderedFills();
    const auto unfinishedElements = writerStore->unfinishedElementFills();
    const bool itemsIndexPending = writerStore->itemsIndexPending();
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
    if (itemsIndexPending)
        db->m_worker->postIdle([](Store& s) {
            try {
                s.buildItemsIndex();
            } catch (const Error& e) {
                // Searches keep reading the side table through the earlier index.
                qWarning("docdb: the side table's look-up index could not be built: %s", qPrintable(e.message()));
            }
        });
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
    if (m_upstream) {
        auto flush = flushPending();
        co_await flush;
    }
}

QCoro::Task<> Firestore::disableNetwork()
{
    m_networkEnabled = false;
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

QCoro::Task<std::vector<ElementRow>> Firestore::elementsLocal(ElementQuery query)
{
    auto self = shared_from_this();
    validateCollectionPath(query.documents.collection);
    auto prepared = prepareElements(query);
    co_await prepared;
    auto job = m_readers->run<std::vector<ElementRow>>([query](Store& s) { return s.elements(query); });
    std::vector<ElementRow> rows = co_await job;
    co_return rows;
}

QCoro::Task<GroupedResult> Firestore::groupElementsLocal(ElementQuery query, Grouping grouping)
{
    auto self = shared_from_this();
    validateCollectionPath(query.documents.collection);
    auto prepared = prepareElements(query);
    co_await prepared;
    auto job = m_readers->run<GroupedResult>([query, grouping](Store& s) { return s.groupElements(query, grouping); });
    GroupedResult result = co_await job;
    co_return result;
}

QCoro::Task<GroupedResult> Firestore::groupDocumentsLocal(QuerySpec spec, Grouping grouping)
{
    auto self = shared_from_this();
    validateCollectionPath(spec.collection);
    auto prepared = prepare(spec);
    co_await prepared;
    // Its index is built for declared shapes only (it costs every write); meanwhile the documents
    // are read.
    const IndexDef index = sql::groupingIndex(spec, grouping);
    if (m_declaredIndexes.count(index.name) && !m_catalog->hasIndex(index.name))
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
    for (const auto& shape : shapes) {
        validateCollectionPath(shape.spec.collection);
        const ShapeNeeds needs = sql::needsOf(shape);
        for (const auto& index : needs.indexes) {
            if (!m_declaredIndexes.insert(index.name).second || m_catalog->hasIndex(index.name))
                continue;
            postIndex(m_worker.get(), index);
        }
        for (const auto& field : needs.arrays) {
            const QString& collection = shape.spec.collection;
            if (m_declaredItems.insert({ collection, field.toString() }).second
                && !m_catalog->hasItems(collection, field))
                fillInIdleTime(collection, field);
        }
        for (const auto& rows : needs.ordered) {
            const QString& collection = shape.spec.collection;
            if (m_declaredItems.insert({ collection, orderedItemsKey(rows) }).second
                && !m_catalog->hasOrderedItems(collection, rows))
                fillInIdleTime(collection, rows.field, rows.order);
        }
        for (const auto& rows : needs.elements) {
            const QString& collection = shape.spec.collection;
            if (m_declaredItems.insert({ collection, elementRowsKey(rows) }).second
                && !m_catalog->hasElementRows(collection, rows))
                postFill(m_worker.get(), collection, rows.field, std::nullopt, false, rows);
        }
    }
}

bool Firestore::ready(const QueryShape& shape) const
{
    return m_catalog->has(shape.spec.collection, sql::needsOf(shape));
}

void Firestore::fillInIdleTime(const QString& collection, const FieldPath& field, const std::optional<FieldPath>& order)
{
    postFill(m_worker.get(), collection, field, order);
}

QCoro::Task<> Firestore::commitLocal(std::vector<Write> writes)
{
    auto self = shared_from_this();
    const qint64 nowUs = engine::Clock::instance().nowUs();
    auto batch = std::make_shared<std::vector<Write>>(std::move(writes));
    auto watched = m_listeners->watched();
    // A batch of thousands of writes is checked and freed on the writer, not on the event loop.
    using Outcome = std::pair<ChangeSet, std::set<QString>>;
    auto job = m_worker->run<Outcome>([batch, watched, nowUs](Store& s) {
        const std::vector<Write> mine = std::move(*batch);
        for (const auto& w : mine) {
            validateCollectionPath(w.collection);
            validateDocumentId(w.id);
            checkNesting(w);
        }
        ChangeSet changes = s.commit(mine, nowUs, *watched);
        // What no listener followed stays here: the event loop gets only what it must look at,
        // and the names of the other collections for listeners added meanwhile.
        std::set<QString> unreported;
        std::erase_if(changes, [&](const Change& c) {
            if (watched->collections.count(c.collection))
                return false;
            unreported.insert(c.collection);
            return true;
        });
        return Outcome { std::move(changes), std::move(unreported) };
    });
    Outcome outcome = co_await job;
    m_listeners->changed(outcome.first, outcome.second, *watched);
}

QCoro::Task<DocumentSnapshot> Firestore::getDocument(QString collection, QString id, Source source)
{
    auto self = shared_from_this();
    auto upstream = m_upstream;
    if (!upstream || source == Source::cache) {
        auto local = readLocal(collection, id, upstream != nullptr);
        DocumentSnapshot snap = co_await local;
        co_return snap;
    }
    if (m_networkEnabled) {
        try {
            auto remote = upstream->getDocument(collection, id);
            DocumentSnapshot snap = co_await remote;
            std::vector<DocumentSnapshot> one;
            one.push_back(snap);
            auto refresh = commitLocal(cacheRefresh(QuerySnapshot(std::move(one))));
            co_await refresh;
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
    auto upstream = m_upstream;
    if (!upstream || source == Source::cache) {
        auto local = queryLocal(std::move(spec), upstream != nullptr);
        QuerySnapshot snap = co_await local;
        co_return snap;
    }
    if (m_networkEnabled) {
        try {
            auto remote = upstream->runQuery(spec);
            QuerySnapshot snap = co_await remote;
            auto refresh = commitLocal(cacheRefresh(snap));
            co_await refresh;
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
    auto upstream = m_upstream;
    if (!upstream) {
        auto local = aggregateLocal(std::move(spec), std::move(fields));
        AggregateQuerySnapshot snap = co_await local;
        co_return snap;
    }
    if (!m_networkEnabled)
        throw Error(codes::kUnavailable, QStringLiteral("Le réseau est désactivé"));
    auto remote = upstream->runAggregate(std::move(spec), std::move(fields));
    AggregateQuerySnapshot snap = co_await remote;
    co_return snap;
}

QCoro::Task<std::vector<ElementRow>> Firestore::runElementQuery(ElementQuery query)
{
    auto self = shared_from_this();
    auto upstream = m_upstream;
    if (upstream && !m_networkEnabled)
        throw Error(codes::kUnavailable, QStringLiteral("Le réseau est désactivé"));
    auto task = upstream ? upstream->runElementQuery(std::move(query)) : elementsLocal(std::move(query));
    std::vector<ElementRow> rows = co_await task;
    co_return rows;
}

QCoro::Task<GroupedResult> Firestore::groupElements(ElementQuery query, Grouping grouping)
{
    auto self = shared_from_this();
    auto upstream = m_upstream;
    if (upstream && !m_networkEnabled)
        throw Error(codes::kUnavailable, QStringLiteral("Le réseau est désactivé"));
    auto task = upstream ? upstream->groupElements(std::move(query), std::move(grouping))
                         : groupElementsLocal(std::move(query), std::move(grouping));
    GroupedResult result = co_await task;
    co_return result;
}

QCoro::Task<GroupedResult> Firestore::groupDocuments(QuerySpec spec, Grouping grouping)
{
    auto self = shared_from_this();
    auto upstream = m_upstream;
    if (upstream && !m_networkEnabled)
        throw Error(codes::kUnavailable, QStringLiteral("Le réseau est désactivé"));
    auto task = upstream ? upstream->groupDocuments(std::move(spec), std::move(grouping))
                         : groupDocumentsLocal(std::move(spec), std::move(grouping));
    GroupedResult result = co_await task;
    co_return result;
}

QCoro::Task<> Firestore::commit(std::vector<Write> writes)
{
    auto self = shared_from_this();
    if (!m_upstream) {
        auto local = commitLocal(std::move(writes));
        co_await local;
        co_return;
    }
    auto local = commitLocal(writes); // a copy: the server tier gets them too
    co_await local;
    m_pendingWrites.insert(
        m_pendingWrites.end(), std::make_move_iterator(writes.begin()), std::make_move_iterator(writes.end()));
    if (m_networkEnabled) {
        auto flush = flushPending();
        co_await flush;
    }
}

QCoro::Task<> Firestore::flushPending()
{
    auto self = shared_from_this();
    auto upstream = m_upstream;
    while (upstream && m_networkEnabled && !m_pendingWrites.empty()) {
        std::vector<Write> writes = std::move(m_pendingWrites);
        m_pendingWrites.clear();
        try {
            auto remote = upstream->commit(writes);
            co_await remote;
        } catch (const Error& e) {
            // Keep them, in order, for the next attempt; only an unreachable server is expected.
            m_pendingWrites.insert(m_pendingWrites.begin(), writes.begin(), writes.end());
            if (!isUnavailable(e))
                throw;
            co_return;
        }
    }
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
