/*
 * Keeps, beside a desk's documents, the batches written locally but not yet settled with the
 * club's server, and merges in what the server sends. recordBatch commits a batch and queues it in
 * the outbox, first saving the server's copy of each document that no earlier batch writes. head
 * hands out the oldest batch, which acknowledge or refuse then removes. applyPage applies a page
 * of server changes, replaying over each document the queued batches that still write it, and
 * beginReread and finishReread bracket a full read of the club. Document changes go through
 * Store::commit, whose callback updates these tables.
 */
#include "platform/docdb/sync_tables.h"

#include "platform/docdb/apply_write.h"
#include "platform/docdb/codec.h"
#include "platform/docdb/error.h"

#include <map>
#include <sqlite3.h>

namespace docdb::sync {

namespace {

// outbox positions come from AUTOINCREMENT and give the order in which batches are sent;
// outbox_docs lists the documents each batch writes; a NULL data in sync_base means the server has
// no such document; sync_docs holds the last server number applied per document; sync_state's
// value has no type, so it holds both integers and text.
const char* const kTables = R"sql(
CREATE TABLE IF NOT EXISTS outbox (
    position INTEGER PRIMARY KEY AUTOINCREMENT,
    batch_id TEXT NOT NULL UNIQUE,
    author TEXT NOT NULL,
    at INTEGER NOT NULL,
    writes TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS outbox_docs (
    collection TEXT NOT NULL,
    id TEXT NOT NULL,
    position INTEGER NOT NULL,
    PRIMARY KEY (collection, id, position)
) WITHOUT ROWID;
CREATE INDEX IF NOT EXISTS outbox_docs_position ON outbox_docs (position);
CREATE TABLE IF NOT EXISTS sync_base (
    collection TEXT NOT NULL,
    id TEXT NOT NULL,
    data TEXT,
    PRIMARY KEY (collection, id)
) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS sync_docs (
    collection TEXT NOT NULL,
    id TEXT NOT NULL,
    seq INTEGER NOT NULL,
    PRIMARY KEY (collection, id)
) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS sync_state (
    key TEXT PRIMARY KEY,
    value
) WITHOUT ROWID;
)sql";

using Key = std::pair<QString, QString>;

[[noreturn]] void fail(sqlite3* db, const char* what)
{
    throw Error(codes::kInternal,
        QStringLiteral("La file d'envoi de la base de données est inaccessible (%1 : %2).")
            .arg(QString::fromUtf8(what), QString::fromUtf8(sqlite3_errmsg(db))));
}

// One statement, prepared for one use, or for several with reset() between them.
class Sql {
public:
    // Each Sql prepares its text anew and finalizes it on destruction; copying is deleted so the
    // statement is finalized only once.
    Sql(sqlite3* db, const char* text) : m_db(db)
    {
        if (sqlite3_prepare_v2(db, text, -1, &m_stmt, nullptr) != SQLITE_OK)
            fail(db, "prepare");
    }
    ~Sql() { sqlite3_finalize(m_stmt); }
    Sql(const Sql&) = delete;
    Sql& operator=(const Sql&) = delete;

    Sql& bind(const QString& s)
    {
        const QByteArray utf8 = s.toUtf8();
        check(sqlite3_bind_text(m_stmt, ++m_index, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT));
        return *this;
    }
    Sql& bind(const std::string& s)
    {
        check(sqlite3_bind_text(m_stmt, ++m_index, s.data(), int(s.size()), SQLITE_TRANSIENT));
        return *this;
    }
    // nullopt binds SQL NULL, which is how sync_base records a document the server lacks.
    Sql& bind(const std::optional<std::string>& s)
    {
        if (s)
            return bind(*s);
        check(sqlite3_bind_null(m_stmt, ++m_index));
        return *this;
    }
    Sql& bind(qint64 v)
    {
        check(sqlite3_bind_int64(m_stmt, ++m_index, v));
        return *this;
    }
    Sql& bind(const Key& key) { return bind(key.first).bind(key.second); }

