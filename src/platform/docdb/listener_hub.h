#pragma once

#include "platform/docdb/reference.h"
#include "platform/docdb/store.h"

#include <functional>
#include <map>
#include <memory>
#include <set>

namespace docdb {

class Worker;

// Live listeners of one database. After each commit the listeners whose answer the commit can
// change run their read again, on reader threads of their own (never in the writer's way), and
// are called, on the event loop, only when the answer changed. Reads for one listener never
// overlap; changes during a read cause one more read.
class ListenerHub : public std::enable_shared_from_this<ListenerHub> {
public:
    // Makes sure a query's indexes exist before its first read.
    using Prepare = std::function<QCoro::Task<>(QuerySpec)>;
    ListenerHub(Worker* reader, Prepare prepare) : m_worker(reader), m_prepare(std::move(prepare)) { }

    engine::Subscription addQuery(QuerySpec spec, QueryListener onNext, ErrorListener onError);
    engine::Subscription addDocument(QString collection, QString id, DocumentListener onNext, ErrorListener onError);
    // The fields a commit reports for the listeners (see Store::commit).
    std::shared_ptr<const WatchedFields> watched();
    // watched: what the commit was given; unreported: the collections it wrote whose changes it
    // left out, none of them followed when it started.
    void changed(const ChangeSet& changes, const std::set<QString>& unreported, const WatchedFields& watched);
    // The database is closing: no more reads.
    void detach();

private:
    struct Entry;
    engine::Subscription add(std::shared_ptr<Entry> entry);
    QCoro::Task<> startQuery(std::shared_ptr<Entry> entry);
    void schedule(const std::shared_ptr<Entry>& entry);
    void fail(const std::shared_ptr<Entry>& entry, const Error& error);
    bool touchedBy(const Entry& entry, const ChangeSet& changes, const std::set<QString>& unreported,
        const WatchedFields& watched) const;

    Worker* m_worker;
    Prepare m_prepare;
    std::map<quint64, std::shared_ptr<Entry>> m_entries;
    std::shared_ptr<const WatchedFields> m_watched; // rebuilt when a query listener comes or goes
    quint64 m_nextId = 1;
};

} // namespace docdb
