#pragma once

namespace engine {
class ServiceRegistry;
}

// Registers, under deployment::kPermissionPolicyService, the rule by which the embedded account
// API lets a caller manage user accounts: the App's own permission test for
// UserAction::gererLesUtilisateurs on the caller's `utilisateurs` document. Called once at
// start-up; without it the account API refuses every request.
void registerAccountApiPolicy(engine::ServiceRegistry& registry);
