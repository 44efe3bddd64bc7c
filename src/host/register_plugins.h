#pragma once

class MainWindow;
namespace engine {
class ServiceRegistry;
}

// Registers the native services in their fixed order, before the App's entry runs.
void registerAllPlugins(MainWindow& window, engine::ServiceRegistry& registry);
