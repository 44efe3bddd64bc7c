#include "utils/sport_entreprise_scope.h"

#include "models/utilisateur.h"
#include "utils/helpers.h"

namespace {

// The user's "entreprise" when it is a map, read as Utilisateur::fromJson reads it. A missing
// or unreadable copy means no enterprise: callers stamp documents only when there is one.
std::optional<docdb::Map> userEntreprise()
{
    const docdb::Map user = Utilisateur::localCopy();
    const docdb::Value* entreprise = user.find(QStringLiteral("entreprise"));
    if (!entreprise || !entreprise->isMap())
        return std::nullopt;
    return entreprise->toMap();
}

} // namespace

docdb::Map currentUserMap()
{
    return Utilisateur::localCopy();
}

std::optional<QString> SportEntrepriseScope::currentId()
{
    const auto entreprise = userEntreprise();
    if (!entreprise)
        return std::nullopt;
    const docdb::Value* id = entreprise->find(QStringLiteral("id"));
    if (!id)
        return std::nullopt;
    return idAsText(*id);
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

std::optional<docdb::Map> SportEntrepriseScope::entreprisePourRoles()
{
    try {
        if (std::optional<docdb::Map> entreprise = Utilisateur::auth().entreprisePourPermissions())
            return entreprise;
    } catch (const std::exception&) {
        // No readable copy of the user: only the enterprise map can still answer.
    }
    return entrepriseMap();
}
