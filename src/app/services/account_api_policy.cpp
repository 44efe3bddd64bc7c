#include "services/account_api_policy.h"

#include "engine/service_registry.h"
#include "models/user_action.h"
#include "models/utilisateur.h"
#include "platform/deployment/permission_policy.h"

void registerAccountApiPolicy(engine::ServiceRegistry& registry)
{
    registry.provide(deployment::kPermissionPolicyService,
        std::make_shared<deployment::PermissionPolicy>([](const QString& uid, const docdb::Map& document) {
            // A document that can't be read throws, and the API then refuses.
            return Utilisateur::fromJson(uid, document).can(UserAction::gererLesUtilisateurs);
        }));
}
