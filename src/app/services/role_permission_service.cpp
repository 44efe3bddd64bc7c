#include "services/role_permission_service.h"

#include <algorithm>

#include "app_services.h"
#include "engine/service_names.h"
#include "models/model_support.h"
#include "platform/auth/auth.h"
#include "platform/docdb/firestore.h"
#include "platform/kvstore/store.h"
#include "utils/helpers.h"

namespace {

std::shared_ptr<kvstore::Store> box()
{
    return app::service<kvstore::Store>(engine::services::kKeyValue);
}

bool someoneSignedIn()
{
    auto service = app::registry().find<auth::AuthService>(engine::services::kAuth);
    return service && service->instance().currentUser().has_value();
}

int visibleRank(const QString& nom)
{
    return int(DefaultRolePermissions::visibleRoleNames().indexOf(nom));
}

void sortVisible(QList<RolePermission>& roles)
{
    std::stable_sort(roles.begin(), roles.end(),
        [](const RolePermission& a, const RolePermission& b) { return visibleRank(a.nom) < visibleRank(b.nom); });
}

RolePermission builtIn(const DefaultRolePermissions::Role& role, const docdb::Map& entreprise)
{
    RolePermission r;
    r.nom = role.nom;
    r.permissions = DefaultRolePermissions::permissionsToNames(role.permissions);
    r.entreprise = entreprise;
    r.isSystem = true;
    return r;
}

} // namespace

RolePermissionService& RolePermissionService::instance()
{
    static RolePermissionService service;
    return service;
}

QString RolePermissionService::cacheKey(const QString& entrepriseId)
{
    return QStringLiteral("roles_permissions_cache_") + entrepriseId;
}

QCoro::Task<> RolePermissionService::initialize(
    std::optional<docdb::Map> entreprise, std::optional<QString> entrepriseId)
{
    if (!someoneSignedIn())
        co_return;
    std::optional<QString> id = entrepriseId;
    if (!id && entreprise) {
        const docdb::Value* mapId = entreprise->find(QStringLiteral("id"));
        if (mapId)
            id = idAsText(*mapId);
    }
    if (!id || id->isEmpty())
        co_return;
    if (m_entrepriseId == id && m_subscription.active())
        co_return;

    m_subscription.cancel();
    const quint64 generation = ++m_generation;
    m_entrepriseId = id;
    m_rolesByName.clear();
    loadFromCache(*id);
    const docdb::Map map = entreprise ? *entreprise : docdb::Map { { QStringLiteral("id"), *id } };
    try {
        co_await fetchFromFirestore(*id, map);
    } catch (const std::exception&) {
        if (generation == m_generation && m_rolesByName.empty())
            applyDefaults(map);
    }
    // A later initialize for another enterprise took over while this one was reading.
    if (generation != m_generation)
        co_return;
    listenToChanges(*id, map);
}

void RolePermissionService::loadFromCache(const QString& id)
{
    try {
        const QVariant stored = box()->get(cacheKey(id));
        if (stored.typeId() != QMetaType::QString)
            return;
        const docdb::Value list = decodeLocalJson(stored.toString());
        if (!list.isArray())
            return;
        for (const docdb::Value& item : list.toArray()) {
            if (!item.isMap())
                continue;
            const RolePermission role = RolePermission::fromCacheJson(item.toMap());
            if (!role.nom.isEmpty())
                put(role);
        }
    } catch (const std::exception&) {
        // A corrupt copy is ignored; the roles read so far stay.
    }
    if (!m_rolesByName.empty())
        notify();
}

QCoro::Task<> RolePermissionService::fetchFromFirestore(QString id, docdb::Map entreprise)
{
    const quint64 generation = m_generation;
    docdb::QuerySnapshot snapshot = co_await RolePermission::forEntreprise(id).get();
    if (snapshot.empty()) {
        co_await seedDefaultRoles(id, entreprise);
        snapshot = co_await RolePermission::forEntreprise(id).get();
    }
    if (generation != m_generation)
        co_return;
    applySnapshot(snapshot);
    saveToCache(id);
}

QCoro::Task<> RolePermissionService::seedDefaultRoles(QString entrepriseId, docdb::Map entreprise)
{
    const docdb::QuerySnapshot existing = co_await RolePermission::forEntreprise(entrepriseId).limit(1).get();
    if (!existing.empty())
        co_return;
    docdb::Map stamped = entreprise;
    stamped.insert(QStringLiteral("id"), entrepriseId);
    auto db = modelsupport::db();
    docdb::WriteBatch batch = db->batch();
    auto roles = db->collection(RolePermission::kCollection);
    for (const DefaultRolePermissions::Role& role : DefaultRolePermissions::roles()) {
        RolePermission document = builtIn(role, stamped);
        batch.set(roles.doc(), document.toJson());
    }
    co_await batch.commit();
}

