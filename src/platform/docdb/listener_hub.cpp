/*
 * Holds the live query and document listeners of one database and reruns their reads on a worker
 * after commits that may change their answers. A query listener first awaits m_prepare. schedule
 * then posts a read to the worker, and its outcome returns to the loop through toLoop. The
 * callback runs only when the signature differs from the last one delivered. After a commit,
 * changed asks touchedBy whether each entry could be affected, using before and after images
 * limited to the fields from watched, plus the bound of a full limited answer. Posted work holds
 * the entry strongly and the hub weakly, so results for a closed hub or a cancelled entry are
 * dropped.
 */
#include "platform/docdb/listener_hub.h"

#include "platform/docdb/error.h"
#include "platform/docdb/query_scope.h"
#include "platform/docdb/worker.h"

namespace docdb {

struct ListenerHub::Entry {
    quint64 id = 0;
    bool isDocument = false;
    QuerySpec spec; // query listeners
    std::optional<QueryScope> scope; // query listeners
    QString documentId; // document listeners (spec.collection holds the collection)
    QueryListener onQuery;
    DocumentListener onDocument;
    ErrorListener onError;

    // Cleared by cancelling, failure or detach; pending work checks it before touching the hub or
    // calling back.
    bool active = true;
    bool running = false; // a read (or the first read's preparation) is under way
    // Set when a change arrives during a read, so that one more read follows when the current one
    // ends.
    bool dirty = false;
    // The first answer is always delivered, whatever its signature; after that, only a new
    // signature is delivered.
    bool delivered = false;
    QByteArray signature;
    // The last document of a full limited answer: a change after it can't enter the answer.
    std::optional<QueryPosition> bound;
};

namespace {

// What a listener read gives back to the loop.
struct Outcome {
    std::optional<Error> error;
    QByteArray signature;
    QuerySnapshot query;
    DocumentSnapshot document;
    std::optional<QueryPosition> bound;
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

// Picks this listener's fields out of a change's image by their slots in the commit's field list.
// An absent field becomes nullptr, which matches no filter or order.
std::vector<const Value*> view(const FieldImage& image, const std::vector<int>& slots)
{
    std::vector<const Value*> out;
    out.reserve(slots.size());
    for (int slot : slots) {
        const auto& v = image[std::size_t(slot)];
        out.push_back(v ? &*v : nullptr);
    }
    return out;
}

} // namespace

engine::Subscription ListenerHub::addQuery(QuerySpec spec, QueryListener onNext, ErrorListener onError)
{
    auto e = std::make_shared<Entry>();
    // The scope is built from the spec before the spec is moved into the entry.
    e->scope.emplace(spec);
    e->spec = std::move(spec);
    e->onQuery = std::move(onNext);
    e->onError = std::move(onError);
    // Drops the cached field list so the next commit includes this listener's fields.
    m_watched.reset();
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
    m_watched.reset();
    return add(std::move(e));
}

engine::Subscription ListenerHub::add(std::shared_ptr<Entry> entry)
{
    // Ids rise from 1 and are never reused; touchedBy compares them with coversBelow to find
    // listeners newer than a commit's field list.
    entry->id = m_nextId++;
    m_entries.emplace(entry->id, entry);
    // Document listeners read at once; query listeners read after startQuery has prepared their
    // indexes.
    if (entry->isDocument)
        schedule(entry);
    else
        startQuery(entry);
    std::weak_ptr<ListenerHub> weakHub = weak_from_this();
    std::weak_ptr<Entry> weakEntry = entry;
    // The subscription holds only weak references. Cancelling after the hub is gone still marks
    // the entry inactive, so a queued result is dropped.
    return engine::Subscription([weakHub, weakEntry] {
        auto e = weakEntry.lock();
        if (!e)
            return;
        e->active = false;
        if (auto hub = weakHub.lock()) {
            hub->m_entries.erase(e->id);
            hub->m_watched.reset();
        }
    });
}

QCoro::Task<> ListenerHub::startQuery(std::shared_ptr<Entry> entry)
{
    std::weak_ptr<ListenerHub> weakHub = weak_from_this();
    entry->running = true; // changes before the first read only mark it dirty
    std::optional<Error> failure;
    try {
        auto prepared = m_prepare(entry->spec);
        co_await prepared;
    } catch (const Error& e) {
        failure = e;
    }
    // The hub may have closed, or the listener been cancelled, during the await; in that case
    // nothing more happens.
    auto hub = weakHub.lock();
    if (!hub || !entry->active)
        co_return;
    // running must clear first, or schedule would only mark the entry dirty. Changes during
    // preparation are covered by this first read.
    entry->running = false;
    if (failure) {
        hub->fail(entry, *failure);
        co_return;
    }
    hub->schedule(entry);
}

std::shared_ptr<const WatchedFields> ListenerHub::watched()
{
    if (m_watched)
        return m_watched;
    auto w = std::make_shared<WatchedFields>();
    // Listeners with an id below this value are described by the list; touchedBy treats newer ones
    // as uncovered.
    w->coversBelow = m_nextId;
    for (const auto& [id, e] : m_entries) {
        // Document listeners add only their collection. Query listeners also add their scope's
        // fields, each once, in first-seen order, and that order fixes the slots.
        w->collections.insert(e->spec.collection);
        if (e->isDocument)
            continue;
        auto& fields = w->byCollection[e->spec.collection];
        for (const auto& f : e->scope->fields())
            if (std::find(fields.begin(), fields.end(), f) == fields.end())
                fields.push_back(f);
    }
    m_watched = std::move(w);
    return m_watched;
}

bool ListenerHub::touchedBy(
    const Entry& e, const ChangeSet& changes, const std::set<QString>& unreported, const WatchedFields& watched) const
{
    const QString& collection = e.spec.collection;
    if (e.id >= watched.coversBelow && unreported.count(collection))
        return true; // added while the commit ran, on a collection nobody followed before
    if (e.isDocument) {
        // A document listener reruns only for a change to its own id.
        for (const auto& c : changes)
            if (c.collection == collection && c.id == e.documentId)
                return true;
        return false;
    }
    // Where the entry's fields sit in the images; a listener newer than the commit's list reads again.
    std::vector<int> slots;
    auto wf = watched.byCollection.find(collection);
    // Images can be used only when every field of the entry is in the commit's list. Otherwise, or
    // when a change lacks images or its before state, the entry reads again.
    bool imaged = e.id < watched.coversBelow && wf != watched.byCollection.end();
    if (imaged) {
        for (const auto& f : e.scope->fields()) {
            auto it = std::find(wf->second.begin(), wf->second.end(), f);
            if (it == wf->second.end()) {
                imaged = false;
                break;
            }
            slots.push_back(int(it - wf->second.begin()));
        }
    }
    for (const auto& c : changes) {
        if (c.collection != collection)
            continue;
        if (!imaged || !c.imaged || !c.beforeKnown)
            return true;
        std::optional<std::vector<const Value*>> before, after;
        // A version counts only if it could pass the filters and cursor; when neither version
        // could, the change cannot alter the answer.
        if (c.before && e.scope->mayMatch(view(*c.before, slots), c.id))
            before = view(*c.before, slots);
        if (c.after && e.scope->mayMatch(view(*c.after, slots), c.id))
            after = view(*c.after, slots);
        if (!before && !after)
            continue;
        // While a read is under way its window is not known yet.
        if (e.running || !e.bound)
            return true;
        for (const auto* version : { &before, &after }) {
            if (!*version)
                continue;
            // Places the version against the last document of the full answer: unknown, or at or
            // before it, means it could enter or leave the page. With ascending price and a bound
            // at 10, a document at 12 before and after is skipped.
            const auto place = e.scope->compare(**version, c.id, *e.bound);
            if (!place || *place <= 0)
                return true;
        }
    }
    return false;
}

void ListenerHub::changed(const ChangeSet& changes, const std::set<QString>& unreported, const WatchedFields& watched)
{
    // Schedules each touched entry; an entry that is already reading becomes dirty instead.
    for (auto& [id, e] : m_entries)
        if (touchedBy(*e, changes, unreported, watched))
            schedule(e);
}

void ListenerHub::detach()
{
    // Entries still in flight see active false and drop their results; the null worker makes
    // schedule do nothing.
    for (auto& [id, e] : m_entries)
        e->active = false;
    m_entries.clear();
    m_worker = nullptr;
    m_prepare = nullptr;
}

void ListenerHub::fail(const std::shared_ptr<Entry>& entry, const Error& error)
{
    // A failed listener is removed for good, its fields leave the watched list, and onError is
    // called once.
    entry->active = false;
    m_entries.erase(entry->id);
    m_watched.reset();
    if (entry->onError)
        guarded([&] { entry->onError(error); });
}

void ListenerHub::schedule(const std::shared_ptr<Entry>& entry)
{
    if (!m_worker || !entry->active)
        return;
    // Only one read per entry runs at a time; a request made during a read is remembered in dirty.
    if (entry->running) {
        entry->dirty = true;
        return;
    }
    entry->running = true;
    entry->dirty = false;
    Worker* worker = m_worker;
    std::weak_ptr<ListenerHub> weakHub = weak_from_this();
    // The read runs on the worker with its Store. The worker pointer is copied because detach can
    // clear m_worker while the work is queued.
    worker->post([worker, weakHub, entry](Store& store) {
        // The entry's spec, scope and id never change; the rest belongs to the loop.
        const QuerySpec& spec = entry->spec;
        auto outcome = std::make_shared<Outcome>();
        try {
            if (entry->isDocument) {
                const QString& docId = entry->documentId;
                // One read for both: the stored text is also the answer's signature.
                std::string stored;
                std::optional<Map> data = store.get(spec.collection, docId, stored);
                // An absent document is signed with a single NUL byte in place of stored text.
                outcome->signature = data ? QByteArray::fromStdString(stored) : QByteArray("\0", 1);
                outcome->document = DocumentSnapshot(spec.collection, docId, std::move(data));
            } else {
                QueryResult r = store.query(spec);
                outcome->signature = r.signature;
                // A bound is kept only when the answer filled its limit. With limit 20 and 20
                // documents, the 20th document's position becomes the bound; with 19 documents
                // there is none, and every matching change reruns the read.
                if (spec.limit && !r.docs.empty() && qint64(r.docs.size()) >= *spec.limit)
                    outcome->bound = entry->scope->positionOf(r.docs.back().data, r.docs.back().id);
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
            // running clears first, even when the hub or the entry is gone.
            entry->running = false;
            auto hub = weakHub.lock();
            if (!hub || !entry->active)
                return;
            if (outcome->error) {
                hub->fail(entry, *outcome->error);
                return;
            }
            // Each successful read replaces the bound, and a read whose answer was not full clears
            // it.
            entry->bound = std::move(outcome->bound);
            if (!entry->delivered || outcome->signature != entry->signature) {
                entry->delivered = true;
                entry->signature = outcome->signature;
                if (entry->isDocument)
                    guarded([&] { entry->onDocument(outcome->document); });
                else
                    guarded([&] { entry->onQuery(outcome->query); });
            }
            // Changes that arrived during this read start one more read now.
            if (entry->dirty && entry->active)
                hub->schedule(entry);
        });
    });
}

} // namespace docdb
