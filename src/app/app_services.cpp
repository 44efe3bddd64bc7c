/*
 * Keeps the App's one registry pointer; registry() throws engine::MissingService while none, or
 * null, is set.
 */
#include "app_services.h"

namespace app {

namespace {
engine::ServiceRegistry* g_registry = nullptr;
}

engine::ServiceRegistry& registry()
{
    if (!g_registry)
        throw engine::MissingService(QStringLiteral("registry"));
    return *g_registry;
}

void setRegistry(engine::ServiceRegistry* registry)
{
    g_registry = registry;
}

} // namespace app
