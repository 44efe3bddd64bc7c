#pragma once

#include "platform/docdb/field_path.h"
#include "platform/docdb/query_spec.h"
#include "platform/docdb/value.h"

#include <optional>
#include <vector>

namespace docdb {

// One document as read: its id, whether it exists and its fields.
class DocumentSnapshot {
public:
    DocumentSnapshot() = default;
    DocumentSnapshot(QString collection, QString id, std::optional<Map> data, bool fromCache = false);

    const QString& id() const { return m_id; }
    const QString& collection() const { return m_collection; }
    QString path() const { return m_collection + u'/' + m_id; }
    bool exists() const { return m_data.has_value(); }
    // The fields; an empty map when the document does not exist.
    const Map& data() const;
    // The value at a dotted path, or null when absent (use contains() to tell them apart).
    Value get(const QString& fieldPath) const;
    bool contains(const QString& fieldPath) const;
    const Value* find(const FieldPath& path) const;
    // True when the answer came from the local cache of a cache/server arrangement.
    bool fromCache() const { return m_fromCache; }

private:
    QString m_collection;
    QString m_id;
    std::optional<Map> m_data;
    bool m_fromCache = false;
};

class QuerySnapshot {
public:
    QuerySnapshot() = default;
    explicit QuerySnapshot(std::vector<DocumentSnapshot> docs, bool fromCache = false) :
        m_docs(std::move(docs)), m_fromCache(fromCache)
    {
    }

    const std::vector<DocumentSnapshot>& docs() const { return m_docs; }
    qsizetype size() const { return qsizetype(m_docs.size()); }
    bool empty() const { return m_docs.empty(); }
    bool fromCache() const { return m_fromCache; }

private:
    std::vector<DocumentSnapshot> m_docs;
    bool m_fromCache = false;
};

// The answers of an aggregate query, one per requested aggregate, in order.
class AggregateQuerySnapshot {
public:
    AggregateQuerySnapshot() = default;
    AggregateQuerySnapshot(std::vector<AggregateField> fields, std::vector<Value> values) :
        m_fields(std::move(fields)), m_values(std::move(values))
    {
    }

    // The count (the query's count even when no count aggregate was asked).
    qint64 count() const { return m_count; }
    void setCount(qint64 count) { m_count = count; }
    // The sum of a field: an integer when every summed value is an integer, else a double;
    // 0 over nothing. Throws docdb::Error("invalid-argument") when that sum was not asked for.
    Value sum(const QString& field) const;
    const std::vector<Value>& values() const { return m_values; }

private:
    std::vector<AggregateField> m_fields;
    std::vector<Value> m_values;
    qint64 m_count = 0;
};

} // namespace docdb