    bool step()
    {
        const int rc = sqlite3_step(m_stmt);
        if (rc == SQLITE_ROW)
            return true;
        if (rc == SQLITE_DONE)
            return false;
        fail(m_db, "step");
    }
    void run()
    {
        while (step()) { }
    }
    // Also sets m_index back to 0, so the next bind is parameter 1 again; applyPage reuses its
    // statements this way for every change.
    Sql& reset()
    {
        sqlite3_reset(m_stmt);
        sqlite3_clear_bindings(m_stmt);
        m_index = 0;
        return *this;
    }

    bool isNull(int col) const { return sqlite3_column_type(m_stmt, col) == SQLITE_NULL; }
    qint64 integer(int col) const { return sqlite3_column_int64(m_stmt, col); }
    std::string bytes(int col) const
    {
        const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, col));
        return p ? std::string(p, std::size_t(sqlite3_column_bytes(m_stmt, col))) : std::string();
    }
    QString text(int col) const { return QString::fromStdString(bytes(col)); }

private:
    void check(int rc)
    {
        if (rc != SQLITE_OK)
            fail(m_db, "bind");
    }
    sqlite3* m_db;
    sqlite3_stmt* m_stmt = nullptr;
    int m_index = 0;
};

void exec(sqlite3* db, const char* text)
{
    if (sqlite3_exec(db, text, nullptr, nullptr, nullptr) != SQLITE_OK)
        fail(db, text);
}

// Runs work in a transaction of its own.
template<class F> void inTransaction(sqlite3* db, F&& work)
{
    // BEGIN IMMEDIATE takes the write lock at once; a failed ROLLBACK is ignored so that the
    // work's own exception is the one rethrown.
    exec(db, "BEGIN IMMEDIATE");
    try {
        work();
        exec(db, "COMMIT");
    } catch (...) {
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
}

void setState(sqlite3* db, const char* key, const std::variant<qint64, QString>& value)
{
    Sql s(db, "INSERT OR REPLACE INTO sync_state (key, value) VALUES (?, ?)");
    s.bind(QString::fromLatin1(key));
    if (auto n = std::get_if<qint64>(&value))
        s.bind(*n);
    else
        s.bind(std::get<QString>(value));
    s.run();
}

// Gives the distinct keys in the order they first appear: writes to (a, 1), (b, 2), (a, 1) give
// (a, 1), (b, 2).
std::vector<Key> keysOf(const std::vector<Write>& writes)
{
    std::vector<Key> keys;
    for (const auto& w : writes) {
        Key k { w.collection, w.id };
        if (std::find(keys.begin(), keys.end(), k) == keys.end())
            keys.push_back(std::move(k));
    }
    return keys;
}

std::vector<Key> keysOf(sqlite3* db, qint64 position)
{
    std::vector<Key> keys;
    Sql s(db, "SELECT collection, id FROM outbox_docs WHERE position = ?");
    s.bind(position);
    while (s.step())
        keys.emplace_back(s.text(0), s.text(1));
    return keys;
}

// True when any batch still in the outbox writes the document.
bool underBatches(sqlite3* db, const Key& key)
{
    Sql s(db, "SELECT 1 FROM outbox_docs WHERE collection = ? AND id = ? LIMIT 1");
    s.bind(key);
    return s.step();
}

// The server's copy under the outbox's batches: nullopt when none is kept, a nullopt inside
// when the server has no such document.
std::optional<std::optional<Map>> base(sqlite3* db, const Key& key)
{
    Sql s(db, "SELECT data FROM sync_base WHERE collection = ? AND id = ?");
    s.bind(key);
    if (!s.step())
        return std::nullopt;
    if (s.isNull(0))
        return std::optional<Map>();
    return std::optional<Map>(codec::decode(s.bytes(0)));
}

void setBase(sqlite3* db, const Key& key, const std::optional<Map>& data)
{
    Sql s(db, "INSERT OR REPLACE INTO sync_base (collection, id, data) VALUES (?, ?, ?)");
    s.bind(key).bind(data ? std::optional<std::string>(codec::encode(*data)) : std::nullopt);
    s.run();
}

// Applies, in order, only the writes to this key; a write that throws is skipped, and the document
// keeps its state from before it.
void applyTo(std::optional<Map>& doc, const Key& key, const std::vector<Write>& writes, qint64 atUs)
{
    for (const auto& w : writes) {
        if (w.collection != key.first || w.id != key.second)
            continue;
        try {
            doc = applyWrite(w, doc, atUs);
        } catch (const Error&) {
            // An update of a document the server no longer has: the server refuses the batch
            // when it comes, the document stays as the server holds it meanwhile.
        }
    }
}

// The document as the desk shows it: over the server's copy, the outbox's batches that write
// it (but `excluded`), in order.
std::optional<Map> withBatches(sqlite3* db, const Key& key, std::optional<Map> doc, qint64 excluded = -1)
{
    // The default excluded of -1 excludes nothing, since AUTOINCREMENT positions start at 1.
    Sql s(db,
        "SELECT o.at, o.writes FROM outbox_docs AS d JOIN outbox AS o ON o.position = d.position"
        " WHERE d.collection = ? AND d.id = ? AND d.position <> ? ORDER BY d.position");
    s.bind(key).bind(excluded);
    while (s.step()) {
        std::vector<Write> writes;
        try {
            writes = codec::decodeWrites(s.bytes(1));
        } catch (const Error&) {
            continue; // dropped when it reaches the head of the outbox
        }
        applyTo(doc, key, writes, s.integer(0));
    }
    return doc;
}

// Turns a whole document into a Set that replaces it, and an absent one into a Delete.
Write asWrite(const Key& key, std::optional<Map> doc)
{
    Write w;
    w.collection = key.first;
    w.id = key.second;
    if (doc) {
        w.type = Write::Type::Set;
        w.data = std::move(*doc);
    } else {
        w.type = Write::Type::Delete;
    }
    return w;
}

void dropFromOutbox(sqlite3* db, qint64 position)
{
    for (const char* text : { "DELETE FROM outbox WHERE position = ?", "DELETE FROM outbox_docs WHERE position = ?" }) {
        Sql s(db, text);
        s.bind(position).run();
    }
}

// A base is kept while any batch still in the outbox writes the document, since it is the server
// copy those batches are replayed over.
void dropBaseUnlessUnder(sqlite3* db, const Key& key)
{
    if (underBatches(db, key))
        return;
    Sql s(db, "DELETE FROM sync_base WHERE collection = ? AND id = ?");
    s.bind(key).run();
}

} // namespace

