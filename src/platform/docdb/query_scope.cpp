/*
 * Decides, from a few field values of one document version, whether it could be in a query's
 * answer and where it falls against a position, following the SQL order of values. The constructor
 * gives each filter and order field a slot in a list without duplicates. Callers pass values laid
 * out in that list's order, with null for absent fields. mayMatch tests the filters, the presence
 * of the order fields and the startAfter cursor; compare ranks a version against a QueryPosition
 * that positionOf builds from a document. Where the order is unknown, as for arrays and maps, the
 * answers lean toward a possible match.
 */
#include "platform/docdb/query_scope.h"

#include <cmath>

namespace docdb {

namespace {

// The kind rank of the cloud order, as the SQL computes it.
int rankOf(const Value& v)
{
    // Integers and doubles share rank 2, so numbers of both kinds compare by value; maps and
    // sentinels fall through to 6, above arrays.
    switch (v.kind()) {
    case Kind::Null:
        return 0;
    case Kind::Boolean:
        return 1;
    case Kind::Integer:
    case Kind::Double:
        return 2;
    case Kind::Timestamp:
        return 3;
    case Kind::Text:
        return 4;
    case Kind::Array:
        return 5;
    case Kind::Map:
    case Kind::Sentinel:
        break;
    }
    return 6;
}

template<class T> int threeWay(const T& a, const T& b)
{
    return a < b ? -1 : (b < a ? 1 : 0);
}

// SQLite compares integers and reals by their exact values; long double holds every qint64.
std::optional<int> compareNumbers(const Value& a, const Value& b)
{
    if (a.isInteger() && b.isInteger())
        return threeWay(a.toInteger(), b.toInteger());
    const long double x = a.isInteger() ? static_cast<long double>(a.toInteger()) : a.toDouble();
    const long double y = b.isInteger() ? static_cast<long double>(b.toInteger()) : b.toDouble();
    // NaN has no place in the order, so the result is unknown.
    if (std::isnan(x) || std::isnan(y))
        return std::nullopt;
    return threeWay(x, y);
}

// The SQL order of two values (rank, then value; texts as UTF-8 bytes). Unknown for arrays
// and maps, which the SQL compares as JSON text.
std::optional<int> compareValues(const Value& a, const Value& b)
{
    const int ra = rankOf(a);
    const int rb = rankOf(b);
    if (ra != rb)
        return threeWay(ra, rb);
    switch (ra) {
    case 0:
        return 0;
    case 1:
        return threeWay(a.toBool(), b.toBool());
    case 2:
        return compareNumbers(a, b);
    case 3:
        return threeWay(a.toTimestamp().micros(), b.toTimestamp().micros());
    case 4:
        // Comparing UTF-8 bytes can differ from QString's UTF-16 order for characters above
        // U+FFFF.
        return threeWay(a.toText().toUtf8(), b.toText().toUtf8());
    default:
        return std::nullopt;
    }
}

int compareIds(const QString& a, const QString& b)
{
    // Document ids also compare as UTF-8 bytes.
    return threeWay(a.toUtf8(), b.toUtf8());
}

bool filterMayHold(const Filter& f, const Value* v)
{
    // An absent field matches no filter.
    if (!v)
        return false;
    const int rank = rankOf(f.value);
    // array-contains holds when some element of the filter value's rank is equal to it or cannot
    // be compared with it.
    if (f.op == Operator::ArrayContains) {
        if (!v->isArray())
            return false;
        for (const Value& e : v->toArray()) {
            if (rankOf(e) != rank)
                continue;
            const auto c = compareValues(e, f.value);
            if (!c || *c == 0)
                return true;
        }
        return false;
    }
    // A value of another rank never passes, even a range filter: an integer field fails a filter
    // on a text.
    if (rankOf(*v) != rank)
        return false;
    const auto c = compareValues(*v, f.value);
    // An unknown order (array, map, NaN) keeps the version as a possible match.
    if (!c)
        return true;
    switch (f.op) {
    case Operator::Equal:
        return *c == 0;
    case Operator::Less:
        return *c < 0;
    case Operator::LessOrEqual:
        return *c <= 0;
    case Operator::Greater:
        return *c > 0;
    case Operator::GreaterOrEqual:
        return *c >= 0;
    case Operator::ArrayContains:
        break;
    }
    return true;
}

} // namespace

QueryScope::QueryScope(const QuerySpec& spec) : m_spec(spec)
{
    // A filter and an order on the same field share one slot.
    for (const auto& f : m_spec.filters)
        m_filterSlots.push_back(slotOf(f.field));
    for (const auto& o : m_spec.orders)
        m_orderSlots.push_back(slotOf(o.field));
}

int QueryScope::slotOf(const FieldPath& field)
{
    for (std::size_t i = 0; i < m_fields.size(); ++i)
        if (m_fields[i] == field)
            return int(i);
    m_fields.push_back(field);
    return int(m_fields.size() - 1);
}

bool QueryScope::mayMatch(const std::vector<const Value*>& values, const QString& id) const
{
    for (std::size_t i = 0; i < m_spec.filters.size(); ++i)
        if (!filterMayHold(m_spec.filters[i], values[std::size_t(m_filterSlots[i])]))
            return false;
    // A version missing any order field has no place in an ordered answer.
    for (int slot : m_orderSlots)
        if (!values[std::size_t(slot)])
            return false;
    if (!m_spec.startAfter)
        return true;
    // Strictly after the cursor: its values compare a prefix of the order, its id breaks ties
    // only when it gives every ordered value.
    const Cursor& cursor = *m_spec.startAfter;
    // Compares only the prefix the cursor gives; the first difference decides, inverted for a
    // descending order.
    const std::size_t n = std::min(cursor.values.size(), m_orderSlots.size());
    for (std::size_t i = 0; i < n; ++i) {
        const auto c = compareValues(*values[std::size_t(m_orderSlots[i])], cursor.values[i]);
        if (!c)
            return true;
        if (*c != 0)
            return m_spec.orders[i].descending ? *c < 0 : *c > 0;
    }
    // A full tie falls to the id only when the cursor gave every ordered value and an id.
    // Otherwise a tie is not after the cursor, unless no value was compared at all.
    const bool byId = cursor.documentId && cursor.values.size() == m_spec.orders.size();
    if (!byId)
        return n == 0;
    // The id direction follows the last order, and is ascending when there is none.
    const bool descending = !m_spec.orders.empty() && m_spec.orders.back().descending;
    const int c = compareIds(id, *cursor.documentId);
    return descending ? c < 0 : c > 0;
}

std::optional<int> QueryScope::compare(
    const std::vector<const Value*>& values, const QString& id, const QueryPosition& bound) const
{
    // Negative means before the bound in answer order, zero means at it, and positive after it;
    // the result is nullopt when a value is missing or cannot be ordered.
    for (std::size_t i = 0; i < m_orderSlots.size(); ++i) {
        const Value* v = values[std::size_t(m_orderSlots[i])];
        if (!v || i >= bound.values.size())
            return std::nullopt;
        const auto c = compareValues(*v, bound.values[i]);
        if (!c)
            return std::nullopt;
        if (*c != 0)
            return m_spec.orders[i].descending ? -*c : *c;
    }
    const bool descending = !m_spec.orders.empty() && m_spec.orders.back().descending;
    const int c = compareIds(id, bound.id);
    return descending ? -c : c;
}

QueryPosition QueryScope::positionOf(const Map& data, const QString& id) const
{
    QueryPosition p;
    p.id = id;
    for (const auto& o : m_spec.orders) {
        const Value* v = valueAt(data, o.field);
        // An absent order field is stored as a null Value.
        p.values.push_back(v ? *v : Value());
    }
    return p;
}

} // namespace docdb
