#include "platform/docdb/codec.h"

#include "platform/docdb/apply_write.h"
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
// Write sentinels, in the text of a batch only (a stored document never holds one).
const char* const kServerTimestampTag = "$serverTimestamp";
const char* const kDeleteFieldTag = "$deleteField";
const char* const kArrayUnionTag = "$arrayUnion";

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

// sentinels: the text of a batch, where write sentinels are written as tags.
Json toJson(const Value& v, int level, Budget& budget, bool sentinels = false);

Json mapToJson(const Map& map, int level, Budget& budget, bool sentinels = false)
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
        fields.emplace_back(storedKey(k).toStdString(), toJson(e, level + 1, budget, sentinels));
    }
    return o;
}

Json sentinelToJson(const Sentinel& s, int level, Budget& budget)
{
    Json o = Json::object();
    switch (s.type) {
    case Sentinel::Type::ServerTimestamp:
        o[kServerTimestampTag] = true;
        break;
    case Sentinel::Type::DeleteField:
        o[kDeleteFieldTag] = true;
        break;
    case Sentinel::Type::ArrayUnion: {
        // Nested as its elements' array would be (checkNesting).
        if (level > kMaxNesting)
            tooDeep();
        Json a = Json::array();
        for (const auto& e : *s.elements)
            a.push_back(toJson(e, level + 1, budget, true));
        o[kArrayUnionTag] = std::move(a);
        break;
    }
    }
    return o;
}

