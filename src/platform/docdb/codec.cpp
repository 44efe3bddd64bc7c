#include "platform/docdb/codec.h"

#include "platform/docdb/error.h"
#include "platform/docdb/field_path.h"

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

namespace docdb::codec {

namespace {

using Json = nlohmann::ordered_json;

const char* const kTimestampTag = "$ts";

[[noreturn]] void tooDeep()
{
    throw Error(codes::kInvalidArgument,
        QStringLiteral("Maps and arrays can't be nested more than %1 levels deep").arg(kMaxNesting));
}

Json toJson(const Value& v, int level);

Json mapToJson(const Map& map, int level)
{
    if (level > kMaxNesting)
        tooDeep();
    Json o = Json::object();
    for (const auto& [k, e] : map) {
        // Lone surrogates would all be written as '?': different keys, one field.
        if (!k.isValidUtf16())
            throw Error(codes::kInvalidArgument, QStringLiteral("A map key is not valid Unicode"));
        o[storedKey(k).toStdString()] = toJson(e, level + 1);
    }
    return o;
}

// level: the nesting level that a map or array at v would have.
Json toJson(const Value& v, int level)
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
            throw Error(codes::kInvalidArgument, QStringLiteral("NaN and infinite numbers can't be stored"));
        return d;
    }
    case Kind::Text:
        // SQLite's JSON functions end a text at NUL, so queries could not compare it exactly.
        if (v.toText().contains(QChar(0)))
            throw Error(codes::kInvalidArgument, QStringLiteral("A text can't hold a NUL character"));
        return v.toText().toStdString();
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
            a.push_back(toJson(e, level + 1));
        return a;
    }
    case Kind::Map:
        return mapToJson(v.toMap(), level);
    case Kind::Sentinel:
        throw Error(codes::kInvalidArgument,
            QStringLiteral("A write sentinel can only be used at the top of a set or update value"));
    }
    return nullptr;
}

[[noreturn]] void undecodable(const QString& why)
{
    throw Error(codes::kDataLoss, QStringLiteral("Undecodable stored value: %1").arg(why));
}

Value fromJson(const Json& j, int level)
{
    switch (j.type()) {
    case Json::value_t::null:
        return Value();
    case Json::value_t::boolean:
        return Value(j.get<bool>());
    case Json::value_t::number_integer:
        return Value(static_cast<qint64>(j.get<std::int64_t>()));
    case Json::value_t::number_unsigned: {
        const auto u = j.get<std::uint64_t>();
        if (u > std::uint64_t(std::numeric_limits<qint64>::max()))
            undecodable(QStringLiteral("integer out of range"));
        return Value(static_cast<qint64>(u));
    }
    case Json::value_t::number_float:
        return Value(j.get<double>());
    case Json::value_t::string:
        return Value(QString::fromStdString(j.get_ref<const std::string&>()));
    case Json::value_t::array: {
        if (level > kMaxNesting)
            undecodable(QStringLiteral("nested too deep"));
        Array a;
        a.reserve(j.size());
        for (const auto& e : j)
            a.push_back(fromJson(e, level + 1));
        return Value(std::move(a));
    }
    case Json::value_t::object: {
        auto tag = j.find(kTimestampTag);
        if (tag != j.end()) {
            if (j.size() != 1 || !tag->is_number_integer())
                undecodable(QStringLiteral("malformed timestamp"));
            return Value(Timestamp::fromMicros(tag->get<std::int64_t>()));
        }
        if (level > kMaxNesting)
            undecodable(QStringLiteral("nested too deep"));
        Map m;
        for (auto it = j.begin(); it != j.end(); ++it) {
            const QString key = QString::fromStdString(it.key());
            if (key.startsWith(u'$') && !key.startsWith(QStringLiteral("$$")))
                undecodable(QStringLiteral("unknown tag %1").arg(key));
            m.insert(keyFromStored(key), fromJson(it.value(), level + 1));
        }
        return Value(std::move(m));
    }
    default:
        undecodable(QStringLiteral("unsupported JSON value"));
    }
}

Json parse(const std::string& text)
{
    // The parser itself keeps no stack, but everything after it recurses: stop before that can
    // matter. One more level than values may use, for the object of a timestamp.
    const auto depthLimit = [](int depth, Json::parse_event_t event, Json&) {
        if ((event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start)
            && depth > kMaxNesting + 1)
            undecodable(QStringLiteral("nested too deep"));
        return true;
    };
    try {
        return Json::parse(text, depthLimit);
    } catch (const Json::exception& e) {
        undecodable(QString::fromUtf8(e.what()));
    }
}

template<class F> std::string dump(F&& build)
{
    try {
        return build().dump();
    } catch (const Json::exception& e) {
        throw Error(codes::kInvalidArgument, QString::fromUtf8(e.what()));
    }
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
    return dump([&] { return mapToJson(document, 0); });
}

std::string encodeValue(const Value& value)
{
    return dump([&] { return toJson(value, 1); });
}

Map decode(const std::string& json)
{
    Value v = fromJson(parse(json), 0);
    if (!v.isMap())
        undecodable(QStringLiteral("a document is not a map"));
    return std::move(v.toMap());
}

Value decodeValue(const std::string& json)
{
    return fromJson(parse(json), 1);
}

} // namespace docdb::codec
