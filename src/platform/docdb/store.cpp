#include "platform/docdb/store.h"

#include "platform/docdb/apply_write.h"
#include "platform/docdb/codec.h"
#include "platform/docdb/element_sql.h"
#include "platform/docdb/error.h"
#include "platform/docdb/sql_builder.h"
#include "platform/docdb/store_statement.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QScopeGuard>
#include <QStringList>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

namespace docdb {

namespace {

const char* const kSchema = R"sql(
CREATE TABLE IF NOT EXISTS docs (
    rid INTEGER PRIMARY KEY,
    collection TEXT NOT NULL,
    id TEXT NOT NULL,
    data TEXT NOT NULL,
    UNIQUE (collection, id)
);
CREATE TABLE IF NOT EXISTS array_fields (
    collection TEXT NOT NULL,
    field TEXT NOT NULL,
    PRIMARY KEY (collection, field)
);
CREATE TABLE IF NOT EXISTS array_items (
    collection TEXT NOT NULL,
    field TEXT NOT NULL,
    rank INTEGER NOT NULL,
    value,
    doc INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS array_items_doc ON array_items (doc);
CREATE TABLE IF NOT EXISTS array_fills (
    collection TEXT NOT NULL,
    field TEXT NOT NULL,
    PRIMARY KEY (collection, field)
);
CREATE TABLE IF NOT EXISTS array_orders (
    pair INTEGER PRIMARY KEY,
    collection TEXT NOT NULL,
    field TEXT NOT NULL,
    order_field TEXT NOT NULL,
    filling INTEGER NOT NULL,
    UNIQUE (collection, field, order_field)
);
CREATE TABLE IF NOT EXISTS array_order_items (
    pair INTEGER NOT NULL,
    rank INTEGER NOT NULL,
    value,
    order_rank INTEGER NOT NULL,
    order_value,
    doc_id TEXT NOT NULL,
    doc INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS array_order_items_lookup
    ON array_order_items (pair, rank, value, order_rank, order_value, doc_id);
CREATE INDEX IF NOT EXISTS array_order_items_doc ON array_order_items (doc);
CREATE TABLE IF NOT EXISTS element_sets (
    set_id INTEGER PRIMARY KEY,
    collection TEXT NOT NULL,
    field TEXT NOT NULL,
    keys TEXT NOT NULL,
    filling INTEGER NOT NULL,
    UNIQUE (collection, field, keys)
);
CREATE TABLE IF NOT EXISTS element_rows (
    set_id INTEGER NOT NULL,
    doc INTEGER NOT NULL,
    doc_id TEXT NOT NULL,
    pos INTEGER NOT NULL,
    r0,
    v0,
    r1,
    v1,
    r2,
    v2,
    r3,
    v3,
    r4,
    v4,
    r5,
    v5,
    r6,
    v6,
    r7,
    v7,
    r8,
    v8,
    r9,
    v9,
    r10,
    v10,
    r11,
    v11
);
CREATE INDEX IF NOT EXISTS element_rows_doc ON element_rows (doc);
CREATE TABLE IF NOT EXISTS index_marks (
    one INTEGER PRIMARY KEY CHECK (one = 1),
    last INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS index_fills (
    name TEXT PRIMARY KEY,
    mark INTEGER NOT NULL
);
PRAGMA user_version = 5;
)sql";

// Each row's mark (user_version 5): a row is in an index being built a chunk at a time once its
// mark reaches the index's (see Store::fillIndex). Rows of an earlier layout have none.
const char* const kMarkColumn = "ALTER TABLE docs ADD COLUMN built INTEGER";

// Side tables' look-up indexes that answer from their entries alone. A file of an earlier layout
// has the earlier index until the new one is built in the writer's idle time (it may take
// seconds); the new one's leading columns serve every look-up the earlier one served.
struct LookupIndex {
    const char* name;
    const char* table;
    const char* statement;
    const char* earlier;
};
const LookupIndex kLookupIndexes[] = {
    // By element, with the document's row: a search's count and sums find their documents
    // without reading the table's rows (user_version 4).
    { "array_items_match", "array_items",
        "CREATE INDEX IF NOT EXISTS array_items_match ON array_items (collection, field, rank, value, doc)",
        "array_items_lookup" },
    // By the first key, then every column: a grouping or page of element rows reads no row.
    { "element_rows_keys", "element_rows",
        "CREATE INDEX IF NOT EXISTS element_rows_keys ON element_rows (set_id, r0, v0, doc_id, pos, r1, v1, r2, v2,"
        " r3, v3, r4, v4, r5, v5, r6, v6, r7, v7, r8, v8, r9, v9, r10, v10, r11, v11, doc)",
        "element_rows_first" },
};

constexpr std::size_t kMaxCachedStatements = 256;
// Documents in the first step of a side-table fill. A write does not wait for a step (the step
// gives way), so later steps grow while they stay short, for fewer commits, and shrink when one
// runs long or gives way, so that little work is undone.
constexpr qint64 kFillChunk = 1000;
constexpr qint64 kMinFillChunk = 25;
constexpr qint64 kMaxFillChunk = 1000; // its commit (and a checkpoint after it) can't give way
constexpr qint64 kStepBudgetMs = 50;
// SQLite instructions between two checks of whether a build step should give way to a write:
// a fraction of a millisecond of a build.
constexpr int kGiveWayInstructions = 1000;
// Collections up to this many documents have an index built in one statement (a few ms); larger
// ones a chunk of documents at a time.
constexpr qint64 kIndexInOneStepUpTo = 2000;

// The collection of an index of one collection's documents, from its statement's last term.
QString indexCollection(const IndexDef& index)
{
    static const std::string kTerm = " WHERE collection = '";
    const auto at = index.statement.rfind(kTerm);
    if (at == std::string::npos || index.statement.back() != '\'')
        return {};
    const std::string quoted
        = index.statement.substr(at + kTerm.size(), index.statement.size() - at - kTerm.size() - 1);
    return QString::fromStdString(quoted).replace(QStringLiteral("''"), QStringLiteral("'"));
}

// The term that keeps an index being built to the rows marked for it.
std::string markTerm(qint64 mark)
{
    return " AND built >= " + std::to_string(mark);
}

QString documentPath(const QString& collection, const QString& id)
{
    return collection + u'/' + id;
}

enum class Source { allDocuments, chunk, oneDocument };

// How side-table rows read the texts of documents (sql::Texts): a fill reads the documents that
// hold an escaped NUL apart, so that the others are read the fast way.
constexpr sql::Texts kBothForms[] = { sql::Texts::plain, sql::Texts::checked };

std::string documentsRead(sql::Texts texts)
{
    return std::string(texts == sql::Texts::plain ? " AND NOT " : " AND ") + "instr(docs.data, " + sql::escapedNul()
        + ")";
}

// The form for one document's JSON: an escaped NUL is never written now, but costs nothing to test.
sql::Texts textsOf(const std::string& json)
{
    return json.find("\\u0000") == std::string::npos ? sql::Texts::plain : sql::Texts::checked;
}

// Adds the side-table rows of the array field ?3 (named ?2) of documents of collection ?1: of all
// of them, of those with ids in (?4, ?5] that have none yet, or of one document (?4 its row, ?5
// its JSON). A fill covers the documents of one form of texts.
std::string insertArrayItems(Source source, sql::Texts texts)
{
    std::string s = "INSERT INTO array_items (collection, field, rank, value, doc) SELECT DISTINCT ?1, ?2, "
        + sql::arrayItemRankExpr() + ", " + sql::arrayItemValueExpr(texts);
    if (source == Source::oneDocument)
        return s + ", ?4 FROM (SELECT ?5 AS data) AS d, json_each(d.data, ?3) WHERE json_type(d.data, ?3) = 'array'";
    s += ", docs.rid FROM docs, json_each(docs.data, ?3) WHERE docs.collection = ?1"
         " AND json_type(docs.data, ?3) = 'array'"
        + documentsRead(texts);
    if (source == Source::chunk)
        // Named: statistics kept from before array_items_match make the planner read every row of
        // the field through it, for each document (a fill slower at every chunk).
        s += " AND docs.id > ?4 AND docs.id <= ?5 AND NOT EXISTS (SELECT 1 FROM array_items AS mine"
             " INDEXED BY array_items_doc WHERE mine.doc = docs.rid AND mine.collection = ?1 AND mine.field = ?2)";
    return s;
}

// Adds the ordered rows (pair ?1, array field ?2) of documents: of the docs of collection ?3 with
// ids in (?4, ?5] that have none yet (chunk), or of one document (?5 its JSON, ?3 its id, ?4 its row).
std::string insertOrderedItems(const FieldPath& order, Source source, sql::Texts texts)
{
    const std::string rank = sql::rankExpr(order);
    std::string s = "INSERT INTO array_order_items (pair, rank, value, order_rank, order_value, doc_id, doc)"
                    " SELECT DISTINCT ?1, "
        + sql::arrayItemRankExpr() + ", " + sql::arrayItemValueExpr(texts) + ", " + rank + ", "
        + sql::valueExpr(order, texts);
    if (source == Source::chunk)
        s += ", docs.id, docs.rid FROM docs, json_each(docs.data, ?2) WHERE docs.collection = ?3 AND docs.id > ?4"
             " AND docs.id <= ?5 AND NOT EXISTS (SELECT 1 FROM array_order_items AS mine INDEXED BY "
             "array_order_items_doc"
             " WHERE mine.doc = docs.rid"
             " AND mine.pair = ?1)"
            + documentsRead(texts);
    else
        s += ", ?3, ?4 FROM (SELECT ?5 AS data) AS d, json_each(d.data, ?2) WHERE 1";
    // Documents without the ordered field are left out of ordered pages.
    return s + " AND json_type(data, ?2) = 'array' AND " + rank + " IS NOT NULL";
}

} // namespace

Store::Store(const QString& filePath, Role role, std::shared_ptr<IndexCatalog> catalog) :
    m_role(role), m_catalog(catalog ? std::move(catalog) : std::make_shared<IndexCatalog>())
{
    const QByteArray path = QFile::encodeName(filePath);
    // Create the file ourselves so that it (and SQLite's -wal and -shm, which copy its mode)
    // is readable by the user only.
    const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        throw Error(codes::kFailedPrecondition,
            QStringLiteral("Impossible d'ouvrir la base de données %1 : %2").arg(filePath, qt_error_string(errno)));
    ::close(fd);
    // A file that already existed keeps the mode it was made with, and so do SQLite's
    // companions: bring them all back to the user only (a companion may not exist yet).
    for (const char* suffix : { "", "-wal", "-shm" })
        ::chmod((path + suffix).constData(), 0600);

    const int rc = sqlite3_open_v2(path.constData(), &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        const QString msg = m_db ? QString::fromUtf8(sqlite3_errmsg(m_db)) : QString();
        sqlite3_close(m_db);
        m_db = nullptr;
        throw Error(codes::kFailedPrecondition,
            QStringLiteral("Impossible d'ouvrir la base de données %1 : %2").arg(filePath, msg));
    }
    sqlite3_extended_result_codes(m_db, 1);
    try {
        exec("PRAGMA busy_timeout = 5000");
        exec("PRAGMA journal_mode = WAL");
        exec("PRAGMA synchronous = FULL");
        // Page caches fill up to their cap whatever their use (a scan of the whole store passes
        // through them), and each counts in the App's resident set, so each holds what its hot
        // work reads: the writer the index pages a batch touches, a reader the largest index
        // range a page or a key figure reads (7 MB for one letter's sum at 100,000).
        if (m_role == Role::Writer) {
            exec("PRAGMA cache_size = -16384");
            exec(kSchema);
            {
                Statement marked(*this, "SELECT 1 FROM pragma_table_info('docs') WHERE name = 'built'");
                if (!marked.step())
                    exec(kMarkColumn);
            }
            dropStaleIndexes();
            bool empty = true;
            for (const LookupIndex& index : kLookupIndexes)
                if (!hasSqlIndex(index.name)) {
                    Statement any(*this, std::string("SELECT 1 FROM ") + index.table + " LIMIT 1");
                    empty = empty && !any.step();
                    m_itemsIndexPending = true;
                }
            if (m_itemsIndexPending && empty)
                buildItemsIndex(); // else built in idle time: it may take seconds
        } else {
            exec("PRAGMA cache_size = -8192");
            exec("PRAGMA query_only = 1");
        }
        loadCatalog();
        m_tableWide = !tableWideIndexes().empty();
    } catch (...) {
        for (auto& [sql, stmt] : m_statements)
            sqlite3_finalize(stmt);
        m_statements.clear();
        sqlite3_close(m_db);
        m_db = nullptr;
        throw;
    }
}

Store::~Store()
{
    // Keeps the planner's statistics fresh for the expression indexes; bounded work.
    if (m_role == Role::Writer)
        sqlite3_exec(m_db, "PRAGMA analysis_limit = 400; PRAGMA optimize;", nullptr, nullptr, nullptr);
    for (auto& [sql, stmt] : m_statements)
        sqlite3_finalize(stmt);
    sqlite3_close(m_db);
}

void Store::dropStaleIndexes()
{
    // Indexes of an earlier build whose expressions fail on a row that is not JSON (such a row
    // would block every write of its document and every build beside them), or whose values end
    // a text at an escaped NUL: no query names them any more, and each write would still pay
    // for them.
    std::vector<std::string> stale;
    {
        Statement s(*this,
            "SELECT name FROM sqlite_master WHERE type = 'index' AND tbl_name = 'docs' AND name LIKE 'docs\\_%' ESCAPE "
            "'\\'"
            " AND (sql NOT LIKE '%json_valid(data)%' OR (instr(sql, ' = ''integer'' THEN json_extract(data, ') > 0"
            " AND instr(sql, 'instr(data, ''\\u0000'')') = 0))");
        while (s.step())
            stale.push_back(s.bytes(0));
    }
    for (const auto& name : stale)
        exec("DROP INDEX IF EXISTS \""
            + QString::fromStdString(name).replace(u'"', QStringLiteral("\"\"")).toStdString() + "\"");
}

bool Store::hasSqlIndex(const char* name)
{
    Statement s(*this, "SELECT 1 FROM sqlite_master WHERE type = 'index' AND name = ?");
    s.bind(sql::Param(std::string(name)));
    return s.step();
}

bool Store::buildItemsIndex(const GiveWay& giveWay)
{
    const bool ran = stepUnlessGivingWay(giveWay, [&] {
        for (const LookupIndex& index : kLookupIndexes) {
            exec(index.statement);
            exec(std::string("DROP INDEX IF EXISTS ") + index.earlier);
        }
    });
    if (!ran)
        return false;
    m_itemsIndexPending = false;
    return true;
}

void Store::loadCatalog()
{
    {
        Statement m(*this, "SELECT last FROM index_marks");
        if (m.step())
            m_mark = sqlite3_column_int64(m.get(), 0);
        Statement f(*this,
            "SELECT f.name, f.mark, m.sql FROM index_fills AS f JOIN sqlite_master AS m ON m.type = 'index'"
            " AND m.name = f.name");
        while (f.step()) {
            const qint64 mark = sqlite3_column_int64(f.get(), 1);
            std::string statement = f.bytes(2);
            const std::string term = markTerm(mark);
            if (statement.ends_with(term))
                statement.resize(statement.size() - term.size());
            const std::string name = '"' + f.bytes(0) + '"';
            m_indexFills[name] = { mark, indexCollection(IndexDef { name, statement }) };
        }
    }
    {
        Statement s(*this,
            "SELECT name FROM sqlite_master WHERE type = 'index' AND tbl_name = 'docs' AND name LIKE 'docs\\_%' ESCAPE "
            "'\\'");
        while (s.step()) {
            const std::string name = '"' + s.bytes(0) + '"';
            if (!m_indexFills.count(name)) // one being built holds part of its rows
                m_catalog->addIndex(name);
        }
    }
    Statement s(*this,
        "SELECT collection, field, EXISTS (SELECT 1 FROM array_fills AS p WHERE p.collection = f.collection"
        " AND p.field = f.field) FROM array_fields AS f");
    while (s.step()) {
        const FieldPath field = FieldPath::parse(s.text(1));
        m_arrayFields[s.text(0)].push_back(field);
        if (sqlite3_column_int(s.get(), 2) == 0)
            m_catalog->addItems(s.text(0), field);
    }
    Statement e(*this, "SELECT set_id, collection, field, keys, filling FROM element_sets");
    while (e.step()) {
        if (sqlite3_column_int(e.get(), 4) == kDroppedSet) {
            m_droppedSets.push_back(sqlite3_column_int64(e.get(), 0));
            continue;
        }
        ElementRows rows { e.text(2).isEmpty() ? FieldPath() : FieldPath::parse(e.text(2)), {} };
        const QStringList keys = e.text(3).split(u'\n');
        for (qsizetype i = 1; i < keys.size(); ++i) {
            if (keys[i].startsWith(u'\x1e'))
                rows.documentKeys.push_back(FieldPath::parse(keys[i].mid(1)));
            else
                rows.keys.push_back(FieldPath::parse(keys[i]));
        }
        m_elementRows[e.text(1)].push_back({ sqlite3_column_int64(e.get(), 0), rows });
        if (sqlite3_column_int(e.get(), 4) == 0)
            m_catalog->addElementRows(e.text(1), rows);
    }
    Statement o(*this, "SELECT pair, collection, field, order_field, filling FROM array_orders");
    while (o.step()) {
        const OrderedItems rows { FieldPath::parse(o.text(2)), FieldPath::parse(o.text(3)) };
        m_orderedItems[o.text(1)].push_back({ sqlite3_column_int64(o.get(), 0), rows });
        if (sqlite3_column_int(o.get(), 4) == 0)
            m_catalog->addOrderedItems(o.text(1), rows);
    }
}

std::vector<std::string> Store::tableWideIndexes()
{
    std::vector<std::string> out;
    Statement s(*this,
        "SELECT name FROM sqlite_master WHERE type = 'index' AND tbl_name = 'docs' AND name LIKE 'docs\\_%' ESCAPE '\\'"
        " AND sql NOT LIKE '%) WHERE collection = ''%'");
    while (s.step())
        out.push_back(
            '"' + QString::fromStdString(s.bytes(0)).replace(u'"', QStringLiteral("\"\"")).toStdString() + '"');
    return out;
}

void Store::dropIndex(const std::string& name)
{
    m_catalog->removeIndex(name);
    exec("DROP INDEX IF EXISTS " + name);
}

std::vector<std::pair<QString, FieldPath>> Store::unfinishedFills()
{
    std::vector<std::pair<QString, FieldPath>> out;
    Statement s(*this, "SELECT collection, field FROM array_fills");
    while (s.step())
        out.emplace_back(s.text(0), FieldPath::parse(s.text(1)));
    return out;
}

std::vector<std::pair<QString, OrderedItems>> Store::unfinishedOrderedFills()
{
    std::vector<std::pair<QString, OrderedItems>> out;
    for (const auto& [collection, entries] : m_orderedItems)
        for (const auto& e : entries)
            if (!m_catalog->hasOrderedItems(collection, e.rows))
                out.emplace_back(collection, e.rows);
    return out;
}

sqlite3_stmt* Store::prepare(const std::string& sql)
{
    auto it = m_statements.find(sql);
    if (it != m_statements.end())
        return it->second;
    // Statements still running must survive: only a quiet cache is emptied.
    if (m_statements.size() >= kMaxCachedStatements && m_inUse == 0) {
        for (auto& [text, stmt] : m_statements)
            sqlite3_finalize(stmt);
        m_statements.clear();
    }
    sqlite3_stmt* stmt = nullptr;
    const int rc = sqlite3_prepare_v3(m_db, sql.c_str(), int(sql.size()), SQLITE_PREPARE_PERSISTENT, &stmt, nullptr);
    if (rc != SQLITE_OK)
        fail(rc, QStringLiteral("prepare"));
    m_statements.emplace(sql, stmt);
    return stmt;
}

void Store::exec(const std::string& sql)
{
    char* err = nullptr;
    const int rc = sqlite3_exec(m_db, sql.c_str(), nullptr, nullptr, &err);
    sqlite3_free(err);
    if (rc != SQLITE_OK)
        fail(rc, QStringLiteral("exec"));
}

void Store::fail(int rc, const QString& what, const QString& collection)
{
    const QString msg = QString::fromUtf8(sqlite3_errmsg(m_db));
    const int primary = rc & 0xff;
    if (primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB)
        throw Error(codes::kDataLoss, QStringLiteral("La base de données est endommagée : %1").arg(msg));
    if (msg.contains(QStringLiteral("malformed JSON"))) {
        QString which;
        if (!collection.isEmpty()) {
            sqlite3_stmt* s = nullptr;
            if (sqlite3_prepare_v2(
                    m_db, "SELECT id FROM docs WHERE collection = ? AND json_valid(data) = 0 LIMIT 1", -1, &s, nullptr)
                == SQLITE_OK) {
                const QByteArray c = collection.toUtf8();
                sqlite3_bind_text(s, 1, c.constData(), c.size(), SQLITE_TRANSIENT);
                if (sqlite3_step(s) == SQLITE_ROW)
                    which = documentPath(
                        collection, QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(s, 0))));
            }
            sqlite3_finalize(s);
        }
        if (which.isEmpty())
            throw Error(codes::kDataLoss, QStringLiteral("Un document illisible empêche la lecture."), msg);
        throw Error::unreadable(which, codec::notJson(msg));
    }
    if (primary == SQLITE_BUSY || primary == SQLITE_LOCKED)
        throw Error(codes::kUnavailable, QStringLiteral("La base de données est occupée : %1").arg(msg));
    throw Error(codes::kInternal, QStringLiteral("Erreur de la base de données (%1) : %2").arg(what, msg));
}

std::optional<Map> Store::get(const QString& collection, const QString& id)
{
    std::string raw;
    return get(collection, id, raw);
}

std::optional<Map> Store::get(const QString& collection, const QString& id, std::string& stored)
{
    Statement s(*this, "SELECT data FROM docs WHERE collection = ? AND id = ?");
    s.bind(collection).bind(id);
    if (!s.step(collection))
        return std::nullopt;
    // Measured before it is copied or decoded.
    const auto bytes = std::size_t(sqlite3_column_bytes(s.get(), 0));
    if (bytes > codec::kMaxDocumentBytes)
        throw Error::unreadable(documentPath(collection, id), codec::tooLargeToRead(bytes));
    stored = s.bytes(0);
    try {
        return codec::decode(stored);
    } catch (const Error& e) {
        throw Error::unreadable(documentPath(collection, id), e);
    }
}

std::optional<std::string> Store::rawDocument(const QString& collection, const QString& id)
{
    Statement s(*this, "SELECT data FROM docs WHERE collection = ? AND id = ?");
    s.bind(collection).bind(id);
    if (!s.step(collection))
        return std::nullopt;
    return s.bytes(0);
}

void Store::prepareFor(const QuerySpec& spec, const std::vector<AggregateField>& fields)
{
    if (m_role == Role::Reader)
        return; // the writer has prepared it
    const ShapeNeeds needs = sql::needsOf(spec, fields);
    for (const auto& index : needs.indexes)
        buildIndex(index);
    for (const auto& field : needs.arrays)
        registerArrayField(spec.collection, field);
}

bool Store::unlessGivingWay(const GiveWay& giveWay, const std::function<void()>& work)
{
    if (!giveWay) {
        work();
        return true;
    }
    m_giveWay = &giveWay;
    m_gaveWay = false;
    sqlite3_progress_handler(
        m_db, kGiveWayInstructions,
        [](void* self) -> int {
            auto* store = static_cast<Store*>(self);
            if (!store->m_gaveWay && (*store->m_giveWay)())
                store->m_gaveWay = true;
            return store->m_gaveWay ? 1 : 0;
        },
        this);
    const auto uninstall = qScopeGuard([this] {
        sqlite3_progress_handler(m_db, 0, nullptr, nullptr);
        m_giveWay = nullptr;
    });
    try {
        work();
    } catch (...) {
        if (m_gaveWay)
            return false;
        throw;
    }
    return true;
}

bool Store::stepUnlessGivingWay(const GiveWay& giveWay, const std::function<void()>& work)
{
    exec("BEGIN IMMEDIATE");
    try {
        if (!unlessGivingWay(giveWay, work)) {
            // SQLite may have ended the transaction with the interrupted statement already.
            sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
            return false;
        }
        exec("COMMIT");
    } catch (...) {
        sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
    return true;
}

bool Store::buildIndex(const IndexDef& index, const GiveWay& giveWay)
{
    if (m_catalog->hasIndex(index.name))
        return true;
    if (m_indexFills.count(index.name)) {
        // Begun a chunk at a time: the rest of it now.
        while (fillIndex(index, giveWay))
            if (giveWay && giveWay())
                return false;
        return m_catalog->hasIndex(index.name);
    }
    try {
        if (!unlessGivingWay(giveWay, [&] { exec(index.statement); }))
            return false;
    } catch (const Error& e) {
        if (e.code() == codes::kDataLoss || e.message().contains(QStringLiteral("malformed JSON")))
            throw Error(codes::kDataLoss, e.message());
        throw;
    }
    m_catalog->addIndex(index.name);
    return true;
}

void Store::registerArrayField(const QString& collection, const FieldPath& field)
{
    auto& known = m_arrayFields[collection];
    if (std::find(known.begin(), known.end(), field) != known.end())
        return; // filled, or being filled step by step
    stepUnlessGivingWay({}, [&] {
        {
            Statement s(*this, "INSERT OR IGNORE INTO array_fields (collection, field) VALUES (?, ?)");
            s.bind(collection).bind(field.toString());
            s.step();
        }
        for (const sql::Texts texts : kBothForms) {
            Statement s(*this, insertArrayItems(Source::allDocuments, texts));
            s.bind(collection).bind(field.toString()).bind(field.jsonPath());
            s.step(collection);
        }
    });
    known.push_back(field);
    m_catalog->addItems(collection, field);
}

Store::Step Store::fillStep(const QString& collection, const QString& key, bool registered,
    const std::function<void()>& registerRows, const std::function<void(const QString&, const QString&)>& addChunk,
    const std::function<void()>& finish, const GiveWay& giveWay, const std::string& pending)
{
    const std::pair<QString, QString> fill { collection, key };
    QString& cursor = m_fillCursors[fill];
    qint64& chunk = m_fillChunks.try_emplace(fill, kFillChunk).first->second;
    std::optional<QString> last;
    QElapsedTimer took;
    qint64 ms = 0;
    took.start();
    const bool ran = stepUnlessGivingWay(giveWay, [&] {
        // From the first step on every write keeps the rows; the steps add those of the
        // documents written before.
        if (!registered)
            registerRows();
        {
            Statement s(*this,
                "SELECT max(id) FROM (SELECT id FROM docs WHERE collection = ? AND id > ?" + pending
                    + " ORDER BY id LIMIT ?)");
            s.bind(collection).bind(cursor).bind(sql::Param(chunk));
            if (s.step() && sqlite3_column_type(s.get(), 0) != SQLITE_NULL)
                last = s.text(0);
        }
        if (last)
            addChunk(cursor, *last);
        else
            finish();
        // The chunk follows its work, which a write arriving meanwhile undoes: the commit's sync
        // (and a checkpoint after it) costs about the same whatever the chunk, so a chunk sized
        // with it would shrink to its least on a slow disk and the fill would crawl.
        ms = took.elapsed();
    });
    if (!ran) {
        chunk = std::max(kMinFillChunk, chunk / 2);
        return Step::gaveWay;
    }
    if (ms > kStepBudgetMs)
        chunk = std::max(kMinFillChunk, chunk / 2);
    else if (ms < kStepBudgetMs / 4)
        chunk = std::min(kMaxFillChunk, chunk * 2);
    if (!last)
        return Step::finished;
    cursor = *last;
    return Step::more;
}

bool Store::fillItems(const QString& collection, const FieldPath& field, const GiveWay& giveWay)
{
    if (m_catalog->hasItems(collection, field))
        return false;
    auto& known = m_arrayFields[collection];
    const bool registered = std::find(known.begin(), known.end(), field) != known.end();
    const auto registerRows = [&] {
        for (const char* table : { "array_fields", "array_fills" }) {
            Statement s(*this, std::string("INSERT OR IGNORE INTO ") + table + " (collection, field) VALUES (?, ?)");
            s.bind(collection).bind(field.toString());
            s.step();
        }
    };
    const auto addChunk = [&](const QString& after, const QString& last) {
        // A document written since the fill began has its rows already.
        for (const sql::Texts texts : kBothForms) {
            Statement s(*this, insertArrayItems(Source::chunk, texts));
            s.bind(collection).bind(field.toString()).bind(field.jsonPath()).bind(after).bind(last);
            s.step(collection);
        }
    };
    const auto finish = [&] {
        Statement s(*this, "DELETE FROM array_fills WHERE collection = ? AND field = ?");
        s.bind(collection).bind(field.toString());
        s.step();
    };
    const Step step = fillStep(collection, field.toString(), registered, registerRows, addChunk, finish, giveWay);
    if (step == Step::gaveWay)
        return true; // its registration is undone too
    if (!registered)
        known.push_back(field);
    if (step == Step::finished)
        m_catalog->addItems(collection, field);
    return step == Step::more;
}

bool Store::fillOrderedItems(const QString& collection, const OrderedItems& rows, const GiveWay& giveWay)
{
    if (m_catalog->hasOrderedItems(collection, rows))
        return false;
    auto& known = m_orderedItems[collection];
    auto it = std::find_if(known.begin(), known.end(), [&](const OrderedEntry& e) { return e.rows == rows; });
    qint64 pair = it == known.end() ? -1 : it->pair;
    const auto registerRows = [&] {
        {
            Statement s(*this,
                "INSERT OR IGNORE INTO array_orders (collection, field, order_field, filling) VALUES (?, ?, ?, 1)");
            s.bind(collection).bind(rows.field.toString()).bind(rows.order.toString());
            s.step();
        }
        Statement s(*this, "SELECT pair FROM array_orders WHERE collection = ? AND field = ? AND order_field = ?");
        s.bind(collection).bind(rows.field.toString()).bind(rows.order.toString());
        if (!s.step())
            throw Error(codes::kInternal, QStringLiteral("Ordered rows were not registered"));
        pair = sqlite3_column_int64(s.get(), 0);
    };
    const auto addChunk = [&](const QString& after, const QString& last) {
        for (const sql::Texts texts : kBothForms) {
            Statement s(*this, insertOrderedItems(rows.order, Source::chunk, texts));
            s.bind(sql::Param(pair)).bind(rows.field.jsonPath()).bind(collection).bind(after).bind(last);
            s.step(collection);
        }
    };
    const auto finish = [&] {
        Statement s(*this, "UPDATE array_orders SET filling = 0 WHERE pair = ?");
        s.bind(sql::Param(pair));
        s.step();
    };
    const Step step
        = fillStep(collection, orderedItemsKey(rows), it != known.end(), registerRows, addChunk, finish, giveWay);
    if (step == Step::gaveWay)
        return true; // its registration is undone too
    if (it == known.end())
        known.push_back({ pair, rows });
    if (step == Step::finished)
        m_catalog->addOrderedItems(collection, rows);
    return step == Step::more;
}

bool Store::fillIndex(const IndexDef& index, const GiveWay& giveWay)
{
    if (m_catalog->hasIndex(index.name))
        return false;
    const QString collection = indexCollection(index);
    auto fill = m_indexFills.find(index.name);
    if (fill == m_indexFills.end()) {
        qint64 documents = 0;
        if (!collection.isEmpty()) {
            Statement n(*this, "SELECT count(*) FROM docs WHERE collection = ?");
            n.bind(collection);
            n.step();
            documents = sqlite3_column_int64(n.get(), 0);
        }
        if (documents <= kIndexInOneStepUpTo)
            return !buildIndex(index, giveWay);
        // First step: the index, empty but for the rows already marked above its mark (none), so
        // that every write keeps it from now on; the next steps mark the older rows into it.
        const qint64 mark = m_mark + 1;
        const bool ran = stepUnlessGivingWay(giveWay, [&] {
            exec(index.statement + markTerm(mark));
            Statement last(*this, "INSERT OR REPLACE INTO index_marks (one, last) VALUES (1, ?)");
            last.bind(sql::Param(mark));
            last.step();
            Statement f(*this, "INSERT INTO index_fills (name, mark) VALUES (?, ?)");
            f.bind(sql::Param(index.name.substr(1, index.name.size() - 2))).bind(sql::Param(mark));
            f.step();
        });
        if (!ran)
            return true;
        m_mark = mark;
        m_indexFills[index.name] = { mark, collection };
        return true;
    }
    // One pass of marks serves every index of the collection being built (a row given the newest
    // mark joins them all): the builds share one cursor, and a lap ends where no row after it
    // lacks the newest build's mark. The builds begun before a lap are complete at its end; one
    // begun during it waits for the next lap, from the first row.
    qint64 newest = 0;
    for (const auto& [name, fill] : m_indexFills)
        if (fill.collection == collection)
            newest = std::max(newest, fill.mark);
    const qint64 lap = m_markLaps.try_emplace(collection, newest).first->second;
    const std::string pending = " AND (built IS NULL OR built < " + std::to_string(newest) + ")";
    const auto addChunk = [&](const QString& after, const QString& last) {
        Statement s(*this, "UPDATE docs SET built = ? WHERE collection = ? AND id > ? AND id <= ?" + pending);
        s.bind(sql::Param(m_mark)).bind(collection).bind(after).bind(last);
        s.step(collection);
    };
    std::vector<std::string> complete; // the builds the lap completes
    const auto finish = [&] {
        complete.clear();
        for (const auto& [name, fill] : m_indexFills)
            if (fill.mark <= lap && fill.collection == collection)
                complete.push_back(name);
        // Every row of the collection holds the lap's mark now (a write gives the newest to those
        // it adds): each index holds what its statement without the mark's term would, and takes
        // that statement, as SQLite's own way to change a definition that leaves the file's
        // content as it is.
        {
            Statement left(*this,
                "SELECT id FROM docs WHERE collection = ? AND (built IS NULL OR built < " + std::to_string(lap)
                    + ") LIMIT 1");
            left.bind(collection);
            if (left.step(collection))
                throw Error(codes::kInternal, QStringLiteral("An index was left without a row"));
        }
        qint64 version = 0;
        {
            Statement v(*this, "PRAGMA schema_version");
            v.step();
            version = sqlite3_column_int64(v.get(), 0);
        }
        exec("PRAGMA writable_schema = ON");
        const auto off
            = qScopeGuard([this] { sqlite3_exec(m_db, "PRAGMA writable_schema = OFF", nullptr, nullptr, nullptr); });
        for (const std::string& name : complete) {
            const std::string bare = name.substr(1, name.size() - 2);
            Statement swap(*this,
                "UPDATE sqlite_master SET sql = substr(sql, 1, length(sql) - ?) WHERE type = 'index' AND name = ?"
                " AND substr(sql, -?) = ?");
            const std::string term = markTerm(m_indexFills.at(name).mark);
            swap.bind(sql::Param(qint64(term.size())))
                .bind(sql::Param(bare))
                .bind(sql::Param(qint64(term.size())))
                .bind(sql::Param(term));
            swap.step();
            if (sqlite3_changes(m_db) != 1)
                throw Error(codes::kInternal, QStringLiteral("An index being built was not found"));
            Statement done(*this, "DELETE FROM index_fills WHERE name = ?");
            done.bind(sql::Param(bare));
            done.step();
        }
        exec("PRAGMA schema_version = " + std::to_string(version + 1));
    };
    const QString marks = QStringLiteral("\x1fmarks"); // the collection's shared cursor, beside the fills' own
    Step step = Step::more;
    try {
        step = fillStep(collection, marks, true, [] {}, addChunk, finish, giveWay, pending);
    } catch (const Error& e) {
        if (e.code() == codes::kDataLoss || e.message().contains(QStringLiteral("malformed JSON")))
            throw Error(codes::kDataLoss, e.message());
        throw;
    }
    if (step == Step::finished) {
        for (const std::string& name : complete) {
            m_indexFills.erase(name);
            m_catalog->addIndex(name);
        }
        m_markLaps.erase(collection);
        m_fillCursors.erase({ collection, marks });
    }
    return !m_catalog->hasIndex(index.name);
}

void Store::writeArrayItems(const QString& collection, const FieldPath& field, qint64 rowid, const std::string& json)
{
    Statement s(*this, insertArrayItems(Source::oneDocument, textsOf(json)));
    s.bind(collection).bind(field.toString()).bind(field.jsonPath()).bind(sql::Param(rowid)).bind(sql::Param(json));
    s.step();
}

void Store::writeOrderedItems(const OrderedEntry& entry, const QString& id, qint64 rowid, const std::string& json)
{
    Statement s(*this, insertOrderedItems(entry.rows.order, Source::oneDocument, textsOf(json)));
    s.bind(sql::Param(entry.pair))
        .bind(entry.rows.field.jsonPath())
        .bind(id)
        .bind(sql::Param(rowid))
        .bind(sql::Param(json));
    s.step();
}

sql::Plan Store::planFor(const QuerySpec& spec, const std::vector<AggregateField>* aggregates)
{
    sql::Plan plan;
    const IndexCatalog* catalog = m_catalog.get();
    plan.hasIndex = [catalog](const std::string& name) { return catalog->hasIndex(name); };
    plan.hasItems = [catalog, collection = spec.collection](
                        const FieldPath& field) { return catalog->hasItems(collection, field); };
    plan.hasOrderedItems = [catalog, collection = spec.collection](
                               const OrderedItems& rows) { return catalog->hasOrderedItems(collection, rows); };
    // A page read from ordered rows needs no count of the matches.
    const auto rows = sql::orderedItemsFor(spec);
    if (!(spec.limit && rows && plan.orderedReady(*rows))) {
        const auto covering = aggregates ? sql::coveringIndex(spec, *aggregates) : std::nullopt;
        plan.drive = driveFromArrayItems(spec, plan, covering && plan.indexReady(*covering));
    }
    return plan;
}

bool Store::driveFromArrayItems(const QuerySpec& spec, const sql::Plan& plan, bool covered)
{
    // Below this many matching elements, fetching them and sorting beats an ordered scan that
    // tests every document.
    constexpr qint64 kDriveLimit = 5000;
    // An aggregate read from a covering index reads small entries, not documents: it wins over
    // fetching the matches much sooner.
    constexpr qint64 kCoveredDriveLimit = 250;
    // An ordered page stops after `limit` matches: with m matches among n documents it reads
    // about limit × n / m of them, so it wins as soon as matches are a few dozen per row asked.
    constexpr qint64 kMatchesPerPageRow = 40;
    const FieldPath* field = sql::firstArrayField(spec);
    if (!field || !plan.itemsReady(*field))
        return false;
    const bool page = spec.limit && !spec.orders.empty();
    const qint64 threshold = page ? std::min(kDriveLimit, *spec.limit * kMatchesPerPageRow)
        : covered                 ? kCoveredDriveLimit
                                  : kDriveLimit;
    const auto count = sql::arrayContainsCount(spec, threshold + 1);
    if (!count)
        return false;
    Statement s(*this, count->text);
    s.bindAll(count->params);
    return s.step() && sqlite3_column_int64(s.get(), 0) <= threshold;
}

void Store::checkReadable(const QuerySpec& spec)
{
    const auto probe = sql::unreadableProbe(spec);
    if (!probe)
        return;
    Statement s(*this, probe->text);
    s.bindAll(probe->params);
    if (s.step(spec.collection))
        throw Error::unreadable(documentPath(spec.collection, s.text(0)), codec::notJson());
}

QueryResult Store::query(const QuerySpec& spec)
{
    prepareFor(spec, {});
    checkReadable(spec);
    const sql::Statement stmt = sql::select(spec, planFor(spec));
    Statement s(*this, stmt.text);
    s.bindAll(stmt.params);
    QueryResult out;
    QCryptographicHash hash(QCryptographicHash::Sha1);
    while (s.step(spec.collection)) {
        const QString id = s.text(0);
        // Measured before it is copied or decoded.
        const auto bytes = std::size_t(sqlite3_column_bytes(s.get(), 1));
        if (bytes > codec::kMaxDocumentBytes)
            throw Error::unreadable(documentPath(spec.collection, id), codec::tooLargeToRead(bytes));
        const std::string data = s.bytes(1);
        hash.addData(QByteArrayView(
            reinterpret_cast<const char*>(sqlite3_column_text(s.get(), 0)), sqlite3_column_bytes(s.get(), 0)));
        hash.addData(QByteArrayView("\0", 1));
        hash.addData(QByteArrayView(data.data(), qsizetype(data.size())));
        hash.addData(QByteArrayView("\0", 1));
        try {
            out.docs.push_back({ id, codec::decode(data) });
        } catch (const Error& e) {
            throw Error::unreadable(documentPath(spec.collection, id), e);
        }
    }
    out.signature = hash.result();
    return out;
}

std::vector<Value> Store::aggregate(const QuerySpec& spec, const std::vector<AggregateField>& fields)
{
    prepareFor(spec, fields);
    const sql::Plan plan = planFor(spec, &fields);
    // Where the probe for a row that is not JSON would read the whole collection (an older store
    // whose indexes are still being built), the aggregate reads it once and looks for one itself.
    // An index of an earlier layout serves the probe (and the aggregate) as well as the field's own.
    const bool checked = !spec.limit && !m_tableWide && !sql::probeReadsIndex(spec, plan);
    if (!checked)
        checkReadable(spec);
    try {
        return aggregateWith(spec, fields, false, plan, checked);
    } catch (const Error& e) {
        // An integer sum beyond 64 bits is given as a double, as the cloud does.
        if (!e.message().contains(QStringLiteral("integer overflow")))
            throw;
    }
    return aggregateWith(spec, fields, true, plan, checked);
}

std::vector<Value> Store::aggregateWith(const QuerySpec& spec, const std::vector<AggregateField>& fields, bool asDouble,
    const sql::Plan& plan, bool checked)
{
    const sql::Statement stmt
        = checked ? sql::checkedAggregate(spec, fields, asDouble, plan) : sql::aggregate(spec, fields, asDouble, plan);
    Statement s(*this, stmt.text);
    s.bindAll(stmt.params);
    std::vector<Value> out;
    if (!s.step(spec.collection))
        throw Error(codes::kInternal, QStringLiteral("Aggregate query gave no row"));
    if (checked) {
        const int last = sqlite3_column_count(s.get()) - 1;
        if (sqlite3_column_type(s.get(), last) != SQLITE_NULL)
            throw Error::unreadable(documentPath(spec.collection, s.text(last)), codec::notJson());
    }
    const qint64 count = sqlite3_column_int64(s.get(), 0);
    out.emplace_back(count);
    int col = 1;
    for (const auto& f : fields) {
        if (f.type == AggregateField::Type::Count) {
            out.emplace_back(count);
            continue;
        }
        switch (sqlite3_column_type(s.get(), col)) {
        case SQLITE_INTEGER:
            out.emplace_back(qint64(sqlite3_column_int64(s.get(), col)));
            break;
        case SQLITE_FLOAT:
            out.emplace_back(sqlite3_column_double(s.get(), col));
            break;
        default:
            out.emplace_back(qint64(0)); // a sum over nothing
        }
        ++col;
    }
    return out;
}

namespace {

FieldImage imageOf(const Map& doc, const std::vector<FieldPath>& fields)
{
    FieldImage image;
    image.reserve(fields.size());
    for (const auto& f : fields) {
        const Value* v = valueAt(doc, f);
        image.push_back(v ? std::optional<Value>(*v) : std::nullopt);
    }
    return image;
}

} // namespace

ChangeSet Store::commit(const std::vector<Write>& writes, qint64 nowUs, const WatchedFields& watched,
    const QString& batchId, CommitResult* result, const std::function<void()>& alsoInTransaction,
    const std::function<void()>& beforeWrites)
{
    ChangeSet changes;
    if (writes.empty() && !m_journal && !alsoInTransaction)
        return changes;
    changes.reserve(writes.size());
    exec("BEGIN IMMEDIATE");
    try {
        qint64 seq = 0;
        if (m_journal) {
            if (const auto applied = journalBatch(batchId)) {
                exec("ROLLBACK");
                if (result)
                    *result = { *applied, true };
                return changes;
            }
            seq = journalNext();
        }
        if (beforeWrites)
            beforeWrites();
        for (const auto& w : writes) {
            static const std::vector<FieldPath> kNone;
            auto af = m_arrayFields.find(w.collection);
            const std::vector<FieldPath>& arrayFields = af == m_arrayFields.end() ? kNone : af->second;
            static const std::vector<OrderedEntry> kNoRows;
            auto oi = m_orderedItems.find(w.collection);
            const std::vector<OrderedEntry>& orderedRows = oi == m_orderedItems.end() ? kNoRows : oi->second;
            static const std::vector<ElementEntry> kNoElements;
            auto ei = m_elementRows.find(w.collection);
            const std::vector<ElementEntry>& elementRows = ei == m_elementRows.end() ? kNoElements : ei->second;
            auto wf = watched.byCollection.find(w.collection);
            const std::vector<FieldPath>* watchedFields = wf == watched.byCollection.end() ? nullptr : &wf->second;
            qint64 rowid = -1;
            {
                Statement s(*this, "SELECT rid FROM docs WHERE collection = ? AND id = ?");
                s.bind(w.collection).bind(w.id);
                if (s.step())
                    rowid = sqlite3_column_int64(s.get(), 0);
            }
            const bool needsCurrent = w.type == Write::Type::Update || (w.type == Write::Type::Set && w.merge);
            std::optional<Map> current;
            std::string stored; // the current copy's JSON, when read
            bool currentKnown = true;
            if (rowid >= 0 && needsCurrent) {
                current = get(w.collection, w.id, stored);
            } else if (rowid >= 0
                && (!arrayFields.empty() || !orderedRows.empty() || !elementRows.empty() || watchedFields)) {
                // Only to skip rewriting unchanged arrays and to tell listeners what changed; an
                // unreadable old copy is simply replaced.
                try {
                    current = get(w.collection, w.id, stored);
                } catch (const Error&) {
                    currentKnown = false;
                }
            }
            const std::optional<Map> next = applyWrite(w, needsCurrent ? current : std::nullopt, nowUs);
            CommittedWrite change;
            change.collection = w.collection;
            change.id = w.id;
            if (watchedFields) {
                change.imaged = true;
                change.beforeKnown = currentKnown;
                if (current)
                    change.before = imageOf(*current, *watchedFields);
                if (next)
                    change.after = imageOf(*next, *watchedFields);
            }
            if (!next) {
                if (rowid >= 0) {
                    for (const char* table : { "array_items", "array_order_items", "element_rows" }) {
                        Statement items(*this, std::string("DELETE FROM ") + table + " WHERE doc = ?");
                        items.bind(sql::Param(rowid));
                        items.step();
                    }
                    Statement s(*this, "DELETE FROM docs WHERE rid = ?");
                    s.bind(sql::Param(rowid));
                    s.step();
                    if (m_journal)
                        journalDeleted(rowid, w.collection, w.id, seq, nowUs);
                }
            } else {
                std::string json;
                try {
                    json = codec::encode(*next);
                } catch (const Error& e) {
                    // The refusal names the document it is about.
                    throw Error(e.code(),
                        QStringLiteral("Le document %1 ne peut pas être enregistré. %2")
                            .arg(documentPath(w.collection, w.id), e.message()),
                        e.detail());
                }
                const bool existed = rowid >= 0;
                if (existed && current && json == stored) {
                    // Nothing to write: a rewrite of the same content (the attachment's terms at
                    // every start) would cost its row, its index entries and its share of the WAL.
                    changes.push_back(std::move(change));
                    continue;
                }
                if (existed) {
                    Statement s(*this, "UPDATE docs SET data = ? WHERE rid = ?");
                    s.bind(sql::Param(json)).bind(sql::Param(rowid));
                    s.step();
                } else {
                    // With the newest mark: in every index being built.
                    Statement s(*this, "INSERT INTO docs (collection, id, data, built) VALUES (?, ?, ?, ?)");
                    s.bind(w.collection).bind(w.id).bind(sql::Param(json)).bind(sql::Param(m_mark));
                    s.step();
                    rowid = sqlite3_last_insert_rowid(m_db);
                }
                if (m_journal)
                    journalWritten(rowid, !existed, w.collection, w.id, seq, nowUs);
                // Rows are rewritten only when what they hold changed.
                const auto unchanged = [&](const FieldPath& field) {
                    if (!existed || !currentKnown)
                        return false;
                    const Value* before = current ? valueAt(*current, field) : nullptr;
                    const Value* after = valueAt(*next, field);
                    return (!before && !after) || (before && after && *before == *after);
                };
                for (const auto& field : arrayFields) {
                    if (unchanged(field))
                        continue;
                    if (existed) {
                        Statement items(*this, "DELETE FROM array_items WHERE doc = ? AND field = ?");
                        items.bind(sql::Param(rowid)).bind(field.toString());
                        items.step();
                    }
                    writeArrayItems(w.collection, field, rowid, json);
                }
                for (const auto& entry : orderedRows) {
                    if (unchanged(entry.rows.field) && unchanged(entry.rows.order))
                        continue;
                    if (existed) {
                        Statement items(*this, "DELETE FROM array_order_items WHERE doc = ? AND pair = ?");
                        items.bind(sql::Param(rowid)).bind(sql::Param(entry.pair));
                        items.step();
                    }
                    writeOrderedItems(entry, w.id, rowid, json);
                }
                for (const auto& entry : elementRows) {
                    // A document's own rows hold its keys; others the array, and the document's keys.
                    const std::vector<FieldPath>& held
                        = entry.rows.wholeDocument() ? entry.rows.keys : entry.rows.documentKeys;
                    if ((entry.rows.wholeDocument() || unchanged(entry.rows.field))
                        && std::all_of(held.begin(), held.end(), unchanged))
                        continue;
                    if (existed) {
                        Statement rows(*this, sql::deleteElementRows());
                        rows.bind(sql::Param(rowid)).bind(sql::Param(entry.set));
                        rows.step();
                    }
                    writeElementRows(entry, w.id, rowid, json);
                }
            }
            changes.push_back(std::move(change));
        }
        if (m_journal)
            journalCommitted(batchId, seq, nowUs);
        if (alsoInTransaction)
            alsoInTransaction();
        exec("COMMIT");
        if (result)
            *result = { seq, false };
    } catch (...) {
        sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
    return changes;
}

} // namespace docdb