// level: the nesting level that a map or array at v would have.
Json toJson(const Value& v, int level, Budget& budget, bool sentinels)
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
            a.push_back(toJson(e, level + 1, budget, sentinels));
        return a;
    }
    case Kind::Map:
        return mapToJson(v.toMap(), level, budget, sentinels);
    case Kind::Sentinel:
        if (sentinels)
            return sentinelToJson(v.toSentinel(), level, budget);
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
    // sentinels: the text of a batch, whose write sentinels are read from their tags.
    explicit Reader(int level, bool sentinels = false) : m_baseLevel(level), m_sentinels(sentinels)
    {
        m_stack.reserve(kMaxNesting + 2);
    }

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
        if (f.tag != Tag::none)
            return malformed(f.tag);
        if (const Tag tag = tagOf(stored); tag != Tag::none) {
            if (f.keys > 1 || (f.mustBeTimestamp && tag != Tag::timestamp))
                return malformed(tag);
            f.tag = tag;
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
        switch (f.tag) {
        case Tag::none:
            break;
        case Tag::timestamp:
            if (!f.micros)
                return malformedTimestamp();
            return put(Value(Timestamp::fromMicros(*f.micros)));
        case Tag::serverTimestamp:
        case Tag::deleteField:
        case Tag::arrayUnion:
            if (!f.sentinel)
                return malformed(f.tag);
            return put(std::move(*f.sentinel));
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
    enum class Tag { none, timestamp, serverTimestamp, deleteField, arrayUnion };
    struct Frame {
        bool isMap = false;
        int level = 0;
        bool mustBeTimestamp = false; // one level deeper than values may go: only a timestamp fits
        Tag tag = Tag::none; // its key is a tag: the timestamp's, or a sentinel's in a batch
        std::optional<Value> sentinel; // the sentinel read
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
        // Only an array union holds a container: its elements.
        if (!m_stack.empty() && m_stack.back().tag != Tag::none
            && (isMap || m_stack.back().tag != Tag::arrayUnion || m_stack.back().sentinel))
            return malformed(m_stack.back().tag);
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
        switch (f.tag) {
        case Tag::none:
            break;
        case Tag::timestamp:
            if (!v.isInteger())
                return malformedTimestamp();
            f.micros = v.toInteger();
            return true;
        case Tag::serverTimestamp:
        case Tag::deleteField:
            if (!v.isBool() || !v.toBool() || f.sentinel)
                return malformed(f.tag);
            f.sentinel = f.tag == Tag::serverTimestamp ? FieldValue::serverTimestamp() : FieldValue::deleteField();
            return true;
        case Tag::arrayUnion:
            if (!v.isArray() || f.sentinel)
                return malformed(f.tag);
            f.sentinel = FieldValue::arrayUnion(std::move(v.toArray()));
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
    bool malformed(Tag tag)
    {
        if (tag == Tag::timestamp)
            return malformedTimestamp();
        return fail(QStringLiteral("une valeur spéciale d'écriture y est mal écrite"), "malformed sentinel");
    }
    Tag tagOf(const std::string& stored) const
    {
        if (stored == kTimestampTag)
            return Tag::timestamp;
        if (!m_sentinels)
            return Tag::none;
        if (stored == kServerTimestampTag)
            return Tag::serverTimestamp;
        if (stored == kDeleteFieldTag)
            return Tag::deleteField;
        if (stored == kArrayUnionTag)
            return Tag::arrayUnion;
        return Tag::none;
    }
    bool nestedTooDeep()
    {
        return fail(QStringLiteral("ses valeurs sont imbriquées sur plus de %1 niveaux").arg(kMaxNesting),
            "nested deeper than " + std::to_string(kMaxNesting) + " levels");
    }

    int m_baseLevel;
    bool m_sentinels;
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

namespace {

// A batch's envelope sits above its documents: read with this many levels to spare, then
// checked exactly, as a commit checks it.
constexpr int kBatchLevels = 5;

[[noreturn]] void notABatch(const QString& why, const QString& detail = {})
{
    throw Error(codes::kInvalidArgument, QStringLiteral("Le lot d'écritures est illisible : %1.").arg(why), detail);
}

const QString& textField(const Map& m, const char* key)
{
    const Value* v = m.find(QString::fromLatin1(key));
    if (!v || !v->isText())
        notABatch(QStringLiteral("une écriture n'a pas de texte « %1 »").arg(QLatin1String(key)));
    return v->toText();
}

Write writeFrom(const Value& v)
{
    if (!v.isMap())
        notABatch(QStringLiteral("une écriture n'est pas un objet"));
    const Map& m = v.toMap();
    Write w;
    const QString& op = textField(m, "op");
    w.collection = textField(m, "collection");
    w.id = textField(m, "id");
    QStringList allowed { QStringLiteral("op"), QStringLiteral("collection"), QStringLiteral("id") };
    if (op == u"set") {
        w.type = Write::Type::Set;
        const Value* data = m.find(QStringLiteral("data"));
        if (!data || !data->isMap())
            notABatch(QStringLiteral("une écriture « set » n'a pas de données"));
        w.data = data->toMap();
        if (const Value* merge = m.find(QStringLiteral("merge"))) {
            if (!merge->isBool())
                notABatch(QStringLiteral("« merge » n'est pas un booléen"));
            w.merge = merge->toBool();
        }
        allowed << QStringLiteral("data") << QStringLiteral("merge");
    } else if (op == u"update") {
        w.type = Write::Type::Update;
        const Value* fields = m.find(QStringLiteral("fields"));
        if (!fields || !fields->isArray())
            notABatch(QStringLiteral("une écriture « update » n'a pas de champs"));
        for (const Value& pair : fields->toArray()) {
            if (!pair.isArray() || pair.toArray().size() != 2 || !pair.toArray()[0].isArray())
                notABatch(QStringLiteral("un champ d'une écriture « update » est mal écrit"));
            QStringList segments;
            for (const Value& segment : pair.toArray()[0].toArray()) {
                if (!segment.isText())
                    notABatch(QStringLiteral("un chemin de champ est mal écrit"));
                segments << segment.toText();
            }
            w.fields.emplace_back(FieldPath::fromSegments(std::move(segments)), pair.toArray()[1]);
        }
        allowed << QStringLiteral("fields");
    } else if (op == u"delete") {
        w.type = Write::Type::Delete;
    } else {
        notABatch(QStringLiteral("une écriture a une opération inconnue"));
    }
    for (const auto& [key, value] : m)
        if (!allowed.contains(key))
            notABatch(QStringLiteral("une écriture a un champ inconnu « %1 »").arg(key.left(40)));
    docdb::checkNesting(w);
    return w;
}

} // namespace

std::string encodeWrites(const std::vector<Write>& writes)
{
    // A batch is not a document: no size limit here (the transport has its own).
    Budget budget(std::numeric_limits<std::size_t>::max());
    return dump([&] {
        Json out = Json::array();
        for (const auto& w : writes) {
            Json o = Json::object();
            switch (w.type) {
            case Write::Type::Set:
                o["op"] = "set";
                break;
            case Write::Type::Update:
                o["op"] = "update";
                break;
            case Write::Type::Delete:
                o["op"] = "delete";
                break;
            }
            // Checked as texts of documents are: a lone surrogate would arrive as another id.
            o["collection"] = toJson(Value(w.collection), 1, budget);
            o["id"] = toJson(Value(w.id), 1, budget);
            if (w.type == Write::Type::Set) {
                o["data"] = mapToJson(w.data, 0, budget, true);
                if (w.merge)
                    o["merge"] = true;
            } else if (w.type == Write::Type::Update) {
                Json fields = Json::array();
                for (const auto& [path, value] : w.fields) {
                    Json segments = Json::array();
                    for (const auto& segment : path.segments())
                        segments.push_back(segment.toStdString());
                    // The value nests from the path's depth, as checkNesting counts it.
                    fields.push_back(
                        Json::array({ std::move(segments), toJson(value, int(path.segments().size()), budget, true) }));
                }
                o["fields"] = std::move(fields);
            }
            out.push_back(std::move(o));
        }
        return out;
    });
}

std::vector<Write> decodeWrites(const std::string& json)
{
    Value root;
    try {
        Reader reader(-kBatchLevels, true);
        const bool parsed = Json::sax_parse(json, &reader);
        root = reader.take(parsed);
    } catch (const Error& e) {
        notABatch(e.message(), e.detail());
    }
    if (!root.isArray())
        notABatch(QStringLiteral("ce n'est pas une liste d'écritures"));
    std::vector<Write> writes;
    writes.reserve(root.toArray().size());
    for (const Value& v : root.toArray())
        writes.push_back(writeFrom(v));
    return writes;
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
