#include "platform/docdb/codec.h"

#include "platform/docdb/error.h"
#include "platform/docdb/field_path.h"

#include <QSet>
#include <cmath>
#include <limits>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

namespace docdb::codec {

namespace {

using Json = nlohmann::ordered_json;

const char* const kTimestampTag = "$ts";

[[noreturn]] void tooDeep()
{
    throw Error(codes::kInvalidArgument,
        QStringLiteral("Une valeur ne peut pas être imbriquée sur plus de %1 niveaux.").arg(kMaxNesting));
}

[[noreturn]] void tooLargeToWrite()
{
    throw Error(codes::kInvalidArgument, QStringLiteral("Il dépasse la taille maximale d'un document (1 Mio)."));
}

// A lower bound of the stored form's size, counted while it is built, so that a document far
// over the limit is refused before all of it is copied.
class Budget {
public:
    explicit Budget(std::size_t limit) : m_limit(limit) { }
    void spend(qsizetype bytes)
    {
        m_bytes += std::size_t(bytes);
        if (m_bytes > m_limit)
            tooLargeToWrite();
    }

private:
    std::size_t m_limit;
    std::size_t m_bytes = 0;
};

Json toJson(const Value& v, int level, Budget& budget);

Json mapToJson(const Map& map, int level, Budget& budget)
{
    if (level > kMaxNesting)
        tooDeep();
    Json o = Json::object();
    auto& fields = static_cast<Json::object_t::Container&>(o.get_ref<Json::object_t&>());
    fields.reserve(std::size_t(map.size()));
    for (const auto& [k, e] : map) {
        // Lone surrogates would all be written as '?': different keys, one field.
        if (!k.isValidUtf16())
            throw Error(codes::kInvalidArgument,
                QStringLiteral("Un nom de champ contient un caractère Unicode invalide (substitut isolé)."));
        budget.spend(k.size() + 4); // at least a byte per code unit, the quotes, ':' and ','
        // Keys are distinct, and so are their stored forms: appended without a search, which
        // would make a map with many keys quadratic.
        fields.emplace_back(storedKey(k).toStdString(), toJson(e, level + 1, budget));
    }
    return o;
}

// level: the nesting level that a map or array at v would have.
Json toJson(const Value& v, int level, Budget& budget)
{
    switch (v.kind()) {
    case Kind::Null:
        return nullptr;
    case Kind::Boolean:
        return v.toBool();
    case Kind::Integer:
        return static_cast<std::int64_t>(v.toInteger());
    case Kind::Double: {
        const double d = v.toDouble();
        if (!std::isfinite(d))
            throw Error(codes::kInvalidArgument,
                QStringLiteral("Un nombre infini ou indéfini (NaN) ne peut pas être enregistré."));
        return d;
    }
    case Kind::Text: {
        const QString& text = v.toText();
        budget.spend(text.size() + 2);
        // SQLite's JSON functions end a text at NUL, so queries could not compare it exactly.
        if (text.contains(QChar(0)))
            throw Error(codes::kInvalidArgument, QStringLiteral("Un texte ne peut pas contenir le caractère NUL."));
        // A lone surrogate has no UTF-8 form: it would be written as '?'.
        if (!text.isValidUtf16())
            throw Error(codes::kInvalidArgument,
                QStringLiteral("Un texte contient un caractère Unicode invalide (substitut isolé)."));
        return text.toStdString();
    }
    case Kind::Timestamp: {
        Json o = Json::object();
        o[kTimestampTag] = static_cast<std::int64_t>(v.toTimestamp().micros());
        return o;
    }
    case Kind::Array: {
        if (level > kMaxNesting)
            tooDeep();
        Json a = Json::array();
        for (const auto& e : v.toArray())
            a.push_back(toJson(e, level + 1, budget));
        return a;
    }
    case Kind::Map:
        return mapToJson(v.toMap(), level, budget);
    case Kind::Sentinel:
        throw Error(codes::kInvalidArgument,
            QStringLiteral("A write sentinel can only be used at the top of a set or update value"));
    }
    return nullptr;
}

template<class F> std::string dump(F&& build)
{
    try {
        return build().dump();
    } catch (const Json::exception& e) {
        throw Error(codes::kInvalidArgument, QStringLiteral("Le document ne peut pas être écrit en JSON."),
            QString::fromUtf8(e.what()));
    }
}

// Builds the value straight from the parser's events, without a JSON tree and without
// recursion, so that neither the depth nor the size of a stored row can exhaust the stack.
class Reader {
public:
    using string_t = std::string;
    using number_integer_t = std::int64_t;
    using number_unsigned_t = std::uint64_t;
    using number_float_t = double;
    using binary_t = Json::binary_t;

