#pragma once

#include "platform/docdb/sync_types.h"
#include "platform/docdb/write.h"

#include <qcoro/qcorotask.h>

#include <functional>

namespace docdb {

// The club's server behind a desk that holds the whole club. The embedded deployment has none:
// the local database is the server. A desk installs one with Firestore::setUpstream; its
// failures are docdb::Error, "unavailable" when the server can't be reached. The server runs
// no query: the desk sends its batches and pulls the changes by commit number.
class Upstream {
public:
    // What a pull is for: following the server, or a read the Parts send to the server (which
    // catches up first), so that a server may count or refuse reads of a kind.
    enum class Pull { follow, document, query, aggregate };

    // What the server pushes: its newest commit number after each commit, and whether it can
    // be reached (true on every reconnection). Called on the event loop.
    struct Events {
        std::function<void(qint64 seq)> sequence;
        std::function<void(bool reachable)> reachable;
    };

    virtual ~Upstream() = default;

    // Applies the batch once: a batch id the server has already applied answers its number with
    // alreadyApplied. Any error but "unavailable" is a refusal of the batch.
    virtual QCoro::Task<CommitResult> commitBatch(QString batchId, QString authorUid, std::vector<Write> writes) = 0;
    // The documents changed after commit `after`, oldest first, at most `limit`.
    virtual QCoro::Task<ChangePage> changesAfter(qint64 after, int limit, Pull why) = 0;
    // Subscribes to the pushes; the desk does it before its first pull, so that no commit
    // between the pull and the subscription goes unheard.
    virtual void subscribe(Events events) = 0;
};

} // namespace docdb