// Every statement uses IF NOT EXISTS, so calling this on a file that already has the tables
// changes nothing.
void createTables(Store& s)
{
    exec(s.connection(), kTables);
}

// Keys not found keep their defaults (held 0, an empty epoch, not rereading), and unknown keys are
// ignored.
State state(Store& s)
{
    State out;
    Sql q(s.connection(), "SELECT key, value FROM sync_state");
    while (q.step()) {
        const QString key = q.text(0);
        if (key == u"held")
            out.held = q.integer(1);
        else if (key == u"epoch")
            out.epoch = q.text(1);
        else if (key == u"rereading")
            out.rereading = q.integer(1) != 0;
    }
    return out;
}

int outboxSize(Store& s)
{
    Sql q(s.connection(), "SELECT count(*) FROM outbox");
    q.step();
    return int(q.integer(0));
}

bool holdsBatchesOf(Store& s, const QString& author)
{
    Sql q(s.connection(), "SELECT 1 FROM outbox WHERE author = ? LIMIT 1");
    q.bind(author);
    return q.step();
}

ChangeSet recordBatch(Store& s, const std::vector<Write>& writes, qint64 nowUs, const WatchedFields& watched,
    const QString& batchId, const QString& author)
{
    sqlite3* db = s.connection();
    // The server's copies, as they stand before the batch, of the documents that no earlier
    // batch of the outbox writes (the writer is the file's only one: nothing comes between).
    std::vector<std::pair<Key, std::optional<std::string>>> bases;
    // bases is filled before the commit, from the documents as stored; a document already under a
    // batch keeps its earlier base, the server copy beneath all queued batches.
    const std::vector<Key> keys = keysOf(writes);
    for (const auto& key : keys)
        if (!underBatches(db, key))
            bases.emplace_back(key, s.rawDocument(key.first, key.second));
    return s.commit(writes, nowUs, watched, {}, nullptr, [&] {
        // Once the writes are in: what they can't hold is refused by them, naming the document.
        const std::string encoded = codec::encodeWrites(writes);
        for (const auto& [key, data] : bases) {
            Sql b(db, "INSERT OR REPLACE INTO sync_base (collection, id, data) VALUES (?, ?, ?)");
            b.bind(key).bind(data).run();
        }
        Sql o(db, "INSERT INTO outbox (batch_id, author, at, writes) VALUES (?, ?, ?, ?)");
        o.bind(batchId).bind(author).bind(nowUs).bind(encoded).run();
        // The new row's position, read right after its insert, tags each document of the batch in
        // outbox_docs.
        const qint64 position = sqlite3_last_insert_rowid(db);
        for (const auto& key : keys) {
            Sql d(db, "INSERT INTO outbox_docs (collection, id, position) VALUES (?, ?, ?)");
            d.bind(key).bind(position).run();
        }
    });
}

