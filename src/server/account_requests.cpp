/*
 * Serves account API requests. Each request first reads the club's stored roles, then builds a
 * fresh ServiceRegistry holding the auth service, the database and a permission policy bound to
 * those roles. The request is then handed to an AccountApi over that registry. The policy answers
 * with rules::userCan for gererLesUtilisateurs, so the API decides the same way the write rules
 * decide for a batch.
 */
#include "server/account_requests.h"

#include <utility>
#include <vector>

#include "engine/service_names.h"
#include "engine/service_registry.h"
#include "models/role_permission.h"
#include "platform/auth/auth.h"
#include "platform/deployment/permission_policy.h"
#include "platform/docdb/docdb.h"
#include "platform/rules/write_rules.h"

namespace server {

namespace {

using Roles = std::vector<std::pair<QString, docdb::Map>>;

// The club's roles as stored; none when one can't be read, as the App without a local copy
// knows only the built-in ones.
QCoro::Task<Roles> storedRoles(std::shared_ptr<docdb::Firestore> db)
{
    Roles roles;
    try {
        auto read = db->collection(RolePermission::kCollection).get();
        const docdb::QuerySnapshot snapshot = co_await read;
        for (const docdb::DocumentSnapshot& doc : snapshot.docs())
            roles.emplace_back(doc.id(), doc.data());
    } catch (const docdb::Error& e) {
        // Only data loss is tolerated. It yields no roles at all, not the ones already read, while
        // any other error propagates to answer().
        if (e.code() != docdb::codes::kDataLoss)
            throw;
        roles.clear();
    }
    co_return roles;
}

QCoro::Task<deployment::ApiAnswer> answer(std::shared_ptr<auth::AuthService> accounts,
    std::shared_ptr<docdb::Firestore> db, QString emailDomain, deployment::ApiRequest request)
{
    Roles roles;
    try {
        auto read = storedRoles(db);
        roles = co_await read;
    } catch (...) {
        // Any failure reading roles, including a rethrown store error, answers 503 before the API
        // is reached.
        co_return deployment::ApiAnswer { 503, { { "message", "Service indisponible." } } };
    }
    // The API looks its services up by name: these, for this request, with the roles just read.
    engine::ServiceRegistry registry;
    registry.provide(engine::services::kAuth, accounts);
    registry.provide(engine::services::kDatabase, db);
    registry.provide(deployment::kPermissionPolicyService,
        std::make_shared<deployment::PermissionPolicy>(
            [roles = std::move(roles)](const QString& uid, const docdb::Map& document) {
                return rules::userCan(uid, document, roles, UserAction::gererLesUtilisateurs);
            }));
    deployment::AccountApi api(registry, emailDomain);
    auto task = api.handle(std::move(request));
    co_return co_await task;
}

} // namespace

AccountRequests::AccountRequests(
    std::shared_ptr<auth::AuthService> accounts, std::shared_ptr<docdb::Firestore> db, QString emailDomain) :
    m_accounts(std::move(accounts)), m_db(std::move(db)), m_emailDomain(std::move(emailDomain))
{
}

QCoro::Task<deployment::ApiAnswer> AccountRequests::handle(deployment::ApiRequest request)
{
    // The shared services are copied into the coroutine's parameters, so the task does not depend
    // on this object staying alive.
    return answer(m_accounts, m_db, m_emailDomain, std::move(request));
}

} // namespace server