    // level: the nesting level of a map or array at the top (0 for a document itself).
    explicit Reader(int level) : m_baseLevel(level) { m_stack.reserve(kMaxNesting + 2); }

    bool null() { return put(Value()); }
    bool boolean(bool b) { return put(Value(b)); }
    bool number_integer(std::int64_t i) { return put(Value(qint64(i))); }
    bool number_unsigned(std::uint64_t u)
    {
        if (u > std::uint64_t(std::numeric_limits<qint64>::max()))
            return integerOutOfRange(std::to_string(u));
        return put(Value(qint64(u)));
    }
    bool number_float(double d, const std::string& lexeme)
    {
        // The parser reads an integer beyond 64 bits as a double: only its text tells.
        if (lexeme.find_first_of(".eE") == std::string::npos)
            return integerOutOfRange(lexeme);
        return put(Value(d));
    }
    bool string(std::string& s) { return put(Value(QString::fromStdString(s))); }
    bool binary(binary_t&) { return fail(notJson().message(), "binary value"); }

    bool start_object(std::size_t) { return open(true); }
    bool key(std::string& stored)
    {
        Frame& f = m_stack.back();
        ++f.keys;
        if (f.timestamp)
            return malformedTimestamp();
        if (stored == kTimestampTag) {
            if (f.keys > 1)
                return malformedTimestamp();
            f.timestamp = true;
            return true;
        }
        if (f.mustBeTimestamp)
            return nestedTooDeep();
        if (!stored.empty() && stored[0] == '$' && stored.compare(0, 2, "$$") != 0)
            return fail(QStringLiteral("un nom de champ commence par « $ » sans être une étiquette connue"),
                "unknown tag " + stored.substr(0, 40));
        f.key = keyFromStored(QString::fromStdString(stored));
        return true;
    }
    bool end_object()
    {
        Frame f = std::move(m_stack.back());
        m_stack.pop_back();
        if (f.timestamp) {
            if (!f.micros)
                return malformedTimestamp();
            return put(Value(Timestamp::fromMicros(*f.micros)));
        }
        if (f.mustBeTimestamp)
            return nestedTooDeep();
        return put(Value(std::move(f.map)));
    }
    bool start_array(std::size_t) { return open(false); }
    bool end_array()
    {
        Frame f = std::move(m_stack.back());
        m_stack.pop_back();
        return put(Value(std::move(f.array)));
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e)
    {
        return fail(notJson().message(), e.what());
    }

    // The value read; throws data-loss when it could not be.
    Value take(bool parsed)
    {
        if (m_failure)
            throw *m_failure;
        if (!parsed || !m_done)
            throw notJson();
        return std::move(m_root);
    }

private:
    struct Frame {
        bool isMap = false;
        int level = 0;
        bool mustBeTimestamp = false; // one level deeper than values may go: only a timestamp fits
        bool timestamp = false; // its key is the timestamp tag
        int keys = 0;
        std::optional<qint64> micros;
        QString key; // the key of the value to come
        Map map;
        Array array;
        // The keys of a large map, so that a row with many keys is not read in quadratic time.
        std::unique_ptr<QSet<QString>> keysSeen;

        void add(Value v)
        {
            constexpr qsizetype kScanned = 32; // below this, looking a key up in the map is cheaper
            if (map.size() < kScanned) {
                map.insert(key, std::move(v)); // a repeated key replaces the earlier value
                return;
            }
            if (!keysSeen) {
                keysSeen = std::make_unique<QSet<QString>>();
                for (const auto& [k, e] : map)
                    keysSeen->insert(k);
            }
            if (keysSeen->contains(key)) {
                map.insert(key, std::move(v));
                return;
            }
            keysSeen->insert(key);
            map.append(std::move(key), std::move(v));
        }
    };

