/*
 * Builds the query and document handles that callers use: each Query refinement copies the
 * QuerySpec, appends one condition, order, limit or cursor, and returns a new Query, whose
 * constructor validates the collection path again. Reads, counts, aggregates and listeners hand
 * the finished spec to the Firestore object, which is held by shared pointer. Document writes wrap
 * one Write in a one-element batch for commit. CollectionReference is a Query with a bare spec
 * that also makes document references, with generated ids when none is given.
 */
#include "platform/docdb/reference.h"

#include "platform/docdb/error.h"
#include "platform/docdb/firestore.h"

#include <QRandomGenerator>

namespace docdb {

namespace {

// Exact match against the table. Any other text, an empty one included, throws invalid-argument.
Operator parseOperator(const QString& op)
{
    static const std::pair<const char16_t*, Operator> kOps[] = {
        { u"==", Operator::Equal },
        { u"<", Operator::Less },
        { u"<=", Operator::LessOrEqual },
        { u">", Operator::Greater },
        { u">=", Operator::GreaterOrEqual },
        { u"array-contains", Operator::ArrayContains },
    };
    for (const auto& [text, value] : kOps)
        if (op == QStringView(text))
            return value;
    throw Error(codes::kInvalidArgument, QStringLiteral("Unknown query operator \"%1\"").arg(op));
}

// Coroutines take everything by value: the reference that started them may be gone when they resume.
QCoro::Task<qint64> countOf(std::shared_ptr<Firestore> db, QuerySpec spec)
{
    // Exactly one count aggregate is asked for; the answer is the snapshot's count.
    std::vector<AggregateField> fields { AggregateField::count() };
    auto task = db->runAggregate(std::move(spec), std::move(fields));
    AggregateQuerySnapshot snap = co_await task;
    co_return snap.count();
}

QCoro::Task<DocumentReference> addTo(std::shared_ptr<Firestore> db, QString collection, Map data)
{
    // The reference is built before anything is committed, so its constructor validates the
    // collection and the generated id first, and the answer names the document that was written.
    DocumentReference ref(db, collection, generateDocumentId());
    Write w;
    w.type = Write::Type::Set;
    w.collection = std::move(collection);
    w.id = ref.id();
    w.data = std::move(data);
    std::vector<Write> writes;
    writes.push_back(std::move(w));
    auto task = db->commit(std::move(writes));
    co_await task;
    co_return ref;
}

// Wraps one write in the vector that commit takes.
std::vector<Write> single(Write w)
{
    std::vector<Write> writes;
    writes.push_back(std::move(w));
    return writes;
}

} // namespace

QString generateDocumentId()
{
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    // Twenty characters, each drawn with the system generator: bounded(62) yields 0 to 61, one
    // index per letter or digit of kAlphabet, never its terminating NUL.
    QString id(20, Qt::Uninitialized);
    auto* rng = QRandomGenerator::system();
    for (auto& c : id)
        c = QLatin1Char(kAlphabet[rng->bounded(62)]);
    return id;
}

std::vector<std::pair<FieldPath, Value>> updateFields(const Map& fields)
{
    std::vector<std::pair<FieldPath, Value>> out;
    // Each key is parsed as a field path. The pairs follow the map's iteration order.
    out.reserve(std::size_t(fields.size()));
    for (const auto& [path, value] : fields)
        out.emplace_back(FieldPath::parse(path), value);
    return out;
}

Query::Query(std::shared_ptr<Firestore> db, QuerySpec spec) : m_db(std::move(db)), m_spec(std::move(spec))
{
    // Runs for every refinement too, since each one constructs a new Query.
    validateCollectionPath(m_spec.collection);
}

Query Query::where(const QString& field, const QString& op, Value value) const
{
    return where(field, parseOperator(op), std::move(value));
}

Query Query::where(const QString& field, Operator op, Value value) const
{
    // Rejected before the spec is copied, so a failed call leaves no partial query behind.
    if (value.isSentinel())
        throw Error(codes::kInvalidArgument, QStringLiteral("Write sentinels can't be used in queries"));
    // A copy keeps this query unchanged. Conditions accumulate in call order.
    QuerySpec spec = m_spec;
    spec.filters.push_back({ FieldPath::parse(field), op, std::move(value) });
    return Query(m_db, std::move(spec));
}

Query Query::orderBy(const QString& field, bool descending) const
{
    QuerySpec spec = m_spec;
    spec.orders.push_back({ FieldPath::parse(field), descending });
    return Query(m_db, std::move(spec));
}

Query Query::limit(qint64 count) const
{
    // Zero and negatives throw. A later limit() replaces an earlier one.
    if (count <= 0)
        throw Error(codes::kInvalidArgument, QStringLiteral("A query limit must be positive"));
    QuerySpec spec = m_spec;
    spec.limit = count;
    return Query(m_db, std::move(spec));
}

Query Query::startAfter(std::vector<Value> values) const
{
    // Checked only against the orders present now; the SQL builder checks again when the statement
    // is built, which catches orders removed since.
    if (values.size() > m_spec.orders.size())
        throw Error(codes::kInvalidArgument, QStringLiteral("More cursor values than ordered fields"));
    QuerySpec spec = m_spec;
    // No document id, so nothing breaks ties: every document equal to the cursor on the given
    // prefix of orders is skipped.
    spec.startAfter = Cursor { std::move(values), std::nullopt };
    return Query(m_db, std::move(spec));
}

Query Query::startAfter(const DocumentSnapshot& document) const
{
    if (!document.exists())
        throw Error(codes::kInvalidArgument, QStringLiteral("Can't start after a missing document"));
    Cursor cursor;
    // One value per ordered field, in order. A document lacking any of them throws. With no orders
    // the cursor holds only the id, so the read continues in id order.
    for (const auto& o : m_spec.orders) {
        const Value* v = document.find(o.field);
        if (!v)
            throw Error(
                codes::kInvalidArgument, QStringLiteral("The cursor document has no field %1").arg(o.field.toString()));
        cursor.values.push_back(*v);
    }
    // Always set from a snapshot, so documents with equal ordered values are split by id.
    cursor.documentId = document.id();
    QuerySpec spec = m_spec;
    spec.startAfter = std::move(cursor);
    return Query(m_db, std::move(spec));
}

QCoro::Task<QuerySnapshot> Query::get(Source source) const
{
    return m_db->runQuery(m_spec, source);
}

QCoro::Task<qint64> Query::count() const
{
    // countOf holds its own copies of db and spec, so the count stays valid if this query is
    // destroyed before the coroutine resumes.
    return countOf(m_db, m_spec);
}

QCoro::Task<AggregateQuerySnapshot> Query::aggregate(std::vector<AggregateField> fields) const
{
    return m_db->runAggregate(m_spec, std::move(fields));
}

engine::Subscription Query::snapshots(QueryListener onNext, ErrorListener onError) const
{
    return m_db->listen(m_spec, std::move(onNext), std::move(onError));
}

DocumentReference::DocumentReference(std::shared_ptr<Firestore> db, QString collection, QString id) :
    m_db(std::move(db)), m_collection(std::move(collection)), m_id(std::move(id))
{
    // Both parts are validated here; only a default-constructed reference skips these checks.
    validateCollectionPath(m_collection);
    validateDocumentId(m_id);
}

QCoro::Task<DocumentSnapshot> DocumentReference::get(Source source) const
{
    return m_db->getDocument(m_collection, m_id, source);
}

QCoro::Task<> DocumentReference::set(Map data, bool merge) const
{
    Write w;
    w.type = Write::Type::Set;
    w.collection = m_collection;
    w.id = m_id;
    w.data = std::move(data);
    w.merge = merge;
    return m_db->commit(single(std::move(w)));
}

QCoro::Task<> DocumentReference::update(Map fields) const
{
    Write w;
    w.type = Write::Type::Update;
    w.collection = m_collection;
    w.id = m_id;
    // An update carries parsed paths in fields, not a map in data as Set does.
    w.fields = updateFields(fields);
    return m_db->commit(single(std::move(w)));
}

QCoro::Task<> DocumentReference::remove() const
{
    Write w;
    w.type = Write::Type::Delete;
    w.collection = m_collection;
    w.id = m_id;
    return m_db->commit(single(std::move(w)));
}

engine::Subscription DocumentReference::snapshots(DocumentListener onNext, ErrorListener onError) const
{
    return m_db->listen(m_collection, m_id, std::move(onNext), std::move(onError));
}

CollectionReference::CollectionReference(std::shared_ptr<Firestore> db, QString path) :
    Query(std::move(db), QuerySpec { std::move(path), {}, {}, std::nullopt, std::nullopt })
{
}

DocumentReference CollectionReference::doc() const
{
    // Nothing is written; the id only names a document until a write on the returned reference.
    return DocumentReference(m_db, m_spec.collection, generateDocumentId());
}

DocumentReference CollectionReference::doc(const QString& id) const
{
    return DocumentReference(m_db, m_spec.collection, id);
}

QCoro::Task<DocumentReference> CollectionReference::add(Map data) const
{
    // addTo gets copies of db and the path, so it does not depend on this reference still
    // existing.
    return addTo(m_db, m_spec.collection, std::move(data));
}

} // namespace docdb