std::optional<OutboxBatch> head(Store& s)
{
    Sql q(s.connection(), "SELECT position, batch_id, author, at, writes FROM outbox ORDER BY position LIMIT 1");
    if (!q.step())
        return std::nullopt;
    OutboxBatch b;
    b.position = q.integer(0);
    b.batchId = q.text(1);
    b.author = q.text(2);
    b.atUs = q.integer(3);
    // An undecodable batch is returned with readable set to false instead of throwing, so the
    // caller can still settle it.
    try {
        b.writes = codec::decodeWrites(q.bytes(4));
    } catch (const Error&) {
        b.readable = false;
    }
    return b;
}

void acknowledge(Store& s, const OutboxBatch& batch)
{
    sqlite3* db = s.connection();
    // Runs in one transaction, and the batch leaves the outbox first, so underBatches below sees
    // only the later batches.
    inTransaction(db, [&] {
        const std::vector<Key> keys = keysOf(db, batch.position);
        dropFromOutbox(db, batch.position);
        for (const auto& key : keys) {
            if (!underBatches(db, key)) {
                dropBaseUnlessUnder(db, key);
                continue;
            }
            // Later batches still write it: until its new number is pulled, the server's copy
            // is taken to be this batch over the one kept.
            if (auto kept = base(db, key)) {
                std::optional<Map> doc = std::move(*kept);
                applyTo(doc, key, batch.writes, batch.atUs);
                setBase(db, key, doc);
            }
        }
    });
}

// Undoes a refused batch locally: each document it wrote is rebuilt from the kept server copy
// (absent when none is kept) and the other queued batches, then committed as a whole Set or
// Delete.
ChangeSet refuse(Store& s, const OutboxBatch& batch, qint64 nowUs, const WatchedFields& watched)
{
    sqlite3* db = s.connection();
    const std::vector<Key> keys = keysOf(db, batch.position);
    std::vector<Write> writes;
    for (const auto& key : keys) {
        std::optional<Map> server;
        if (auto kept = base(db, key))
            server = std::move(*kept);
        // The batch is still in the outbox at this point, so withBatches is told to skip its
        // position.
        writes.push_back(asWrite(key, withBatches(db, key, std::move(server), batch.position)));
    }
    return s.commit(writes, nowUs, watched, {}, nullptr, [&] {
        // In the commit's callback, the batch leaves the outbox and the bases that no remaining
        // batch needs are dropped.
        dropFromOutbox(db, batch.position);
        for (const auto& key : keys)
            dropBaseUnlessUnder(db, key);
    });
}

