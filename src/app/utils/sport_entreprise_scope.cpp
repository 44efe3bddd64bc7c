#include "utils/sport_entreprise_scope.h"

#include <QLocale>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "app_services.h"
#include "engine/service_names.h"
#include "platform/kvstore/store.h"

namespace {

using Json = nlohmann::ordered_json;

docdb::Value fromJson(const Json& json)
{
    switch (json.type()) {
    case Json::value_t::boolean:
        return json.get<bool>();
    case Json::value_t::number_integer:
        return json.get<qint64>();
    case Json::value_t::number_unsigned: {
        const auto u = json.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<qint64>::max()))
            return static_cast<double>(u);
        return static_cast<qint64>(u);
    }
    case Json::value_t::number_float:
        return json.get<double>();
    case Json::value_t::string:
        return QString::fromStdString(json.get<std::string>());
    case Json::value_t::array: {
        docdb::Array array;
        array.reserve(json.size());
        for (const Json& item : json)
            array.push_back(fromJson(item));
        return array;
    }
    case Json::value_t::object: {
        docdb::Map map;
        for (auto it = json.begin(); it != json.end(); ++it)
            map.insert(QString::fromStdString(it.key()), fromJson(it.value()));
        return map;
    }
    default:
        return nullptr;
    }
}

std::optional<QString> idText(const docdb::Value& id)
{
    switch (id.kind()) {
    case docdb::Kind::Text:
        return id.toText();
    case docdb::Kind::Integer:
        return QString::number(id.toInteger());
    case docdb::Kind::Double: {
        const double d = id.toDouble();
        if (std::trunc(d) == d && std::abs(d) < 9.0e15)
            return QString::number(static_cast<qint64>(d));
        return QString::number(d, 'g', QLocale::FloatingPointShortest);
    }
    case docdb::Kind::Boolean:
        return id.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    default:
        return std::nullopt;
    }
}

// The user's "entreprise" when it is a map.
std::optional<docdb::Map> userEntreprise()
{
    const docdb::Map user = currentUserMap();
    const docdb::Value* entreprise = user.find(QStringLiteral("entreprise"));
    if (!entreprise || !entreprise->isMap())
        return std::nullopt;
    return entreprise->toMap();
}

} // namespace

docdb::Map currentUserMap()
{
    const auto store = app::service<kvstore::Store>(engine::services::kKeyValue);
    const QVariant stored = store->get(QStringLiteral("user"));
    if (stored.typeId() != QMetaType::QString)
        return {};
    const Json json = Json::parse(stored.toString().toStdString(), nullptr, false);
    if (json.is_discarded() || !json.is_object())
        return {};
    return fromJson(json).toMap();
}

std::optional<QString> SportEntrepriseScope::currentId()
{
    const auto entreprise = userEntreprise();
    if (!entreprise)
        return std::nullopt;
    const docdb::Value* id = entreprise->find(QStringLiteral("id"));
    if (!id)
        return std::nullopt;
    return idText(*id);
}

std::optional<docdb::Map> SportEntrepriseScope::entrepriseMap()
{
    auto entreprise = userEntreprise();
    if (!entreprise || entreprise->empty())
        return std::nullopt;
    const std::optional<QString> id = currentId();
    if (!id)
        return std::nullopt;
    entreprise->insert(QStringLiteral("id"), *id);
    return entreprise;
}

docdb::Map SportEntrepriseScope::champsEntreprise()
{
    const std::optional<docdb::Map> map = entrepriseMap();
    const std::optional<QString> id = currentId();
    if (!map || !id)
        return {};
    return docdb::Map { { QStringLiteral("entreprise"), *map }, { QStringLiteral("entreprise_id"), *id } };
}
