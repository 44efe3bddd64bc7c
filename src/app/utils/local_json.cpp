/*
 * Converts docdb values to and from the JSON text kept in the local store. It uses nlohmann's
 * ordered_json, so object keys keep the order in which they were inserted. toLocalJson throws on
 * timestamps and sentinels, which makes encodeLocalJson fail before any write. decodeLocalJson
 * parses without exceptions and turns invalid text into LocalJsonError. idAsText renders an id
 * value as text.
 */
#include "utils/local_json.h"

#include <QLocale>
#include <cmath>
#include <cstdint>
#include <limits>

using LocalJson = nlohmann::ordered_json;

LocalJsonError::LocalJsonError(QString message) : m_message(std::move(message)), m_what(m_message.toStdString()) { }

LocalJson toLocalJson(const docdb::Value& value)
{
    switch (value.kind()) {
    case docdb::Kind::Null:
        return nullptr;
    case docdb::Kind::Boolean:
        return value.toBool();
    case docdb::Kind::Integer:
        return static_cast<std::int64_t>(value.toInteger());
    case docdb::Kind::Double:
        return value.toDouble();
    case docdb::Kind::Text:
        return value.toText().toStdString();
    case docdb::Kind::Array: {
        LocalJson array = LocalJson::array();
        for (const docdb::Value& item : value.toArray())
            array.push_back(toLocalJson(item));
        return array;
    }
    case docdb::Kind::Map: {
        LocalJson object = LocalJson::object();
        for (const auto& [key, item] : value.toMap())
            object[key.toStdString()] = toLocalJson(item);
        return object;
    }
    case docdb::Kind::Timestamp:
    case docdb::Kind::Sentinel:
        break;
    }
    // Timestamps and sentinels leave the switch and end here, as does any kind the switch does not
    // return for.
    throw LocalJsonError(QStringLiteral("Valeur sans forme JSON : %1").arg(docdb::Value::kindName(value.kind())));
}

docdb::Value fromLocalJson(const LocalJson& json)
{
    switch (json.type()) {
    case LocalJson::value_t::boolean:
        return json.get<bool>();
    case LocalJson::value_t::number_integer:
        return static_cast<qint64>(json.get<std::int64_t>());
    case LocalJson::value_t::number_unsigned: {
        const auto u = json.get<std::uint64_t>();
        // Values above the qint64 maximum become doubles and can lose precision: 2^63 gives
        // 9.223372036854776e18.
        if (u > static_cast<std::uint64_t>(std::numeric_limits<qint64>::max()))
            return static_cast<double>(u);
        return static_cast<qint64>(u);
    }
    case LocalJson::value_t::number_float:
        return json.get<double>();
    case LocalJson::value_t::string:
        return QString::fromStdString(json.get<std::string>());
    case LocalJson::value_t::array: {
        docdb::Array array;
        array.reserve(json.size());
        for (const LocalJson& item : json)
            array.push_back(fromLocalJson(item));
        return array;
    }
    case LocalJson::value_t::object: {
        docdb::Map map;
        for (auto it = json.begin(); it != json.end(); ++it)
            map.insert(QString::fromStdString(it.key()), fromLocalJson(it.value()));
        return map;
    }
    // null, discarded and binary JSON all become a null value.
    default:
        return nullptr;
    }
}

QString encodeLocalJson(const docdb::Value& value)
{
    return QString::fromStdString(toLocalJson(value).dump());
}

docdb::Value decodeLocalJson(const QString& text)
{
    // With no callback and exceptions turned off, bad text gives a discarded value instead of a
    // throw.
    const LocalJson json = LocalJson::parse(text.toStdString(), nullptr, false);
    if (json.is_discarded())
        throw LocalJsonError(QStringLiteral("Texte JSON illisible."));
    return fromLocalJson(json);
}

std::optional<QString> idAsText(const docdb::Value& id)
{
    switch (id.kind()) {
    case docdb::Kind::Text:
        return id.toText();
    case docdb::Kind::Integer:
        return QString::number(id.toInteger());
    case docdb::Kind::Double: {
        const double d = id.toDouble();
        // A whole double below 9e15 is written without a fraction, so 42.0 gives "42". Other
        // doubles use the shortest form: 1.5 gives "1.5" and 1e16 gives "1e+16".
        if (std::trunc(d) == d && std::abs(d) < 9.0e15)
            return QString::number(static_cast<qint64>(d));
        return QString::number(d, 'g', QLocale::FloatingPointShortest);
    }
    case docdb::Kind::Boolean:
        return id.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    default:
        // Null, arrays, maps and other kinds have no text id.
        return std::nullopt;
    }
}
