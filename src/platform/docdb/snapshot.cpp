/*
 * Accessors for read results: a missing document answers an empty map, null values and a null
 * find(), and an aggregate snapshot finds a requested sum by pairing its field list with its
 * values by position.
 */
#include "platform/docdb/snapshot.h"

#include "platform/docdb/error.h"

namespace docdb {

DocumentSnapshot::DocumentSnapshot(QString collection, QString id, std::optional<Map> data, bool fromCache) :
    m_collection(std::move(collection)), m_id(std::move(id)), m_data(std::move(data)), m_fromCache(fromCache)
{
}

const Map& DocumentSnapshot::data() const
{
    // A static empty map lets data() return a reference even when the document does not exist.
    static const Map kEmpty;
    return m_data ? *m_data : kEmpty;
}

const Value* DocumentSnapshot::find(const FieldPath& path) const
{
    return m_data ? valueAt(*m_data, path) : nullptr;
}

Value DocumentSnapshot::get(const QString& fieldPath) const
{
    const Value* v = find(FieldPath::parse(fieldPath));
    return v ? *v : Value();
}

bool DocumentSnapshot::contains(const QString& fieldPath) const
{
    return find(FieldPath::parse(fieldPath)) != nullptr;
}

Value AggregateQuerySnapshot::sum(const QString& field) const
{
    const FieldPath path = FieldPath::parse(field);
    // Walks fields and values in step and stops at the shorter list. The first Sum over the same
    // parsed path wins, so a sum asked for twice answers the first one.
    for (std::size_t i = 0; i < m_fields.size() && i < m_values.size(); ++i)
        if (m_fields[i].type == AggregateField::Type::Sum && m_fields[i].field == path)
            return m_values[i];
    throw Error(codes::kInvalidArgument, QStringLiteral("No sum of %1 in this aggregate query").arg(field));
}

} // namespace docdb
