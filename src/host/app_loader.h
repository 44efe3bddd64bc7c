#pragma once

#include <QString>

namespace engine {
class ServiceRegistry;
}

// Loads libApp.so from the host's own directory and runs its entry with the registry.
// Returns an empty text on success, else what went wrong (for stderr).
QString loadAndRunApp(const QString& directory, engine::ServiceRegistry& registry);