void RolePermissionService::applySnapshot(const docdb::QuerySnapshot& snapshot)
{
    RolesByName previous = std::move(m_rolesByName);
    m_rolesByName.clear();
    try {
        for (const docdb::DocumentSnapshot& doc : snapshot.docs()) {
            const RolePermission role = RolePermission::fromJson(doc.id(), doc.data());
            if (!role.nom.isEmpty())
                put(role);
        }
    } catch (...) {
        // An unreadable role document fails the whole read, as the readers are strict.
        m_rolesByName = std::move(previous);
        throw;
    }
    notify();
}

void RolePermissionService::applyDefaults(const docdb::Map& entreprise)
{
    m_rolesByName.clear();
    for (const DefaultRolePermissions::Role& role : DefaultRolePermissions::roles())
        put(builtIn(role, entreprise));
    notify();
}

void RolePermissionService::listenToChanges(const QString& id, const docdb::Map& entreprise)
{
    const quint64 generation = m_generation;
    m_subscription = RolePermission::forEntreprise(id).snapshots(
        [this, id, entreprise, generation](const docdb::QuerySnapshot& snapshot) {
            if (generation != m_generation)
                return;
            try {
                if (snapshot.empty())
                    applyDefaults(entreprise);
                else
                    applySnapshot(snapshot);
            } catch (const std::exception&) {
                return;
            }
            saveToCache(id);
        },
        [](const docdb::Error&) {});
}

void RolePermissionService::saveToCache(const QString& id)
{
    try {
        docdb::Array list;
        for (const auto& [nom, role] : m_rolesByName)
            list.push_back(role.toCacheJson());
        box()->put(cacheKey(id), encodeLocalJson(list));
    } catch (const std::exception&) {
        // The roles in memory stay as they are.
    }
}

void RolePermissionService::put(const RolePermission& role)
{
    permissions::put(m_rolesByName, role);
}

void RolePermissionService::notify()
{
    const auto copy = m_listeners;
    for (const auto& [id, listener] : copy)
        listener();
}

bool RolePermissionService::can(
    UserAction action, const QString& code, bool isRoot, const std::optional<QString>& role) const
{
    return permissions::roleCan(action, code, isRoot, role, m_rolesByName);
}

std::set<UserAction> RolePermissionService::getPermissionsForRole(const QString& nom) const
{
    return permissions::forRole(nom, m_rolesByName);
}

QList<RolePermission> RolePermissionService::roles() const
{
    QList<RolePermission> visible;
    for (const auto& [nom, role] : m_rolesByName) {
        if (DefaultRolePermissions::isVisibleRole(nom))
            visible.append(role);
    }
    sortVisible(visible);
    if (visible.size() >= 3)
        return visible;
    const docdb::Map entreprise
        = m_entrepriseId ? docdb::Map { { QStringLiteral("id"), *m_entrepriseId } } : docdb::Map();
    for (const DefaultRolePermissions::Role& role : DefaultRolePermissions::roles()) {
        const bool present
            = std::any_of(visible.begin(), visible.end(), [&](const RolePermission& r) { return r.nom == role.nom; });
        if (!present)
            visible.append(builtIn(role, entreprise));
    }
    sortVisible(visible);
    return visible;
}

QStringList RolePermissionService::getAssignableRoleNames() const
{
    return DefaultRolePermissions::visibleRoleNames();
}

QCoro::Task<> RolePermissionService::saveRole(RolePermission role)
{
    auto roles = modelsupport::db()->collection(RolePermission::kCollection);
    if (role.id && !role.id->isEmpty())
        co_await roles.doc(*role.id).set(role.toJson(), true);
    else
        co_await roles.add(role.toJson());
}

RolePermissionService::ListenerId RolePermissionService::addListener(Listener listener)
{
    const ListenerId id = m_nextListener++;
    m_listeners.emplace_back(id, std::move(listener));
    return id;
}

void RolePermissionService::removeListener(ListenerId id)
{
    const auto it
        = std::find_if(m_listeners.begin(), m_listeners.end(), [id](const auto& entry) { return entry.first == id; });
    if (it != m_listeners.end())
        m_listeners.erase(it);
}

void RolePermissionService::reset()
{
    m_subscription.cancel();
    ++m_generation;
    m_entrepriseId.reset();
    m_rolesByName.clear();
    m_listeners.clear();
}
