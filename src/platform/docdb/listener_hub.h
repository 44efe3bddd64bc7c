#pragma once

#include "platform/docdb/reference.h"
#include "platform/docdb/store.h"

#include <map>
#include <memory>

namespace docdb {

class Worker;

// Live listeners of one database. After each commit the listeners of the touched collections
// run their read again on the worker and are called, on the event loop, only when the answer
// changed. Reads for one listener never overlap; changes during a read cause one more read.
class ListenerHub : public std::enable_shared_from_this<ListenerHub> {
public:
    explicit ListenerHub(Worker* worker) : m_worker(worker) { }

    engine::Subscription addQuery(QuerySpec spec, QueryListener onNext, ErrorListener onError);
    engine::Subscription addDocument(QString collection, QString id, DocumentListener onNext, ErrorListener onError);
    void changed(const ChangeSet& changes);
    // The database is closing: no more reads.
    void detach();

private:
    struct Entry;
    engine::Subscription add(std::shared_ptr<Entry> entry);
    void schedule(const std::shared_ptr<Entry>& entry);

    Worker* m_worker;
    std::map<quint64, std::shared_ptr<Entry>> m_entries;
    quint64 m_nextId = 1;
};

} // namespace docdb
