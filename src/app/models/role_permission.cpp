#include "models/role_permission.h"

#include <QLocale>

#include "models/document_fields.h"
#include "models/model_support.h"
#include "utils/helpers.h"

namespace {

const QString kNom = QStringLiteral("nom");
const QString kPermissions = QStringLiteral("permissions");
const QString kEntreprise = QStringLiteral("entreprise");
const QString kIsSystem = QStringLiteral("is_system");
const QString kUpdatedAt = QStringLiteral("updated_at");

QString foundName(const docdb::Value* v)
{
    return v ? docdb::Value::kindName(v->kind()) : QStringLiteral("absent");
}

bool absent(const docdb::Value* v)
{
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

RolePermission RolePermission::fromJson(const std::optional<QString>& id, const docdb::Map& map)
{
    return readCommon(id, map);
}

docdb::Map RolePermission::entrepriseWithTextId(const docdb::Map& entreprise)
{
    docdb::Map copy = entreprise;
    const docdb::Value* id = copy.find(QStringLiteral("id"));
    if (id && !id->isNull() && !id->isText())
        copy.insert(QStringLiteral("id"), idAsText(*id).value_or(QString()));
    return copy;
}

docdb::Map RolePermission::toJson() const
{
    return {
        { kNom, nom },
        { kPermissions, namesArray(permissions) },
        { kEntreprise, entrepriseWithTextId(entreprise) },
        { kIsSystem, isSystem },
        { QStringLiteral("search_terme"), modelsupport::searchTerms(nom) },
        { kUpdatedAt, docdb::FieldValue::serverTimestamp() },
    };
}

docdb::Map RolePermission::toCacheJson() const
{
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
    return readCommon(id && id->isText() ? std::optional<QString>(id->toText()) : std::nullopt, map);
}

QList<UserAction> RolePermission::userActions() const
{
    return DefaultRolePermissions::namesToPermissions(permissions);
}

docdb::Query RolePermission::forEntreprise(const QString& entrepriseId)
{
    return modelsupport::db()
        ->collection(kCollection)
        .where(QStringLiteral("entreprise.id"), docdb::Operator::Equal, entrepriseId);
}

const QList<DefaultRolePermissions::Role>& DefaultRolePermissions::roles()
{
    using A = UserAction;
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
        if (const auto action = userActionFromName(name.toText()))
            actions.append(*action);
    }
    return actions;
}

QList<UserAction> DefaultRolePermissions::namesToPermissions(const QStringList& names)
{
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
