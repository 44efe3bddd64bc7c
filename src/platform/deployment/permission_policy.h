#pragma once

#include <QString>
#include <functional>

#include "platform/docdb/value.h"

// Header only: the App provides the policy without linking this library.
namespace deployment {

// Whether the signed-in caller (its uid and its `utilisateurs` document) may manage user
// accounts. The App registers one at start-up that applies its own permission rule.
using PermissionPolicy = std::function<bool(const QString& uid, const docdb::Map& utilisateur)>;

// Registry name of the PermissionPolicy. Without one every account request is refused.
inline const QString kPermissionPolicyService = QStringLiteral("korvana.deployment.permission_policy");

} // namespace deployment
