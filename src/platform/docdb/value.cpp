/*
 * Implements the document value model: Timestamp converts between microseconds and QDateTime,
 * Value is a variant whose kind() is the index of its active alternative, and Map is an
 * insertion-ordered vector of key/value pairs searched linearly. Each typed accessor returns the
 * held alternative or throws through wrongKind; equality and debugString switch on kind() first,
 * so the accessors they call always match. Arrays and maps sit in Box holders, so copying a Value
 * copies its whole tree. FieldValue builds the Sentinel placeholders that a write resolves when
 * applied.
 */
#include "platform/docdb/value.h"

#include "platform/docdb/error.h"

#include <algorithm>

namespace docdb {

Timestamp Timestamp::fromDateTime(const QDateTime& instant)
{
    // Milliseconds times 1000, so the microsecond digits are always zero: 1500 ms becomes 1500000
    // us.
    return Timestamp(instant.toMSecsSinceEpoch() * 1000);
}

QDateTime Timestamp::toDateTime() const
{
    // Floor division so that instants before 1970 keep their millisecond.
    qint64 ms = m_us / 1000;
    // Example: m_us = -1500 truncates to ms = -1 with remainder -500, so ms becomes -2, the
    // millisecond that contains the instant.
    if (m_us % 1000 < 0)
        --ms;
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC);
}

Value::Value() = default;
Value::Value(std::nullptr_t) { }
Value::Value(bool b) : m_v(b) { }
Value::Value(Int64Tag, qint64 i) : m_v(i) { }
Value::Value(double d) : m_v(d) { }
Value::Value(const QString& s) : m_v(s) { }
Value::Value(QString&& s) : m_v(std::move(s)) { }
Value::Value(const char* utf8) : m_v(QString::fromUtf8(utf8)) { }
Value::Value(Timestamp t) : m_v(t) { }
Value::Value(Array a) : m_v(detail::Box<Array>(std::move(a))) { }
Value::Value(Map m) : m_v(detail::Box<Map>(std::move(m))) { }
Value::Value(Sentinel s) : m_v(std::move(s)) { }
Value::Value(const Value&) = default;
Value::Value(Value&&) noexcept = default;
Value& Value::operator=(const Value&) = default;
Value& Value::operator=(Value&&) noexcept = default;
Value::~Value() = default;

Kind Value::kind() const
{
    // The Kind enumerators follow the order of the Storage alternatives: monostate is Null, qint64
    // is Integer, Box<Map> is Map. Reordering either list changes every kind test.
    return static_cast<Kind>(m_v.index());
}

QString Value::kindName(Kind kind)
{
    switch (kind) {
    case Kind::Null:
        return QStringLiteral("null");
    case Kind::Boolean:
        return QStringLiteral("boolean");
    case Kind::Integer:
        return QStringLiteral("integer");
    case Kind::Double:
        return QStringLiteral("double");
    case Kind::Text:
        return QStringLiteral("text");
    case Kind::Timestamp:
        return QStringLiteral("timestamp");
    case Kind::Array:
        return QStringLiteral("array");
    case Kind::Map:
        return QStringLiteral("map");
    case Kind::Sentinel:
        return QStringLiteral("sentinel");
    }
    // Reached only for a kind outside the enumerators; answers an empty string.
    return {};
}

// Always throws; being [[noreturn]] lets each accessor below end on this call with no return
// statement.
void Value::wrongKind(Kind wanted) const
{
    throw Error(codes::kInvalidArgument,
        QStringLiteral("Expected a value of kind %1, found %2").arg(kindName(wanted), kindName(kind())));
}

bool Value::toBool() const
{
    if (auto p = std::get_if<bool>(&m_v))
        return *p;
    wrongKind(Kind::Boolean);
}

qint64 Value::toInteger() const
{
    if (auto p = std::get_if<qint64>(&m_v))
        return *p;
    wrongKind(Kind::Integer);
}

double Value::toDouble() const
{
    if (auto p = std::get_if<double>(&m_v))
        return *p;
    wrongKind(Kind::Double);
}

double Value::toNumber() const
{
    // An integer converts to double, so one beyond 2^53 can round; a failure names Double as the
    // kind wanted.
    if (auto p = std::get_if<qint64>(&m_v))
        return double(*p);
    if (auto p = std::get_if<double>(&m_v))
        return *p;
    wrongKind(Kind::Double);
}

const QString& Value::toText() const
{
    if (auto p = std::get_if<QString>(&m_v))
        return *p;
    wrongKind(Kind::Text);
}

Timestamp Value::toTimestamp() const
{
    if (auto p = std::get_if<Timestamp>(&m_v))
        return *p;
    wrongKind(Kind::Timestamp);
}

const Array& Value::toArray() const
{
    if (auto p = std::get_if<detail::Box<Array>>(&m_v))
        return p->get();
    wrongKind(Kind::Array);
}

Array& Value::toArray()
{
    if (auto p = std::get_if<detail::Box<Array>>(&m_v))
        return p->get();
    wrongKind(Kind::Array);
}

const Map& Value::toMap() const
{
    if (auto p = std::get_if<detail::Box<Map>>(&m_v))
        return p->get();
    wrongKind(Kind::Map);
}

Map& Value::toMap()
{
    if (auto p = std::get_if<detail::Box<Map>>(&m_v))
        return p->get();
    wrongKind(Kind::Map);
}

