#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "models/user_action.h"
#include "platform/docdb/firestore.h"

// A role of an enterprise, stored in `roles`: a named list of permission names.
class RolePermission {
public:
    std::optional<QString> id;
    QString nom;
    QStringList permissions;
    docdb::Map entreprise;
    bool isSystem = false;
    std::optional<QDateTime> updatedAt;

    static inline const QString kCollection = QStringLiteral("roles");

    // Strict: a permission that is not text, or a key of another kind, makes the document
    // unreadable (DocumentTypeError). updated_at may be a timestamp or ISO-8601 text.
    static RolePermission fromJson(const std::optional<QString>& id, const docdb::Map& map);
    // nom, permissions, entreprise (its id as text), is_system, search_terme, updated_at (the
    // server's timestamp).
    docdb::Map toJson() const;
    // The local cache form: id, nom, permissions, entreprise, is_system, updated_at (ISO text or null).
    docdb::Map toCacheJson() const;
    static RolePermission fromCacheJson(const docdb::Map& map);

    QList<UserAction> userActions() const;
    docdb::Array permissionsAsArray() const;

    // The roles whose entreprise.id equals the id, as text.
    static docdb::Query forEntreprise(const QString& entrepriseId);
    // The enterprise map with its id written as text.
    static docdb::Map entrepriseWithTextId(const docdb::Map& entreprise);
};

// The three built-in roles.
class DefaultRolePermissions {
public:
    struct Role {
        QString nom;
        QList<UserAction> permissions;
    };
    // "Caissier", "Manager", "Administrateur", in that order.
    static const QList<Role>& roles();
    static std::optional<QList<UserAction>> permissionsOf(const QString& nom);

    // The first key of each text element's name; unknown names and other values are skipped,
    // duplicates stay.
    static QList<UserAction> namesToPermissions(const docdb::Array& names);
    static QList<UserAction> namesToPermissions(const QStringList& names);
    static QStringList permissionsToNames(const QList<UserAction>& actions);
    static bool isVisibleRole(const QString& nom);
    static const QStringList& visibleRoleNames();
};

// The roles of one enterprise by name, in the order each name was first put.
using RolesByName = std::vector<std::pair<QString, RolePermission>>;

// The role half of the permission test, shared by the role cache and korvana-server's rules.
namespace permissions {

// Puts the role under its name: a later role of a name replaces the earlier one in its place.
void put(RolesByName& roles, const RolePermission& role);
const RolePermission* find(const RolesByName& roles, const QString& nom);
// The permissions of the role of that name, else of the built-in role of that name, else none.
std::set<UserAction> forRole(const QString& nom, const RolesByName& roles);
// Root or an empty code: everything; else what the named role grants; no role: nothing.
bool roleCan(
    UserAction action, const QString& code, bool isRoot, const std::optional<QString>& role, const RolesByName& roles);

} // namespace permissions
