#pragma once

#include <QWidget>

#include "engine/service_registry.h"

// The engine's view: the widget in which the App installs its root, and the registry of the
// native services that the App reaches.
class ViewController : public QWidget {
    Q_OBJECT
public:
    explicit ViewController(QWidget* parent = nullptr);

    engine::ServiceRegistry& registry() { return m_registry; }

private:
    engine::ServiceRegistry m_registry;
};