// Applies one page of server changes. A change is skipped unless its number beats the one held for
// that document, taken from this page or from sync_docs. A document that some queued batch writes
// gets the server data as its new base and is shown with the batches replayed over it; any other
// document takes the server data as is. held and epoch advance only when the page belongs to a
// reread or no reread is under way.
ChangeSet applyPage(
    Store& s, const ChangePage& page, qint64 held, bool rereading, qint64 nowUs, const WatchedFields& watched)
{
    sqlite3* db = s.connection();
    std::map<Key, qint64> numbers; // of this page
    std::vector<std::pair<Key, std::optional<Map>>> bases;
    std::vector<Write> writes;
    // Prepared once for the page: a first read of the club asks them for every document.
    Sql pulled(db, "SELECT seq FROM sync_docs WHERE collection = ? AND id = ?");
    Sql under(db, "SELECT 1 FROM outbox_docs WHERE collection = ? AND id = ? LIMIT 1");
    for (const auto& c : page.changes) {
        const Key key { c.collection, c.id };
        qint64 mine = -1;
        if (auto it = numbers.find(key); it != numbers.end()) {
            mine = it->second;
        } else if (pulled.reset().bind(key).step()) {
            mine = pulled.integer(0);
        }
        // With sync_docs holding 12 for a document, a change numbered 10 is skipped, and one
        // numbered 15 is applied and remembered as 15.
        if (mine >= c.seq)
            continue;
        numbers[key] = c.seq;
        if (under.reset().bind(key).step()) {
            bases.emplace_back(key, c.data);
            writes.push_back(asWrite(key, withBatches(db, key, c.data)));
        } else {
            writes.push_back(asWrite(key, c.data));
        }
    }
    pulled.reset();
    under.reset();
    const State before = state(s);
    // A plain pull's page that lands during a reread applies its documents but leaves held and
    // epoch alone.
    const bool moves = rereading || !before.rereading;
    // Nothing new (a read that caught up with a server it already followed, such as the door's
    // check of a card whose subscription has ended): no transaction to wait for on the disk.
    if (numbers.empty() && (!moves || (before.held >= held && before.epoch == page.epoch)))
        return {};
    return s.commit(writes, nowUs, watched, {}, nullptr, [&] {
        Sql n(db, "INSERT OR REPLACE INTO sync_docs (collection, id, seq) VALUES (?, ?, ?)");
        for (const auto& [key, seq] : numbers)
            n.reset().bind(key).bind(seq).run();
        for (const auto& [key, data] : bases)
            setBase(db, key, data);
        if (!moves)
            return;
        // max keeps held from going back when the page's number is lower than the one stored.
        setState(db, "held", std::max(before.held, held));
        setState(db, "epoch", page.epoch);
    });
}

// Emptying sync_docs makes every document of the reread count as new to applyPage; held restarts
// at 0 under the given epoch.
void beginReread(Store& s, const QString& epoch)
{
    sqlite3* db = s.connection();
    inTransaction(db, [&] {
        exec(db, "DELETE FROM sync_docs");
        setState(db, "held", qint64(0));
        setState(db, "epoch", epoch);
        setState(db, "rereading", qint64(1));
    });
}

// Deletes locally every document that the reread did not bring (no sync_docs row) and that no
// queued batch writes, and clears the rereading flag in the same commit.
ChangeSet finishReread(Store& s, qint64 nowUs, const WatchedFields& watched)
{
    sqlite3* db = s.connection();
    std::vector<Write> writes;
    {
        Sql q(db,
            "SELECT collection, id FROM docs AS d WHERE NOT EXISTS (SELECT 1 FROM sync_docs AS n"
            " WHERE n.collection = d.collection AND n.id = d.id) AND NOT EXISTS (SELECT 1 FROM outbox_docs AS o"
            " WHERE o.collection = d.collection AND o.id = d.id)");
        while (q.step())
            writes.push_back(asWrite({ q.text(0), q.text(1) }, std::nullopt));
    }
    return s.commit(writes, nowUs, watched, {}, nullptr, [&] { setState(db, "rereading", qint64(0)); });
}

} // namespace docdb::sync
