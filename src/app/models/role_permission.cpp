/*
 * Reads roles in their stored and cached forms, writes the cache form, lists the three built-in
 * roles and decides what a user may do. readCommon backs both fromJson and fromCacheJson: it
 * rejects a wrongly typed permissions, entreprise or is_system, but passes over an updated_at of
 * an unexpected kind. Permission names become UserAction values through namesToPermissions.
 * forRole looks first at the enterprise's stored roles and then at a built-in role of the same
 * name. roleCan and Utilisateur::can apply that test after their root and empty-code checks.
 */
#include "models/role_permission.h"
#include "models/utilisateur.h"

#include <QLocale>

#include <algorithm>

#include "models/document_fields.h"
#include "utils/local_json.h"

namespace {

const QString kNom = QStringLiteral("nom");
const QString kPermissions = QStringLiteral("permissions");
const QString kEntreprise = QStringLiteral("entreprise");
const QString kIsSystem = QStringLiteral("is_system");
const QString kUpdatedAt = QStringLiteral("updated_at");

// The kind that was found, for the error message; a missing key is reported as absent.
QString foundName(const docdb::Value* v)
{
    return v ? docdb::Value::kindName(v->kind()) : QStringLiteral("absent");
}

bool absent(const docdb::Value* v)
{
    // A null counts as missing, so an explicit null reads as an empty list, an empty map or false.
    return !v || v->isNull();
}

QStringList readPermissions(const docdb::Map& map)
{
    const docdb::Value* v = map.find(kPermissions);
    if (absent(v))
        return {};
    if (!v->isArray())
        throw DocumentTypeError(kPermissions, QStringLiteral("une liste"), foundName(v));
    QStringList names;
    for (const docdb::Value& item : v->toArray()) {
        if (!item.isText())
            throw DocumentTypeError(kPermissions, QStringLiteral("une liste de textes"), foundName(&item));
        names.append(item.toText());
    }
    return names;
}

docdb::Map readEntreprise(const docdb::Map& map)
{
    const docdb::Value* v = map.find(kEntreprise);
    if (absent(v))
        return {};
    if (!v->isMap())
        throw DocumentTypeError(kEntreprise, QStringLiteral("une table"), foundName(v));
    return v->toMap();
}

bool readIsSystem(const docdb::Map& map)
{
    const docdb::Value* v = map.find(kIsSystem);
    if (absent(v))
        return false;
    if (!v->isBool())
        throw DocumentTypeError(kIsSystem, QStringLiteral("un booléen"), foundName(v));
    return v->toBool();
}

std::optional<QDateTime> parseIso(const QString& text)
{
    // Tries ISO 8601 with milliseconds first, then plain ISO; text that neither form accepts gives
    // no date rather than an error.
    QDateTime parsed = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!parsed.isValid())
        parsed = QDateTime::fromString(text, Qt::ISODate);
    if (!parsed.isValid())
        return std::nullopt;
    return parsed;
}

RolePermission readCommon(const std::optional<QString>& id, const docdb::Map& map)
{
    RolePermission role;
    role.id = id;
    role.nom = fields::textOr(map, kNom, QString());
    role.permissions = readPermissions(map);
    role.entreprise = readEntreprise(map);
    role.isSystem = readIsSystem(map);
    const docdb::Value* updated = map.find(kUpdatedAt);
    // An updated_at of any other kind, or none at all, leaves updatedAt empty without throwing.
    if (updated && updated->isTimestamp())
        role.updatedAt = updated->toTimestamp().toDateTime();
    else if (updated && updated->isText())
        role.updatedAt = parseIso(updated->toText());
    return role;
}

docdb::Array namesArray(const QStringList& names)
{
    docdb::Array array;
    array.reserve(names.size());
    for (const QString& name : names)
        array.push_back(name);
    return array;
}

} // namespace

docdb::Array RolePermission::permissionsAsArray() const
{
    return namesArray(permissions);
}

RolePermission RolePermission::fromJson(const std::optional<QString>& id, const docdb::Map& map)
{
    return readCommon(id, map);
}

docdb::Map RolePermission::entrepriseWithTextId(const docdb::Map& entreprise)
{
    docdb::Map copy = entreprise;
    const docdb::Value* id = copy.find(QStringLiteral("id"));
    // Only a non-null id that is not text is rewritten; when idAsText gives no text, the id
    // becomes an empty string.
    if (id && !id->isNull() && !id->isText())
        copy.insert(QStringLiteral("id"), idAsText(*id).value_or(QString()));
    return copy;
}

docdb::Map RolePermission::toCacheJson() const
{
    // updatedAt is written as UTC ISO text with milliseconds, which parseIso reads back through
    // fromCacheJson.
    return {
        { QStringLiteral("id"), fields::orNull(id) },
        { kNom, nom },
        { kPermissions, namesArray(permissions) },
        { kEntreprise, entreprise },
        { kIsSystem, isSystem },
        { kUpdatedAt, updatedAt ? docdb::Value(updatedAt->toUTC().toString(Qt::ISODateWithMs)) : docdb::Value() },
    };
}

