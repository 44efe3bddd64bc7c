#include "platform/docdb/listener_hub.h"

#include "platform/docdb/error.h"
#include "platform/docdb/worker.h"

namespace docdb {

struct ListenerHub::Entry {
    quint64 id = 0;
    bool isDocument = false;
    QuerySpec spec; // query listeners
    QString documentId; // document listeners (spec.collection holds the collection)
    QueryListener onQuery;
    DocumentListener onDocument;
    ErrorListener onError;

    bool active = true;
    bool running = false;
    bool dirty = false;
    bool delivered = false;
    QByteArray signature;
};

namespace {

// What a listener read gives back to the loop.
struct Outcome {
    std::optional<Error> error;
    QByteArray signature;
    QuerySnapshot query;
    DocumentSnapshot document;
};

// A listener that throws must not unwind through the event loop.
template<class Fn> void guarded(Fn&& fn)
{
    try {
        fn();
    } catch (const std::exception& e) {
        qWarning("docdb: a listener threw: %s", e.what());
    } catch (...) {
        qWarning("docdb: a listener threw");
    }
}

} // namespace

engine::Subscription ListenerHub::addQuery(QuerySpec spec, QueryListener onNext, ErrorListener onError)
{
    auto e = std::make_shared<Entry>();
    e->spec = std::move(spec);
    e->onQuery = std::move(onNext);
    e->onError = std::move(onError);
    return add(std::move(e));
}

engine::Subscription ListenerHub::addDocument(
    QString collection, QString id, DocumentListener onNext, ErrorListener onError)
{
    auto e = std::make_shared<Entry>();
    e->isDocument = true;
    e->spec.collection = std::move(collection);
    e->documentId = std::move(id);
    e->onDocument = std::move(onNext);
    e->onError = std::move(onError);
    return add(std::move(e));
}

engine::Subscription ListenerHub::add(std::shared_ptr<Entry> entry)
{
    entry->id = m_nextId++;
    m_entries.emplace(entry->id, entry);
    schedule(entry);
    std::weak_ptr<ListenerHub> weakHub = weak_from_this();
    std::weak_ptr<Entry> weakEntry = entry;
    return engine::Subscription([weakHub, weakEntry] {
        auto e = weakEntry.lock();
        if (!e)
            return;
        e->active = false;
        if (auto hub = weakHub.lock())
            hub->m_entries.erase(e->id);
    });
}

void ListenerHub::changed(const ChangeSet& changes)
{
    for (auto& [id, e] : m_entries) {
        for (const auto& [collection, docId] : changes) {
            if (collection == e->spec.collection && (!e->isDocument || docId == e->documentId)) {
                schedule(e);
                break;
            }
        }
    }
}

void ListenerHub::detach()
{
    for (auto& [id, e] : m_entries)
        e->active = false;
    m_entries.clear();
    m_worker = nullptr;
}

void ListenerHub::schedule(const std::shared_ptr<Entry>& entry)
{
    if (!m_worker || !entry->active)
        return;
    if (entry->running) {
        entry->dirty = true;
        return;
    }
    entry->running = true;
    entry->dirty = false;
    Worker* worker = m_worker;
    std::weak_ptr<ListenerHub> weakHub = weak_from_this();
    const bool isDocument = entry->isDocument;
    const QuerySpec spec = entry->spec;
    const QString docId = entry->documentId;
    worker->post([worker, weakHub, entry, isDocument, spec, docId](Store& store) {
        auto outcome = std::make_shared<Outcome>();
        try {
            if (isDocument) {
                auto raw = store.rawDocument(spec.collection, docId);
                outcome->signature = raw ? QByteArray::fromStdString(*raw) : QByteArray("\0", 1);
                outcome->document = DocumentSnapshot(spec.collection, docId, store.get(spec.collection, docId));
            } else {
                QueryResult r = store.query(spec);
                outcome->signature = r.signature;
                std::vector<DocumentSnapshot> docs;
                docs.reserve(r.docs.size());
                for (auto& d : r.docs)
                    docs.emplace_back(spec.collection, std::move(d.id), std::move(d.data));
                outcome->query = QuerySnapshot(std::move(docs));
            }
        } catch (const Error& e) {
            outcome->error = e;
        } catch (const std::exception& e) {
            outcome->error = Error(codes::kInternal, QString::fromUtf8(e.what()));
        }
        worker->toLoop([weakHub, entry, outcome] {
            entry->running = false;
            auto hub = weakHub.lock();
            if (!hub || !entry->active)
                return;
            if (outcome->error) {
                entry->active = false;
                hub->m_entries.erase(entry->id);
                if (entry->onError)
                    guarded([&] { entry->onError(*outcome->error); });
                return;
            }
            if (!entry->delivered || outcome->signature != entry->signature) {
                entry->delivered = true;
                entry->signature = outcome->signature;
                if (entry->isDocument)
                    guarded([&] { entry->onDocument(outcome->document); });
                else
                    guarded([&] { entry->onQuery(outcome->query); });
            }
            if (entry->dirty && entry->active)
                hub->schedule(entry);
        });
    });
}

} // namespace docdb