    bool open(bool isMap)
    {
        const int level = m_stack.empty() ? m_baseLevel : m_stack.back().level + 1;
        if (!m_stack.empty() && m_stack.back().timestamp)
            return malformedTimestamp();
        // A timestamp's own object may sit one level below the deepest map or array.
        if (level > kMaxNesting + (isMap ? 1 : 0))
            return nestedTooDeep();
        Frame& f = m_stack.emplace_back();
        f.isMap = isMap;
        f.level = level;
        f.mustBeTimestamp = level > kMaxNesting;
        return true;
    }

    bool put(Value v)
    {
        if (m_stack.empty()) {
            m_root = std::move(v);
            m_done = true;
            return true;
        }
        Frame& f = m_stack.back();
        if (!f.isMap) {
            f.array.push_back(std::move(v));
            return true;
        }
        if (f.timestamp) {
            if (!v.isInteger())
                return malformedTimestamp();
            f.micros = v.toInteger();
            return true;
        }
        f.add(std::move(v));
        return true;
    }

    bool fail(const QString& reason, const std::string& detail)
    {
        if (!m_failure)
            m_failure = Error(codes::kDataLoss, reason, QString::fromStdString(detail));
        return false;
    }
    bool integerOutOfRange(const std::string& lexeme)
    {
        return fail(
            QStringLiteral("un entier ne tient pas sur 64 bits"), "integer out of range: " + lexeme.substr(0, 40));
    }
    bool malformedTimestamp() { return fail(QStringLiteral("une date y est mal écrite"), "malformed timestamp"); }
    bool nestedTooDeep()
    {
        return fail(QStringLiteral("ses valeurs sont imbriquées sur plus de %1 niveaux").arg(kMaxNesting),
            "nested deeper than " + std::to_string(kMaxNesting) + " levels");
    }

    int m_baseLevel;
    std::vector<Frame> m_stack;
    Value m_root;
    bool m_done = false;
    std::optional<Error> m_failure;
};

Value read(const std::string& json, int level)
{
    Reader reader(level);
    const bool parsed = Json::sax_parse(json, &reader);
    return reader.take(parsed);
}

} // namespace

void checkNesting(const Value& v, int level)
{
    const Array* elements = nullptr;
    if (v.isArray())
        elements = &v.toArray();
    else if (v.isSentinel() && v.toSentinel().type == Sentinel::Type::ArrayUnion)
        elements = v.toSentinel().elements.get();
    else if (!v.isMap())
        return;
    if (level > kMaxNesting)
        tooDeep();
    if (elements) {
        for (const auto& e : *elements)
            checkNesting(e, level + 1);
        return;
    }
    for (const auto& [k, e] : v.toMap())
        checkNesting(e, level + 1);
}

std::string encode(const Map& document)
{
    Budget budget(kMaxDocumentBytes);
    std::string json = dump([&] { return mapToJson(document, 0, budget); });
    if (json.size() > kMaxDocumentBytes)
        tooLargeToWrite();
    return json;
}

std::string encodeValue(const Value& value)
{
    // Query operands: not documents, no limit.
    Budget budget(std::numeric_limits<std::size_t>::max());
    return dump([&] { return toJson(value, 1, budget); });
}

Map decode(const std::string& json)
{
    if (json.size() > kMaxDocumentBytes)
        throw tooLargeToRead(json.size());
    Value v = read(json, 0);
    if (!v.isMap())
        throw Error(codes::kDataLoss, QStringLiteral("ce n'est pas un objet JSON"), QStringLiteral("not an object"));
    return std::move(v.toMap());
}

Value decodeValue(const std::string& json)
{
    return read(json, 1);
}

Error tooLargeToRead(std::size_t bytes)
{
    return Error(codes::kDataLoss, QStringLiteral("il dépasse la taille maximale d'un document (1 Mio)"),
        QStringLiteral("%1 bytes, more than %2").arg(bytes).arg(kMaxDocumentBytes));
}

Error notJson(const QString& detail)
{
    return Error(codes::kDataLoss, QStringLiteral("son texte n'est pas du JSON"), detail);
}

} // namespace docdb::codec