RolePermission RolePermission::fromCacheJson(const docdb::Map& map)
{
    const docdb::Value* id = map.find(QStringLiteral("id"));
    // A cached id that is not text is dropped rather than rejected.
    return readCommon(id && id->isText() ? std::optional<QString>(id->toText()) : std::nullopt, map);
}

QList<UserAction> RolePermission::userActions() const
{
    return DefaultRolePermissions::namesToPermissions(permissions);
}

const QList<DefaultRolePermissions::Role>& DefaultRolePermissions::roles()
{
    using A = UserAction;
    // Built once, on the first call; each role grants everything the role before it grants and
    // more.
    static const QList<Role> builtIn {
        { QStringLiteral("Caissier"),
            { A::controleAcces, A::ajouterModifierAbonnement, A::consulterLesClients, A::ajouterModifierClients } },
        { QStringLiteral("Manager"),
            { A::controleAcces, A::ajouterModifierAbonnement, A::consulterLesClients, A::ajouterModifierClients,
                A::ajouterModifierProgramme, A::consulterLesRapports, A::gererLesUtilisateurs } },
        { QStringLiteral("Administrateur"),
            { A::controleAcces, A::ajouterModifierAbonnement, A::consulterLesClients, A::ajouterModifierClients,
                A::ajouterModifierProgramme, A::supprimerProgramme, A::consulterLesRapports, A::gererLesUtilisateurs,
                A::gererLesRoles } },
    };
    return builtIn;
}

std::optional<QList<UserAction>> DefaultRolePermissions::permissionsOf(const QString& nom)
{
    for (const Role& role : roles()) {
        // Names compare exactly, case included, so "manager" finds no built-in role.
        if (role.nom == nom)
            return role.permissions;
    }
    return std::nullopt;
}

QList<UserAction> DefaultRolePermissions::namesToPermissions(const docdb::Array& names)
{
    QList<UserAction> actions;
    for (const docdb::Value& name : names) {
        if (!name.isText())
            continue;
        // A name that userActionFromName does not know is skipped without error.
        if (const auto action = userActionFromName(name.toText()))
            actions.append(*action);
    }
    return actions;
}

QList<UserAction> DefaultRolePermissions::namesToPermissions(const QStringList& names)
{
    // Goes through an array so that both overloads share the one loop.
    return namesToPermissions(namesArray(names));
}

QStringList DefaultRolePermissions::permissionsToNames(const QList<UserAction>& actions)
{
    QStringList names;
    for (UserAction action : actions)
        names.append(userActionName(action));
    return names;
}

const QStringList& DefaultRolePermissions::visibleRoleNames()
{
    static const QStringList names { QStringLiteral("Caissier"), QStringLiteral("Manager"),
        QStringLiteral("Administrateur") };
    return names;
}

bool DefaultRolePermissions::isVisibleRole(const QString& nom)
{
    return visibleRoleNames().contains(nom);
}

namespace permissions {

void put(RolesByName& roles, const RolePermission& role)
{
    // A linear scan; a replaced role keeps its place in the order.
    for (auto& entry : roles) {
        if (entry.first == role.nom) {
            entry.second = role;
            return;
        }
    }
    roles.emplace_back(role.nom, role);
}

const RolePermission* find(const RolesByName& roles, const QString& nom)
{
    const auto it = std::find_if(roles.begin(), roles.end(), [&](const auto& entry) { return entry.first == nom; });
    return it == roles.end() ? nullptr : &it->second;
}

std::set<UserAction> forRole(const QString& nom, const RolesByName& roles)
{
    // A stored role shadows the built-in role of the same name, even when it grants less.
    if (const RolePermission* role = find(roles, nom)) {
        const QList<UserAction> actions = role->userActions();
        // Put into a set, so a permission listed twice counts once.
        return { actions.begin(), actions.end() };
    }
    if (const auto builtIn = DefaultRolePermissions::permissionsOf(nom))
        return { builtIn->begin(), builtIn->end() };
    return {};
}

bool roleCan(
    UserAction action, const QString& code, bool isRoot, const std::optional<QString>& role, const RolesByName& roles)
{
    if (isRoot || code.isEmpty())
        return true;
    // A role name that is neither stored nor built-in grants nothing.
    if (role && !role->isEmpty())
        return forRole(*role, roles).count(action) > 0;
    return false;
}

} // namespace permissions

bool Utilisateur::can(UserAction action, const RolesByName& roles) const
{
    if (documentIllisible)
        return false; // before root and code: a damaged document grants nothing
    if (isRoot)
        return true;
    if (code.isEmpty())
        return true;
    // isRoot and code are passed on although both were tested above, so roleCan goes straight to
    // its role test.
    if (role && !role->isEmpty())
        return permissions::roleCan(action, code, isRoot, role, roles);
    // With no role, any non-empty enterprise map grants every action; an absent or empty one
    // grants none.
    return entreprise && !entreprise->empty();
}
