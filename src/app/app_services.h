#pragma once

#include <memory>

#include "engine/service_registry.h"

// The registry that the host (or a test) handed to the App. Set once by the App's entry,
// before anything else of the App runs.
namespace app {

engine::ServiceRegistry& registry();
void setRegistry(engine::ServiceRegistry* registry);

template <class T>
std::shared_ptr<T> service(const QString& name)
{
    return registry().get<T>(name);
}

} // namespace app
