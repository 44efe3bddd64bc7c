#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include <qcoro/qcorotask.h>

#include "engine/subscription.h"
#include "models/role_permission.h"
#include "models/user_action.h"
#include "platform/docdb/value.h"

// The role cache: follows the roles of one enterprise live, keeps a copy of them in the local
// store under "roles_permissions_cache_" + id and answers permission questions. One instance.
class RolePermissionService {
public:
    using Listener = std::function<void()>;
    using ListenerId = quint64;

    static RolePermissionService& instance();
    static QString cacheKey(const QString& entrepriseId);

    // Follows the enterprise's roles: nothing when nobody is signed in, when there is no id,
    // or when that enterprise is already followed. Fetch errors fall back to the local copy,
    // then to the built-in roles.
    QCoro::Task<> initialize(std::optional<docdb::Map> entreprise, std::optional<QString> entrepriseId);

    bool can(UserAction action, const QString& code, bool isRoot, const std::optional<QString>& role) const;
    std::set<UserAction> getPermissionsForRole(const QString& nom) const;
    // The visible roles for the role editor, completed with the built-in ones that are missing.
    QList<RolePermission> roles() const;
    QStringList getAssignableRoleNames() const;

    // Sets roles/id merged (a role with an id) or adds a new document.
    QCoro::Task<> saveRole(RolePermission role);
    // Adds the three built-in roles in one batch when the enterprise has no role.
    QCoro::Task<> seedDefaultRoles(QString entrepriseId, docdb::Map entreprise);

    // Called with no arguments after each change of the cache; a callback may remove itself.
    ListenerId addListener(Listener listener);
    void removeListener(ListenerId id);

    const std::optional<QString>& entrepriseId() const { return m_entrepriseId; }
    // The cached roles by name, in insertion order.
    const RolesByName& rolesByName() const { return m_rolesByName; }
    bool following() const { return m_subscription.active(); }

    // Forgets the enterprise and the cache (tests, between cases).
    void reset();

private:
    RolePermissionService() = default;

    void loadFromCache(const QString& id);
    QCoro::Task<> fetchFromFirestore(QString id, docdb::Map entreprise);
    void applySnapshot(const docdb::QuerySnapshot& snapshot);
    void applyDefaults(const docdb::Map& entreprise);
    void listenToChanges(const QString& id, const docdb::Map& entreprise);
    void saveToCache(const QString& id);
    void put(const RolePermission& role);
    void notify();

    RolesByName m_rolesByName;
    std::vector<std::pair<ListenerId, Listener>> m_listeners;
    ListenerId m_nextListener = 1;
    std::optional<QString> m_entrepriseId;
    engine::Subscription m_subscription;
    quint64 m_generation = 0;
};
