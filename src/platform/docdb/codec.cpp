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

Json toJson(const Value& v)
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
        return v.toText().toStdString();
    case Kind::Timestamp: {
        Json o = Json::object();
        o[kTimestampTag] = static_cast<std::int64_t>(v.toTimestamp().micros());
        return o;
    }
    case Kind::Array: {
        Json a = Json::array();
        for (const auto& e : v.toArray())
            a.push_back(toJson(e));
        return a;
    }
    case Kind::Map: {
        Json o = Json::object();
        for (const auto& [k, e] : v.toMap())
            o[storedKey(k).toStdString()] = toJson(e);
        return o;
    }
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

Value fromJson(const Json& j)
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
        Array a;
        a.reserve(j.size());
        for (const auto& e : j)
            a.push_back(fromJson(e));
        return Value(std::move(a));
    }
    case Json::value_t::object: {
        auto tag = j.find(kTimestampTag);
        if (tag != j.end()) {
            if (j.size() != 1 || !tag->is_number_integer())
                undecodable(QStringLiteral("malformed timestamp"));
            return Value(Timestamp::fromMicros(tag->get<std::int64_t>()));
        }
        Map m;
        for (auto it = j.begin(); it != j.end(); ++it) {
            const QString key = QString::fromStdString(it.key());
            if (key.startsWith(u'$') && !key.startsWith(QStringLiteral("$$")))
                undecodable(QStringLiteral("unknown tag %1").arg(key));
            m.insert(keyFromStored(key), fromJson(it.value()));
        }
        return Value(std::move(m));
    }
    default:
        undecodable(QStringLiteral("unsupported JSON value"));
    }
}

Json parse(const std::string& text)
{
    try {
        return Json::parse(text);
    } catch (const Json::exception& e) {
        undecodable(QString::fromUtf8(e.what()));
    }
}

} // namespace

std::string encode(const Map& document)
{
    return encodeValue(Value(document));
}

std::string encodeValue(const Value& value)
{
    try {
        return toJson(value).dump();
    } catch (const Json::exception& e) {
        throw Error(codes::kInvalidArgument, QString::fromUtf8(e.what()));
    }
}

Map decode(const std::string& json)
{
    Value v = decodeValue(json);
    if (!v.isMap())
        undecodable(QStringLiteral("a document is not a map"));
    return std::move(v.toMap());
}

Value decodeValue(const std::string& json)
{
    return fromJson(parse(json));
}

} // namespace docdb::codec
