#pragma once

#include "platform/docdb/store.h"
#include "platform/docdb/sync_state.h"
#include "platform/docdb/sync_types.h"

#include <QString>
#include <optional>
#include <vector>

namespace docdb::sync {

// A desk's outbox and where it stands against the club's server, kept in the desk's own file
// beside the documents (writer only, on the writer's connection):
//   outbox (position, batch_id, author, at, writes)  every local batch not yet answered, in order
//   outbox_docs (collection, id, position)           the documents each of them writes
//   sync_base (collection, id, data)                 the server's copy of a document under batches
//                                                    of the outbox (NULL: none on the server)
//   sync_docs (collection, id, seq)                  the commit number of each document pulled
//   sync_state (key, value)                          held, epoch, rereading
// Each change of the documents and of these tables is one transaction.

struct OutboxBatch {
    qint64 position = 0;
    QString batchId;
    QString author;
    qint64 atUs = 0; // the desk's time of the batch: its server timestamps when applied again here
    std::vector<Write> writes;
    bool readable = true; // false: its writes could not be decoded
};

// Creates the tables (writer, at open).
void createTables(Store& s);
State state(Store& s);
int outboxSize(Store& s);
bool holdsBatchesOf(Store& s, const QString& author);

// Applies a local batch and records it in the outbox, in one transaction; answers its changes.
ChangeSet recordBatch(Store& s, const std::vector<Write>& writes, qint64 nowUs, const WatchedFields& watched,
    const QString& batchId, const QString& author);
std::optional<OutboxBatch> head(Store& s);
// The server applied the batch: it leaves the outbox.
void acknowledge(Store& s, const OutboxBatch& batch);
// The server refused the batch: it leaves the outbox, and its documents go back to the
// server's copies with the batches still in the outbox applied over them.
ChangeSet refuse(Store& s, const OutboxBatch& batch, qint64 nowUs, const WatchedFields& watched);

// Applies the pulled documents that are newer than the copies held (with the outbox's batches
// over them), and stores `held` and the epoch with them: while the club is read again, only a
// page of that read moves them.
ChangeSet applyPage(
    Store& s, const ChangePage& page, qint64 held, bool rereading, qint64 nowUs, const WatchedFields& watched);
// A whole read of the club begins (another epoch, or a number the server no longer covers):
// the numbers held are forgotten.
void beginReread(Store& s, const QString& epoch);
// The whole club has been read: the documents the server did not name leave the desk (those
// written by batches of the outbox stay).
ChangeSet finishReread(Store& s, qint64 nowUs, const WatchedFields& watched);

} // namespace docdb::sync
