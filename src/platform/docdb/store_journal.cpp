// The journal of the club's server store: the numbers of its commits, the number of each
// document's last write, the tombstones of deleted documents, the epoch and the batch ids
// applied. Layout: docs/storage.md, "Journal".

#include "platform/docdb/codec.h"
#include "platform/docdb/error.h"
#include "platform/docdb/store.h"
#include "platform/docdb/store_statement.h"

#include <QUuid>
#include <limits>

namespace docdb {

namespace {

const char* const kJournalSchema = R"sql(
CREATE TABLE IF NOT EXISTS journal (
    one INTEGER PRIMARY KEY CHECK (one = 1),
    epoch TEXT NOT NULL,
    last INTEGER NOT NULL,
    oldest_kept INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS journal_docs (
    rid INTEGER PRIMARY KEY,
    seq INTEGER NOT NULL,
    time INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS journal_docs_seq ON journal_docs (seq);
CREATE TABLE IF NOT EXISTS journal_tombstones (
    collection TEXT NOT NULL,
    id TEXT NOT NULL,
    seq INTEGER NOT NULL,
    time INTEGER NOT NULL,
    PRIMARY KEY (collection, id)
);
CREATE INDEX IF NOT EXISTS journal_tombstones_seq ON journal_tombstones (seq);
CREATE TABLE IF NOT EXISTS journal_batches (
    batch_id TEXT PRIMARY KEY,
    seq INTEGER NOT NULL,
    time INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS journal_batches_time ON journal_batches (time);
)sql";

// Text in one page (documents, names of the deleted ones), beyond which it ends at the next
// commit's end: a page travels as one message, whatever limit a desk asks for.
constexpr std::size_t kPageBytes = 4 * 1024 * 1024;

QString makeEpoch()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

[[noreturn]] void noJournal()
{
    throw Error(codes::kFailedPrecondition, QStringLiteral("Cette base de données n'est pas celle d'un serveur."));
}

} // namespace

bool Store::openJournal(bool create, qint64 nowUs)
{
    if (m_role != Role::Writer)
        throw Error(codes::kInternal, QStringLiteral("The journal is opened by the writer"));
    {
        Statement s(*this, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'journal'");
        if (!s.step() && !create)
            return false;
    }
    exec("BEGIN IMMEDIATE");
    try {
        exec(kJournalSchema);
        {
            Statement s(*this, "INSERT OR IGNORE INTO journal (one, epoch, last, oldest_kept) VALUES (1, ?, 0, 0)");
            s.bind(makeEpoch());
            s.step();
        }
        // Documents written without the journal (a file made before it, a club copied in)
        // take a number each, so that a pull after 0 answers all of them, in pages.
        qint64 added = 0;
        {
            Statement s(*this,
                "INSERT INTO journal_docs (rid, seq, time) SELECT rid, (SELECT last FROM journal)"
                " + row_number() OVER (ORDER BY rid), ? FROM docs WHERE rid NOT IN (SELECT rid FROM journal_docs)");
            s.bind(sql::Param(nowUs));
            s.step();
            added = sqlite3_changes64(m_db);
        }
        if (added > 0) {
            Statement s(*this, "UPDATE journal SET last = last + ?");
            s.bind(sql::Param(added));
            s.step();
        }
        exec("COMMIT");
    } catch (...) {
        sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
    m_journal = true;
    purgeJournal(nowUs);
    return true;
}

QString Store::journalEpoch()
{
    Statement s(*this, "SELECT epoch FROM journal");
    if (!s.step())
        noJournal();
    return s.text(0);
}

qint64 Store::currentSequence()
{
    Statement s(*this, "SELECT last FROM journal");
    if (!s.step())
        noJournal();
    return sqlite3_column_int64(s.get(), 0);
}

QString Store::newEpoch()
{
    if (!m_journal)
        noJournal();
    const QString epoch = makeEpoch();
    Statement s(*this, "UPDATE journal SET epoch = ?");
    s.bind(epoch);
    s.step();
    return epoch;
}

void Store::purgeJournal(qint64 nowUs)
{
    if (!m_journal)
        noJournal();
    const qint64 before = nowUs - kTombstoneLifetimeUs;
    exec("BEGIN IMMEDIATE");
    try {
        {
            // A desk that holds less than the highest number forgotten may have missed that
            // deletion: it reads the whole club again.
            Statement s(*this,
                "UPDATE journal SET oldest_kept = max(oldest_kept,"
                " coalesce((SELECT max(seq) FROM journal_tombstones WHERE time < ?1), 0))");
            s.bind(sql::Param(before));
            s.step();
        }
        for (const char* table : { "journal_tombstones", "journal_batches" }) {
            Statement s(*this, std::string("DELETE FROM ") + table + " WHERE time < ?");
            s.bind(sql::Param(before));
            s.step();
        }
        exec("COMMIT");
    } catch (...) {
        sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
}

std::optional<qint64> Store::journalBatch(const QString& batchId)
{
    if (batchId.isEmpty())
        return std::nullopt;
    Statement s(*this, "SELECT seq FROM journal_batches WHERE batch_id = ?");
    s.bind(batchId);
    if (!s.step())
        return std::nullopt;
    return sqlite3_column_int64(s.get(), 0);
}

qint64 Store::journalNext()
{
    {
        Statement s(*this, "UPDATE journal SET last = last + 1");
        s.step();
    }
    return currentSequence();
}

void Store::journalWritten(
    qint64 rowid, bool inserted, const QString& collection, const QString& id, qint64 seq, qint64 nowUs)
{
    {
        Statement s(*this, "INSERT OR REPLACE INTO journal_docs (rid, seq, time) VALUES (?, ?, ?)");
        s.bind(sql::Param(rowid)).bind(sql::Param(seq)).bind(sql::Param(nowUs));
        s.step();
    }
    if (inserted) {
        // The document itself now tells the desks, with a newer number.
        Statement s(*this, "DELETE FROM journal_tombstones WHERE collection = ? AND id = ?");
        s.bind(collection).bind(id);
        s.step();
    }
}

void Store::journalDeleted(qint64 rowid, const QString& collection, const QString& id, qint64 seq, qint64 nowUs)
{
    {
        Statement s(*this, "DELETE FROM journal_docs WHERE rid = ?");
        s.bind(sql::Param(rowid));
        s.step();
    }
    Statement s(*this, "INSERT OR REPLACE INTO journal_tombstones (collection, id, seq, time) VALUES (?, ?, ?, ?)");
    s.bind(collection).bind(id).bind(sql::Param(seq)).bind(sql::Param(nowUs));
    s.step();
}

void Store::journalCommitted(const QString& batchId, qint64 seq, qint64 nowUs)
{
    if (batchId.isEmpty())
        return;
    Statement s(*this, "INSERT INTO journal_batches (batch_id, seq, time) VALUES (?, ?, ?)");
    s.bind(batchId).bind(sql::Param(seq)).bind(sql::Param(nowUs));
    s.step();
}

ChangePage Store::changesAfter(qint64 after, int limit)
{
    if (after < 0 || limit <= 0)
        throw Error(codes::kInvalidArgument,
            QStringLiteral("Demande de modifications invalide (après %1, au plus %2).").arg(after).arg(limit));
    ChangePage page;
    // One read transaction: the page and the numbers beside it describe the same moment. The
    // writer goes on beside it (WAL).
    exec("BEGIN");
    try {
        {
            Statement s(*this, "SELECT epoch, last, oldest_kept FROM journal");
            if (!s.step())
                noJournal();
            page.epoch = s.text(0);
            page.current = sqlite3_column_int64(s.get(), 1);
            page.oldestKept = sqlite3_column_int64(s.get(), 2);
        }
        // Documents and tombstones, each read in the order of their numbers and merged.
        Statement docs(*this,
            "SELECT j.seq, d.collection, d.id, j.time, d.data FROM journal_docs AS j JOIN docs AS d ON d.rid = j.rid"
            " WHERE j.seq > ? ORDER BY j.seq");
        docs.bind(sql::Param(after));
        Statement gone(*this, "SELECT seq, collection, id, time FROM journal_tombstones WHERE seq > ? ORDER BY seq");
        gone.bind(sql::Param(after));
        bool haveDoc = docs.step();
        bool haveGone = gone.step();
        constexpr qint64 kNone = std::numeric_limits<qint64>::max();
        qint64 last = -1;
        std::size_t bytes = 0;
        while (haveDoc || haveGone) {
            const qint64 docSeq = haveDoc ? sqlite3_column_int64(docs.get(), 0) : kNone;
            const qint64 goneSeq = haveGone ? sqlite3_column_int64(gone.get(), 0) : kNone;
            const bool isDoc = docSeq <= goneSeq;
            const qint64 seq = isDoc ? docSeq : goneSeq;
            // A page ends at a commit's end only: the number a desk holds covers all of it.
            if (seq != last && (page.changes.size() >= std::size_t(limit) || bytes >= kPageBytes)) {
                page.more = true;
                break;
            }
            Statement& row = isDoc ? docs : gone;
            Change c;
            c.seq = seq;
            c.collection = row.text(1);
            c.id = row.text(2);
            c.updateTime = Timestamp::fromMicros(sqlite3_column_int64(row.get(), 3));
            bytes += std::size_t(sqlite3_column_bytes(row.get(), 1) + sqlite3_column_bytes(row.get(), 2));
            if (isDoc) {
                const auto size = std::size_t(sqlite3_column_bytes(docs.get(), 4));
                if (size > codec::kMaxDocumentBytes)
                    throw Error::unreadable(c.collection + u'/' + c.id, codec::tooLargeToRead(size));
                try {
                    c.data = codec::decode(docs.bytes(4));
                } catch (const Error& e) {
                    throw Error::unreadable(c.collection + u'/' + c.id, e);
                }
                bytes += size;
                haveDoc = docs.step();
            } else {
                haveGone = gone.step();
            }
            last = seq;
            page.changes.push_back(std::move(c));
        }
    } catch (...) {
        sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
    exec("COMMIT");
    page.through = page.more ? page.changes.back().seq : page.current;
    return page;
}

} // namespace docdb
