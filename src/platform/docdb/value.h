#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <compare>
#include <concepts>
#include <initializer_list>
#include <memory>
#include <utility>
#include <variant>
#include <vector>

namespace docdb {

// An instant with microsecond precision, UTC.
class Timestamp {
public:
    constexpr Timestamp() = default;
    static constexpr Timestamp fromMicros(qint64 us) { return Timestamp(us); }
    static Timestamp fromDateTime(const QDateTime& instant);

    constexpr qint64 micros() const { return m_us; }
    QDateTime toDateTime() const; // UTC, millisecond precision (QDateTime's)

    constexpr auto operator<=>(const Timestamp&) const = default;

private:
    constexpr explicit Timestamp(qint64 us) : m_us(us) { }
    qint64 m_us = 0;
};

class Value;
class Map;
using Array = std::vector<Value>;

enum class Kind { Null, Boolean, Integer, Double, Text, Timestamp, Array, Map, Sentinel };

// Placeholders resolved when a write is applied.
struct Sentinel {
    enum class Type { ServerTimestamp, DeleteField, ArrayUnion };
    Type type;
    std::shared_ptr<const Array> elements; // ArrayUnion only
};

namespace detail {
// Deep-copying holder so that Value can hold its own containers.
template<class T> class Box {
public:
    Box() : m_p(std::make_unique<T>()) { }
    Box(T v) : m_p(std::make_unique<T>(std::move(v))) { }
    Box(const Box& o) : m_p(std::make_unique<T>(*o.m_p)) { }
    Box(Box&&) noexcept = default;
    Box& operator=(const Box& o)
    {
        if (this != &o)
            m_p = std::make_unique<T>(*o.m_p);
        return *this;
    }
    Box& operator=(Box&&) noexcept = default;
    T& get() { return *m_p; }
    const T& get() const { return *m_p; }

private:
    std::unique_ptr<T> m_p;
};
} // namespace detail

// A typed document value. Reads are strict: toInteger() on a double throws
// docdb::Error("invalid-argument"); use isX() or the tolerant toNumber() where a mix is allowed.
class Value {
public:
    Value();
    Value(std::nullptr_t);
    Value(bool b);
    template<std::integral T>
    requires(!std::same_as<T, bool> && !std::same_as<T, char>) Value(T i) : Value(Int64Tag {}, static_cast<qint64>(i))
    {
    }
    Value(double d);
    Value(const QString& s);
    Value(QString&& s);
    Value(const char* utf8);
    Value(Timestamp t);
    Value(Array a);
    Value(Map m);
    Value(Sentinel s);

    Value(const Value&);
    Value(Value&&) noexcept;
    Value& operator=(const Value&);
    Value& operator=(Value&&) noexcept;
    ~Value();

    Kind kind() const;
    bool isNull() const { return kind() == Kind::Null; }
    bool isBool() const { return kind() == Kind::Boolean; }
    bool isInteger() const { return kind() == Kind::Integer; }
    bool isDouble() const { return kind() == Kind::Double; }
    bool isNumber() const { return isInteger() || isDouble(); }
    bool isText() const { return kind() == Kind::Text; }
    bool isTimestamp() const { return kind() == Kind::Timestamp; }
    bool isArray() const { return kind() == Kind::Array; }
    bool isMap() const { return kind() == Kind::Map; }
    bool isSentinel() const { return kind() == Kind::Sentinel; }

    bool toBool() const;
    qint64 toInteger() const;
    double toDouble() const;
    double toNumber() const; // integer or double
    const QString& toText() const;
    Timestamp toTimestamp() const;
    const Array& toArray() const;
    Array& toArray();
    const Map& toMap() const;
    Map& toMap();
    const Sentinel& toSentinel() const;

    // Same kind and same content; maps compare by their keys, whatever their order.
    // 1 and 1.0 are different values.
    bool operator==(const Value& other) const;

    // Debug text, e.g. for test failures.
    QString debugString() const;

    static QString kindName(Kind kind);

private:
    struct Int64Tag { };
    Value(Int64Tag, qint64 i);

    using Storage = std::variant<std::monostate, bool, qint64, double, QString, Timestamp, detail::Box<Array>,
        detail::Box<Map>, Sentinel>;
    [[noreturn]] void wrongKind(Kind wanted) const;
    Storage m_v;
};

// A map that keeps the order in which its keys were first inserted.
class Map {
public:
    using Entry = std::pair<QString, Value>;

    Map() = default;
    Map(std::initializer_list<Entry> entries);

    bool contains(const QString& key) const { return find(key) != nullptr; }
    const Value* find(const QString& key) const;
    Value* find(const QString& key);
    // The value under key, or null when absent.
    Value value(const QString& key) const;
    // Replaces in place when present, else appends.
    void insert(const QString& key, Value value);
    bool remove(const QString& key);
    // Inserts a null when absent.
    Value& operator[](const QString& key);
    // Appends a key that the caller knows is absent, without looking for it (a reader of a large
    // map keeps its own index of the keys).
    void append(QString key, Value value) { m_entries.emplace_back(std::move(key), std::move(value)); }

    qsizetype size() const { return qsizetype(m_entries.size()); }
    bool empty() const { return m_entries.empty(); }
    QStringList keys() const;

    auto begin() const { return m_entries.begin(); }
    auto end() const { return m_entries.end(); }
    auto begin() { return m_entries.begin(); }
    auto end() { return m_entries.end(); }

    bool operator==(const Map& other) const; // order-insensitive

private:
    std::vector<Entry> m_entries;
};

// Write sentinels.
struct FieldValue {
    static Value serverTimestamp();
    static Value deleteField();
    static Value arrayUnion(Array elements);
};

} // namespace docdb
