#pragma once

#include "platform/docdb/query_spec.h"
#include "platform/docdb/snapshot.h"

#include "engine/subscription.h"

#include <functional>
#include <memory>
#include <qcoro/qcorotask.h>

namespace docdb {

class Error;
class Firestore;

// Where a read is answered from. In the embedded deployment every source reads the local
// database; with a server tier, cache reads stay local, server reads fail "unavailable" when
// it can't be reached, and default reads fall back to the cache.
enum class Source { defaultSource, cache, server };

using QueryListener = std::function<void(const QuerySnapshot&)>;
using DocumentListener = std::function<void(const DocumentSnapshot&)>;
using ErrorListener = std::function<void(const Error&)>;

// An immutable query; each refinement returns a new one.
class Query {
public:
    Query(std::shared_ptr<Firestore> db, QuerySpec spec);

    // op is one of "==", "<", "<=", ">", ">=", "array-contains".
    Query where(const QString& field, const QString& op, Value value) const;
    Query where(const QString& field, Operator op, Value value) const;
    Query orderBy(const QString& field, bool descending = false) const;
    Query limit(qint64 count) const;
    // After the given values of the ordered fields (fewer values than orders compare a prefix).
    Query startAfter(std::vector<Value> values) const;
    // After this document, in the query's order (ties broken by document id). Works on an
    // unordered query too, which reads in id order: this is how a whole collection is read in
    // chunks (limit(n), then startAfter(last document of the chunk)).
    Query startAfter(const DocumentSnapshot& document) const;

    QCoro::Task<QuerySnapshot> get(Source source = Source::defaultSource) const;
    QCoro::Task<qint64> count() const;
    QCoro::Task<AggregateQuerySnapshot> aggregate(std::vector<AggregateField> fields) const;

    // First snapshot, then one after each committed change that alters the result, all on the
    // event loop. After an error the listener stops.
    engine::Subscription snapshots(QueryListener onNext, ErrorListener onError = {}) const;

    const QuerySpec& spec() const { return m_spec; }
    const std::shared_ptr<Firestore>& firestore() const { return m_db; }

protected:
    std::shared_ptr<Firestore> m_db;
    QuerySpec m_spec;
};

class DocumentReference {
public:
    DocumentReference() = default; // a null reference, only to be assigned
    DocumentReference(std::shared_ptr<Firestore> db, QString collection, QString id);

    const QString& id() const { return m_id; }
    const QString& collectionPath() const { return m_collection; }
    QString path() const { return m_collection + u'/' + m_id; }

    QCoro::Task<DocumentSnapshot> get(Source source = Source::defaultSource) const;
    // Replaces the document, or with merge deep-merges the map into it.
    QCoro::Task<> set(Map data, bool merge = false) const;
    // Keys are dotted field paths; fails "not-found" when the document does not exist.
    QCoro::Task<> update(Map fields) const;
    QCoro::Task<> remove() const;

    engine::Subscription snapshots(DocumentListener onNext, ErrorListener onError = {}) const;

private:
    std::shared_ptr<Firestore> m_db;
    QString m_collection;
    QString m_id;
};

class CollectionReference : public Query {
public:
    CollectionReference(std::shared_ptr<Firestore> db, QString path);

    const QString& path() const { return m_spec.collection; }
    DocumentReference doc() const; // a new generated id
    DocumentReference doc(const QString& id) const;
    // Writes a new document with a generated id; answers its reference.
    QCoro::Task<DocumentReference> add(Map data) const;
};

// Converts the update map of DocumentReference::update and WriteBatch::update.
std::vector<std::pair<FieldPath, Value>> updateFields(const Map& fields);
// A new document id: 20 random letters and digits.
QString generateDocumentId();

} // namespace docdb
