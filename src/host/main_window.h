/*
 * Declares the host window, which owns the engine view and, while close prevention is on, hands
 * each close request to its listeners instead of closing.
 */
#pragma once

#include <QMainWindow>
#include <QPointer>
#include <QSet>

#include "engine/window_manager.h"

#include "view_controller.h"

class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindow(QWidget* parent = nullptr);

    // Installs the engine's view and registers the native services, before the App runs.
    void awakeFromNib();

    ViewController* viewController() const { return m_viewController; }

    void setPreventClose(bool prevent) { m_preventClose = prevent; }
    void addListener(engine::WindowListener* listener) { m_listeners.insert(listener); }
    void removeListener(engine::WindowListener* listener) { m_listeners.remove(listener); }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    QPointer<ViewController> m_viewController;
    bool m_preventClose = false;
    // Non-owning pointers; as this is a set, a listener added twice is called only once.
    QSet<engine::WindowListener*> m_listeners;
};