const Sentinel& Value::toSentinel() const
{
    if (auto p = std::get_if<Sentinel>(&m_v))
        return *p;
    wrongKind(Kind::Sentinel);
}

bool Value::operator==(const Value& other) const
{
    // Kinds differ before content is looked at, so Integer 1 and Double 1.0 are unequal.
    if (kind() != other.kind())
        return false;
    switch (kind()) {
    case Kind::Null:
        return true;
    case Kind::Boolean:
        return toBool() == other.toBool();
    case Kind::Integer:
        return toInteger() == other.toInteger();
    case Kind::Double:
        return toDouble() == other.toDouble();
    case Kind::Text:
        return toText() == other.toText();
    case Kind::Timestamp:
        return toTimestamp() == other.toTimestamp();
    case Kind::Array:
        return toArray() == other.toArray();
    case Kind::Map:
        return toMap() == other.toMap();
    case Kind::Sentinel: {
        const auto& a = toSentinel();
        const auto& b = other.toSentinel();
        if (a.type != b.type)
            return false;
        // Only ArrayUnion carries elements; two null pointers are equal, null against an array is
        // not, and two arrays compare element by element rather than by pointer.
        if (!a.elements || !b.elements)
            return a.elements == b.elements;
        return *a.elements == *b.elements;
    }
    }
    return false;
}

QString Value::debugString() const
{
    switch (kind()) {
    case Kind::Null:
        return QStringLiteral("null");
    case Kind::Boolean:
        return toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case Kind::Integer:
        return QString::number(toInteger());
    case Kind::Double:
        // Seventeen significant digits, plus a d suffix, so 1.0 prints as "1d" and stays distinct
        // from the integer "1".
        return QString::number(toDouble(), 'g', 17) + u'd';
    case Kind::Text:
        return u'"' + toText() + u'"';
    case Kind::Timestamp:
        return QStringLiteral("ts(%1)").arg(toTimestamp().micros());
    case Kind::Array: {
        QStringList parts;
        for (const auto& v : toArray())
            parts << v.debugString();
        return QStringLiteral("[") + parts.join(QStringLiteral(", ")) + QStringLiteral("]");
    }
    case Kind::Map: {
        QStringList parts;
        for (const auto& [k, v] : toMap())
            parts << k + QStringLiteral(": ") + v.debugString();
        return QStringLiteral("{") + parts.join(QStringLiteral(", ")) + QStringLiteral("}");
    }
    case Kind::Sentinel:
        // Shows the numeric Type only; an ArrayUnion's elements are not printed.
        return QStringLiteral("<sentinel %1>").arg(int(toSentinel().type));
    }
    return {};
}

Map::Map(std::initializer_list<Entry> entries)
{
    // Goes through insert, so a repeated key keeps its first position with the last value: {a:1,
    // b:2, a:3} gives a:3, b:2.
    for (const auto& e : entries)
        insert(e.first, e.second);
}

const Value* Map::find(const QString& key) const
{
    // Linear scan; keys stay unique as long as append is given only absent keys.
    for (const auto& e : m_entries)
        if (e.first == key)
            return &e.second;
    return nullptr;
}

Value* Map::find(const QString& key)
{
    for (auto& e : m_entries)
        if (e.first == key)
            return &e.second;
    return nullptr;
}

Value Map::value(const QString& key) const
{
    const Value* v = find(key);
    // An absent key and a key holding null both answer null; contains or find tells them apart.
    return v ? *v : Value();
}

void Map::insert(const QString& key, Value value)
{
    if (Value* v = find(key))
        *v = std::move(value);
    else
        m_entries.emplace_back(key, std::move(value));
}

bool Map::remove(const QString& key)
{
    // Erasing keeps the remaining entries in their order.
    auto it = std::find_if(m_entries.begin(), m_entries.end(), [&](const Entry& e) { return e.first == key; });
    if (it == m_entries.end())
        return false;
    m_entries.erase(it);
    return true;
}

Value& Map::operator[](const QString& key)
{
    if (Value* v = find(key))
        return *v;
    // Appending can reallocate the vector, so references returned earlier by find or operator[]
    // may no longer be valid.
    m_entries.emplace_back(key, Value());
    return m_entries.back().second;
}

QStringList Map::keys() const
{
    QStringList out;
    out.reserve(size());
    for (const auto& e : m_entries)
        out << e.first;
    return out;
}

bool Map::operator==(const Map& other) const
{
    // Equal sizes and every key found in the other with an equal value; with unique keys that
    // means the same key set, order ignored: {a:1, b:2} equals {b:2, a:1}.
    if (size() != other.size())
        return false;
    for (const auto& [k, v] : m_entries) {
        const Value* o = other.find(k);
        if (!o || !(*o == v))
            return false;
    }
    return true;
}

Value FieldValue::serverTimestamp()
{
    // ServerTimestamp and DeleteField carry a null elements pointer, which equality relies on.
    return Value(Sentinel { Sentinel::Type::ServerTimestamp, nullptr });
}

Value FieldValue::deleteField()
{
    return Value(Sentinel { Sentinel::Type::DeleteField, nullptr });
}

Value FieldValue::arrayUnion(Array elements)
{
    // Held as a shared pointer to const, so copies of the sentinel share one array.
    return Value(Sentinel { Sentinel::Type::ArrayUnion, std::make_shared<const Array>(std::move(elements)) });
}

} // namespace docdb
